// What a child of fork() owns and what stays its parent's: a resource lock
// held by the parent is still the parent's (and still keeps the child out)
// whatever the child does with its copy; a VXI-11 link and its device lock
// are the process's that made the link, to destroy at its close whatever
// children live, and a child's calls go over a link of its own.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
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
#include "support/Vxi11OtherClient.h"
#include "support/WaitUntil.h"

namespace visa {
namespace {

using orxtest::ChildSteps;
using orxtest::FakeVxi11Server;
using orxtest::RunForkedChild;
using orxtest::Vxi11OtherClient;
using orxtest::Workers;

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

constexpr auto kCreate = static_cast<uint32_t>(Vxi11Procedure::CreateLink);
constexpr auto kDestroy = static_cast<uint32_t>(Vxi11Procedure::DestroyLink);
constexpr auto kWrite = static_cast<uint32_t>(Vxi11Procedure::DeviceWrite);
constexpr auto kRead = static_cast<uint32_t>(Vxi11Procedure::DeviceRead);
constexpr auto kLock = static_cast<uint32_t>(Vxi11Procedure::DeviceLock);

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
  // The parent's create, the child's create and destroy, the parent's destroy.
  EXPECT_EQ(Procedures(server.CoreCalls()), (std::vector<uint32_t>{kCreate, kCreate, kDestroy, kDestroy}));
  EXPECT_EQ(server.Links(), std::vector<int32_t>{});
}

// Opens a link of this process on the stand-in and takes the device lock on it.
::testing::AssertionResult OpenLocked(const FakeVxi11Server& server, std::unique_ptr<Transport>& link) {
  std::string detail;
  link = OpenLink(server, detail);
  if (!link) return ::testing::AssertionFailure() << detail;
  if (link->Lock(Deadline::After(30000)) != IoStatus::kSuccess)
    return ::testing::AssertionFailure() << link->ErrorDetail();
  if (server.LockHolder() != FakeVxi11Server::kLinkId)
    return ::testing::AssertionFailure() << "the stand-in has no lock of the link";
  return ::testing::AssertionSuccess();
}

// A link of this process that holds the device lock.
class ForkedLockedVxi11 : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(OpenLocked(server, link)); }
  FakeVxi11Server server;
  std::unique_ptr<Transport> link;
};

// How a worker is made: with the fork handlers, or without them (_Fork()):
// then the worker keeps its copies of every descriptor until its first call
// into the library, which it never makes.
struct Maker {
  const char* name;
  pid_t (*fork)();
};
constexpr Maker kMakers[] = {{"fork()", &::fork}, {"_Fork()", &::_Fork}};

// The procedures of the core calls from `from` on.
std::vector<uint32_t> ProceduresFrom(const FakeVxi11Server& server, size_t from) {
  const std::vector<uint32_t> all = Procedures(server.CoreCalls());
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
}

// The instrument holds nothing of the process any more: no link, no lock
// and no connection (the instrument sees a connection's end a moment after it).
::testing::AssertionResult HoldsNothing(const FakeVxi11Server& server) {
  if (!orxtest::WaitUntil([&] { return server.OpenConnections() == 0; }))
    return ::testing::AssertionFailure() << server.OpenConnections() << " core connections stay open";
  if (!server.Links().empty()) return ::testing::AssertionFailure() << server.Links().size() << " links stay";
  if (server.LockHolder())
    return ::testing::AssertionFailure() << "link " << *server.LockHolder() << " holds the lock";
  return ::testing::AssertionSuccess();
}

// The process that made a link destroys it at its close, which ends the
// device lock held on it, whatever workers it forked and however long they
// live, and ends its connection for every copy: the instrument keeps no
// link, no lock and no connection of the closed session, and another
// client's lock is granted at once.
TEST(ForkedVxi11, ACloseEndsItsLinkItsLockAndItsConnectionWhileAForkedWorkerLives) {
  for (const Maker& maker : kMakers) {
    SCOPED_TRACE(maker.name);
    FakeVxi11Server server;
    std::unique_ptr<Transport> link;
    ASSERT_TRUE(OpenLocked(server, link));
    Workers workers;
    ASSERT_TRUE(workers.Fork(maker.fork));
    const size_t from = server.CoreCalls().size();
    link->Close(Deadline::After(30000));
    link.reset();
    EXPECT_EQ(ProceduresFrom(server, from), std::vector<uint32_t>{kDestroy});
    EXPECT_EQ(server.LockHolder(), std::nullopt);
    EXPECT_EQ(server.Links(), std::vector<int32_t>{});
    EXPECT_TRUE(HoldsNothing(server));
    Vxi11OtherClient other(server.CorePort());
    EXPECT_EQ(other.LinkAndLock(FakeVxi11Server::kLinkId), 0);
    EXPECT_EQ(workers.Release(), "ended with 0");
  }
}

