// A forked child goes on with the driver's session while a thread of its
// parent had an exchange under way at the fork. The test process is the
// instrument; the parent (forked from it) opens the session and one of its
// threads asks something; the parent forks the child while the thread waits
// for the reply. The child's first call never gets the parent's reply: on a
// serial line, which cannot stop a reply on its way, the child proves the
// line first; over TCP it goes on over a new connection, and over VXI-11
// over a link of its own, cleared and proved.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "PtyInstrument.h"
#include "VisaComFixture.h"
#include "platform/com/SafeArray.h"
#include "platform/visa/Vxi11Device.h"
#include "platform/visa/Xdr.h"
#include "support/FakeVxi11Server.h"

namespace {

using orxtest::LinkCall;
using orxtest::LinkCalls;

class ForkSessionTest : public orxtest::VisaComFixture {
 protected:
  void TearDown() override {}  // the session is opened, and closed, in the forked processes
};

// The parent's thread asks for the current and the parent ends once it has
// forked the child; the parent's reply comes only once the test has heard
// the child's first line, the proof, and never answers the child. The
// child's calls have deadlines of their own: its second call still waits
// for a reply held past the deadline of its first.
TEST_F(ForkSessionTest, AChildNeverReadsTheReplyToItsParentsQueryOnASerialLine) {
  orxtest::PtyInstrument line;
  ASSERT_TRUE(line.Usable());
  constexpr int32_t kTimeoutMs = 1000;
  int queryOut[2];
  int result[2];
  ASSERT_EQ(::pipe(queryOut), 0);
  ASSERT_EQ(::pipe(result), 0);

  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    ::alarm(30);
    ::close(result[0]);
    if (Open(line.Resource()) != S_OK || m_session->SetTimeout(kTimeoutMs) != S_OK) ::_exit(1);
    std::thread caller([&] {
      double current = 0;
      (void)m_session->QueryNumber("MEAS:CURR?", &current, true, kIoKeepTimeout);
    });
    char byte = 0;
    if (::read(queryOut[0], &byte, 1) != 1) ::_exit(2);  // the thread's query is out: it is in its call
    const pid_t child = ::fork();
    if (child == 0) {
      ::alarm(30);
      std::string said;
      // The second call's timeout is far longer than the time the instrument
      // holds its reply: only a deadline left over from an earlier call ends
      // it first.
      for (const int32_t timeout : {kIoKeepTimeout, int32_t{20000}}) {
        double voltage = -1;
        const HRESULT hr = m_session->QueryNumber("MEAS:VOLT?", &voltage, true, timeout);
        char text[64];
        said += std::string(text, static_cast<size_t>(std::snprintf(text, sizeof text, "0x%08x, %g; ",
                                                                    static_cast<unsigned>(hr), voltage)));
      }
      said += "\n";
      (void)!::write(result[1], said.data(), said.size());
      ::_exit(0);
    }
    ::_exit(child > 0 ? 0 : 3);
  }
  ::close(queryOut[0]);
  ::close(result[1]);
  EXPECT_EQ(line.NextLine(), "MEAS:CURR?\n");
  (void)!::write(queryOut[1], "x", 1);
  int status = 0;
  ASSERT_EQ(::waitpid(parent, &status, 0), parent);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The parent has gone; the reply to its query comes once the child's
  // first line, the proof, is heard, and before the proof's answer.
  const std::string proof = line.NextLine();
  const int pair = orxtest::PtyInstrument::ProofPair(proof);
  line.Send("+0.000000E+00\n" + line.Respond(proof));
  if (const std::string restore = orxtest::PtyInstrument::Restore(0, pair); !restore.empty()) {
    EXPECT_EQ(line.NextLine(), restore);
  }
  EXPECT_EQ(line.NextLine(), "MEAS:VOLT?\n");
  line.Send("+1.200000E+01\n");
  EXPECT_EQ(line.NextLine(), "MEAS:VOLT?\n");
  // The second reply is held past the first call's deadline, unless the
  // child has given up on it already.
  pollfd gaveUp{result[0], POLLIN, 0};
  if (::poll(&gaveUp, 1, 2 * kTimeoutMs) == 0) line.Send("+1.200000E+01\n");
  std::string said;
  char buffer[128];
  for (ssize_t got; (got = ::read(result[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<size_t>(got));
  EXPECT_EQ(said, "0x00000000, 12; 0x00000000, 12; \n");
  EXPECT_EQ(line.Heard(), "MEAS:CURR?\n" + orxtest::PtyInstrument::ProofQuery(pair) +
                              orxtest::PtyInstrument::Restore(0, pair) + "MEAS:VOLT?\nMEAS:VOLT?\n");
  for (int fd : {queryOut[1], result[0]}) ::close(fd);
}

// How a child is made: with the fork handlers, or without them.
using ForkFunction = pid_t (*)();
struct ChildMaker {
  const char* name;
  ForkFunction fork;
};
constexpr ChildMaker kChildMakers[] = {{"fork()", &::fork}, {"_Fork()", &::_Fork}};

// Far beyond what a loaded machine needs: only a hang reaches it.
constexpr int32_t kHangTimeoutMs = 60000;
constexpr char kParentsQuery[] = ":MEAS:VOLT?\n";
constexpr char kParentsReply[] = "+1.200000E+01\n";
constexpr char kIdentity[] = "TVORX,4N,0,1.0\n";

// Whether thread tid of this process is in a system call that reads or
// waits for input: a thread past its last write that is seen there is in
// its read, and stays there until the reply comes.
bool WaitsForInput(pid_t tid) {
  std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  if (!(syscall >> number)) return false;  // "running": not in a system call
  return number == SYS_read || number == SYS_recvfrom || number == SYS_ppoll
#ifdef SYS_poll
         || number == SYS_poll
#endif
      ;
}

// Waits until thread tid waits for input; false at the hang bound.
bool AwaitWaitingForInput(pid_t tid) {
  for (int waited = 0; waited < 20000; ++waited) {
    if (WaitsForInput(tid)) return true;
    ::usleep(1000);
  }
  return false;
}

// Everything written to fd until its last writer closes it; what came and
// "(no end)" past the hang bound.
std::string ReadToEnd(int fd) {
  std::string said;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, orxtest::PtyInstrument::kHangBoundMs * 3);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return said + "(no end)";
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return said;
    said.append(buffer, static_cast<size_t>(got));
  }
}

// An instrument on 127.0.0.1 that the test serves itself: it takes every
// connection made to it and hands the test each line it hears with the
// connection it came on (1 for the first). What each connection said is
// kept, to be compared byte for byte.
class TcpInstrument {
 public:
  TcpInstrument() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 8) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    m_port = ntohs(address.sin_port);
  }
  ~TcpInstrument() {
    for (const Connection& connection : m_connections)
      if (connection.fd >= 0) ::close(connection.fd);
    if (m_listen >= 0) ::close(m_listen);
  }
  TcpInstrument(const TcpInstrument&) = delete;
  TcpInstrument& operator=(const TcpInstrument&) = delete;

  bool Usable() const { return m_port != 0; }
  std::string Resource() const { return "TCPIP::127.0.0.1::" + std::to_string(m_port) + "::SOCKET"; }

  // The next line heard, its line feed included, and its connection; {0,
  // ""} when none comes within the hang bound.
  std::pair<int, std::string> NextLine() {
    for (;;) {
      for (size_t i = 0; i < m_connections.size(); ++i) {
        std::string& pending = m_connections[i].pending;
        if (const size_t lf = pending.find('\n'); lf != std::string::npos) {
          std::string line = pending.substr(0, lf + 1);
          pending.erase(0, lf + 1);
          m_connections[i].heard += line;
          return {static_cast<int>(i + 1), line};
        }
      }
      std::vector<pollfd> fds = {{m_listen, POLLIN, 0}};
      for (const Connection& connection : m_connections) fds.push_back({connection.fd, POLLIN, 0});
      const int ready = ::poll(fds.data(), fds.size(), orxtest::PtyInstrument::kHangBoundMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return {0, ""};
      if (fds[0].revents != 0) {
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) m_connections.push_back({fd, {}, {}});
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        Connection& connection = m_connections[i - 1];
        char buffer[256];
        const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
        if (got > 0) {
          connection.pending.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          ::close(connection.fd);  // the client went: what it said is kept
          connection.fd = -1;
        }
      }
    }
  }
  void Send(int connection, std::string_view bytes) const {
    const int fd = m_connections.at(static_cast<size_t>(connection - 1)).fd;
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // What each connection said, in the order they were made.
  std::vector<std::string> Heard() const {
    std::vector<std::string> heard;
    for (const Connection& connection : m_connections) heard.push_back(connection.heard);
    return heard;
  }

 private:
  struct Connection {
    int fd;
    std::string pending;
    std::string heard;
  };
  int m_listen = -1;
  uint16_t m_port = 0;
  std::vector<Connection> m_connections;
};

