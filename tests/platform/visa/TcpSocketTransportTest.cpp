#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "LoopbackPeer.h"
#include "platform/visa/TcpSocketTransport.h"
#include "platform/visa/Transports.h"

namespace visa {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

std::unique_ptr<Transport> Connect(const std::string& name, IoStatus& status, std::string& detail) {
  const ParseResult parsed = ParseResource(name);
  if (!parsed.resource) {
    detail = parsed.error;
    return nullptr;
  }
  TransportOptions options;
  options.openDeadline = Deadline::After(5000);
  return OpenTransport(*parsed.resource, options, status, detail);
}

class TcpSocketTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IoStatus status = IoStatus::kIoError;
    std::string detail;
    m_transport = Connect(m_peer.Resource(), status, detail);
    ASSERT_TRUE(m_transport) << detail;
    ASSERT_TRUE(m_peer.Accept());
  }

  // Reads up to count bytes; the text read and the result.
  std::string Read(size_t count, IoResult& result, const EndRule& rule, uint32_t timeoutMs = 2000) {
    std::vector<uint8_t> buffer(count);
    result = m_transport->Read(buffer, rule, Deadline::After(timeoutMs));
    return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(result.count));
  }

  static constexpr EndRule kLineFeed{true, '\n', 0};
  test::LoopbackPeer m_peer;
  std::unique_ptr<Transport> m_transport;
};

TEST_F(TcpSocketTransportTest, EachMessageLeavesInOneSegment) {
  const std::string message = ":SOUR:VOLT 12.5;:SOUR:CURR 3.25;" + std::string(200, 'x') + "\n";
  const IoResult result = m_transport->Write(
      {reinterpret_cast<const uint8_t*>(message.data()), message.size()}, true, Deadline::After(2000));
  EXPECT_EQ(result.status, IoStatus::kSuccess);
  EXPECT_EQ(result.count, message.size());
  EXPECT_EQ(m_peer.ReceiveOnce(), message);
}

// A write that the peer does not take whole waits for it until the
// deadline, and one that the peer closes under fails as a lost connection;
// either counts the bytes that went out before.
TEST(TcpSocketTransportWrite, AWriteThePeerDoesNotTakeEndsByItsDeadline) {
  struct Case {
    const char* name;
    bool close;
    IoStatus status;
  };
  const Case cases[] = {
      {"the peer reads nothing", false, IoStatus::kTimeout},
      {"the peer closes the connection", true, IoStatus::kConnectionLost},
  };
  const std::vector<uint8_t> message(64u << 20, 'x');  // more than the socket buffers hold
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LoopbackPeer peer;
    IoStatus status = IoStatus::kIoError;
    std::string detail;
    const std::unique_ptr<Transport> transport = Connect(peer.Resource(), status, detail);
    ASSERT_TRUE(transport) << detail;
    ASSERT_TRUE(peer.Accept());
    if (c.close) peer.CloseConnection();
    const auto start = std::chrono::steady_clock::now();
    const IoResult result = transport->Write(message, true, Deadline::After(300));
    EXPECT_EQ(result.status, c.status);
    EXPECT_LT(result.count, message.size());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    if (!c.close) {
      EXPECT_EQ(transport->ErrorDetail(), "127.0.0.1 port " + std::to_string(peer.Port()) +
                                              ": the peer did not take the data before the timeout");
    }
  }
}

TEST_F(TcpSocketTransportTest, TwoMessagesInOneSegmentAreReadOneByOne) {
  m_peer.Send("+1.25\n+2.50\n");
  IoResult result;
  EXPECT_EQ(Read(64, result, kLineFeed), "+1.25\n");
  EXPECT_EQ(result.status, IoStatus::kTermChar);
  // The second reply was kept from the first read: it needs no waiting at all.
  EXPECT_EQ(Read(64, result, kLineFeed, 0), "+2.50\n");
  EXPECT_EQ(result.status, IoStatus::kTermChar);
}

TEST_F(TcpSocketTransportTest, AReplyInOneByteWritesIsReadWhole) {
  m_peer.SendSlowly("TORVANE,ORX130N,1234,1.02\n", 1, 2ms);
  IoResult result;
  EXPECT_EQ(Read(256, result, kLineFeed, 5000), "TORVANE,ORX130N,1234,1.02\n");
  EXPECT_EQ(result.status, IoStatus::kTermChar);
}

