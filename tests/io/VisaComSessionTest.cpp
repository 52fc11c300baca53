// The driver's VISA-COM session over real TCP: a scripted peer on 127.0.0.1
// (exact bytes in both directions, faults) and the instrument simulator.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "SplicedVisaSession.h"
#include "VisaComFixture.h"
#include "io/visacom/VisaComSession.h"
#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/SafeArray.h"
#include "platform/visa/LoopbackPeer.h"
#include "platform/visa/VisaStatus.h"
#include "platform/visa/VisaTestSupport.h"
#include "platform/visa/Vxi11Device.h"
#include "platform/visa/Xdr.h"
#include "support/FakeCallbacks.h"
#include "support/FakeVxi11Server.h"
#include "support/ForkedChild.h"
#include "support/HResults.h"
#include "support/JoiningThreads.h"
#include "support/Matchers.h"
#include "support/Vxi11OtherClient.h"
#include "support/WaitUntil.h"
#include "tools/simulator/Server.h"

namespace {

using orxtest::LinkCall;
using orxtest::LinkCalls;

using namespace std::chrono_literals;
using orxtest::FakeErrorReporter;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using visa::test::LoopbackPeer;

using orxtest::kIoError;
using orxtest::kNotInitialized;
using orxtest::kNullPointer;
using orxtest::kVisaConnectionLost;
using orxtest::kVisaIoError;
using orxtest::kVisaResourceLocked;
using orxtest::kVisaSessionNotLocked;
using orxtest::kVisaTimeout;

class VisaComSessionTest : public orxtest::VisaComFixture {
 protected:
  // Opens the session to the peer and takes the connection.
  void OpenPeer() {
    ASSERT_EQ(Open(m_peer.Resource()), S_OK);
    ASSERT_TRUE(m_peer.Accept());
  }

  LoopbackPeer m_peer;
};

// ---------------------------------------------------------------- open, close

TEST_F(VisaComSessionTest, SocketResourceInAnyCaseEndsMessagesWithLineFeed) {
  for (const char* form : {"TCPIP::127.0.0.1::%u::SOCKET", "tcpip0::127.0.0.1::%u::socket"}) {
    SCOPED_TRACE(form);
    LoopbackPeer peer;
    char resource[64];
    std::snprintf(resource, sizeof resource, form, static_cast<unsigned>(peer.Port()));
    ASSERT_EQ(Open(resource), S_OK);
    ASSERT_TRUE(peer.Accept());

    char termChar = 0;
    bool termEnabled = false, sendEnd = false;
    EXPECT_EQ(m_session->GetTerminationCharacter(&termChar), S_OK);
    EXPECT_EQ(m_session->GetTerminationCharacterEnabled(&termEnabled), S_OK);
    EXPECT_EQ(m_session->GetSendEndEnabled(&sendEnd), S_OK);
    EXPECT_EQ(termChar, '\n');
    EXPECT_TRUE(termEnabled);
    EXPECT_TRUE(sendEnd);
    VisaInterfaceType type = VisaInterfaceType::Other;
    std::string resourceClass;
    EXPECT_EQ(m_session->GetInterfaceType(&type), S_OK);
    EXPECT_EQ(m_session->GetResourceClass(resourceClass), S_OK);
    EXPECT_EQ(type, VisaInterfaceType::Tcpip);
    EXPECT_EQ(resourceClass, "SOCKET");
    EXPECT_EQ(m_session->Close(), S_OK);
  }
  EXPECT_EQ(m_poller.polls, 0);
}

TEST_F(VisaComSessionTest, FailedOpenReportsTheIoErrorAndHoldsNothing) {
  struct Case {
    const char* name;
    std::string resource;
    const char* visaText;
  };
  const Case cases[] = {
      {"connection refused", "TCPIP::127.0.0.1::" + std::to_string(visa::test::ClosedPort()) + "::SOCKET",
       "not accepting any connections"},
      {"unknown host", "TCPIP::no-such-host.invalid::5025::SOCKET", "not present in the system"},
      {"not a resource name", "NOT::A::RESOURCE", "Parsing error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_reporter.Clear();
    EXPECT_EQ(Open(c.resource), kIoError);
    ASSERT_EQ(m_reporter.Reports().size(), 1u);
    EXPECT_EQ(m_reporter.Last().id, 42);
    EXPECT_EQ(m_reporter.Last().extra, "Failed to open VISA resource.");
    // VISA-COM's own description stays for the reporter's first line.
    EXPECT_THAT(com::PeekErrorDescription(), HasSubstr(c.visaText));

    // Nothing is held: the session is closed again.
    IVisaSession* visaSession = reinterpret_cast<IVisaSession*>(1);
    EXPECT_EQ(m_session->GetIVisaSessionPointer(&visaSession), S_OK);
    EXPECT_EQ(visaSession, nullptr);
    int32_t timeout = 0;
    EXPECT_EQ(m_session->GetTimeout(&timeout), kNotInitialized);
    std::string reply;
    EXPECT_EQ(m_session->ReadStringNoPoll(&reply, kIoKeepTimeout), kNotInitialized);
  }
  // A later open works.
  OpenPeer();
  EXPECT_EQ(m_session->WriteString("*CLS", true, kIoKeepTimeout), S_OK);
  EXPECT_EQ(m_peer.ReceiveOnce(), "*CLS\n");
}

TEST_F(VisaComSessionTest, OpenRefusesMissingCallBacks) {
  EXPECT_EQ(m_session->Initialize(m_peer.Resource(), nullptr, &m_reporter, &m_enums), E_POINTER);
  EXPECT_EQ(m_session->Initialize(m_peer.Resource(), &m_poller, nullptr, &m_enums), E_POINTER);
  EXPECT_EQ(m_session->Initialize(m_peer.Resource(), &m_poller, &m_reporter, nullptr), E_POINTER);
  int32_t timeout = 0;
  EXPECT_EQ(m_session->GetTimeout(&timeout), kNotInitialized);
}

TEST_F(VisaComSessionTest, CloseIsHarmlessTwiceAndTheSessionOpensAgain) {
  EXPECT_EQ(m_session->Close(), S_OK);
  OpenPeer();
  EXPECT_EQ(m_session->Close(), S_OK);
  EXPECT_EQ(m_session->Close(), S_OK);
  int32_t timeout = 0;
  EXPECT_EQ(m_session->GetTimeout(&timeout), kNotInitialized);

  LoopbackPeer second;
  ASSERT_EQ(Open(second.Resource()), S_OK);
  ASSERT_TRUE(second.Accept());
  EXPECT_EQ(m_session->WriteString("*RST", true, kIoKeepTimeout), S_OK);
  EXPECT_EQ(second.ReceiveOnce(), "*RST\n");
}

TEST_F(VisaComSessionTest, SerialResourceEndsMessagesWithLineFeed) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  ASSERT_EQ(Open("ASRL" + slave + "::INSTR"), S_OK);
  char termChar = 0;
  bool termEnabled = false, sendEnd = false;
  EXPECT_EQ(m_session->GetTerminationCharacter(&termChar), S_OK);
  EXPECT_EQ(m_session->GetTerminationCharacterEnabled(&termEnabled), S_OK);
  EXPECT_EQ(m_session->GetSendEndEnabled(&sendEnd), S_OK);
  EXPECT_EQ(termChar, '\n');
  EXPECT_TRUE(termEnabled);
  EXPECT_TRUE(sendEnd);
  EXPECT_EQ(m_session->Close(), S_OK);
  ::close(master);
}

// A VXI-11 instrument ends its messages with END: the session keeps VISA-COM's
// settings, and a read whose END falls on the count reports the end.
class VisaComInstrTest : public VisaComSessionTest {
 protected:
  void SetUp() override {
    VisaComSessionTest::SetUp();
    const std::string port = std::to_string(m_server.PortmapperPort());
    ::setenv(visa::kVxi11PortmapperPortVariable, port.c_str(), 1);
    ASSERT_EQ(Open("TCPIP0::127.0.0.1::inst0::INSTR"), S_OK);
  }
  void TearDown() override {
    VisaComSessionTest::TearDown();
    ::unsetenv(visa::kVxi11PortmapperPortVariable);
  }
  orxtest::FakeVxi11Server m_server;
};

TEST_F(VisaComInstrTest, KeepsTheResourcesOwnTermination) {
  bool termEnabled = true;
  EXPECT_EQ(m_session->GetTerminationCharacterEnabled(&termEnabled), S_OK);
  EXPECT_FALSE(termEnabled);
  std::string resourceClass;
  EXPECT_EQ(m_session->GetResourceClass(resourceClass), S_OK);
  EXPECT_EQ(resourceClass, "INSTR");
}

TEST_F(VisaComInstrTest, EndAtTheCountIsTheEnd) {
  constexpr int32_t kEnd = 4, kCount = 1;
  m_server.QueueRead({0, kEnd, "ABCD"});
  m_server.QueueRead({0, kCount, "ABCD"});
  m_server.QueueRead({0, kEnd, "EF"});
  BYTE buffer[8] = {};
  int read = 0;
  EXPECT_EQ(m_session->LowLevelReadNoPoll(buffer, 4, &read, kIoKeepTimeout), S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(read)), "ABCD");
  EXPECT_EQ(m_session->LowLevelReadNoPoll(buffer, 4, &read, kIoKeepTimeout), S_IO_MORE_DATA);
  EXPECT_EQ(m_session->LowLevelReadNoPoll(buffer, 4, &read, kIoKeepTimeout), S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(read)), "EF");
}

