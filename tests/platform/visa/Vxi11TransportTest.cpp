// TCPIP INSTR resources through the Transport interface, against the loopback
// fake instrument found through the portmapper variable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/visa/Vxi11Transport.h"
#include "platform/visa/Xdr.h"
#include "support/FakeVxi11Server.h"
#include "support/JoiningThreads.h"
#include "support/Vxi11OtherClient.h"
#include "support/WaitUntil.h"

namespace visa {
namespace {

using orxtest::FakeVxi11Server;
using ::testing::AllOf;
using ::testing::Gt;
using ::testing::HasSubstr;
using ::testing::Le;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kLid = FakeVxi11Server::kLinkId;

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Vxi11TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string port = std::to_string(server.PortmapperPort());
    ::setenv(kVxi11PortmapperPortVariable, port.c_str(), 1);
  }
  void TearDown() override { ::unsetenv(kVxi11PortmapperPortVariable); }

  std::unique_ptr<Transport> Open(const char* resourceName, IoStatus& status, std::string& detail) {
    const ParseResult parsed = ParseResource(resourceName);
    EXPECT_TRUE(parsed.resource) << parsed.error;
    if (!parsed.resource) return nullptr;
    TransportOptions options;
    options.openDeadline = Deadline::After(2000);
    return Vxi11Transport::Open(*parsed.resource, options, status, detail);
  }

  // A link to inst0 on the stand-in; null (the failure recorded) when none.
  std::unique_ptr<Transport> OpenInst0() {
    IoStatus status = IoStatus::kIoError;
    std::string detail;
    std::unique_ptr<Transport> transport = Open("TCPIP0::127.0.0.1::inst0::INSTR", status, detail);
    EXPECT_TRUE(transport) << detail;
    return transport;
  }
  // The instrument restarts while the link is idle: true once the link shows it gone.
  bool RestartUnderIdleLink(Transport& transport) {
    server.Restart();
    return orxtest::WaitUntil([&] { return transport.CheckConnection() == IoStatus::kConnectionLost; });
  }

  FakeVxi11Server server;
};

TEST_F(Vxi11TransportTest, WritesAndReadsThroughTheLink) {
  IoStatus status = IoStatus::kIoError;
  std::string detail;
  auto transport = Open("TCPIP0::127.0.0.1::inst1::INSTR", status, detail);
  ASSERT_TRUE(transport) << detail;
  XdrWriter name;
  name.PutString("inst1");
  EXPECT_EQ(server.CoreCalls().back().args,
            Cat(FakeVxi11Server::Words({static_cast<uint32_t>(::getpid()), 0, 0}), name.Bytes()));

  const std::string query = "*IDN?\n";
  const IoResult written = transport->Write({reinterpret_cast<const uint8_t*>(query.data()), query.size()},
                                            true, Deadline::Never());
  EXPECT_EQ(written.status, IoStatus::kSuccess);
  EXPECT_EQ(written.count, query.size());
  XdrWriter data;
  data.PutString(query);
  EXPECT_EQ(server.CoreCalls().back().args,
            Cat(FakeVxi11Server::Words({kLid, 0xFFFFFFFF, 0, 8}), data.Bytes()));

  struct Case {
    FakeVxi11Server::ReadReply reply;
    EndRule rule;
    size_t count;
    IoStatus status;
    Bytes request;
  } cases[] = {
      {{0, 4, "ORX,130N"}, {}, 64, IoStatus::kEnd, FakeVxi11Server::Words({kLid, 64, 0xFFFFFFFF, 0, 0, 0})},
      {{0, 2, "1.5\n"},
       {true, '\n', 0},
       64,
       IoStatus::kTermChar,
       FakeVxi11Server::Words({kLid, 64, 0xFFFFFFFF, 0, 0x80, '\n'})},
      {{0, 1, "#18"}, {}, 3, IoStatus::kCountReached, FakeVxi11Server::Words({kLid, 3, 0xFFFFFFFF, 0, 0, 0})},
      {{15, 0, ""}, {}, 64, IoStatus::kTimeout, FakeVxi11Server::Words({kLid, 64, 0xFFFFFFFF, 0, 0, 0})},
      // Error 11, the device locked by another link: the lock status, as on every path.
      {{11, 0, ""}, {}, 64, IoStatus::kLocked, FakeVxi11Server::Words({kLid, 64, 0xFFFFFFFF, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.data + " reason " + std::to_string(c.reply.reason));
    server.QueueRead(c.reply);
    Bytes buffer(c.count);
    const IoResult read = transport->Read(buffer, c.rule, Deadline::Never());
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(read.count)), c.reply.data);
    EXPECT_EQ(server.CoreCalls().back().args, c.request);
  }
  EXPECT_EQ(transport->ErrorDetail(),
            "device_read: the instrument reported VXI-11 error 11 (device locked by another link)");

  uint8_t statusByte = 0;
  EXPECT_EQ(transport->ReadStatusByte(statusByte, Deadline::Never()), IoStatus::kSuccess);
  EXPECT_EQ(transport->Lock(Deadline::Never()), IoStatus::kSuccess);
  EXPECT_EQ(server.CoreCalls().back().args, FakeVxi11Server::Words({kLid, 1, 0xFFFFFFFF}));
  EXPECT_EQ(transport->Unlock(), IoStatus::kSuccess);
  EXPECT_EQ(transport->Clear(Deadline::Never()), IoStatus::kSuccess);
  EXPECT_EQ(server.CoreCalls().back().procedure, static_cast<uint32_t>(Vxi11Procedure::DeviceClear));
  transport.reset();
  EXPECT_EQ(server.CoreCalls().back().procedure, static_cast<uint32_t>(Vxi11Procedure::DestroyLink));
}