TEST_F(TcpSocketTransportTest, WithoutTerminatorAReadEndsAtTheCount) {
  m_peer.Send("#15ab\ncd");
  IoResult result;
  EXPECT_EQ(Read(8, result, EndRule{false, '\n', 0}), "#15ab\ncd");
  EXPECT_EQ(result.status, IoStatus::kCountReached);
}

TEST_F(TcpSocketTransportTest, AReplyThatNeverEndsTimesOutWithWhatCame) {
  m_peer.Send("+1.2");
  IoResult result;
  EXPECT_EQ(Read(64, result, kLineFeed, 200), "+1.2");
  EXPECT_EQ(result.status, IoStatus::kTimeout);
  EXPECT_THAT(m_transport->ErrorDetail(), HasSubstr("no complete reply before the timeout"));
  EXPECT_THAT(m_transport->ErrorDetail(), HasSubstr("127.0.0.1 port"));
}

// Bytes that keep trickling in do not extend the timeout: it is a deadline
// for the whole read, not a wait per system call.
TEST_F(TcpSocketTransportTest, TheTimeoutIsADeadlineForTheWholeRead) {
  m_peer.SendSlowly(std::string(100, 'z'), 1, 20ms);
  IoResult result;
  const std::string got = Read(256, result, kLineFeed, 200);
  EXPECT_EQ(result.status, IoStatus::kTimeout);
  EXPECT_LT(got.size(), 100u);
  m_peer.StopSender();
}

TEST_F(TcpSocketTransportTest, APeerThatClosesMidReplyLosesTheConnection) {
  m_peer.Send("+1.");
  m_peer.CloseConnection();
  IoResult result;
  EXPECT_EQ(Read(64, result, kLineFeed), "+1.");
  EXPECT_EQ(result.status, IoStatus::kConnectionLost);
  EXPECT_THAT(m_transport->ErrorDetail(), HasSubstr("closed the connection"));
}

// Once a read found the peer gone, a write sends nothing into the closed
// connection (where it would vanish without an error) and fails the same way,
// until a new connection replaces it.
TEST_F(TcpSocketTransportTest, AfterTheLossAWriteFailsUntilANewConnection) {
  m_peer.Send("+1.");
  m_peer.CloseConnection();
  IoResult result;
  (void)Read(64, result, kLineFeed);
  ASSERT_EQ(result.status, IoStatus::kConnectionLost);
  const std::string message = "VOLT 2\n";
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(message.data()), message.size());
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    result = m_transport->Write(bytes, true, Deadline::After(2000));
    EXPECT_EQ(result.status, IoStatus::kConnectionLost);
    EXPECT_EQ(result.count, 0u);
    EXPECT_EQ(m_transport->ErrorDetail(),
              "127.0.0.1 port " + std::to_string(m_peer.Port()) + ": the peer closed the connection");
  }
  ASSERT_EQ(m_transport->AbandonReplies(Deadline::After(2000)), IoStatus::kSuccess);
  ASSERT_TRUE(m_peer.Accept());
  result = m_transport->Write(bytes, true, Deadline::After(2000));
  EXPECT_EQ(result.status, IoStatus::kSuccess);
  EXPECT_EQ(m_peer.ReceiveOnce(), message);
}

TEST_F(TcpSocketTransportTest, ClearDropsWhatWasReceived) {
  m_peer.Send("stale reply\nmore stale");
  IoResult result;
  EXPECT_EQ(Read(3, result, kLineFeed), "sta");
  EXPECT_EQ(result.status, IoStatus::kCountReached);
  EXPECT_EQ(m_transport->Clear(Deadline::After(1000)), IoStatus::kSuccess);
  m_peer.Send("fresh\n");
  EXPECT_EQ(Read(64, result, kLineFeed), "fresh\n");
}

TEST_F(TcpSocketTransportTest, NoStatusByteOrTriggerOnASocket) {
  uint8_t stb = 0;
  EXPECT_EQ(m_transport->ReadStatusByte(stb, Deadline::After(100)), IoStatus::kUnsupported);
  EXPECT_EQ(m_transport->Trigger(Deadline::After(100)), IoStatus::kUnsupported);
}

struct OpenFailure {
  std::string name;
  IoStatus status;
  std::string text;
};