TEST_F(VisaComInstrTest, ReadsTheStatusByte) {
  m_server.SetStatusByte(0x50);
  int16_t statusByte = 0;
  EXPECT_EQ(m_session->ReadStatusByte(&statusByte), S_OK);
  EXPECT_EQ(statusByte, 0x50);
}

constexpr uint32_t kCreateLink = static_cast<uint32_t>(visa::Vxi11Procedure::CreateLink);
constexpr uint32_t kDeviceWrite = static_cast<uint32_t>(visa::Vxi11Procedure::DeviceWrite);
constexpr uint32_t kDeviceRead = static_cast<uint32_t>(visa::Vxi11Procedure::DeviceRead);
constexpr uint32_t kDestroyLink = static_cast<uint32_t>(visa::Vxi11Procedure::DestroyLink);
constexpr uint32_t kDeviceClear = static_cast<uint32_t>(visa::Vxi11Procedure::DeviceClear);
constexpr int32_t kLink = orxtest::FakeVxi11Server::kLinkId;
constexpr int32_t kEndReason = visa::kVxi11ReasonEnd;
// Far beyond what a loaded machine needs: only a hang times out.
constexpr int32_t kHangTimeout = 60000;

// The instrument restarts (it rebooted): its links and connections are
// gone. The call that meets it fails with the lost-connection status and
// sends nothing; the next call creates a new link and proves it with
// "*OPC?" before its own message goes out; the one after goes straight on.
TEST_F(VisaComInstrTest, AfterTheInstrumentRestartsTheNextCallGoesOverANewLinkProvedFirst) {
  struct Case {
    const char* name;
    std::function<HRESULT()> firstCall;
  } cases[] = {
      {"a setting", [&] { return m_session->WriteString(":VOLT 2", true, kIoKeepTimeout); }},
      {"a query",
       [&] {
         std::string reply;
         return m_session->QueryString(":VOLT?", &reply, kIoKeepTimeout);
       }},
  };
  ASSERT_EQ(m_session->SetTimeout(kHangTimeout), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(m_session->WriteString(":VOLT 1", true, kIoKeepTimeout), S_OK);
    m_server.Restart();
    const size_t from = m_server.CoreCalls().size();
    EXPECT_THAT(c.firstCall(),
                orxtest::FailsWith(kVisaConnectionLost, HasSubstr("closed the VXI-11 core connection")));
    EXPECT_THAT(LinkCalls(m_server, from), ElementsAre());
    m_server.QueueRead({0, kEndReason, "+1\n"});  // the answer to the proof
    EXPECT_EQ(m_session->WriteString(":VOLT 2.5", true, kIoKeepTimeout), S_OK);
    EXPECT_EQ(m_session->WriteString(":VOLT 3", true, kIoKeepTimeout), S_OK);
    EXPECT_THAT(LinkCalls(m_server, from),
                ElementsAre(LinkCall{kCreateLink, -1, ""}, LinkCall{kDeviceWrite, kLink, "*OPC?\n"},
                            LinkCall{kDeviceRead, kLink, ""}, LinkCall{kDeviceWrite, kLink, ":VOLT 2.5\n"},
                            LinkCall{kDeviceWrite, kLink, ":VOLT 3\n"}));
  }
}