// A parent and its child, each in a process of its own, on one session.
class ForkDirectIoTest : public ForkSessionTest {
 protected:
  // Forks the parent, which opens the session on resource. A thread of the
  // parent's writes kParentsQuery with the direct write and waits in the
  // direct read for the reply, which the instrument holds back; while it
  // waits there, the parent makes the child with maker and waits for its end
  // (or, with endsAtFork, ends at once: on a serial line its thread would
  // read what the instrument says to the child). The child's first call is
  // a direct write of "*IDN?", then a direct read; what they return goes to
  // the pipe that ChildSaid reads. With awaitsPortmapper the parent opens
  // once it is told the VXI-11 portmapper's port (TellPortmapper): an
  // instrument with a thread of its own is made after the fork, as a fork
  // while another thread allocates can leave the child an allocator's lock
  // held for good (AddressSanitizer's is not taken around fork()).
  pid_t StartParent(const std::string& resource, ForkFunction maker, bool endsAtFork,
                    bool awaitsPortmapper = false) {
    if (::pipe2(m_result, O_CLOEXEC) != 0 || ::pipe2(m_portmapper, O_CLOEXEC) != 0) return -1;
    const pid_t parent = ::fork();
    if (parent != 0) {
      for (int* fd : {&m_result[1], &m_portmapper[0]}) {
        ::close(*fd);
        *fd = -1;
      }
      return parent;
    }
    ::alarm(60);  // only a hang reaches it
    ::close(m_result[0]);
    ::close(m_portmapper[1]);
    if (awaitsPortmapper) {
      const std::string port = ReadToEnd(m_portmapper[0]);
      ::setenv(visa::kVxi11PortmapperPortVariable, port.c_str(), 1);
    }
    if (Open(resource) != S_OK || m_session->SetTimeout(kHangTimeoutMs) != S_OK) ::_exit(1);
    int written[2];
    if (::pipe(written) != 0) ::_exit(2);
    std::atomic<pid_t> asker{0};
    std::thread thread([&] {
      asker = ::gettid();
      com::SafeArrayPtr query = visa::test::ByteArray(kParentsQuery);
      int32_t sent = 0;
      if (m_session->WriteBytes(query.Get(), &sent) != S_OK) return;
      (void)!::write(written[1], "w", 1);
      com::SafeArrayPtr reply;
      (void)m_session->ReadBytes(reply.ReleaseAndGetAddressOf());
    });
    char step = 0;
    if (::read(written[0], &step, 1) != 1 || !AwaitWaitingForInput(asker)) ::_exit(3);
    const pid_t child = maker();
    if (child == 0) {
      ::alarm(60);
      com::SafeArrayPtr query = visa::test::ByteArray("*IDN?\n");
      int32_t sent = 0;
      const HRESULT wrote = m_session->WriteBytes(query.Get(), &sent);
      com::SafeArrayPtr reply;
      const HRESULT read = m_session->ReadBytes(reply.ReleaseAndGetAddressOf());
      char text[64];
      const int length = std::snprintf(text, sizeof text, "WriteBytes 0x%08x, %d; ReadBytes 0x%08x: ",
                                       static_cast<unsigned>(wrote), sent, static_cast<unsigned>(read));
      const std::string said = std::string(text, static_cast<size_t>(length)) +
                               (reply ? visa::test::ArrayText(reply.Get()) : std::string("(none)"));
      (void)!::write(m_result[1], said.data(), said.size());
      ::_exit(0);
    }
    if (child < 0) ::_exit(4);
    int status = 0;
    if (!endsAtFork && ::waitpid(child, &status, 0) != child) ::_exit(5);
    ::_exit(0);
  }
  void TellPortmapper(uint16_t port) {
    const std::string text = std::to_string(port);
    (void)!::write(m_portmapper[1], text.data(), text.size());
    ::close(m_portmapper[1]);
    m_portmapper[1] = -1;
  }
  // What the child said about its calls, once it has ended.
  std::string ChildSaid() {
    std::string said = ReadToEnd(m_result[0]);
    ::close(m_result[0]);
    m_result[0] = -1;
    return said;
  }
  // How the parent ended: "ended with N" or by which signal.
  static std::string Ended(pid_t parent) {
    int status = 0;
    if (::waitpid(parent, &status, 0) != parent) return "not waited for";
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "ended with " + std::to_string(WEXITSTATUS(status));
  }

