// What a child of fork() does with the connections and resource locks it
// inherited: it lets go of its copies and sends or releases nothing, so the
// parent, which shares them, goes on as before.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "VisaTestSupport.h"
#include "platform/visa/ResourceLock.h"
#include "platform/visa/Vxi11Device.h"
#include "platform/visa/Vxi11Transport.h"
#include "support/FakeVxi11Server.h"

namespace visa {
namespace {

using orxtest::FakeVxi11Server;

// Runs child in a child of fork() and returns its exit status (-1 when it
// did not exit). child runs nothing but what it is given, then _exit.
template <class Child>
int InChild(Child child) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(child());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::vector<uint32_t> Procedures(const std::vector<FakeVxi11Server::Call>& calls) {
  std::vector<uint32_t> procedures;
  for (const FakeVxi11Server::Call& call : calls) procedures.push_back(call.procedure);
  return procedures;
}

// The child's close of a VXI-11 link made before the fork sends no
// destroy_link, which would end the parent's link too; the parent's next
// write goes out on its link, and the parent's own close destroys it.
TEST(ForkedVxi11, AChildsCloseOfAnInheritedLinkSendsNothing) {
  FakeVxi11Server server;
  const std::string port = std::to_string(server.PortmapperPort());
  ::setenv(kVxi11PortmapperPortVariable, port.c_str(), 1);
  const ParseResult parsed = ParseResource("TCPIP0::127.0.0.1::inst0::INSTR");
  ASSERT_TRUE(parsed.resource) << parsed.error;
  TransportOptions options;
  options.openDeadline = Deadline::After(2000);
  IoStatus status = IoStatus::kIoError;
  std::string detail;
  std::unique_ptr<Transport> transport = Vxi11Transport::Open(*parsed.resource, options, status, detail);
  ::unsetenv(kVxi11PortmapperPortVariable);
  ASSERT_TRUE(transport) << detail;

  EXPECT_EQ(InChild([&] {
              transport.reset();
              return 0;
            }),
            0);
  const std::string message = "*CLS\n";
  const IoResult written = transport->Write(
      {reinterpret_cast<const uint8_t*>(message.data()), message.size()}, true, Deadline::After(2000));
  EXPECT_EQ(written.status, IoStatus::kSuccess);
  transport.reset();
  constexpr auto kCreate = static_cast<uint32_t>(Vxi11Procedure::CreateLink);
  constexpr auto kWrite = static_cast<uint32_t>(Vxi11Procedure::DeviceWrite);
  constexpr auto kDestroy = static_cast<uint32_t>(Vxi11Procedure::DestroyLink);
  EXPECT_EQ(Procedures(server.CoreCalls()), (std::vector<uint32_t>{kCreate, kWrite, kDestroy}));
}

// A session of the parent holds the resource's exclusive lock at the fork.
// In the child the inherited lock is not the child's: it reports none, its
// unlock releases nothing, and its end neither releases the parent's lock
// nor counts the parent out of the holders; the child still sees the
// resource locked by another.
TEST(ForkedResourceLock, AChildNeverReleasesItsParentsLock) {
  test::UseTestLockDir();
  const std::string resource = "TCPIP0::fork-lock.invalid::5025::SOCKET";
  std::string detail;
  std::string key;
  std::unique_ptr<ResourceLock> held = ResourceLock::Open(resource, detail);
  std::unique_ptr<ResourceLock> other = ResourceLock::Open(resource, detail);
  ASSERT_TRUE(held && other) << detail;
  ASSERT_EQ(held->Lock(true, Deadline::After(1000), {}, key), kSuccess);
  ASSERT_TRUE(other->Excluded());

  // Each step of the child, checked in order; the exit status names the first that failed.
  EXPECT_EQ(InChild([&] {
              if (held->State() != 0u) return 1;
              if (!other->Excluded()) return 2;
              if (held->Unlock() != kErrorSessionNotLocked) return 3;
              held.reset();
              if (!other->Excluded()) return 4;
              return 0;
            }),
            0);
  EXPECT_EQ(held->State(), 1u);
  EXPECT_TRUE(other->Excluded());
  EXPECT_EQ(held->Unlock(), kSuccess);
  EXPECT_FALSE(other->Excluded());
}

}  // namespace
}  // namespace visa