// A child of fork() inherited the session with nothing under way; the
// parent closes its own copy, and another client of the instrument makes a
// link before the child's next call. The link is the parent's: its close
// destroys it, and the other client's link may get its identifier. The
// child sends nothing on the parent's link: its first call makes a link of
// its own, clears the device there and proves the link with "*OPC?" before
// its message; its calls go over that link.
TEST_F(VisaComInstrTest, AParentsCloseDestroysItsLinkAndTheChildGoesOnOverALinkOfItsOwn) {
  ASSERT_EQ(m_session->SetTimeout(kHangTimeout), S_OK);
  ASSERT_EQ(m_session->WriteString(":VOLT 1", true, kIoKeepTimeout), S_OK);
  m_server.QueueRead({0, kEndReason, "1\n"});     // the proof of the child's link
  m_server.QueueRead({0, kEndReason, "+2.5\n"});  // the answer to the child's query
  const size_t from = m_server.CoreCalls().size();
  // The parent closes its session once the child waits for it, another
  // client makes its link, then the child goes on.
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  // The other client's link lives until the test's end.
  std::unique_ptr<orxtest::Vxi11OtherClient> other;
  std::thread parent([&] {
    char step = 0;
    if (::read(ready[0], &step, 1) != 1) return;  // the child ended without waiting
    EXPECT_EQ(m_session->Close(), S_OK);
    other = std::make_unique<orxtest::Vxi11OtherClient>(m_server.CorePort());
    EXPECT_EQ(other->Link(), 0);
    EXPECT_EQ(m_server.Links(), std::vector<int32_t>{kLink});
    (void)!::write(go[1], "g", 1);
  });
  const std::string ended = orxtest::RunForkedChild([&](orxtest::ChildSteps& steps) {
    steps.Reach("waits for the parent's close");
    char step = 0;
    if (::write(ready[1], "r", 1) != 1 || ::read(go[0], &step, 1) != 1) return 1;
    steps.Reach("the query");
    std::string reply;
    if (m_session->QueryString(":MEAS:VOLT?", &reply, kIoKeepTimeout) != S_OK) return 2;
    steps.Reach("the reply");
    if (reply != "+2.5") return 3;
    steps.Reach("the setting");
    if (m_session->WriteString(":VOLT 3", true, kIoKeepTimeout) != S_OK) return 4;
    return 0;
  });
  ::close(ready[1]);  // a parent thread still waiting wakes
  parent.join();
  for (int fd : {ready[0], go[0], go[1]}) ::close(fd);
  EXPECT_EQ(ended, "ended with 0");
  // The parent's destroy_link; the other client's link; the child's link,
  // its clear and its proof, and the child's messages on it.
  EXPECT_THAT(
      LinkCalls(m_server, from),
      ElementsAre(LinkCall{kDestroyLink, kLink, ""}, LinkCall{kCreateLink, -1, ""},
                  LinkCall{kCreateLink, -1, ""}, LinkCall{kDeviceClear, kLink + 1, ""},
                  LinkCall{kDeviceWrite, kLink + 1, "*OPC?\n"}, LinkCall{kDeviceRead, kLink + 1, ""},
                  LinkCall{kDeviceWrite, kLink + 1, ":MEAS:VOLT?\n"}, LinkCall{kDeviceRead, kLink + 1, ""},
                  LinkCall{kDeviceWrite, kLink + 1, ":VOLT 3\n"}));
}

// The session holds the exclusive lock (the device lock) and forks a worker
// that never touches it and lives on. The session's close destroys its link,
// which ends the lock: the instrument holds neither, and another client's
// lock is granted at once.
TEST_F(VisaComInstrTest, ACloseEndsTheDeviceLockWhileAForkedWorkerLives) {
  ASSERT_EQ(m_session->SetTimeout(kHangTimeout), S_OK);
  ASSERT_EQ(m_session->Lock(static_cast<int32_t>(VisaAccessMode::ExclusiveLock), kHangTimeout, "", nullptr),
            S_OK);
  ASSERT_EQ(m_server.LockHolder(), std::optional<int32_t>(kLink));
  orxtest::Workers workers;
  ASSERT_TRUE(workers.Fork());
  const size_t from = m_server.CoreCalls().size();
  EXPECT_EQ(m_session->Close(), S_OK);
  EXPECT_THAT(LinkCalls(m_server, from), ElementsAre(LinkCall{kDestroyLink, kLink, ""}));
  EXPECT_EQ(m_server.LockHolder(), std::nullopt);
  EXPECT_EQ(m_server.Links(), std::vector<int32_t>{});
  EXPECT_TRUE(orxtest::WaitUntil([&] { return m_server.OpenConnections() == 0; }));
  orxtest::Vxi11OtherClient other(m_server.CorePort());
  EXPECT_EQ(other.LinkAndLock(kLink), 0);
  EXPECT_EQ(workers.Release(), "ended with 0");
}

// After the instrument restarts, the new link's proof is refused at the RPC
// level (procedure unavailable, garbage arguments): that call fails, and the
// next one destroys the link that was made (it is this process's own) and
// proves another in its place before its message.
TEST_F(VisaComInstrTest, ANewLinkWhoseProofIsRefusedIsDestroyedAndMadeAgain) {
  struct Case {
    const char* name;
    uint32_t acceptStat;
    const char* text;
  } cases[] = {
      {"procedure unavailable", 3, "device_read: the server refused the call: procedure unavailable"},
      {"garbage arguments", 4, "device_read: the server refused the call: garbage arguments"},
  };
  ASSERT_EQ(m_session->SetTimeout(kHangTimeout), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_server.SetHandler(nullptr);
    ASSERT_EQ(m_session->WriteString(":VOLT 1", true, kIoKeepTimeout), S_OK);
    m_server.Restart();
    EXPECT_THAT(m_session->WriteString(":VOLT 2", true, kIoKeepTimeout),
                orxtest::FailsWith(kVisaConnectionLost, HasSubstr("closed the VXI-11 core connection")));
    const uint32_t acceptStat = c.acceptStat;
    auto refused = std::make_shared<std::atomic<bool>>(false);
    m_server.SetHandler([acceptStat, refused](const orxtest::FakeVxi11Server::Call& call)
                            -> std::optional<orxtest::FakeVxi11Server::Response> {
      if (call.procedure != kDeviceRead || refused->exchange(true)) return std::nullopt;
      return orxtest::FakeVxi11Server::Response{orxtest::FakeVxi11Server::RefusedReply(call.xid, acceptStat)};
    });
    const size_t from = m_server.CoreCalls().size();
    EXPECT_THAT(m_session->WriteString(":VOLT 2.5", true, kIoKeepTimeout),
                orxtest::FailsWith(kVisaIoError, HasSubstr(c.text)));
    m_server.QueueRead({0, kEndReason, "1\n"});  // the answer to the second proof
    EXPECT_EQ(m_session->WriteString(":VOLT 3", true, kIoKeepTimeout), S_OK);
    EXPECT_THAT(LinkCalls(m_server, from),
                ElementsAre(LinkCall{kCreateLink, -1, ""}, LinkCall{kDeviceWrite, kLink, "*OPC?\n"},
                            LinkCall{kDeviceRead, kLink, ""}, LinkCall{kDestroyLink, kLink, ""},
                            LinkCall{kCreateLink, -1, ""}, LinkCall{kDeviceWrite, kLink, "*OPC?\n"},
                            LinkCall{kDeviceRead, kLink, ""}, LinkCall{kDeviceWrite, kLink, ":VOLT 3\n"}));
    EXPECT_EQ(m_server.Links(), std::vector<int32_t>{kLink});
  }
}

