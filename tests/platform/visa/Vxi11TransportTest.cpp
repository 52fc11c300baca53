// TCPIP INSTR resources through the Transport interface, against the loopback
// fake instrument found through the portmapper variable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/visa/Vxi11Transport.h"
#include "platform/visa/Xdr.h"
#include "support/FakeVxi11Server.h"
#include "support/WaitUntil.h"

namespace visa {
namespace {

using orxtest::FakeVxi11Server;
using ::testing::HasSubstr;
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
    IoStatus status = IoStatus::kIoError;
    std::string detail;
    auto transport = Open("TCPIP0::127.0.0.1::inst0::INSTR", status, detail);
    ASSERT_TRUE(transport) << detail;
    ASSERT_EQ(transport->Lock(Deadline::Never()), IoStatus::kSuccess);
    server.Restart();
    // Another client of the instrument, as another process would be.
    OncRpcClient other(4096);
    std::vector<TcpEndpoint> endpoints;
    ASSERT_EQ(ResolveTcpHost("127.0.0.1", server.CorePort(), &endpoints, &detail), kSuccess) << detail;
    ASSERT_EQ(other.Connect(endpoints, DeadlineAfterMs(60000)), kSuccess);
    std::span<const uint8_t> results;
    if (c.otherClientLocks) {
      const uint32_t create[] = {1, 0, 0};
      const uint8_t name[] = {'i', 'n', 's', 't', '0'};
      ASSERT_EQ(other.Call(kVxi11CoreProgram, kVxi11CoreVersion, 10, {create, std::span(name)},
                           DeadlineAfterMs(60000), &results),
                kSuccess);
      const uint32_t lock[] = {kLid, 0, 0};
      ASSERT_EQ(other.Call(kVxi11CoreProgram, kVxi11CoreVersion, 18, {lock, std::nullopt},
                           DeadlineAfterMs(60000), &results),
                kSuccess);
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
  IoStatus status = IoStatus::kIoError;
  std::string detail;
  auto transport = Open("TCPIP0::127.0.0.1::inst0::INSTR", status, detail);
  ASSERT_TRUE(transport) << detail;
  ASSERT_EQ(transport->Lock(Deadline::After(60000)), IoStatus::kSuccess);
  server.Restart();
  ASSERT_TRUE(orxtest::WaitUntil([&] { return transport->CheckConnection() == IoStatus::kConnectionLost; }));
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
  IoStatus status = IoStatus::kIoError;
  std::string detail;
  auto transport = Open("TCPIP0::127.0.0.1::inst0::INSTR", status, detail);
  ASSERT_TRUE(transport) << detail;
  server.Restart();
  ASSERT_TRUE(orxtest::WaitUntil([&] { return transport->CheckConnection() == IoStatus::kConnectionLost; }));
  size_t from = server.CoreCalls().size();
  EXPECT_EQ(transport->Lock(Deadline::After(60000)), IoStatus::kSuccess) << transport->ErrorDetail();
  EXPECT_EQ(ProceduresFrom(server, from), (std::vector<uint32_t>{kCreate, kLock}));
  EXPECT_EQ(server.LockHolder(), std::optional<int32_t>(kLid));

  EXPECT_EQ(transport->Unlock(), IoStatus::kSuccess);
  EXPECT_EQ(server.LockHolder(), std::nullopt);
  server.Restart();
  ASSERT_TRUE(orxtest::WaitUntil([&] { return transport->CheckConnection() == IoStatus::kConnectionLost; }));
  from = server.CoreCalls().size();
  EXPECT_EQ(transport->AbandonReplies(Deadline::After(60000)), IoStatus::kSuccess)
      << transport->ErrorDetail();
  EXPECT_EQ(ProceduresFrom(server, from), std::vector<uint32_t>{kCreate});
  EXPECT_EQ(server.LockHolder(), std::nullopt);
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