// The instrument restarts while the link holds the device lock. The new
// link in its place takes the lock again before anything else goes out on
// it; when another client has taken it meanwhile, the abandon fails with
// the lock status and the lock is no longer held: a later new link takes none.
TEST_F(Vxi11TransportTest, ANewLinkInPlaceOfOneThatHeldTheDeviceLockTakesItAgainFirst) {
  using P = Vxi11Procedure;
  struct Case {
    const char* name;
    bool otherClientLocks;
    IoStatus status;
    int32_t newLink;
  } cases[] = {
      {"the lock is free", false, IoStatus::kSuccess, kLid},
      {"another client holds it", true, IoStatus::kLocked, kLid + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = OpenInst0();
    ASSERT_TRUE(transport);
    ASSERT_EQ(transport->Lock(Deadline::Never()), IoStatus::kSuccess);
    server.Restart();
    // Another client of the instrument, as another process would be.
    orxtest::Vxi11OtherClient other(server.CorePort());
    if (c.otherClientLocks) {
      ASSERT_EQ(other.LinkAndLock(kLid), 0);
      ASSERT_EQ(server.LockHolder(), std::optional<int32_t>(kLid));
    }
    // The restart is seen by a look at the link, once the connection's end has arrived.
    ASSERT_TRUE(
        orxtest::WaitUntil([&] { return transport->CheckConnection() == IoStatus::kConnectionLost; }));
    ASSERT_TRUE(transport->AbandonConnectsAnew());
    const size_t from = server.CoreCalls().size();
    EXPECT_EQ(transport->AbandonReplies(Deadline::Never()), c.status) << transport->ErrorDetail();
    auto calls = server.CoreCalls();
    ASSERT_EQ(calls.size() - from, 2u);
    EXPECT_EQ(calls[from].procedure, static_cast<uint32_t>(P::CreateLink));
    EXPECT_EQ(calls[from + 1].procedure, static_cast<uint32_t>(P::DeviceLock));
    EXPECT_EQ(calls[from + 1].args,
              FakeVxi11Server::Words({static_cast<uint32_t>(c.newLink), 1, 0xFFFFFFFF}));
    if (c.otherClientLocks) {
      EXPECT_THAT(transport->ErrorDetail(),
                  HasSubstr("device_lock: the instrument reported VXI-11 error 11 (device locked by another "
                            "link) (the device lock held on the link it replaces is lost)"));
      EXPECT_EQ(server.LockHolder(), std::optional<int32_t>(kLid));
      // Nothing proved the new link: the next abandon destroys it and makes
      // another, which takes no lock.
      EXPECT_TRUE(transport->AbandonConnectsAnew());
      EXPECT_EQ(transport->AbandonReplies(Deadline::Never()), IoStatus::kSuccess) << transport->ErrorDetail();
      calls = server.CoreCalls();
      ASSERT_EQ(calls.size() - from, 4u);
      EXPECT_EQ(calls[from + 2].procedure, static_cast<uint32_t>(P::DestroyLink));
      EXPECT_EQ(calls[from + 2].args, FakeVxi11Server::Words({kLid + 1}));
      EXPECT_EQ(calls[from + 3].procedure, static_cast<uint32_t>(P::CreateLink));
    } else {
      EXPECT_EQ(server.LockHolder(), std::optional<int32_t>(kLid));
    }
    transport.reset();
    other.Close();
    server.Restart();
  }
}

// The procedures of the core calls from `from` on.
std::vector<uint32_t> ProceduresFrom(const FakeVxi11Server& server, size_t from) {
  std::vector<uint32_t> procedures;
  const auto calls = server.CoreCalls();
  for (size_t i = from; i < calls.size(); ++i) procedures.push_back(calls[i].procedure);
  return procedures;
}

constexpr auto kCreate = static_cast<uint32_t>(Vxi11Procedure::CreateLink);
constexpr auto kClear = static_cast<uint32_t>(Vxi11Procedure::DeviceClear);
constexpr auto kLock = static_cast<uint32_t>(Vxi11Procedure::DeviceLock);
constexpr auto kDestroy = static_cast<uint32_t>(Vxi11Procedure::DestroyLink);

IoResult Send(Transport& transport, const std::string& message) {
  return transport.Write({reinterpret_cast<const uint8_t*>(message.data()), message.size()}, true,
                         Deadline::After(60000));
}

IoStatus Receive(Transport& transport) {
  uint8_t reply[16];
  return transport.Read(reply, EndRule{}, Deadline::After(60000)).status;
}

// A new link of this process that holds the session's device lock is not
// given up while its proof fails: the next abandon clears it and the
// session proves it again, on the same link, which keeps the lock. A proof
// counts as passed once a message follows its answer: an answer that the
// session refused leaves the link unproved.
TEST_F(Vxi11TransportTest, AnUnprovedLinkThatHoldsTheLockIsClearedAndProvedAgainNeverDestroyed) {
  auto transport = OpenInst0();
  ASSERT_TRUE(transport);
  ASSERT_EQ(transport->Lock(Deadline::After(60000)), IoStatus::kSuccess);
  ASSERT_TRUE(RestartUnderIdleLink(*transport));
  size_t from = server.CoreCalls().size();
  ASSERT_EQ(transport->AbandonReplies(Deadline::After(60000)), IoStatus::kSuccess)
      << transport->ErrorDetail();
  EXPECT_EQ(ProceduresFrom(server, from), (std::vector<uint32_t>{kCreate, kLock}));
  ASSERT_EQ(server.LockHolder(), std::optional<int32_t>(kLid));

  struct Step {
    const char* name;
    std::vector<FakeVxi11Server::ReadReply> answer;  // none: the proof's read times out
    bool message;                                    // a message follows the answer
    bool unproved;                                   // AbandonConnectsAnew afterwards
  } steps[] = {
      {"the proof is not answered", {{15, 0, ""}}, false, true},
      {"the answer is refused", {{0, 4, "0\n"}}, false, true},
      {"the answer is taken and a message follows", {{0, 4, "1\n"}}, true, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(transport->AbandonConnectsAnew());
    from = server.CoreCalls().size();
    ASSERT_EQ(transport->AbandonReplies(Deadline::After(60000)), IoStatus::kSuccess)
        << transport->ErrorDetail();
    // The same link, cleared: no destroy_link, no new link, the lock kept.
    EXPECT_EQ(ProceduresFrom(server, from), std::vector<uint32_t>{kClear});
    const Bytes clear = server.CoreCalls().back().args;
    EXPECT_EQ(Bytes(clear.begin(), clear.begin() + 4), FakeVxi11Server::Words({kLid}));
    EXPECT_EQ(server.Links(), std::vector<int32_t>{kLid});
    EXPECT_EQ(server.LockHolder(), std::optional<int32_t>(kLid));
    // The session's proof.
    for (const auto& reply : step.answer) server.QueueRead(reply);
    EXPECT_EQ(Send(*transport, "*OPC?\n").status, IoStatus::kSuccess);
    (void)Receive(*transport);
    if (step.message) {
      EXPECT_EQ(Send(*transport, "*CLS\n").status, IoStatus::kSuccess);
    }
    EXPECT_EQ(transport->AbandonConnectsAnew(), step.unproved);
  }
  // A proved link is only cleared by an abandon, and needs no proof.
  from = server.CoreCalls().size();
  EXPECT_EQ(transport->AbandonReplies(Deadline::After(60000)), IoStatus::kSuccess);
  EXPECT_EQ(ProceduresFrom(server, from), std::vector<uint32_t>{kClear});
  EXPECT_FALSE(transport->AbandonConnectsAnew());
}

// LockRsrc on a session whose link is gone (the instrument was power-cycled
// while idle) makes a new link and locks it; a new link made after the
// session unlocked takes no lock.
TEST_F(Vxi11TransportTest, ALockOnALinkThatIsGoneGoesOnANewLinkAndOnlyALockedLinkIsLockedAgain) {
  auto transport = OpenInst0();
  ASSERT_TRUE(transport);
  ASSERT_TRUE(RestartUnderIdleLink(*transport));
  size_t from = server.CoreCalls().size();
  EXPECT_EQ(transport->Lock(Deadline::After(60000)), IoStatus::kSuccess) << transport->ErrorDetail();
  EXPECT_EQ(ProceduresFrom(server, from), (std::vector<uint32_t>{kCreate, kLock}));
  EXPECT_EQ(server.LockHolder(), std::optional<int32_t>(kLid));

  EXPECT_EQ(transport->Unlock(), IoStatus::kSuccess);
  EXPECT_EQ(server.LockHolder(), std::nullopt);
  ASSERT_TRUE(RestartUnderIdleLink(*transport));
  from = server.CoreCalls().size();
  EXPECT_EQ(transport->AbandonReplies(Deadline::After(60000)), IoStatus::kSuccess)
      << transport->ErrorDetail();
  EXPECT_EQ(ProceduresFrom(server, from), std::vector<uint32_t>{kCreate});
  EXPECT_EQ(server.LockHolder(), std::nullopt);
}

// The instrument restarts while the session is idle, and the session's
// next call is a lock (no call looked at the link before). The lock looks
// first: the link is gone, so a new link is made, within the open's time,
// however short the lock's; device_lock then gets the lock's own time,
// whatever the new link took (here the instrument takes 300 ms to answer
// create_link).
TEST_F(Vxi11TransportTest, ALockAfterTheInstrumentRestartedWhileIdleMakesANewLinkAndGetsItsWholeTime) {
  constexpr auto kSlowLink = std::chrono::milliseconds(300);
  server.SetHandler([&](const FakeVxi11Server::Call& call) -> std::optional<FakeVxi11Server::Response> {
    if (call.procedure != kCreate) return std::nullopt;
    FakeVxi11Server::Response response;
    response.ownAnswer = true;
    response.delay = kSlowLink;
    return response;
  });
  struct Case {
    const char* name;
    uint32_t lockMs;
    uint32_t flags;  // device_lock's: wait for the lock
  } cases[] = {{"waiting up to 2000 ms", 2000, 1}, {"at once", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = OpenInst0();
    ASSERT_TRUE(transport);
    server.Restart();
    const size_t from = server.CoreCalls().size();
    EXPECT_EQ(transport->Lock(Deadline::After(c.lockMs)), IoStatus::kSuccess) << transport->ErrorDetail();
    EXPECT_EQ(ProceduresFrom(server, from), (std::vector<uint32_t>{kCreate, kLock}));
    EXPECT_EQ(server.LockHolder(), std::optional<int32_t>(kLid));
    // device_lock's arguments: the link, the flags, the lock's timeout.
    const Bytes args = server.CoreCalls().back().args;
    std::vector<uint32_t> lock(3);
    XdrReader reader(args);
    for (uint32_t& word : lock) EXPECT_TRUE(reader.GetUint32(&word));
    EXPECT_EQ(lock[0], kLid);
    EXPECT_EQ(lock[1], c.flags);
    // The lock's time as it stood when the lock began, less at most what
    // this thread itself was held up by before that: never the new link's time.
    if (c.lockMs == 0) {
      EXPECT_EQ(lock[2], 0u);
    } else {
      EXPECT_THAT(lock[2], AllOf(Le(c.lockMs), Gt(c.lockMs - static_cast<uint32_t>(kSlowLink.count()))));
    }
    transport.reset();
  }
}

// The instrument restarts while the link holds the device lock, and the
// first new link is refused (out of resources). The relink that failed
// still owes the lock: the next new link takes it before anything else goes
// out, unless the session unlocked meanwhile. That unlock sends nothing (no
// link holds the lock), succeeds, and the next new link takes no lock.
TEST_F(Vxi11TransportTest, ARelinkThatFailedStillOwesTheDeviceLockUntilTheSessionUnlocks) {
  struct Case {
    const char* name;
    bool unlock;
    std::vector<uint32_t> relink;
    std::optional<int32_t> holder;
  } cases[] = {
      {"the session keeps its lock", false, {kCreate, kLock}, kLid},
      {"the session unlocks", true, {kCreate}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.SetHandler(nullptr);
    auto transport = OpenInst0();
    ASSERT_TRUE(transport);
    ASSERT_EQ(transport->Lock(Deadline::Never()), IoStatus::kSuccess);
    ASSERT_TRUE(RestartUnderIdleLink(*transport));
    auto refused = std::make_shared<std::atomic<bool>>(false);
    server.SetHandler(
        [refused](const FakeVxi11Server::Call& call) -> std::optional<FakeVxi11Server::Response> {
          if (call.procedure != kCreate || refused->exchange(true)) return std::nullopt;
          return FakeVxi11Server::Response{
              FakeVxi11Server::SuccessReply(call.xid, FakeVxi11Server::Words({9, 0, 0, 0}))};
        });
    size_t from = server.CoreCalls().size();
    EXPECT_EQ(transport->AbandonReplies(Deadline::Never()), IoStatus::kIoError);
    EXPECT_EQ(transport->ErrorDetail(),
              "create_link: the instrument reported VXI-11 error 9 (out of resources)");
    EXPECT_EQ(ProceduresFrom(server, from), std::vector<uint32_t>{kCreate});
    if (c.unlock) {
      from = server.CoreCalls().size();
      EXPECT_EQ(transport->Unlock(), IoStatus::kSuccess) << transport->ErrorDetail();
      EXPECT_EQ(ProceduresFrom(server, from), std::vector<uint32_t>{});
    }
    ASSERT_TRUE(transport->AbandonConnectsAnew());
    from = server.CoreCalls().size();
    EXPECT_EQ(transport->AbandonReplies(Deadline::Never()), IoStatus::kSuccess) << transport->ErrorDetail();
    EXPECT_EQ(ProceduresFrom(server, from), c.relink);
    if (c.holder) {
      EXPECT_EQ(server.CoreCalls().back().args, FakeVxi11Server::Words({kLid, 1, 0xFFFFFFFF}));
    }
    EXPECT_EQ(server.LockHolder(), c.holder);
    transport.reset();
    server.Restart();
  }
}

// A new link whose proof failed is replaced: destroy_link of it first. When
// the instrument does not answer that within the call's time, the call
// fails with the timeout and says which step it was; no new link was asked for.
TEST_F(Vxi11TransportTest, AReplacedLinkWhoseDestroyLinkIsNotAnsweredIsNamed) {
  auto transport = OpenInst0();
  ASSERT_TRUE(transport);
  ASSERT_TRUE(RestartUnderIdleLink(*transport));
  ASSERT_EQ(transport->AbandonReplies(Deadline::Never()), IoStatus::kSuccess) << transport->ErrorDetail();
  // The proof is not answered (the instrument's own timeout, error 15).
  ASSERT_EQ(Send(*transport, "*OPC?\n").status, IoStatus::kSuccess);
  ASSERT_EQ(Receive(*transport), IoStatus::kTimeout);
  ASSERT_TRUE(transport->AbandonConnectsAnew());
  server.SetHandler([](const FakeVxi11Server::Call& call) -> std::optional<FakeVxi11Server::Response> {
    if (call.procedure != kDestroy) return std::nullopt;
    return FakeVxi11Server::Response{};  // no answer at all
  });
  const size_t from = server.CoreCalls().size();
  const size_t lookups = server.PortmapperCalls().size();
  EXPECT_EQ(transport->AbandonReplies(Deadline::After(200)), IoStatus::kTimeout);
  EXPECT_EQ(transport->ErrorDetail(),
            "destroy_link: no reply from 127.0.0.1:" + std::to_string(server.CorePort()) +
                " before the timeout (destroy_link of the link being replaced; no new link was made)");
  ASSERT_TRUE(orxtest::WaitUntil([&] { return server.CoreCalls().size() > from; }));
  EXPECT_EQ(ProceduresFrom(server, from), std::vector<uint32_t>{kDestroy});
  EXPECT_EQ(server.CoreCalls().back().args, FakeVxi11Server::Words({kLid}));
  EXPECT_EQ(server.PortmapperCalls().size(), lookups);
}

// The session's close with an infinite timeout, on an instrument that
// stopped answering (its connection still up), ends: destroy_link is
// waited for a bounded time, then the connection ends, and the instrument
// drops the link with it. A close that hung is let go of by the
// instrument's restart.
TEST_F(Vxi11TransportTest, ACloseAtAnInfiniteTimeoutEndsWhenTheInstrumentStoppedAnswering) {
  auto transport = OpenInst0();
  ASSERT_TRUE(transport);
  server.SetHandler([](const FakeVxi11Server::Call& call) -> std::optional<FakeVxi11Server::Response> {
    if (call.procedure != kDestroy) return std::nullopt;
    return FakeVxi11Server::Response{};  // no answer at all
  });
  const size_t from = server.CoreCalls().size();
  {
    orxtest::JoiningThreads closer([&] { server.Restart(); });
    closer.Start([&] { transport->Close(Deadline::Never()); });
    closer.Join();
  }
  ASSERT_TRUE(orxtest::WaitUntil([&] { return server.CoreCalls().size() > from; }));
  EXPECT_EQ(ProceduresFrom(server, from), std::vector<uint32_t>{kDestroy});
  EXPECT_TRUE(orxtest::WaitUntil([&] { return server.OpenConnections() == 0; }));
  EXPECT_EQ(server.Links(), std::vector<int32_t>{});
  transport.reset();
  EXPECT_EQ(ProceduresFrom(server, from), std::vector<uint32_t>{kDestroy});
}

TEST_F(Vxi11TransportTest, OpenFailureGivesStatusAndText) {
  server.SetAdvertisedPort(0);
  IoStatus status = IoStatus::kSuccess;
  std::string detail;
  EXPECT_FALSE(Open("TCPIP::127.0.0.1::INSTR", status, detail));
  EXPECT_EQ(status, IoStatus::kNotFound);
  EXPECT_THAT(detail, HasSubstr("'127.0.0.1' has no VXI-11 core channel registered"));
}

}  // namespace
}  // namespace visa