// The session holds the exclusive lock when the instrument restarts. The
// new link takes device_lock before its proof and the call; when another
// client has taken the lock meanwhile, the call fails with the lock status,
// the session no longer holds the lock (its unlock says so), and the other
// client keeps it.
TEST_F(VisaComInstrTest, ANewLinkTakesTheSessionsDeviceLockAgainBeforeTheCall) {
  struct Case {
    const char* name;
    bool otherClientLocks;
  } cases[] = {{"the lock is free", false}, {"another client takes it first", true}};
  ASSERT_EQ(m_session->SetTimeout(kHangTimeout), S_OK);
  constexpr uint32_t kDeviceLock = static_cast<uint32_t>(visa::Vxi11Procedure::DeviceLock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(m_session->Lock(static_cast<int32_t>(VisaAccessMode::ExclusiveLock), kHangTimeout, "", nullptr),
              S_OK);
    ASSERT_EQ(m_server.LockHolder(), std::optional<int32_t>(kLink));
    m_server.Restart();
    EXPECT_THAT(m_session->WriteString(":VOLT 2", true, kIoKeepTimeout),
                orxtest::FailsWith(kVisaConnectionLost, HasSubstr("closed the VXI-11 core connection")));
    orxtest::Vxi11OtherClient other(m_server.CorePort());
    if (c.otherClientLocks) {
      ASSERT_EQ(other.LinkAndLock(kLink), 0);
      ASSERT_EQ(m_server.LockHolder(), std::optional<int32_t>(kLink));
    }
    const size_t from = m_server.CoreCalls().size();
    m_server.QueueRead({0, kEndReason, "1\n"});  // the answer to the proof
    if (!c.otherClientLocks) {
      EXPECT_EQ(m_session->WriteString(":VOLT 2.5", true, kIoKeepTimeout), S_OK);
      EXPECT_THAT(LinkCalls(m_server, from),
                  ElementsAre(LinkCall{kCreateLink, -1, ""}, LinkCall{kDeviceLock, kLink, ""},
                              LinkCall{kDeviceWrite, kLink, "*OPC?\n"}, LinkCall{kDeviceRead, kLink, ""},
                              LinkCall{kDeviceWrite, kLink, ":VOLT 2.5\n"}));
      EXPECT_EQ(m_server.LockHolder(), std::optional<int32_t>(kLink));
      EXPECT_EQ(m_session->Unlock(), S_OK);
      EXPECT_EQ(m_server.LockHolder(), std::nullopt);
    } else {
      EXPECT_THAT(m_session->WriteString(":VOLT 2.5", true, kIoKeepTimeout),
                  orxtest::FailsWith(kVisaResourceLocked, HasSubstr("device locked by another link")));
      EXPECT_THAT(LinkCalls(m_server, from),
                  ElementsAre(LinkCall{kCreateLink, -1, ""}, LinkCall{kDeviceLock, kLink + 1, ""}));
      EXPECT_EQ(m_server.LockHolder(), std::optional<int32_t>(kLink));
      EXPECT_EQ(m_session->Unlock(), kVisaSessionNotLocked);
      // The other client lets go: the next call replaces the unproved link
      // (destroying it) and goes on without a lock.
      other.Close();
      ASSERT_TRUE(orxtest::WaitUntil([&] { return m_server.LockHolder() == std::nullopt; }));
      const size_t next = m_server.CoreCalls().size();
      EXPECT_EQ(m_session->WriteString(":VOLT 3", true, kIoKeepTimeout), S_OK);
      EXPECT_THAT(LinkCalls(m_server, next),
                  ElementsAre(LinkCall{kDestroyLink, kLink + 1, ""}, LinkCall{kCreateLink, -1, ""},
                              LinkCall{kDeviceWrite, kLink, "*OPC?\n"}, LinkCall{kDeviceRead, kLink, ""},
                              LinkCall{kDeviceWrite, kLink, ":VOLT 3\n"}));
    }
  }
}

// A child's call, as the child reports it to the test: its HRESULT and the
// description it left on the thread.
std::string Outcome(HRESULT hr) {
  return orxtest::HexHr(hr) + " \"" + com::PeekErrorDescription() + "\"";
}

// The stand-in refuses the next create_link with VXI-11 error 9 (out of
// resources), and serves every one after it.
void RefuseTheNextLink(orxtest::FakeVxi11Server& server) {
  auto refused = std::make_shared<std::atomic<bool>>(false);
  server.SetHandler([refused](const orxtest::FakeVxi11Server::Call& call)
                        -> std::optional<orxtest::FakeVxi11Server::Response> {
    if (call.procedure != kCreateLink || refused->exchange(true)) return std::nullopt;
    return orxtest::FakeVxi11Server::Response{
        orxtest::FakeVxi11Server::SuccessReply(call.xid, orxtest::FakeVxi11Server::Words({9, 0, 0, 0}))};
  });
}

// A child of fork() owes itself a link of its own. When the instrument
// refuses it at the child's first call, that call fails as a reconnect
// does: the I/O error, naming the resource, after the instrument's words.
// It sends nothing else; the child's next call
// makes its link, clears the device there and proves the link with "*OPC?"
// before its message.
TEST_F(VisaComInstrTest, AChildsOwnLinkThatIsRefusedFailsItsCallAndTheNextCallMakesIt) {
  ASSERT_EQ(m_session->SetTimeout(kHangTimeout), S_OK);
  ASSERT_EQ(m_session->WriteString(":VOLT 1", true, kIoKeepTimeout), S_OK);
  RefuseTheNextLink(m_server);
  m_server.QueueRead({0, kEndReason, "1\n"});  // the proof of the child's link
  const size_t from = m_server.CoreCalls().size();
  EXPECT_EQ(orxtest::RunForkedChild([&](orxtest::ChildSteps& steps) {
              m_reporter.Clear();
              const HRESULT first = m_session->WriteString(":VOLT 2", true, kIoKeepTimeout);
              const std::string reported = m_reporter.Reports().empty() ? "" : m_reporter.Last().extra;
              steps.Reach("the first call returned " + Outcome(first) + ", reporting \"" + reported + "\"");
              if (first != kIoError) return 1;
              if (reported != "Failed to reconnect to VISA resource TCPIP0::127.0.0.1::inst0::INSTR.")
                return 2;
              if (com::PeekErrorDescription().find(
                      "create_link: the instrument reported VXI-11 error 9 (out of resources)") ==
                  std::string::npos)
                return 3;
              const HRESULT second = m_session->WriteString(":VOLT 3", true, kIoKeepTimeout);
              steps.Reach("the second call returned " + Outcome(second));
              return second == S_OK ? 0 : 4;
            }),
            "ended with 0");
  EXPECT_THAT(
      LinkCalls(m_server, from),
      ElementsAre(LinkCall{kCreateLink, -1, ""}, LinkCall{kCreateLink, -1, ""},
                  LinkCall{kDeviceClear, kLink + 1, ""}, LinkCall{kDeviceWrite, kLink + 1, "*OPC?\n"},
                  LinkCall{kDeviceRead, kLink + 1, ""}, LinkCall{kDeviceWrite, kLink + 1, ":VOLT 3\n"}));
}