// A reply over the size cap puts the stream out of step: the connection is
// ended there, without a destroy_link (none could be read back), for every
// copy, a live worker's too. The instrument drops the link and its lock
// with the connection, and another client's lock is granted at once.
TEST(ForkedVxi11, AStreamFailureEndsTheConnectionAndItsLockWhileAForkedWorkerLives) {
  for (const Maker& maker : kMakers) {
    SCOPED_TRACE(maker.name);
    FakeVxi11Server server;
    std::unique_ptr<Transport> link;
    ASSERT_TRUE(OpenLocked(server, link));
    server.SetHandler([](const FakeVxi11Server::Call& call) -> std::optional<FakeVxi11Server::Response> {
      if (call.procedure != kRead) return std::nullopt;
      // A record of one byte past the cap announced, and the connection kept open.
      return FakeVxi11Server::Response{
          FakeVxi11Server::Words({kRpcLastFragment | (kVxi11MaxTransfer + 4096 + 1), call.xid})};
    });
    Workers workers;
    ASSERT_TRUE(workers.Fork(maker.fork));
    const size_t from = server.CoreCalls().size();
    uint8_t reply[16];
    EXPECT_EQ(link->Read(reply, EndRule{}, Deadline::After(30000)).status, IoStatus::kIoError);
    EXPECT_THAT(link->ErrorDetail(), ::testing::HasSubstr("announced a reply of more than 1052672 bytes"));
    EXPECT_TRUE(HoldsNothing(server));
    Vxi11OtherClient other(server.CorePort());
    EXPECT_EQ(other.LinkAndLock(FakeVxi11Server::kLinkId), 0);
    link.reset();
    EXPECT_EQ(ProceduresFrom(server, from), (std::vector<uint32_t>{kRead, kCreate, kLock}));
    EXPECT_EQ(workers.Release(), "ended with 0");
  }
}

// A process opens a link, takes the device lock, forks a worker that never
// touches the session and ends (_exit) without a close. Once it has ended
// the instrument holds nothing of it, while the worker lives on: the
// worker kept no copy of the connection, which would have kept the link
// and its lock for the ended process.
TEST(ForkedVxi11, AProcessThatEndsWithoutACloseLeavesTheInstrumentNothingWhileItsWorkerLives) {
  FakeVxi11Server server;
  Workers workers;
  const pid_t opener = ::fork();
  if (opener == 0) {
    std::string detail;
    std::unique_ptr<Transport> link = OpenLink(server, detail);
    if (!link) ::_exit(1);
    if (link->Lock(Deadline::After(30000)) != IoStatus::kSuccess) ::_exit(2);
    if (!workers.Fork()) ::_exit(3);
    ::_exit(0);  // the link is still open
  }
  ASSERT_GT(opener, 0);
  int status = -1;
  while (::waitpid(opener, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the opener ended with status " << status;
  EXPECT_EQ(Procedures(server.CoreCalls()), (std::vector<uint32_t>{kCreate, kLock}));
  EXPECT_TRUE(HoldsNothing(server));
  // The worker lived until now: it ends only once released.
  EXPECT_EQ(workers.Release(), "ended with 0");
}

// Open, fork a worker that lives on, close, six times, on an instrument with
// room for four links: every open gets a link, since every close destroyed
// its own, and the instrument holds none of their connections.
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
  EXPECT_TRUE(HoldsNothing(server));
  EXPECT_EQ(workers.Release(), "ended with 0");
}

// A worker's first call, written as a session writes (look at the link, then write).
IoStatus SendClear(Transport& link) {
  if (const IoStatus io = link.CheckConnection(); io != IoStatus::kSuccess) return io;
  const std::string message = "*CLS\n";
  return link
      .Write({reinterpret_cast<const uint8_t*>(message.data()), message.size()}, true, Deadline::After(30000))
      .status;
}

// The parent locks, forks a worker, unlocks; the parent's link is then
// gone (here another client destroys it; an instrument's restart does the
// same). The worker's first call makes a link of its own, which takes no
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
    return SendClear(*link) == IoStatus::kSuccess ? 0 : 2;
  }));
  ASSERT_EQ(link->Unlock(), IoStatus::kSuccess);
  {
    Vxi11OtherClient other(server.CorePort());
    const uint32_t destroy[] = {FakeVxi11Server::kLinkId};
    ASSERT_EQ(other.Call(Vxi11Procedure::DestroyLink, destroy), 0);
  }
  const size_t from = server.CoreCalls().size();
  EXPECT_EQ(workers.Release(), "ended with 0");
  ::unsetenv(kVxi11PortmapperPortVariable);
  EXPECT_EQ(ProceduresFrom(server, from), (std::vector<uint32_t>{kCreate, kWrite}));
  EXPECT_EQ(server.LockHolder(), std::nullopt);
}

