// What a child of fork() owns and what stays its parent's: a resource lock
// held by the parent is still the parent's (and still keeps the child out)
// whatever the child does with its copy, and a VXI-11 link the child opens
// itself is the child's to destroy.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VisaTestSupport.h"
#include "platform/visa/ResourceLock.h"
#include "platform/visa/Vxi11Device.h"
#include "platform/visa/Vxi11Transport.h"
#include "support/FakeVxi11Server.h"
#include "support/ForkedChild.h"
#include "support/WaitUntil.h"

namespace visa {
namespace {

using orxtest::ChildSteps;
using orxtest::FakeVxi11Server;
using orxtest::RunForkedChild;

// A session of the parent holds the resource's lock, exclusive or shared, at
// the fork. In the child, the session that holds it is kept out like any
// other (the lock is its parent's, not the child's); the child then drops
// its copy without an unlock, and the parent's count of holders, which
// spares a session without a lock a system call on every I/O, still counts
// the parent: the parent's other session is still kept out.
TEST(ForkedResourceLock, TheParentsLockKeepsTheChildsCopyOutAndOutlivesItsEnd) {
  test::UseTestLockDir();
  for (const bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    const std::string resource = "TCPIP0::fork-holder.invalid::5025::SOCKET";
    std::string detail;
    std::string key;
    std::unique_ptr<ResourceLock> held = ResourceLock::Open(resource, detail);
    std::unique_ptr<ResourceLock> other = ResourceLock::Open(resource, detail);
    ASSERT_TRUE(held && other) << detail;
    ASSERT_EQ(held->Lock(exclusive, Deadline::After(1000), {}, key), kSuccess);
    ASSERT_TRUE(other->Excluded());

    EXPECT_EQ(RunForkedChild([&](ChildSteps& steps) {
                steps.Reach("the holder's copy is kept out");
                if (!held->Excluded()) return 1;
                steps.Reach("the holder's copy ends without an unlock");
                held.reset();
                steps.Reach("another session is kept out");
                if (!other->Excluded()) return 2;
                return 0;
              }),
              "ended with 0");
    EXPECT_EQ(held->State(), exclusive ? 1u : 2u);
    EXPECT_FALSE(held->Excluded());
    EXPECT_TRUE(other->Excluded());
    EXPECT_EQ(held->Unlock(), kSuccess);
    EXPECT_FALSE(other->Excluded());
  }
}

std::unique_ptr<Transport> OpenLink(const FakeVxi11Server& server, std::string& detail) {
  const std::string port = std::to_string(server.PortmapperPort());
  ::setenv(kVxi11PortmapperPortVariable, port.c_str(), 1);
  const ParseResult parsed = ParseResource("TCPIP0::127.0.0.1::inst0::INSTR");
  if (!parsed.resource) {
    detail = parsed.error;
    return nullptr;
  }
  TransportOptions options;
  options.openDeadline = Deadline::After(30000);
  IoStatus status = IoStatus::kIoError;
  std::unique_ptr<Transport> transport = Vxi11Transport::Open(*parsed.resource, options, status, detail);
  ::unsetenv(kVxi11PortmapperPortVariable);
  return transport;
}

std::vector<uint32_t> Procedures(const std::vector<FakeVxi11Server::Call>& calls) {
  std::vector<uint32_t> procedures;
  for (const FakeVxi11Server::Call& call : calls) procedures.push_back(call.procedure);
  return procedures;
}

// The child opens a link of its own beside the one it inherited and closes
// both: its own link is destroyed (an instrument keeps a link, and its
// locks, until told), the inherited one is let go without a word. The
// parent's link goes on; made before the fork, it is let go by the parent's
// close without a word too, and the instrument ends it with its connection.
TEST(ForkedVxi11, AChildDestroysTheLinkItOpenedAndOnlyThat) {
  FakeVxi11Server server;
  std::string detail;
  std::unique_ptr<Transport> parents = OpenLink(server, detail);
  ASSERT_TRUE(parents) << detail;

  EXPECT_EQ(RunForkedChild([&](ChildSteps& steps) {
              steps.Reach("the child's open");
              std::string error;
              std::unique_ptr<Transport> own = OpenLink(server, error);
              if (!own) return 1;
              steps.Reach("the child's close of its own link");
              own.reset();
              steps.Reach("the child's close of the inherited link");
              parents.reset();
              return 0;
            }),
            "ended with 0");
  // The child's destroy_link went out before its end; the fake may still be reading it.
  EXPECT_TRUE(orxtest::WaitUntil([&] { return server.CoreCalls().size() >= 3; }))
      << "the child's link was never destroyed";
  parents.reset();
  constexpr auto kCreate = static_cast<uint32_t>(Vxi11Procedure::CreateLink);
  constexpr auto kDestroy = static_cast<uint32_t>(Vxi11Procedure::DestroyLink);
  // The parent's create, the child's create and destroy.
  EXPECT_EQ(Procedures(server.CoreCalls()), (std::vector<uint32_t>{kCreate, kCreate, kDestroy}));
  EXPECT_TRUE(orxtest::WaitUntil([&] { return server.Links().empty(); }));
}

}  // namespace
}  // namespace visa