// A child of fork() proves its own new link with "*OPC?" before its first
// message. When that proof fails (the instrument refuses the read at the
// RPC level), the call fails, and the link is not used unproved: the
// child's next call destroys it (it is the child's own), makes another and
// proves that before its message.
TEST_F(VisaComInstrTest, AChildsOwnLinkWhoseProofFailedIsReplacedBeforeTheNextMessage) {
  ASSERT_EQ(m_session->SetTimeout(kHangTimeout), S_OK);
  ASSERT_EQ(m_session->WriteString(":VOLT 1", true, kIoKeepTimeout), S_OK);
  auto refused = std::make_shared<std::atomic<bool>>(false);
  m_server.SetHandler([refused](const orxtest::FakeVxi11Server::Call& call)
                          -> std::optional<orxtest::FakeVxi11Server::Response> {
    if (call.procedure != kDeviceRead || refused->exchange(true)) return std::nullopt;
    return orxtest::FakeVxi11Server::Response{orxtest::FakeVxi11Server::RefusedReply(call.xid, 3)};
  });
  m_server.QueueRead({0, kEndReason, "1\n"});  // the second proof's answer
  const size_t from = m_server.CoreCalls().size();
  EXPECT_EQ(orxtest::RunForkedChild([&](orxtest::ChildSteps& steps) {
              const HRESULT first = m_session->WriteString(":VOLT 2", true, kIoKeepTimeout);
              steps.Reach("the first call returned " + Outcome(first));
              if (first != kVisaIoError) return 1;
              if (com::PeekErrorDescription().find(
                      "device_read: the server refused the call: procedure unavailable") == std::string::npos)
                return 2;
              const HRESULT second = m_session->WriteString(":VOLT 3", true, kIoKeepTimeout);
              steps.Reach("the second call returned " + Outcome(second));
              return second == S_OK ? 0 : 3;
            }),
            "ended with 0");
  EXPECT_THAT(LinkCalls(m_server, from),
              ElementsAre(LinkCall{kCreateLink, -1, ""}, LinkCall{kDeviceClear, kLink + 1, ""},
                          LinkCall{kDeviceWrite, kLink + 1, "*OPC?\n"}, LinkCall{kDeviceRead, kLink + 1, ""},
                          LinkCall{kDestroyLink, kLink + 1, ""}, LinkCall{kCreateLink, -1, ""},
                          LinkCall{kDeviceWrite, kLink + 1, "*OPC?\n"}, LinkCall{kDeviceRead, kLink + 1, ""},
                          LinkCall{kDeviceWrite, kLink + 1, ":VOLT 3\n"}));
}

// The session's close with an infinite timeout, on an instrument that
// stopped answering (its connection still up), ends: destroy_link is
// waited for a bounded time, then the connection ends and the instrument
// drops the link with it. A close that hung is let go of by the
// instrument's restart.
TEST_F(VisaComInstrTest, ACloseAtAnInfiniteTimeoutEndsWhenTheInstrumentStoppedAnswering) {
  ASSERT_EQ(m_session->SetTimeout(static_cast<int32_t>(visa::kTimeoutInfinite)), S_OK);
  m_server.SetHandler(
      [](const orxtest::FakeVxi11Server::Call& call) -> std::optional<orxtest::FakeVxi11Server::Response> {
        if (call.procedure != kDestroyLink) return std::nullopt;
        return orxtest::FakeVxi11Server::Response{};  // no answer at all
      });
  const size_t from = m_server.CoreCalls().size();
  HRESULT closed = E_FAIL;
  {
    orxtest::JoiningThreads closer([&] { m_server.Restart(); });
    closer.Start([&] { closed = m_session->Close(); });
    closer.Join();
  }
  EXPECT_EQ(closed, S_OK);
  ASSERT_TRUE(orxtest::WaitUntil([&] { return m_server.CoreCalls().size() > from; }));
  EXPECT_THAT(LinkCalls(m_server, from), ElementsAre(LinkCall{kDestroyLink, kLink, ""}));
  EXPECT_TRUE(orxtest::WaitUntil([&] { return m_server.OpenConnections() == 0; }));
  EXPECT_EQ(m_server.Links(), std::vector<int32_t>{});
}

// Another client holds the device lock: the instrument refuses this link's
// reads and writes with VXI-11 error 11, which a VISA-COM client sees as
// VI_ERROR_RSRC_LOCKED with the instrument's words, on each path.
TEST_F(VisaComInstrTest, AnotherClientsDeviceLockRefusesReadsAndWritesWithTheLockedStatus) {
  ASSERT_EQ(m_session->SetTimeout(kHangTimeout), S_OK);
  orxtest::Vxi11OtherClient other(m_server.CorePort());
  ASSERT_EQ(other.LinkAndLock(kLink + 1), 0);
  BYTE buffer[8] = {};
  int read = 0;
  const struct {
    const char* name;
    std::function<HRESULT()> call;
    LinkCall sent;
    const char* text;
  } cases[] = {
      {"a read", [&] { return m_session->LowLevelReadNoPoll(buffer, 8, &read, kIoKeepTimeout); },
       LinkCall{kDeviceRead, kLink, ""},
       "device_read: the instrument reported VXI-11 error 11 (device locked by another link)"},
      {"a write", [&] { return m_session->WriteString(":VOLT 1", true, kIoKeepTimeout); },
       LinkCall{kDeviceWrite, kLink, ":VOLT 1\n"},
       "device_write: the instrument reported VXI-11 error 11 (device locked by another link)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t from = m_server.CoreCalls().size();
    EXPECT_THAT(c.call(), orxtest::FailsWith(kVisaResourceLocked, HasSubstr(c.text)));
    EXPECT_THAT(LinkCalls(m_server, from), ElementsAre(c.sent));
  }
}

// ----------------------------------------------------------- message transport

TEST_F(VisaComSessionTest, SendsEachMessageInOneWrite) {
  OpenPeer();
  EXPECT_EQ(m_session->WriteString("VOLT 1.5;:CURR 2", true, kIoKeepTimeout), S_OK);
  EXPECT_EQ(m_peer.ReceiveOnce(), "VOLT 1.5;:CURR 2\n");
  EXPECT_EQ(m_poller.polls, 1);

  int written = 0;
  const BYTE raw[] = {'A', 0, 'B'};
  EXPECT_EQ(m_session->LowLevelWriteNoPoll(raw, 3, &written, kIoKeepTimeout), S_OK);
  EXPECT_EQ(written, 3);
  EXPECT_EQ(m_peer.ReceiveOnce(), std::string("A\0B", 3));
}

// Answers for IMessageInput in place of this library's VISA session, and
// does not have it: the session then is one of another library.
class NoMessageInput final : public com::Object<NoMessageInput, ISupportErrorInfo> {
 public:
  static constexpr bool kCountsInModule = false;
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_FALSE; }
};

// The raw reads and writes go through IMessageInput when the VISA session
// offers it, else through IMessage and byte arrays: both send the same bytes
// and end the same reads with the same status.
TEST_F(VisaComSessionTest, RawMessagesAreTheSameWithOrWithoutMessageInput) {
  for (const bool offered : {true, false}) {
    SCOPED_TRACE(offered ? "IMessageInput offered" : "a session of another library");
    com::ComPtr<ISupportErrorInfo> stand;
    ASSERT_EQ(com::CreateInstance<NoMessageInput>(stand.ReleaseAndGetAddressOf()), S_OK);
    std::unique_ptr<orxtest::SplicingRegistration> splice;
    if (!offered)
      splice =
          std::make_unique<orxtest::SplicingRegistration>(stand.Get(), std::vector<IID>{IID_IMessageInput});
    LoopbackPeer peer;
    ASSERT_EQ(Open(peer.Resource()), S_OK);
    ASSERT_TRUE(peer.Accept());

    EXPECT_EQ(m_session->WriteString(":VOLT?", true, kIoKeepTimeout), S_OK);
    EXPECT_EQ(peer.ReceiveOnce(), ":VOLT?\n");
    int written = 0;
    const BYTE raw[] = {'A', 0, 'B'};
    EXPECT_EQ(m_session->LowLevelWriteNoPoll(raw, 3, &written, kIoKeepTimeout), S_OK);
    EXPECT_EQ(written, 3);
    EXPECT_EQ(peer.ReceiveOnce(), std::string("A\0B", 3));

    peer.Send("12.5\nXY");
    BYTE buffer[16] = {};
    int read = 0;
    EXPECT_EQ(m_session->LowLevelReadNoPoll(buffer, 16, &read, 2000), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(read)), "12.5\n");
    EXPECT_EQ(m_session->LowLevelReadNoPoll(buffer, 1, &read, 2000), S_IO_MORE_DATA);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(read)), "X");
    EXPECT_EQ(m_session->Close(), S_OK);
  }
}

