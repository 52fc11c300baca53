// What a child of fork() owns and what stays its parent's: a resource lock
// held by the parent is still the parent's (and still keeps the child out)
// whatever the child does with its copy; a VXI-11 link and its device lock
// are the process's that made the link, to destroy at its close whatever
// children live, and a child's calls go over a link of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "VisaTestSupport.h"
#include "platform/visa/ResourceLock.h"
#include "platform/visa/Vxi11Device.h"
#include "platform/visa/Vxi11Transport.h"
#include "platform/visa/Xdr.h"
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
// parent's link goes on, and the parent's close destroys it.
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
  // The parent's create, the child's create and destroy, the parent's destroy.
  EXPECT_EQ(Procedures(server.CoreCalls()), (std::vector<uint32_t>{kCreate, kCreate, kDestroy, kDestroy}));
  EXPECT_EQ(server.Links(), std::vector<int32_t>{});
}

// Forked workers that never touch the session and live on: each waits until
// the test lets them all go, and is reaped then, whatever the test did.
class Workers {
 public:
  Workers() {
    if (::pipe2(m_go, O_CLOEXEC) != 0) ADD_FAILURE() << "no pipe";
  }
  ~Workers() { Release(); }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Forks a worker: it waits for the release (or a generous bound) and ends.
  // `work`, run first in the worker, returns its exit status (0: as it should).
  template <class Work>
  bool Fork(Work work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(60);  // only a hang reaches it
      ::close(m_go[1]);
      const int status = work();
      char byte = 0;
      while (::read(m_go[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(status);
    }
    if (pid > 0) m_pids.push_back(pid);
    return pid > 0;
  }
  bool Fork() {
    return Fork([] { return 0; });
  }
  // Lets every worker end; "ended with 0" when each ended so.
  std::string Release() {
    if (m_go[1] >= 0) ::close(m_go[1]);
    m_go[1] = -1;
    std::string result = "ended with 0";
    for (const pid_t pid : m_pids) {
      int status = 0;
      if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result = "a worker ended otherwise";
    }
    m_pids.clear();
    if (m_go[0] >= 0) ::close(m_go[0]);
    m_go[0] = -1;
    return result;
  }
  // The workers run past this point only once released: for a worker's
  // work that must follow something the test does first.
  static bool WaitForRelease(int fd) {
    char byte = 0;
    ssize_t n = 0;
    while ((n = ::read(fd, &byte, 1)) < 0 && errno == EINTR) {
    }
    return n >= 0;
  }
  int ReleaseFd() const { return m_go[0]; }

 private:
  int m_go[2] = {-1, -1};
  std::vector<pid_t> m_pids;
};

// A raw client of the stand-in's core channel, as another process of the
// instrument's clients would be.
struct OtherClient {
  explicit OtherClient(const FakeVxi11Server& server) : rpc(4096) {
    std::vector<TcpEndpoint> endpoints;
    std::string error;
    EXPECT_EQ(ResolveTcpHost("127.0.0.1", server.CorePort(), &endpoints, &error), kSuccess) << error;
    EXPECT_EQ(rpc.Connect(endpoints, DeadlineAfterMs(60000)), kSuccess) << rpc.LastError();
  }
  // The first word of the call's results (its device error), or -1 when the call failed.
  int32_t Call(Vxi11Procedure procedure, std::span<const uint32_t> words,
               std::optional<std::span<const uint8_t>> opaque = std::nullopt) {
    std::span<const uint8_t> results;
    if (rpc.Call(kVxi11CoreProgram, kVxi11CoreVersion, static_cast<uint32_t>(procedure), {words, opaque},
                 DeadlineAfterMs(60000), &results) != kSuccess)
      return -1;
    XdrReader reader(results);
    int32_t error = -1;
    return reader.GetInt32(&error) ? error : -1;
  }
  // Creates a link (the stand-in hands out the lowest free identifier) and
  // asks for the lock at once: its device error.
  int32_t LinkAndLock(int32_t expectedLink) {
    const uint32_t create[] = {1, 0, 0};
    const uint8_t name[] = {'i', 'n', 's', 't', '0'};
    if (const int32_t error = Call(Vxi11Procedure::CreateLink, create, std::span(name)); error != 0)
      return error;
    const uint32_t lock[] = {static_cast<uint32_t>(expectedLink), 0, 0};
    return Call(Vxi11Procedure::DeviceLock, lock);
  }
  OncRpcClient rpc;
};

// A link of this process that holds the device lock.
class ForkedLockedVxi11 : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string detail;
    link = OpenLink(server, detail);
    ASSERT_TRUE(link) << detail;
    ASSERT_EQ(link->Lock(Deadline::After(30000)), IoStatus::kSuccess) << link->ErrorDetail();
    ASSERT_EQ(server.LockHolder(), std::optional<int32_t>(FakeVxi11Server::kLinkId));
  }
  FakeVxi11Server server;
  std::unique_ptr<Transport> link;
};