  int m_result[2] = {-1, -1};
  int m_portmapper[2] = {-1, -1};
};

// What the child reports when it got the instrument's identity and nothing else.
std::string IdentityRead(const char* readStatus) {
  return std::string("WriteBytes 0x00000000, 6; ReadBytes ") + readStatus + ": " + kIdentity;
}

// Over TCP the child abandons the connection that its parent's reply is on:
// its first call proves a new connection with *OPC? and asks over it. The
// parent's reply, which the instrument sends once it hears the child's first
// line, stays on the parent's connection.
TEST_F(ForkDirectIoTest, AChildsFirstDirectCallGoesOverANewConnectionOverTcp) {
  for (const ChildMaker& maker : kChildMakers) {
    SCOPED_TRACE(maker.name);
    TcpInstrument instrument;
    ASSERT_TRUE(instrument.Usable());
    const pid_t parent = StartParent(instrument.Resource(), maker.fork, false);
    ASSERT_GT(parent, 0);
    EXPECT_EQ(instrument.NextLine(), std::make_pair(1, std::string(kParentsQuery)));
    bool parentAnswered = false;
    for (;;) {
      const auto [connection, line] = instrument.NextLine();
      if (connection == 0) break;
      if (!parentAnswered) instrument.Send(1, kParentsReply);
      parentAnswered = true;
      if (line == "*OPC?\n") {
        instrument.Send(connection, "1\n");
      } else {
        if (line == "*IDN?\n") instrument.Send(connection, kIdentity);
        break;
      }
    }
    EXPECT_EQ(ChildSaid(), IdentityRead("0x00040005"));
    EXPECT_EQ(Ended(parent), "ended with 0");
    EXPECT_THAT(instrument.Heard(), ::testing::ElementsAre(kParentsQuery, "*OPC?\n*IDN?\n"));
  }
}