TEST_F(VisaComSessionTest, ReadsMessagesHoweverTheyArrive) {
  struct Case {
    const char* name;
    size_t chunk;  // 0: all in one TCP segment
  };
  for (const Case& c : {Case{"two messages in one segment", 0}, Case{"one byte per write", 1}}) {
    SCOPED_TRACE(c.name);
    LoopbackPeer peer;
    ASSERT_EQ(Open(peer.Resource()), S_OK);
    ASSERT_TRUE(peer.Accept());
    const std::string replies = "+1.50000E+00\nON\n";
    if (c.chunk == 0)
      peer.Send(replies);
    else
      peer.SendSlowly(replies, c.chunk, 1ms);
    std::string first, second;
    EXPECT_EQ(m_session->ReadStringNoPoll(&first, 5000), S_OK);
    // The bytes after the first terminator wait for the next read.
    EXPECT_EQ(m_session->ReadStringNoPoll(&second, 5000), S_OK);
    EXPECT_EQ(first, "+1.50000E+00");
    EXPECT_EQ(second, "ON");
    peer.StopSender();
    EXPECT_EQ(m_session->Close(), S_OK);
  }
}

TEST_F(VisaComSessionTest, ReplyThatNeverEndsTimesOutAndTheTimeoutComesBack) {
  OpenPeer();
  ASSERT_EQ(m_session->SetTimeout(2000), S_OK);
  m_peer.Send("12345");  // no terminator
  std::string reply;
  EXPECT_THAT(m_session->ReadStringNoPoll(&reply, 200),
              orxtest::FailsWith(kVisaTimeout, HasSubstr("Timeout expired before operation completed.")));

  BYTE buffer[16] = {};
  int read = -1;
  EXPECT_THAT(m_session->LowLevelReadNoPoll(buffer, 16, &read, 150),
              orxtest::FailsWith(kVisaTimeout, HasSubstr("Timeout expired before operation completed.")));
  EXPECT_EQ(read, 0);  // nothing arrived before the timeout
  int32_t timeout = 0;
  EXPECT_EQ(m_session->GetTimeout(&timeout), S_OK);
  EXPECT_EQ(timeout, 2000);
  EXPECT_EQ(m_poller.polls, 0);
}

TEST_F(VisaComSessionTest, PeerClosingMidReplyLosesTheConnection) {
  OpenPeer();
  m_peer.Send("+1.5");
  m_peer.CloseConnection();
  std::string reply;
  EXPECT_THAT(m_session->ReadStringNoPoll(&reply, 2000),
              orxtest::FailsWith(kVisaConnectionLost,
                                 HasSubstr("The connection for the given session has been lost.")));
}

TEST_F(VisaComSessionTest, LowLevelReadReportsEndOrMoreDataAtTheCount) {
  struct Case {
    const char* name;
    bool termEnabled;
    int count;
    HRESULT status;
    std::string bytes;
  };
  const Case cases[] = {
      {"terminator exactly at the count", true, 5, S_OK, "ABCD\n"},
      {"terminator before the count", true, 8, S_OK, "ABCD\n"},
      {"count before the terminator", true, 3, S_IO_MORE_DATA, "ABC"},
      {"no terminator: the count", false, 5, S_IO_MORE_DATA, "ABCD\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPeer peer;
    ASSERT_EQ(Open(peer.Resource()), S_OK);
    ASSERT_TRUE(peer.Accept());
    ASSERT_EQ(m_session->SetTerminationCharacterEnabled(c.termEnabled), S_OK);
    peer.Send("ABCD\n");
    BYTE buffer[16] = {};
    int read = 0;
    EXPECT_EQ(m_session->LowLevelReadNoPoll(buffer, c.count, &read, 2000), c.status);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(read)), c.bytes);
    EXPECT_EQ(m_session->Close(), S_OK);
  }
}

TEST_F(VisaComSessionTest, PollingLowLevelReadReturnsThePollResult) {
  OpenPeer();
  m_peer.Send("ABCDEF\n");
  BYTE buffer[8] = {};
  int read = 0;
  EXPECT_EQ(m_session->LowLevelRead(buffer, 3, &read, kIoKeepTimeout), S_OK);
  EXPECT_EQ(read, 3);
  EXPECT_EQ(m_poller.polls, 1);
  m_poller.result = kIoError;
  EXPECT_EQ(m_session->LowLevelRead(buffer, 8, &read, kIoKeepTimeout), kIoError);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(read)), "DEF\n");
}

TEST_F(VisaComSessionTest, ReplyFillingTheReadBufferToItsTerminatorDoesNotWait) {
  OpenPeer();
  int size = 0;
  ASSERT_EQ(m_session->GetReadBufferSize(&size), S_OK);
  // The terminator is the last byte of the first buffer refill; a session
  // that took that for "more data" would wait out the timeout.
  const std::string reply(static_cast<size_t>(size) - 1, 'x');
  m_peer.Send(reply + "\n");
  std::string text;
  EXPECT_EQ(m_session->ReadStringNoPoll(&text, 2000), S_OK);
  EXPECT_EQ(text, reply);
}

TEST_F(VisaComSessionTest, QueryDiscardsALateReplyBeforeItWrites) {
  OpenPeer();
  // A query whose answer nobody read: the answer comes late.
  com::Bstr earlier = com::Bstr::FromUtf8("*IDN?\n");
  ASSERT_EQ(m_session->WriteString(earlier.Get()), S_OK);
  EXPECT_EQ(m_peer.ReceiveOnce(), "*IDN?\n");
  m_peer.Send("STALE\n");
  auto query = std::async(std::launch::async, [this] {
    std::string reply;
    const HRESULT hr = m_session->QueryStringNoPoll("*OPC?", &reply, 5000);
    return std::make_pair(hr, reply);
  });
  EXPECT_EQ(m_peer.ReceiveOnce(), "*OPC?\n");
  m_peer.Send("1\n");
  const auto [hr, reply] = query.get();
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(reply, "1");
}