// The process that made a link destroys it at its close, which ends the
// device lock held on it, whatever workers it forked and however long they
// live: the instrument keeps no link and no lock of the closed session, and
// another client's lock is granted at once.
TEST_F(ForkedLockedVxi11, AClosesEndsItsLinkAndItsLockWhileAForkedWorkerLives) {
  Workers workers;
  ASSERT_TRUE(workers.Fork());
  link->Close(Deadline::After(30000));
  link.reset();
  EXPECT_EQ(server.LockHolder(), std::nullopt);
  EXPECT_EQ(server.Links(), std::vector<int32_t>{});
  OtherClient other(server);
  EXPECT_EQ(other.LinkAndLock(FakeVxi11Server::kLinkId), 0);
  EXPECT_EQ(workers.Release(), "ended with 0");
}

// Open, fork a worker that lives on, close, six times, on an instrument with
// room for four links: every open gets a link, since every close destroyed
// its own.
TEST(ForkedVxi11, SixOpenForkCloseCyclesFitAnInstrumentOfFourLinks) {
  FakeVxi11Server server;
  ASSERT_EQ(FakeVxi11Server::kDefaultLinkLimit, 4u);
  Workers workers;
  for (int cycle = 0; cycle < 6; ++cycle) {
    SCOPED_TRACE(cycle);
    std::string detail;
    std::unique_ptr<Transport> link = OpenLink(server, detail);
    ASSERT_TRUE(link) << detail;
    ASSERT_TRUE(workers.Fork());
    link->Close(Deadline::After(30000));
  }
  EXPECT_EQ(server.Links(), std::vector<int32_t>{});
  EXPECT_EQ(workers.Release(), "ended with 0");
}

// The parent locks, forks a worker, unlocks; the parent's link is then
// gone (here another client destroys it; an instrument's restart does the
// same). The worker's next call makes a link of its own, which takes no
// lock: the lock was the parent's, on the parent's link. The worker sends
// nothing on the parent's link.
TEST_F(ForkedLockedVxi11, AWorkersOwnLinkTakesNoneOfItsParentsLock) {
  // The worker finds the instrument's portmapper as the parent did.
  const std::string port = std::to_string(server.PortmapperPort());
  ::setenv(kVxi11PortmapperPortVariable, port.c_str(), 1);
  Workers workers;
  const int release = workers.ReleaseFd();
  ASSERT_TRUE(workers.Fork([&] {
    if (!Workers::WaitForRelease(release)) return 1;
    // What a session does: look, write; after a lost link, abandon and write again.
    const std::string message = "*CLS\n";
    const auto Send = [&] {
      if (link->CheckConnection() != IoStatus::kSuccess) return false;
      return link->Write({reinterpret_cast<const uint8_t*>(message.data()), message.size()}, true,
                         Deadline::After(30000))
                 .status == IoStatus::kSuccess;
    };
    if (Send()) return 0;
    if (!link->AbandonConnectsAnew() || link->AbandonReplies(Deadline::After(30000)) != IoStatus::kSuccess)
      return 2;
    return Send() ? 0 : 3;
  }));
  ASSERT_EQ(link->Unlock(), IoStatus::kSuccess);
  {
    OtherClient other(server);
    const uint32_t destroy[] = {FakeVxi11Server::kLinkId};
    ASSERT_EQ(other.Call(Vxi11Procedure::DestroyLink, destroy), 0);
  }
  const size_t from = server.CoreCalls().size();
  EXPECT_EQ(workers.Release(), "ended with 0");
  ::unsetenv(kVxi11PortmapperPortVariable);
  std::vector<uint32_t> after;
  const auto calls = server.CoreCalls();
  for (size_t i = from; i < calls.size(); ++i) after.push_back(calls[i].procedure);
  constexpr auto kCreate = static_cast<uint32_t>(Vxi11Procedure::CreateLink);
  constexpr auto kWrite = static_cast<uint32_t>(Vxi11Procedure::DeviceWrite);
  EXPECT_EQ(after, (std::vector<uint32_t>{kCreate, kWrite}));
  EXPECT_EQ(server.LockHolder(), std::nullopt);
}

}  // namespace
}  // namespace visa
