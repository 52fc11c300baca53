// What a child of fork() does with the connections, resource locks and
// events it inherited: it lets go of its copies and sends or releases
// nothing, so the parent, which shares them, goes on as before (and a
// parent's close ends its lock whatever copies a child holds); it looks at
// its parent's locks through a lock file description of its own, finds the
// events lock free whatever a parent's thread was doing, and abandons on a
// VXI-11 link of its own an exchange its parent had under way.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "VisaTestSupport.h"
#include "platform/com/Variant.h"
#include "platform/visa/MessageSession.h"
#include "platform/visa/ResourceLock.h"
#include "platform/visa/Vxi11Device.h"
#include "platform/visa/Vxi11Transport.h"
#include "support/FakeVxi11Server.h"
#include "support/ForkedChild.h"
#include "support/WaitUntil.h"

namespace visa {
namespace {

using orxtest::FakeVxi11Server;

// Runs child in a child of fork() (or of maker: _Fork() makes one without
// the fork handlers) and returns its exit status (-1 when it did not exit: a
// watchdog's SIGALRM ends a child that waits for good). child runs nothing
// but what it is given, then _exit.
template <class Child>
int InChild(Child child, pid_t (*maker)() = &::fork) {
  const pid_t pid = maker();
  if (pid == 0) {
    ::alarm(20);
    ::_exit(child());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Two sessions' locks of one resource, the first holding it exclusively.
struct HeldAndOther {
  explicit HeldAndOther(const std::string& resource) {
    std::string detail;
    std::string key;
    held = ResourceLock::Open(resource, detail);
    other = ResourceLock::Open(resource, detail);
    if (!held || !other) {
      ADD_FAILURE() << detail;
      return;
    }
    EXPECT_EQ(held->Lock(true, Deadline::After(1000), {}, key), kSuccess);
  }
  std::unique_ptr<ResourceLock> held;
  std::unique_ptr<ResourceLock> other;
};

std::vector<uint32_t> Procedures(const std::vector<FakeVxi11Server::Call>& calls) {
  std::vector<uint32_t> procedures;
  for (const FakeVxi11Server::Call& call : calls) procedures.push_back(call.procedure);
  return procedures;
}

// A VXI-11 link is the process's that made it: a child's close of its copy
// sends nothing and leaves the parent's link working; the parent's close
// destroys it, whether made before a fork or after.
TEST(ForkedVxi11, OnlyTheProcessThatMadeALinkDestroysIt) {
  FakeVxi11Server server;
  const std::string port = std::to_string(server.PortmapperPort());
  ::setenv(kVxi11PortmapperPortVariable, port.c_str(), 1);
  const ParseResult parsed = ParseResource("TCPIP0::127.0.0.1::inst0::INSTR");
  ASSERT_TRUE(parsed.resource) << parsed.error;
  TransportOptions options;
  options.openDeadline = Deadline::After(60000);
  IoStatus status = IoStatus::kIoError;
  std::string detail;
  std::unique_ptr<Transport> transport = Vxi11Transport::Open(*parsed.resource, options, status, detail);
  ASSERT_TRUE(transport) << detail;

  EXPECT_EQ(InChild([&] {
              transport.reset();
              return 0;
            }),
            0);
  const std::string message = "*CLS\n";
  const IoResult written = transport->Write(
      {reinterpret_cast<const uint8_t*>(message.data()), message.size()}, true, Deadline::After(60000));
  EXPECT_EQ(written.status, IoStatus::kSuccess);
  transport.reset();
  constexpr auto kCreate = static_cast<uint32_t>(Vxi11Procedure::CreateLink);
  constexpr auto kWrite = static_cast<uint32_t>(Vxi11Procedure::DeviceWrite);
  constexpr auto kDestroy = static_cast<uint32_t>(Vxi11Procedure::DestroyLink);
  EXPECT_EQ(Procedures(server.CoreCalls()), (std::vector<uint32_t>{kCreate, kWrite, kDestroy}));
  EXPECT_EQ(server.Links(), std::vector<int32_t>{});

  transport = Vxi11Transport::Open(*parsed.resource, options, status, detail);
  ::unsetenv(kVxi11PortmapperPortVariable);
  ASSERT_TRUE(transport) << detail;
  transport.reset();
  EXPECT_EQ(Procedures(server.CoreCalls()),
            (std::vector<uint32_t>{kCreate, kWrite, kDestroy, kCreate, kDestroy}));
  EXPECT_EQ(server.Links(), std::vector<int32_t>{});
}

// A session of the parent holds the resource's exclusive lock at the fork.
// In the child the inherited lock is not the child's: it reports none, its
// unlock releases nothing, and its end neither releases the parent's lock
// nor counts the parent out of the holders; the child still sees the
// resource locked by another.
TEST(ForkedResourceLock, AChildNeverReleasesItsParentsLock) {
  test::UseTestLockDir();
  const std::string resource = "TCPIP0::fork-lock.invalid::5025::SOCKET";
  HeldAndOther locks(resource);
  std::unique_ptr<ResourceLock>& held = locks.held;
  std::unique_ptr<ResourceLock>& other = locks.other;
  ASSERT_TRUE(held && other);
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

// A lock folder that can never be made: a child that cannot open a lock
// file description of its own.
constexpr char kUnusableLockDir[] = "/dev/null/locks";

// A parent's session holds the resource's exclusive lock. The child's lock
// test goes through one description of its own, opened at its first use
// and kept: when it cannot be opened, the child is kept out (the parent's
// lock might be there), never let through; once opened, a lock folder that
// goes later changes nothing.
TEST(ForkedResourceLock, AChildLooksThroughOneDescriptionOfItsOwnOrIsKeptOut) {
  test::UseTestLockDir();
  const std::string resource = "TCPIP0::fork-look.invalid::5025::SOCKET";
  HeldAndOther locks(resource);
  std::unique_ptr<ResourceLock>& held = locks.held;
  std::unique_ptr<ResourceLock>& other = locks.other;
  ASSERT_TRUE(held && other);
  const std::string lockDir = std::getenv("ORX_VISA_LOCK_DIR");

  struct Case {
    const char* name;
    bool firstLookBeforeTheFolderGoes;
  };
  const Case cases[] = {{"no description can be opened", false},
                        {"the folder goes after the first look", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InChild([&] {
                if (c.firstLookBeforeTheFolderGoes && !other->Excluded()) return 1;
                ::setenv("ORX_VISA_LOCK_DIR", kUnusableLockDir, 1);
                for (int i = 0; i < 3; ++i)
                  if (!other->Excluded()) return 2;
                return 0;
              }),
              0);
  }
  EXPECT_TRUE(other->Excluded());
  EXPECT_EQ(held->Unlock(), kSuccess);
  EXPECT_FALSE(other->Excluded());
  ASSERT_EQ(::setenv("ORX_VISA_LOCK_DIR", lockDir.c_str(), 1), 0);
}

// A session of the parent holds the resource's lock when a worker is forked;
// the worker never touches the session and lives on, sharing the lock
// file's description through its copy of the descriptor. The parent closes
// the session: its lock ends with the close, and another session takes the
// resource at once (one try, no waiting).
TEST(ForkedResourceLock, ASessionsCloseEndsItsLockWhileAForkedWorkerLives) {
  test::UseTestLockDir();
  const std::string resource = "TCPIP0::fork-close.invalid::5025::SOCKET";
  struct Case {
    const char* name;
    bool exclusive;
  };
  for (const Case& c : {Case{"exclusive", true}, Case{"shared", false}}) {
    SCOPED_TRACE(c.name);
    std::string detail;
    std::string key;
    std::unique_ptr<ResourceLock> held = ResourceLock::Open(resource, detail);
    std::unique_ptr<ResourceLock> other = ResourceLock::Open(resource, detail);
    ASSERT_TRUE(held && other) << detail;
    ASSERT_EQ(held->Lock(c.exclusive, Deadline::After(1000), {}, key), kSuccess);

    orxtest::IdleChild worker;
    ASSERT_TRUE(worker.Started());
    held.reset();
    EXPECT_FALSE(other->Excluded());
    const Status taken = other->Lock(true, Deadline::After(0), {}, key);
    EXPECT_EQ(taken, kSuccess) << other->Detail();
    if (taken == kSuccess) {
      EXPECT_EQ(other->Unlock(), kSuccess);
    }
    EXPECT_EQ(worker.End(), "ended with 0");
  }
}

// The child lets go of its copy of a parent's locked session before it uses
// it at all: the parent's lock and its place among the holders stay, as the
// parent and another process (a second child) see.
TEST(ForkedResourceLock, AChildsEndOfAnUntouchedCopyLeavesItsParentsLockHeld) {
  test::UseTestLockDir();
  HeldAndOther locks("TCPIP0::fork-untouched.invalid::5025::SOCKET");
  ASSERT_TRUE(locks.held && locks.other);

  EXPECT_EQ(InChild([&] {
              locks.held.reset();
              return 0;
            }),
            0);
  EXPECT_EQ(locks.held->State(), 1u);
  EXPECT_TRUE(locks.other->Excluded());
  EXPECT_EQ(InChild([&] { return locks.other->Excluded() ? 0 : 1; }), 0);
  EXPECT_EQ(locks.held->Unlock(), kSuccess);
  EXPECT_FALSE(locks.other->Excluded());
}

// A session of the parent holds the resource's exclusive lock; a child, made
// with the fork handlers or without them (_Fork()), closes its copy of the
// session and ends. The lock stays the parent's: the parent still reports
// it, and another session of the parent's and another process are kept out
// until the parent unlocks.
TEST(ForkedMessageSession, AChildsCloseOfItsCopyLeavesItsParentsLockHeld) {
  struct Case {
    const char* name;
    pid_t (*fork)();
  };
  for (const Case& c : {Case{"fork()", &::fork}, Case{"_Fork()", &::_Fork}}) {
    SCOPED_TRACE(c.name);
    test::LoopbackPeer peer;  // the sessions' connections wait in its backlog
    com::ComPtr<IMessage> held;
    com::ComPtr<IMessage> other;
    ASSERT_EQ(test::OpenSession(peer.Resource(), held), S_OK) << test::ErrorText();
    ASSERT_EQ(test::OpenSession(peer.Resource(), other), S_OK) << test::ErrorText();
    const auto lock = [](IMessage* session, LONG timeout) {
      com::Bstr key;
      return session->LockRsrc(EXCLUSIVE_LOCK, timeout, nullptr, key.ReleaseAndGetAddressOf());
    };
    const auto lockState = [](IMessage* session) {
      com::Variant state;
      const HRESULT hr = session->GetAttribute(static_cast<LONG>(kAttrResourceLockState), state.Get());
      return hr == S_OK ? static_cast<long>(state->ulVal) : -1L;
    };
    ASSERT_EQ(lock(held.Get(), 1000), S_OK);

    const pid_t child = c.fork();
    if (child == 0) {
      ::alarm(20);
      ::_exit(held->Close() == S_OK ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_EQ(lockState(held.Get()), static_cast<long>(EXCLUSIVE_LOCK));
    constexpr HRESULT kLocked = static_cast<HRESULT>(0x8004000Fu);  // VI_ERROR_RSRC_LOCKED
    EXPECT_EQ(lock(other.Get(), 0), kLocked);
    EXPECT_EQ(InChild([&] { return lock(other.Get(), 0) == kLocked ? 0 : 1; }), 0);
    EXPECT_EQ(held->UnlockRsrc(), S_OK);
    EXPECT_EQ(lock(other.Get(), 0), S_OK);
    EXPECT_EQ(held->Close(), S_OK);
    EXPECT_EQ(other->Close(), S_OK);
  }
}

// The parent's sessions of a resource share a description of its lock file,
// and one of them holds the lock. A child whose first call opens the
// resource anew, made with the fork handlers or without them, looks through
// a description of its own, not its parent's: it is kept out.
TEST(ForkedResourceLock, AChildsFirstOpenOfAResourceItsParentLockedIsKeptOut) {
  test::UseTestLockDir();
  const std::string resource = "TCPIP0::fork-first-open.invalid::5025::SOCKET";
  HeldAndOther locks(resource);
  ASSERT_TRUE(locks.held && locks.other);
  struct Case {
    const char* name;
    pid_t (*fork)();
  };
  for (const Case& c : {Case{"fork()", &::fork}, Case{"_Fork()", &::_Fork}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InChild(
                  [&] {
                    std::string detail;
                    std::string key;
                    std::unique_ptr<ResourceLock> lock = ResourceLock::Open(resource, detail);
                    if (!lock) return 1;
                    if (!lock->Excluded()) return 2;
                    if (lock->Lock(true, Deadline::After(0), {}, key) != kErrorResourceLocked) return 3;
                    return 0;
                  },
                  c.fork),
              0);
  }
  EXPECT_EQ(locks.held->State(), 1u);
  EXPECT_TRUE(locks.other->Excluded());
}

// A thread of the parent posts and discards events without pause while the
// main thread forks; each child enables, posts and takes an event. A child
// forked while the thread held the events lock must not wait for it: it
// finds the lock free (and the lists started afresh). Stops at the first
// child that waited for good.
TEST(ForkedMessageSession, AChildUsesEventsWhateverAParentThreadWasDoingWithThem) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator lock is not taken around fork()";
#endif
  test::LoopbackPeer peer;
  com::ComPtr<IMessage> message;
  ASSERT_EQ(test::OpenSession(peer.Resource(), message), S_OK);
  ASSERT_TRUE(peer.Accept());
  com::ComPtr<IEventManager> events;
  ASSERT_EQ(message.As(&events), S_OK);
  ASSERT_EQ(events->EnableEvent(EVENT_IO_COMPLETION, EVENT_QUEUE, 0), S_OK);
  auto* session = static_cast<MessageSession*>(message.Get());

  std::atomic<bool> stop{false};
  std::thread poster([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      session->PostEvent(EVENT_IO_COMPLETION);
      (void)events->DiscardEvents(EVENT_IO_COMPLETION, EVENT_QUEUE, 0);
    }
  });
  constexpr int kForks = 200;
  int ended = 0;
  int hung = 0;
  for (int i = 0; i < kForks && hung == 0; ++i) {
    const int status = InChild([&] {
      if (events->EnableEvent(EVENT_IO_COMPLETION, EVENT_QUEUE, 0) < 0) return 1;
      session->PostEvent(EVENT_IO_COMPLETION);
      com::ComPtr<IVisaEvent> event;
      return events->WaitOnEvent(0, EVENT_IO_COMPLETION, 0, event.ReleaseAndGetAddressOf()) == S_OK ? 0 : 2;
    });
    if (status == 0) ++ended;
    if (status == -1) ++hung;
    EXPECT_TRUE(status == 0 || status == -1) << "fork " << i << ": step " << status << " failed";
  }
  stop.store(true);
  poster.join();
  EXPECT_EQ(hung, 0) << "a child waited for good after " << ended << " that ended";
  EXPECT_EQ(message->Close(), S_OK);
}

// A child abandons the exchange its parent had under way on a VXI-11 link:
// it lets go of its copy of the parent's link without a destroy_link,
// creates a link of its own and clears the device there (so a reply held
// for the parent's query is dropped); its query and reply go over its own
// link, which its close destroys. The parent's link stays the parent's.
TEST(ForkedVxi11, AChildAbandonsItsParentsExchangeOnALinkOfItsOwn) {
  orxtest::FakeVxi11Server server;
  const std::string port = std::to_string(server.PortmapperPort());
  ::setenv(kVxi11PortmapperPortVariable, port.c_str(), 1);
  const ParseResult parsed = ParseResource("TCPIP0::127.0.0.1::inst0::INSTR");
  ASSERT_TRUE(parsed.resource) << parsed.error;
  TransportOptions options;
  options.openDeadline = Deadline::After(2000);
  IoStatus status = IoStatus::kIoError;
  std::string detail;
  std::unique_ptr<Transport> transport = Vxi11Transport::Open(*parsed.resource, options, status, detail);
  ASSERT_TRUE(transport) << detail;
  server.QueueRead({0, kVxi11ReasonEnd, "+1.200000E+01\n"});

  EXPECT_EQ(InChild([&] {
              // A new link of the child's own, which the session proves.
              bool anew = false;
              if (transport->AbandonInherited(Deadline::After(2000), anew) != IoStatus::kSuccess || !anew)
                return 1;
              const std::string query = "MEAS:VOLT?\n";
              const IoResult written =
                  transport->Write({reinterpret_cast<const uint8_t*>(query.data()), query.size()}, true,
                                   Deadline::After(2000));
              if (written.status != IoStatus::kSuccess) return 2;
              uint8_t reply[64];
              const IoResult read = transport->Read(reply, EndRule{}, Deadline::After(2000));
              if (read.status != IoStatus::kEnd ||
                  std::string(reinterpret_cast<const char*>(reply), read.count) != "+1.200000E+01\n")
                return 3;
              transport.reset();
              return 0;
            }),
            0);
  ::unsetenv(kVxi11PortmapperPortVariable);
  using P = Vxi11Procedure;
  const std::vector<uint32_t> expected = {
      static_cast<uint32_t>(P::CreateLink),  static_cast<uint32_t>(P::CreateLink),
      static_cast<uint32_t>(P::DeviceClear), static_cast<uint32_t>(P::DeviceWrite),
      static_cast<uint32_t>(P::DeviceRead),  static_cast<uint32_t>(P::DestroyLink)};
  EXPECT_EQ(Procedures(server.CoreCalls()), expected);
  EXPECT_EQ(server.PortmapperCalls().size(), 2u);
  transport.reset();
}

}  // namespace
}  // namespace visa