TEST(TcpSocketTransportOpen, FailuresHaveTheirOwnStatusAndText) {
  const OpenFailure cases[] = {
      {"TCPIP::127.0.0.1::" + std::to_string(test::ClosedPort()) + "::SOCKET", IoStatus::kConnectionRefused,
       "Connection refused"},
      {"TCPIP::no-such-instrument.invalid::5025::SOCKET", IoStatus::kHostNotFound,
       "cannot resolve host no-such-instrument.invalid"},
      {"GPIB::7", IoStatus::kNoLibrary, "no GPIB library"},
  };
  for (const OpenFailure& c : cases) {
    SCOPED_TRACE(c.name);
    IoStatus status = IoStatus::kSuccess;
    std::string detail;
    EXPECT_FALSE(Connect(c.name, status, detail));
    EXPECT_EQ(status, c.status) << IoStatusName(status);
    EXPECT_THAT(detail, HasSubstr(c.text));
  }
}

// The host as an address in its plain form is taken as it is; any other form
// goes through the resolver. Each reaches the peer and carries a message.
TEST(TcpSocketTransportOpen, ThePeerIsReachedWhicheverWayItsHostIsWritten) {
  for (const char* host : {"127.0.0.1", "localhost", "127.1"}) {
    SCOPED_TRACE(host);
    test::LoopbackPeer peer;
    IoStatus status = IoStatus::kIoError;
    std::string detail;
    const auto transport = Connect(
        std::string("TCPIP::") + host + "::" + std::to_string(peer.Port()) + "::SOCKET", status, detail);
    ASSERT_TRUE(transport) << detail;
    ASSERT_TRUE(peer.Accept());
    const std::string message = "*IDN?\n";
    EXPECT_EQ(transport
                  ->Write({reinterpret_cast<const uint8_t*>(message.data()), message.size()}, true,
                          Deadline::After(2000))
                  .status,
              IoStatus::kSuccess);
    EXPECT_EQ(peer.ReceiveOnce(), message);
  }
}

// A listener whose accept queue is full: the kernel drops the SYN of every
// further connect, as an instrument that does not answer would.
class UnansweredListener {
 public:
  UnansweredListener() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 0) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ADD_FAILURE() << "cannot listen";
    m_port = ntohs(addr.sin_port);
    // One connection fills a queue of length 0; the next ones only wait.
    for (int i = 0; i < 2; ++i) {
      m_fillers[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (i > 0 ? SOCK_NONBLOCK : 0), 0);
      const int rc = ::connect(m_fillers[i], reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      if (i == 0 && rc != 0) ADD_FAILURE() << "cannot fill the accept queue";
    }
  }
  ~UnansweredListener() {
    for (int fd : m_fillers) ::close(fd);
    ::close(m_listen);
  }
  UnansweredListener(const UnansweredListener&) = delete;
  UnansweredListener& operator=(const UnansweredListener&) = delete;

  std::string Resource() const { return "TCPIP::127.0.0.1::" + std::to_string(m_port) + "::SOCKET"; }

 private:
  int m_listen = -1;
  int m_fillers[2] = {-1, -1};
  uint16_t m_port = 0;
};

// The connect blocks in the kernel, bounded by the open timeout: against a
// peer that never answers it ends with a timeout once the time is up, not
// after the system's own connect timeout of minutes.
TEST(TcpSocketTransportOpen, AnUnansweredConnectEndsAtTheOpenTimeout) {
  const UnansweredListener peer;
  const ParseResult parsed = ParseResource(peer.Resource());
  ASSERT_TRUE(parsed.resource) << parsed.error;
  for (const uint32_t timeoutMs : {1u, 300u}) {
    SCOPED_TRACE(timeoutMs);
    TransportOptions options;
    options.openDeadline = Deadline::After(timeoutMs);
    IoStatus status = IoStatus::kSuccess;
    std::string detail;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(OpenTransport(*parsed.resource, options, status, detail));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status, IoStatus::kTimeout) << IoStatusName(status);
    EXPECT_THAT(detail, HasSubstr("no connection to 127.0.0.1 port"));
    EXPECT_THAT(detail, HasSubstr("before the timeout"));
    EXPECT_GE(took, std::chrono::milliseconds(timeoutMs));
    EXPECT_LT(took, std::chrono::milliseconds(timeoutMs) + 5s);
  }
}

}  // namespace
}  // namespace visa