TEST_F(VisaComSessionTest, QueriesTheSimulator) {
  orx::sim::Server server({.idleTimeout = 0ms});
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  ASSERT_EQ(Open("TCPIP0::127.0.0.1::" + std::to_string(server.Port()) + "::SOCKET"), S_OK);
  std::string identity;
  EXPECT_EQ(m_session->QueryString("*IDN?", &identity, kIoKeepTimeout), S_OK);
  EXPECT_EQ(identity, "Torvane,ORX130N,SIM000001,1.00");
  EXPECT_EQ(m_poller.polls, 1);
  int32_t opc = 0;
  EXPECT_EQ(m_session->QueryNumber("*OPC?", &opc, true, kIoKeepTimeout), S_OK);
  EXPECT_EQ(opc, 1);
  EXPECT_EQ(m_session->Close(), S_OK);
}

TEST_F(VisaComSessionTest, ClearDropsTheRestOfAReply) {
  OpenPeer();
  m_peer.Send("ABCDEFGH\n");
  BYTE first = 0;
  ASSERT_EQ(m_session->ReadBytesNoPoll(&first, kIoKeepTimeout), S_IO_MORE_DATA);
  EXPECT_EQ(first, 'A');
  EXPECT_EQ(m_session->Clear(), S_OK);
  m_peer.Send("NEW\n");
  std::string reply;
  EXPECT_EQ(m_session->ReadStringNoPoll(&reply, 2000), S_OK);
  EXPECT_EQ(reply, "NEW");
}