// On a serial line the child proves the line before its first message; the
// parent's reply comes once the instrument hears the proof, before its
// answer, and the child reads past it.
TEST_F(ForkDirectIoTest, AChildsFirstDirectCallProvesASerialLineFirst) {
  for (const ChildMaker& maker : kChildMakers) {
    SCOPED_TRACE(maker.name);
    orxtest::PtyInstrument line;
    ASSERT_TRUE(line.Usable());
    const pid_t parent = StartParent(line.Resource(), maker.fork, true);
    ASSERT_GT(parent, 0);
    EXPECT_EQ(line.NextLine(), kParentsQuery);
    EXPECT_EQ(Ended(parent), "ended with 0");
    bool parentAnswered = false;
    for (std::string heard = line.NextLine(); !heard.empty(); heard = line.NextLine()) {
      if (!parentAnswered) line.Send(kParentsReply);
      parentAnswered = true;
      if (heard == "*IDN?\n") {
        line.Send(kIdentity);
        break;
      }
      line.Send(line.Respond(heard));
    }
    EXPECT_EQ(ChildSaid(), IdentityRead("0x00040005"));
    const int pair = orxtest::PtyInstrument::ProofPair(orxtest::PtyInstrument::LineOf(line.Heard(), 1));
    EXPECT_EQ(line.Heard(), kParentsQuery + orxtest::PtyInstrument::ProofQuery(pair) +
                                orxtest::PtyInstrument::Restore(0, pair) + "*IDN?\n");
  }
}