// A worker's own link cannot be made at its first call: the instrument's
// four links are taken (the parent's and three other clients'). The call
// fails with the instrument's refusal; once another client has destroyed
// its link, the worker's next call makes its link and goes out on it.
TEST(ForkedVxi11, AWorkersOwnLinkThatCannotBeMadeIsMadeByItsNextCall) {
  FakeVxi11Server server;
  std::string detail;
  std::unique_ptr<Transport> link = OpenLink(server, detail);
  ASSERT_TRUE(link) << detail;
  std::vector<std::unique_ptr<Vxi11OtherClient>> others;
  for (size_t i = 1; i < FakeVxi11Server::kDefaultLinkLimit; ++i) {
    others.push_back(std::make_unique<Vxi11OtherClient>(server.CorePort()));
    ASSERT_EQ(others.back()->Link(), 0);
  }
  const std::string port = std::to_string(server.PortmapperPort());
  ::setenv(kVxi11PortmapperPortVariable, port.c_str(), 1);
  const size_t from = server.CoreCalls().size();
  Workers workers;
  const int release = workers.ReleaseFd();
  ASSERT_TRUE(workers.Fork([&] {
    // The session's door, as a call of the worker's goes through it first.
    if (link->Adopt() != IoStatus::kSuccess) return 1;
    if (SendClear(*link) == IoStatus::kSuccess) return 2;
    if (link->ErrorDetail() != "create_link: the instrument reported VXI-11 error 9 (out of resources)")
      return 3;
    // The test frees a link meanwhile.
    if (!Workers::WaitForRelease(release)) return 4;
    return SendClear(*link) == IoStatus::kSuccess ? 0 : 5;
  }));
  ASSERT_TRUE(orxtest::WaitUntil([&] { return server.CoreCalls().size() > from; }))
      << "the worker never asked for a link";
  // Another client lets go of its link.
  const int32_t freed = server.Links().back();
  const uint32_t destroy[] = {static_cast<uint32_t>(freed)};
  ASSERT_EQ(others.back()->Call(Vxi11Procedure::DestroyLink, destroy), 0);
  const size_t next = server.CoreCalls().size();
  EXPECT_EQ(workers.Release(), "ended with 0");
  ::unsetenv(kVxi11PortmapperPortVariable);
  EXPECT_EQ(ProceduresFrom(server, from), (std::vector<uint32_t>{kCreate, kDestroy, kCreate, kWrite}));
  EXPECT_EQ(ProceduresFrom(server, next), (std::vector<uint32_t>{kCreate, kWrite}));
  // The write went out on the worker's own link, which took the identifier freed.
  const std::vector<uint8_t> write = server.CoreCalls().back().args;
  ASSERT_GE(write.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(write.begin(), write.begin() + 4),
            FakeVxi11Server::Words({static_cast<uint32_t>(freed)}));
}

}  // namespace
}  // namespace visa