TEST_F(VisaComSessionTest, NullOutPointersNameTheMethod) {
  OpenPeer();
  struct Case {
    const char* method;
    const char* parameter;
    std::function<HRESULT()> call;
  };
  const Case cases[] = {
      {"ReadStatusBte", "psStatusByte", [&] { return m_session->ReadStatusByte(nullptr); }},
      {"GetTimeout", "plTimeout", [&] { return m_session->GetTimeout(nullptr); }},
      {"GetTerminationCharacter", "pcTermChar", [&] { return m_session->GetTerminationCharacter(nullptr); }},
      {"GetSendEndEnabled", "pbEnabled", [&] { return m_session->GetSendEndEnabled(nullptr); }},
      {"LowLevelReadNoPoll", "pBuf", [&] { return m_session->LowLevelReadNoPoll(nullptr, 4, nullptr, -2); }},
      {"LowLevelWriteStringNoPoll", "bstrBuf",
       [&] { return m_session->LowLevelWriteStringNoPoll(static_cast<BSTR>(nullptr), nullptr, -2); }},
      {"GetAttribute", "pulValue",
       [&] { return m_session->GetAttribute(0, static_cast<uint32_t*>(nullptr)); }},
      {"GetLastStatus", "pStatus", [&] { return m_session->GetLastStatus(nullptr); }},
      {"WriteString", "bstrData", [&] { return m_session->WriteString(static_cast<BSTR>(nullptr)); }},
      {"ReadBytes", "ppsaData", [&] { return m_session->ReadBytes(static_cast<SAFEARRAY**>(nullptr)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    m_reporter.Clear();
    EXPECT_EQ(c.call(), kNullPointer);
    ASSERT_EQ(m_reporter.Reports().size(), 1u);
    EXPECT_THAT(m_reporter.Last().insertions, ElementsAre(c.method, c.parameter));
  }
  EXPECT_EQ(m_peer.ReceiveFor(50ms), "");
}

// -------------------------------------------------------- settings and locks

TEST_F(VisaComSessionTest, AttributesTravelAsVisaValues) {
  OpenPeer();
  EXPECT_EQ(m_session->SetAttribute(static_cast<int32_t>(visa::kAttrTimeout), uint32_t{750}), S_OK);
  int32_t timeout = 0;
  EXPECT_EQ(m_session->GetTimeout(&timeout), S_OK);
  EXPECT_EQ(timeout, 750);

  EXPECT_EQ(m_session->SetAttribute(static_cast<int32_t>(visa::kAttrTermCharEnabled), false), S_OK);
  bool enabled = true;
  EXPECT_EQ(m_session->GetAttribute(static_cast<int32_t>(visa::kAttrTermCharEnabled), &enabled), S_OK);
  EXPECT_FALSE(enabled);
  uint8_t termChar = 0;
  EXPECT_EQ(m_session->GetAttribute(static_cast<int32_t>(visa::kAttrTermChar), &termChar), S_OK);
  EXPECT_EQ(termChar, '\n');
  std::string resourceClass;
  EXPECT_EQ(m_session->GetAttribute(static_cast<int32_t>(visa::kAttrResourceClass), resourceClass), S_OK);
  EXPECT_EQ(resourceClass, "SOCKET");

  // A text attribute does not convert to a number.
  uint32_t number = 7;
  EXPECT_EQ(m_session->GetAttribute(static_cast<int32_t>(visa::kAttrResourceName), &number), kIoError);
  EXPECT_EQ(number, 7u);
  EXPECT_EQ(m_reporter.Last().extra,
            "GetAttribute could not convert attribute with ID -1073807358 to a UINT32 value.");
}

TEST_F(VisaComSessionTest, LockGivesAnAccessKeyAndUnlocks) {
  OpenPeer();
  std::string key = "unchanged";
  EXPECT_EQ(m_session->Lock(static_cast<int32_t>(VisaAccessMode::SharedLock), 1000, "orx-key", &key), S_OK);
  EXPECT_EQ(key, "orx-key");
  EXPECT_EQ(m_session->Unlock(), S_OK);
  key = "unchanged";
  EXPECT_EQ(m_session->Lock(2, 1000, "", &key), kIoError);
  EXPECT_EQ(m_reporter.Last().extra, "Unsupported VISA session access mode.");
  EXPECT_EQ(key, "unchanged");
}

// ------------------------------------------------------------------ direct I/O

TEST_F(VisaComSessionTest, DirectReadGathersTheWholeResponse) {
  OpenPeer();
  std::string response(9999, 'r');
  response += '\n';
  m_peer.Send(response);
  com::SafeArrayPtr bytes;
  // The last chunk's VISA-COM status comes back: it ended at the terminator.
  EXPECT_EQ(m_session->ReadBytes(bytes.ReleaseAndGetAddressOf()), 0x00040005);
  EXPECT_EQ(visa::test::ArrayText(bytes.Get()), response);

  m_peer.Send("TEXT REPLY\n");
  com::Bstr text;
  EXPECT_EQ(m_session->ReadString(text.ReleaseAndGetAddressOf()), 0x00040005);
  EXPECT_EQ(com::Utf8FromBstr(text.Get()), "TEXT REPLY\n");
}

TEST_F(VisaComSessionTest, DirectReadStopsPastItsCap) {
  OpenPeer();
  // No timeout: the read stops at the cap however slowly the bytes come. The
  // peer sends more than the cap, without a terminator, from a thread, and
  // then ends the stream, so that a read that missed the cap fails instead
  // of waiting for ever.
  ASSERT_EQ(m_session->SetTimeout(-1), S_OK);
  m_peer.SendSlowly(std::string(static_cast<size_t>(CVisaComSession::kMaxDirectReadBytes) + 4096, 'x'),
                    size_t{1} << 20, 0ms, true);
  com::SafeArrayPtr bytes;
  EXPECT_EQ(m_session->ReadBytes(bytes.ReleaseAndGetAddressOf()), kIoError);
  EXPECT_FALSE(bytes);
  ASSERT_FALSE(m_reporter.Reports().empty());
  EXPECT_EQ(m_reporter.Last().extra, "ReadBytes stopped: the response is longer than 64 MiB.");
  EXPECT_EQ(m_session->Close(), S_OK);  // lets the sender finish
  m_peer.StopSender();
}

TEST_F(VisaComSessionTest, WriteBytesSendsExactlyItsArray) {
  OpenPeer();
  com::SafeArrayPtr bytes(SafeArrayCreateVector(VT_UI1, 0, 4));
  {
    com::SafeArrayData data(bytes.Get());
    std::memcpy(data.Data(), "\x01\x00\n\xFF", 4);
  }
  int32_t sent = 0;
  EXPECT_EQ(m_session->WriteBytes(bytes.Get(), &sent), S_OK);
  EXPECT_EQ(sent, 4);
  EXPECT_EQ(m_peer.ReceiveOnce(), std::string("\x01\x00\n\xFF", 4));

  com::SafeArrayPtr longs(SafeArrayCreateVector(VT_I4, 0, 2));
  SAFEARRAYBOUND square[2] = {{2, 0}, {2, 0}};
  com::SafeArrayPtr matrix(SafeArrayCreate(VT_UI1, 2, square));
  struct Case {
    const char* name;
    SAFEARRAY* array;
    int32_t* sent;
    HRESULT hr;
  };
  const Case cases[] = {
      {"no array", nullptr, &sent, kNullPointer},
      {"no count", bytes.Get(), nullptr, kNullPointer},
      {"32-bit elements", longs.Get(), &sent, E_INVALIDARG},
      {"two dimensions", matrix.Get(), &sent, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(m_session->WriteBytes(c.array, c.sent), c.hr);
  }
  EXPECT_EQ(m_peer.ReceiveFor(50ms), "");
}

TEST_F(VisaComSessionTest, DirectWritesAndPointers) {
  OpenPeer();
  com::Bstr raw(com::BstrFromUtf8("RAW"));
  EXPECT_EQ(m_session->WriteString(raw.Get()), S_OK);
  EXPECT_EQ(m_peer.ReceiveOnce(), "RAW");
  EXPECT_EQ(m_session->WriteString(std::string("SYST:ERR?")), S_OK);
  EXPECT_EQ(m_peer.ReceiveOnce(), "SYST:ERR?\n");
  EXPECT_EQ(m_poller.polls, 1);

  com::ComPtr<IFormattedIO488> formatted;
  EXPECT_EQ(m_session->GetIFormattedIO488Pointer(formatted.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(formatted);
  com::ComPtr<IMessage> message;
  EXPECT_EQ(m_session->GetIMessagePointer(message.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(message);
  // The socket resource offers no asynchronous or register access.
  com::ComPtr<IAsyncMessage> async;
  com::ComPtr<IRegister> reg;
  EXPECT_EQ(m_session->GetIAsyncMessagePointer(async.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(m_session->GetIRegisterPointer(reg.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_FALSE(async);
  EXPECT_FALSE(reg);
}

// ------------------------------------------- events, asynchronous, registers

TEST_F(VisaComSessionTest, UnmappableValuesAndMissingInterfacesAreRefused) {
  OpenPeer();
  BYTE buffer[4] = {};
  int32_t job = 0;
  uint16_t value16 = 0;
  uint64_t offset = 0;
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    HRESULT hr;
    std::string extra;
  };
  const Case cases[] = {
      {"event type 3",
       [&] { return m_session->EnableEvent(static_cast<VisaEventType>(3), VisaEventMechanism::Queue, 0); },
       kIoError, "Unsupported VISA event type."},
      {"mechanism 4",
       [&] {
         return m_session->EnableEvent(VisaEventType::IoCompletion, static_cast<VisaEventMechanism>(4), 0);
       },
       kIoError, "Unsupported VISA event mechanism."},
      {"trigger protocol 4", [&] { return m_session->AssertTrigger(static_cast<VisaTriggerProtocol>(4)); },
       kIoError, "Unsupported VISA trigger protocol."},
      {"I/O protocol 5", [&] { return m_session->SetProtocol(static_cast<VisaIoProtocol>(5)); }, kIoError,
       "Unsupported VISA I/O protocol."},
      {"In16 without a target", [&] { return m_session->In16(VisaAddressSpace::A16, 0, nullptr); },
       kNullPointer, ""},
      {"In16", [&] { return m_session->In16(VisaAddressSpace::A16, 0, &value16); }, kIoError,
       "The VISA-COM session does not support register-based operations."},
      {"In64", [&] { return m_session->In64(VisaAddressSpace::A16, 0, &offset); }, kIoError,
       "The VISA-COM session does not support register-based operations."},
      {"Move",
       [&] {
         return m_session->Move(VisaAddressSpace::A16, 0, VisaDataWidth::Width8, VisaAddressSpace::A16, 0,
                                VisaDataWidth::Width8, 1);
       },
       kIoError, "The VISA-COM session does not support register-based operations."},
      {"AllocateMemory", [&] { return m_session->AllocateMemory(16, &offset); }, kIoError,
       "The VISA-COM session does not support shared memory register-based operations."},
      {"ReadAsync without a buffer", [&] { return m_session->ReadAsync(nullptr, 4, &job); }, kNullPointer,
       ""},
      {"ReadAsync", [&] { return m_session->ReadAsync(buffer, 4, &job); }, kIoError,
       "The VISA-COM session does not support asynchronous messaging operations."},
      {"WriteAsync", [&] { return m_session->WriteAsync(static_cast<const BYTE*>(buffer), 4, &job); },
       kIoError, "The VISA-COM session does not support asynchronous messaging operations."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_reporter.Clear();
    EXPECT_EQ(c.call(), c.hr);
    ASSERT_EQ(m_reporter.Reports().size(), 1u);
    EXPECT_EQ(m_reporter.Last().extra, c.extra);
  }
  EXPECT_EQ(m_peer.ReceiveFor(50ms), "");
}

TEST_F(VisaComSessionTest, EventsReachTheEventManager) {
  OpenPeer();
  EXPECT_EQ(m_session->SetMaximumQueueLength(7), S_OK);
  int32_t length = 0;
  EXPECT_EQ(m_session->GetMaximumQueueLength(&length), S_OK);
  EXPECT_EQ(length, 7);
  EXPECT_THAT(m_session->EnableEvent(VisaEventType::IoCompletion, VisaEventMechanism::Queue, 0),
              orxtest::Succeeds());
  // Type 15 is sent with every bit set: the custom event type names the event.
  EXPECT_THAT(m_session->DisableEvent(VisaEventType::AllBits, VisaEventMechanism::Queue,
                                      static_cast<int32_t>(EVENT_IO_COMPLETION)),
              orxtest::Succeeds());
  EXPECT_TRUE(m_reporter.Reports().empty());
}

}  // namespace