// Over VXI-11 the child leaves its parent's link (where the instrument
// holds the reply to the parent's query, and answers it to any read after)
// to the parent: its first call makes a link of its own, clears the device
// there and proves the link with *OPC? before it asks.
TEST_F(ForkDirectIoTest, AChildsFirstDirectCallGoesOverAClearedLinkOfItsOwnOverVxi11) {
  using P = visa::Vxi11Procedure;
  constexpr auto kCreate = static_cast<uint32_t>(P::CreateLink);
  constexpr auto kClear = static_cast<uint32_t>(P::DeviceClear);
  constexpr auto kWrite = static_cast<uint32_t>(P::DeviceWrite);
  constexpr auto kRead = static_cast<uint32_t>(P::DeviceRead);
  constexpr int32_t kParentsLink = orxtest::FakeVxi11Server::kLinkId;
  for (const ChildMaker& maker : kChildMakers) {
    SCOPED_TRACE(maker.name);
    const pid_t parent = StartParent("TCPIP0::127.0.0.1::inst0::INSTR", maker.fork, false, true);
    ASSERT_GT(parent, 0);
    // The first read on the parent's link gets no answer; the reply is there for any read after it.
    std::atomic<int> parentsReads{0};
    orxtest::FakeVxi11Server server;
    server.SetHandler(
        [&](const orxtest::FakeVxi11Server::Call& call) -> std::optional<orxtest::FakeVxi11Server::Response> {
          visa::XdrReader reader(call.args);
          int32_t link = -1;
          if (call.procedure != kRead || !reader.GetInt32(&link) || link != kParentsLink) return std::nullopt;
          if (parentsReads++ == 0) return orxtest::FakeVxi11Server::Response{};
          visa::XdrWriter results;
          results.PutInt32(0);
          results.PutInt32(visa::kVxi11ReasonEnd);
          results.PutString(kParentsReply);
          orxtest::FakeVxi11Server::Response reply;
          reply.bytes = orxtest::FakeVxi11Server::SuccessReply(call.xid, results.Bytes());
          return reply;
        });
    server.QueueRead({0, visa::kVxi11ReasonEnd, "1\n"});  // the proof's answer
    server.QueueRead({0, visa::kVxi11ReasonEnd, kIdentity});
    TellPortmapper(server.PortmapperPort());
    EXPECT_EQ(ChildSaid(), IdentityRead("0x00000000"));
    EXPECT_EQ(Ended(parent), "ended with 0");
    EXPECT_THAT(LinkCalls(server),
                ::testing::ElementsAre(
                    LinkCall{kCreate, -1, ""}, LinkCall{kClear, kParentsLink, ""},
                    LinkCall{kWrite, kParentsLink, kParentsQuery}, LinkCall{kRead, kParentsLink, ""},
                    LinkCall{kCreate, -1, ""}, LinkCall{kClear, kParentsLink + 1, ""},
                    LinkCall{kWrite, kParentsLink + 1, "*OPC?\n"}, LinkCall{kRead, kParentsLink + 1, ""},
                    LinkCall{kWrite, kParentsLink + 1, "*IDN?\n"}, LinkCall{kRead, kParentsLink + 1, ""}));
  }
}

}  // namespace
