#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "VisaTestSupport.h"
#include "platform/visa/SerialTransport.h"
#include "platform/visa/VisaStatus.h"
#include "support/ForkedChild.h"
#include "support/HResults.h"
#include "support/Matchers.h"

namespace visa {
namespace {

using ::orxtest::ChildSteps;
using ::orxtest::FailsWithCode;
using ::orxtest::RunForkedChild;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr HRESULT kTermCharHr = 0x00040005;
constexpr HRESULT kMaxCountHr = 0x00040006;
constexpr HRESULT kBusyHr = static_cast<HRESULT>(0x80040072u);  // VI_ERROR_RSRC_BUSY
using orxtest::kVisaUnsupportedState;

// The HRESULT in hexadecimal ("0x80040072").
std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// A child made by fork() or by _Fork() (which runs no fork handlers) that
// goes on with what it inherited: each time the test asks (Call), it runs
// its step once and tells what came of it, so that the test puts the
// child's steps between its own. It ends when the test lets it (End), or
// by itself at the hang bound (by SIGALRM).
class ChildWorker {
 public:
  ChildWorker(pid_t (*make)(), std::function<std::string()> step) {
    if (::pipe2(m_ask, O_CLOEXEC) != 0 || ::pipe2(m_tell, O_CLOEXEC) != 0) return;
    m_pid = make();
    if (m_pid == 0) {
      ::close(m_ask[1]);
      ::close(m_tell[0]);
      ::alarm(static_cast<unsigned>(orxtest::kChildHangBound.count()));
      char byte = 0;
      while (::read(m_ask[0], &byte, 1) == 1) {
        const std::string said = step() + "\n";
        if (::write(m_tell[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) ::_exit(2);
      }
      ::_exit(0);
    }
    ::close(m_ask[0]);
    ::close(m_tell[1]);
    m_ask[0] = m_tell[1] = -1;
  }
  ~ChildWorker() {
    (void)End();
    if (m_tell[0] >= 0) ::close(m_tell[0]);
  }
  ChildWorker(const ChildWorker&) = delete;
  ChildWorker& operator=(const ChildWorker&) = delete;

  bool Started() const { return m_pid > 0; }
  // Runs the step in the child: what it told, without its line feed ("" when
  // the child did not answer by the hang bound).
  std::string Call() {
    if (m_ask[1] < 0 || ::write(m_ask[1], "x", 1) != 1) return "";
    std::string said;
    pollfd p{m_tell[0], POLLIN, 0};
    while (said.empty() || said.back() != '\n') {
      if (::poll(&p, 1, static_cast<int>(orxtest::kChildHangBound.count() * 1000)) != 1) return "";
      char byte = 0;
      if (::read(m_tell[0], &byte, 1) != 1) return "";
      said += byte;
    }
    said.pop_back();
    return said;
  }
  // Lets the child end and waits for it: "ended with 0", or how it ended.
  std::string End() {
    if (m_ask[1] >= 0) ::close(m_ask[1]);
    m_ask[1] = -1;
    if (m_pid <= 0) return "not started";
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0)
      if (errno != EINTR) return "not waited for";
    m_pid = 0;
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "ended with " + std::to_string(WEXITSTATUS(status));
  }

 private:
  int m_ask[2] = {-1, -1};
  int m_tell[2] = {-1, -1};
  pid_t m_pid = -1;
};

// A session on the slave side of a pseudo-terminal; the test is the
// instrument on the master side.
class SerialSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(m_master, 0);
    ASSERT_EQ(::grantpt(m_master), 0);
    ASSERT_EQ(::unlockpt(m_master), 0);
    m_slavePath = ::ptsname(m_master);
    termios tio{};
    ASSERT_EQ(::tcgetattr(m_master, &tio), 0);
    ::cfmakeraw(&tio);
    ASSERT_EQ(::tcsetattr(m_master, TCSANOW, &tio), 0);
    // Opened before the session: a terminal in exclusive mode refuses a new
    // open to a user without privileges.
    m_look = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(m_look, 0);
    m_name = "ASRL" + m_slavePath + "::INSTR";
    ASSERT_EQ(test::OpenSession(m_name, m_message), S_OK) << test::ErrorText();
    ASSERT_EQ(m_message->put_Timeout(2000), S_OK);
  }
  void TearDown() override {
    m_message = nullptr;
    if (m_look >= 0) ::close(m_look);
    if (m_master >= 0) ::close(m_master);
  }

  // The text of an open, or of a call, that another session's hold on the port refuses.
  std::string Refusal() const {
    return "The resource is valid, but VISA cannot currently access it. (" + m_name + ": " + m_slavePath +
           " is open in another session, of this program or of another: a serial port serves one session at "
           "a time; close that session first)";
  }
  // Whether the terminal is in exclusive mode: 1 or 0 (-1: it cannot tell).
  int Exclusive() const {
    int on = -1;
    return ::ioctl(m_look, TIOCGEXCL, &on) == 0 ? on : -1;
  }

  void Send(const std::string& bytes) {
    ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // The next line the instrument receives, its line feed included; what came
  // before a hang bound or a hang-up, else.
  std::string ReceiveLine() {
    std::string line;
    pollfd p{m_master, POLLIN, 0};
    while (line.empty() || line.back() != '\n') {
      if (::poll(&p, 1, static_cast<int>(orxtest::kChildHangBound.count() * 1000)) != 1) break;
      char byte = 0;
      if (::read(m_master, &byte, 1) != 1) break;
      line += byte;
    }
    return line;
  }
  // What the instrument receives within the wait.
  std::string Receive(std::chrono::milliseconds wait = 50ms) {
    std::string all;
    pollfd p{m_master, POLLIN, 0};
    while (::poll(&p, 1, static_cast<int>(wait.count())) == 1) {
      char buffer[256];
      const ssize_t got = ::read(m_master, buffer, sizeof buffer);
      if (got <= 0) break;
      all.append(buffer, static_cast<size_t>(got));
    }
    return all;
  }
  std::string Read(LONG count, HRESULT& hr) {
    com::SafeArrayPtr array;
    hr = m_message->Read(count, array.ReleaseAndGetAddressOf());
    return test::ArrayText(array.Get());
  }
  HRESULT Set(AttributeId id, LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return m_message->SetAttribute(static_cast<LONG>(id), v);
  }
  termios LineSettings() {
    termios tio{};
    EXPECT_EQ(::tcgetattr(m_look, &tio), 0);
    return tio;
  }

  int m_master = -1;
  int m_look = -1;  // the test's own description of the session's side
  std::string m_slavePath;
  std::string m_name;
  com::ComPtr<IMessage> m_message;
};

TEST_F(SerialSessionTest, OpensInRawModeWithTheDefaultLine) {
  const termios tio = LineSettings();
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  com::Bstr name;
  EXPECT_EQ(m_message->get_ResourceName(name.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(name.ToUtf8(), "ASRL" + m_slavePath + "::INSTR");
  SHORT type = 0;
  EXPECT_EQ(m_message->get_HardwareInterfaceType(&type), S_OK);
  EXPECT_EQ(type, INTF_ASRL);
}

struct TermiosCase {
  const char* what;
  SerialSettings settings;
  speed_t speed;
  tcflag_t cflagMask;
  tcflag_t cflag;
  tcflag_t iflagMask;
  tcflag_t iflag;
};

TEST(MakeTermios, SettingsBecomeRawModeFlags) {
  const tcflag_t kLine = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  const TermiosCase cases[] = {
      {"9600 8N1",
       {9600, 8, kParityNone, kStopOne, kFlowNone, 2, 0, '\n'},
       B9600,
       kLine,
       CS8,
       IXON | IXOFF,
       0},
      {"19200 7E2 RTS/CTS",
       {19200, 7, kParityEven, kStopTwo, kFlowRtsCts, 2, 0, '\n'},
       B19200,
       kLine,
       CS7 | PARENB | CSTOPB | CRTSCTS,
       IXON | IXOFF,
       0},
      {"115200 8O1 XON/XOFF",
       {115200, 8, kParityOdd, kStopOne, kFlowXonXoff, 2, 0, '\n'},
       B115200,
       kLine,
       CS8 | PARENB | PARODD,
       IXON | IXOFF,
       IXON | IXOFF},
      {"mark parity",
       {9600, 7, kParityMark, kStopOne, kFlowNone, 2, 0, '\n'},
       B9600,
       kLine,
       CS7 | PARENB | PARODD | CMSPAR,
       0,
       0},
      {"space parity",
       {9600, 7, kParitySpace, kStopOne, kFlowNone, 2, 0, '\n'},
       B9600,
       kLine,
       CS7 | PARENB | CMSPAR,
       0,
       0},
      {"5 data bits, 1.5 stop bits",
       {300, 5, kParityNone, kStopOneAndHalf, kFlowNone, 2, 0, '\n'},
       B300,
       kLine,
       CS5 | CSTOPB,
       0,
       0},
  };
  for (const TermiosCase& c : cases) {
    SCOPED_TRACE(c.what);
    termios tio{};
    tio.c_lflag = ICANON | ECHO | ISIG;
    tio.c_cflag = CRTSCTS | PARENB;  // what the settings say replaces what was there
    std::string reason;
    ASSERT_TRUE(MakeTermios(c.settings, tio, reason)) << reason;
    EXPECT_EQ(cfgetospeed(&tio), c.speed);
    EXPECT_EQ(cfgetispeed(&tio), c.speed);
    EXPECT_EQ(tio.c_cflag & c.cflagMask, c.cflag);
    EXPECT_EQ(tio.c_iflag & c.iflagMask, c.iflag);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_NE(tio.c_cflag & CREAD, 0u);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
  }
}

// A pseudo-terminal carries speed, stop bits and flow control (it keeps 8
// data bits without parity whatever is asked).
TEST_F(SerialSessionTest, LineSettingsComeFromTheSessionAttributes) {
  EXPECT_EQ(Set(kAttrAsrlBaud, 19200), S_OK);
  EXPECT_EQ(Set(kAttrAsrlStopBits, kStopTwo), S_OK);
  EXPECT_EQ(Set(kAttrAsrlFlowControl, kFlowRtsCts), S_OK);
  termios tio = LineSettings();
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B19200));
  EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
  EXPECT_NE(tio.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);

  EXPECT_EQ(Set(kAttrAsrlFlowControl, kFlowXonXoff), S_OK);
  EXPECT_EQ(Set(kAttrAsrlStopBits, kStopOne), S_OK);
  tio = LineSettings();
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
  EXPECT_EQ(tio.c_cflag & (CRTSCTS | CSTOPB), 0u);
  com::Variant flow;
  EXPECT_EQ(m_message->GetAttribute(static_cast<LONG>(kAttrAsrlFlowControl), flow.Get()), S_OK);
  EXPECT_EQ(flow->uiVal, kFlowXonXoff);
}

TEST_F(SerialSessionTest, ARefusedSettingLeavesTheLineAsItWas) {
  ASSERT_EQ(Set(kAttrAsrlBaud, 19200), S_OK);
  struct Case {
    AttributeId id;
    LONG value;
    const char* text;
  } cases[] = {
      {kAttrAsrlBaud, 12345, "baud rate 12345 is not supported"},
      {kAttrAsrlDataBits, 9, "data bits"},
      {kAttrAsrlParity, 5, "parity"},
      {kAttrAsrlStopBits, kStopOneAndHalf, "1.5 stop bits need 5 data bits"},
      {kAttrAsrlFlowControl, kFlowDtrDsr, "DTR/DSR is not supported"},
      {kAttrAsrlEndIn, kAsrlEndBreak, "END-in"},
      {kAttrAsrlEndOut, 4, "END-out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(Set(c.id, c.value), FailsWithCode(kVisaUnsupportedState));
    EXPECT_THAT(test::ErrorText(), HasSubstr(c.text));
  }
  const termios tio = LineSettings();
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B19200));
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  com::Variant baud;
  EXPECT_EQ(m_message->GetAttribute(static_cast<LONG>(kAttrAsrlBaud), baud.Get()), S_OK);
  EXPECT_EQ(baud->ulVal, 19200u);
}

// A binary block holding 0x0A is not cut while the termination character is
// off, whatever END-in says; switched on, a read ends there.
TEST_F(SerialSessionTest, AReadEndsAtTheTerminationCharacterOnlyWhileItIsEnabled) {
  Send(std::string("#15\x01\n\x02\x03\x04\n", 9));
  HRESULT hr;
  EXPECT_EQ(Read(8, hr), std::string("#15\x01\n\x02\x03\x04", 8));
  EXPECT_EQ(hr, kMaxCountHr);
  ASSERT_EQ(m_message->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
  EXPECT_EQ(Read(64, hr), "\n");
  EXPECT_EQ(hr, kTermCharHr);
  Send("+1.25\n+2.5\n");
  EXPECT_EQ(Read(64, hr), "+1.25\n");
  EXPECT_EQ(hr, kTermCharHr);
  EXPECT_EQ(Read(6, hr), "+2.5\n");  // the terminator before the count
  EXPECT_EQ(hr, kTermCharHr);
}

// With END-in "last bit", a byte with bit 7 set ends the message; at exactly
// the count it is END (S_OK), not "count reached".
TEST_F(SerialSessionTest, EndOnTheLastBitAtTheCountIsEnd) {
  ASSERT_EQ(Set(kAttrAsrlEndIn, kAsrlEndLastBit), S_OK);
  Send("ab\xC3zz\xC4");
  HRESULT hr;
  EXPECT_EQ(Read(3, hr), "ab\xC3");
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(Read(2, hr), "zz");
  EXPECT_EQ(hr, kMaxCountHr);
  EXPECT_EQ(Read(9, hr), "\xC4");
  EXPECT_EQ(hr, S_OK);
}

TEST_F(SerialSessionTest, EndOutAddsTheTerminatorOrTheLastBit) {
  struct Case {
    uint16_t endOut;
    VARIANT_BOOL sendEnd;
    std::string sent;
  } cases[] = {
      {kAsrlEndNone, VARIANT_TRUE, "MEAS?"},
      {kAsrlEndTermChar, VARIANT_TRUE, "MEAS?\n"},
      {kAsrlEndTermChar, VARIANT_FALSE, "MEAS?"},
      {kAsrlEndLastBit, VARIANT_TRUE, "MEAS\xBF"},
  };
  com::Bstr text = com::Bstr::FromUtf8("MEAS?");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endOut);
    ASSERT_EQ(Set(kAttrAsrlEndOut, c.endOut), S_OK);
    ASSERT_EQ(m_message->put_SendEndEnabled(c.sendEnd), S_OK);
    LONG written = 0;
    EXPECT_EQ(m_message->WriteString(text.Get(), &written), S_OK);
    EXPECT_EQ(written, 5);
    EXPECT_EQ(Receive(), c.sent);
  }
}

TEST_F(SerialSessionTest, ClearFlushesWhatWaits) {
  ASSERT_EQ(m_message->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
  Send("stale\n");
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(m_message->Clear(), S_OK);
  Send("ok\n");
  HRESULT hr;
  EXPECT_EQ(Read(64, hr), "ok\n");
}

// A serial line may still hold the reply to a query of an earlier session:
// the discard before the first query drops it.
TEST_F(SerialSessionTest, TheFirstDiscardDropsWhatTheLineHolds) {
  ASSERT_EQ(m_message->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
  com::ComPtr<IMessageInput> input;
  ASSERT_EQ(m_message.As(&input), S_OK);
  Send("left over\n");
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(input->DiscardInput(), S_OK);
  Send("answer\n");
  HRESULT hr;
  EXPECT_EQ(Read(64, hr), "answer\n");
}

TEST_F(SerialSessionTest, SilenceTimesOutAndAHangupLosesTheLine) {
  ASSERT_EQ(m_message->put_Timeout(100), S_OK);
  HRESULT hr;
  Read(10, hr);
  EXPECT_THAT(hr, FailsWithCode(static_cast<HRESULT>(0x80040015u)));
  EXPECT_THAT(test::ErrorText(), HasSubstr(m_slavePath));
  ::close(m_master);
  m_master = -1;
  Read(10, hr);
  EXPECT_THAT(hr, FailsWithCode(static_cast<HRESULT>(0x800400A6u)));
}

// A serial port serves one session at a time: a second open, in this process
// or another, is refused at once with a text that names the port, and the
// first session goes on.
TEST_F(SerialSessionTest, ASecondSessionOnThePortIsRefusedInAnyProcess) {
  const std::string& name = m_name;
  const std::string refusal = Refusal();
  com::ComPtr<IMessage> second;
  EXPECT_EQ(test::OpenSession(name, second), kBusyHr);
  EXPECT_EQ(test::ErrorText(), refusal);
  EXPECT_FALSE(second);
  EXPECT_EQ(RunForkedChild([&](ChildSteps& steps) {
              steps.Reach("another process opens the port");
              com::ComPtr<IMessage> other;
              if (test::OpenSession(name, other) != kBusyHr) return 1;
              steps.Reach("its refusal's text");
              return test::ErrorText() == refusal ? 0 : 2;
            }),
            "ended with 0");
  ASSERT_EQ(m_message->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
  Send("still served\n");
  HRESULT hr = E_FAIL;
  EXPECT_EQ(Read(64, hr), "still served\n");
}

// A forked child's copy of the session is the same session: the child is
// served on it, and its close of that copy leaves the port held. The
// session's own close frees the port at once, while a child still holds a
// copy of its descriptor.
TEST_F(SerialSessionTest, AnInheritedSessionIsServedAndTheCloseFreesThePortAtOnce) {
  const std::string name = "ASRL" + m_slavePath + "::INSTR";
  ASSERT_EQ(m_message->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
  Send("to the child\n");
  EXPECT_EQ(RunForkedChild([&](ChildSteps& steps) {
              steps.Reach("the child reads on the session it inherited");
              HRESULT hr = E_FAIL;
              if (Read(64, hr) != "to the child\n") return 1;
              steps.Reach("the child writes on it");
              com::Bstr text = com::Bstr::FromUtf8("from the child\n");
              LONG written = 0;
              if (m_message->WriteString(text.Get(), &written) != S_OK) return 2;
              steps.Reach("the child closes its copy");
              if (m_message->Close() != S_OK) return 3;
              steps.Reach("the port is still held");
              com::ComPtr<IMessage> other;
              return test::OpenSession(name, other) == kBusyHr ? 0 : 4;
            }),
            "ended with 0");
  EXPECT_EQ(Receive(), "from the child\n");
  com::ComPtr<IMessage> second;
  EXPECT_EQ(test::OpenSession(name, second), kBusyHr);

  orxtest::IdleChild worker;
  ASSERT_TRUE(worker.Started());
  EXPECT_EQ(m_message->Close(), S_OK);
  m_message = nullptr;
  EXPECT_EQ(test::OpenSession(name, second), S_OK) << test::ErrorText();
  EXPECT_EQ(worker.End(), "ended with 0");
}

// While a session holds the port the terminal is in exclusive mode; the
// opener's end of the session, by its close or by releasing it without one,
// ends that mode with the hold.
TEST_F(SerialSessionTest, TheTerminalIsExclusiveWhileASessionHoldsThePort) {
  struct Case {
    const char* end;
    bool close;
  };
  for (const Case& c : {Case{"closed", true}, Case{"released without a close", false}}) {
    SCOPED_TRACE(c.end);
    if (!m_message) {
      ASSERT_EQ(test::OpenSession(m_name, m_message), S_OK) << test::ErrorText();
    }
    EXPECT_EQ(Exclusive(), 1);
    if (c.close) {
      EXPECT_EQ(m_message->Close(), S_OK);
    }
    m_message = nullptr;
    EXPECT_EQ(Exclusive(), 0);
    com::ComPtr<IMessage> next;
    EXPECT_EQ(test::OpenSession(m_name, next), S_OK) << test::ErrorText();
  }
}

// A child's end of a session it inherited closes the child's copy only,
// however the child was made and whether it closes the session or destroys
// what it holds of it (as a session does in a process other than its
// opener's): once the child has ended, the opener still holds the port.
TEST_F(SerialSessionTest, AChildsEndOfAnInheritedSessionLeavesTheOpenersHold) {
  ASSERT_EQ(m_message->Close(), S_OK);
  m_message = nullptr;
  Resource resource;
  resource.kind = ResourceKind::kAsrlInstr;
  resource.devicePath = m_slavePath;
  struct Case {
    const char* what;
    pid_t (*make)();
    bool session;  // the child closes the session; else it destroys the transport
  };
  for (const Case& c : {
           Case{"fork(), the session closed", &::fork, true},
           Case{"_Fork(), the session closed", &::_Fork, true},
           Case{"fork(), the transport destroyed", &::fork, false},
           Case{"_Fork(), the transport destroyed", &::_Fork, false},
       }) {
    SCOPED_TRACE(c.what);
    com::ComPtr<IMessage> session;
    std::unique_ptr<Transport> transport;
    if (c.session) {
      ASSERT_EQ(test::OpenSession(m_name, session), S_OK) << test::ErrorText();
    } else {
      IoStatus status = IoStatus::kIoError;
      std::string detail;
      transport = SerialTransport::Open(resource, SerialSettings{}, status, detail);
      ASSERT_TRUE(transport) << detail;
    }
    {
      ChildWorker child(c.make, [&]() -> std::string {
        if (c.session) return Hex(session->Close());
        transport.reset();
        return "destroyed";
      });
      ASSERT_TRUE(child.Started());
      EXPECT_EQ(child.Call(), c.session ? Hex(S_OK) : "destroyed");
      EXPECT_EQ(child.End(), "ended with 0");
    }
    com::ComPtr<IMessage> second;
    EXPECT_EQ(test::OpenSession(m_name, second), kBusyHr);
    EXPECT_EQ(test::ErrorText(), Refusal());
    EXPECT_EQ(Exclusive(), 1);
    if (session) {
      EXPECT_EQ(session->Close(), S_OK);
    }
    if (transport) transport->Close(Deadline::Never());
  }
}

// A worker that goes on with the session after its opener closed it takes
// the port back at its next call, before it sends anything, however it was
// made. Whoever comes first holds the port: a session opened in between
// keeps it, and the worker's call fails as busy having sent nothing; a
// worker that called first keeps a new session out.
TEST_F(SerialSessionTest, AWorkerThatGoesOnTakesThePortBackUnlessAnotherSessionHoldsIt) {
  struct Case {
    const char* what;
    pid_t (*make)();
    bool workerFirst;
  };
  for (const Case& c : {
           Case{"fork(), a third session opens first", &::fork, false},
           Case{"_Fork(), a third session opens first", &::_Fork, false},
           Case{"fork(), the worker calls first", &::fork, true},
           Case{"_Fork(), the worker calls first", &::_Fork, true},
       }) {
    SCOPED_TRACE(c.what);
    if (!m_message) {
      ASSERT_EQ(test::OpenSession(m_name, m_message), S_OK) << test::ErrorText();
    }
    ChildWorker worker(c.make, [&]() -> std::string {
      com::Bstr text = com::Bstr::FromUtf8("from the worker\n");
      LONG written = 0;
      const HRESULT hr = m_message->WriteString(text.Get(), &written);
      return Hex(hr) + " " + (hr == S_OK ? std::to_string(written) : test::ErrorText());
    });
    ASSERT_TRUE(worker.Started());
    ASSERT_EQ(m_message->Close(), S_OK);
    m_message = nullptr;
    com::ComPtr<IMessage> third;
    com::Bstr text = com::Bstr::FromUtf8("from the third\n");
    LONG written = 0;
    if (c.workerFirst) {
      EXPECT_EQ(worker.Call(), Hex(S_OK) + " 16");
      EXPECT_EQ(ReceiveLine(), "from the worker\n");
      EXPECT_EQ(test::OpenSession(m_name, third), kBusyHr);
      EXPECT_EQ(test::ErrorText(), Refusal());
      EXPECT_EQ(Exclusive(), 1);
    } else {
      ASSERT_EQ(test::OpenSession(m_name, third), S_OK) << test::ErrorText();
      EXPECT_EQ(worker.Call(), Hex(kBusyHr) + " " + Refusal());
      // The third session's line is the first that the instrument receives.
      EXPECT_EQ(third->WriteString(text.Get(), &written), S_OK);
      EXPECT_EQ(ReceiveLine(), "from the third\n");
    }
    EXPECT_EQ(worker.End(), "ended with 0");
    // The worker's hold ended with its copy, the last of the description;
    // the terminal's mode lasts while any description of it is open (the
    // test's own): set back for the next case, which a user without
    // privileges could not open otherwise.
    if (c.workerFirst) {
      ASSERT_EQ(::ioctl(m_look, TIOCNXCL), 0);
    }
  }
}

// A worker that took the port back after its opener let it go holds it as
// its own: the worker's close lets it go at once, although an idle sibling
// still holds a copy of the session's descriptor, and the terminal leaves
// exclusive mode.
TEST_F(SerialSessionTest, AHoldAWorkerTookBackEndsWithItsCloseWhileASiblingLives) {
  for (pid_t (*make)() : {&::fork, &::_Fork}) {
    SCOPED_TRACE(make == &::fork ? "fork()" : "_Fork()");
    if (!m_message) {
      ASSERT_EQ(test::OpenSession(m_name, m_message), S_OK) << test::ErrorText();
    }
    ChildWorker worker(make, [&]() -> std::string {
      com::Bstr text = com::Bstr::FromUtf8("from the worker\n");
      LONG written = 0;
      const HRESULT wrote = m_message->WriteString(text.Get(), &written);
      return Hex(wrote) + " " + Hex(m_message->Close());
    });
    ASSERT_TRUE(worker.Started());
    orxtest::IdleChild sibling;
    ASSERT_TRUE(sibling.Started());
    ASSERT_EQ(m_message->Close(), S_OK);
    m_message = nullptr;
    EXPECT_EQ(worker.Call(), Hex(S_OK) + " " + Hex(S_OK));
    EXPECT_EQ(ReceiveLine(), "from the worker\n");
    EXPECT_EQ(Exclusive(), 0);
    com::ComPtr<IMessage> next;
    EXPECT_EQ(test::OpenSession(m_name, next), S_OK) << test::ErrorText();
    if (next) {
      EXPECT_EQ(next->Close(), S_OK);
    }
    // The sibling first: it holds a copy of the worker's pipe, which the
    // worker waits to see closed.
    EXPECT_EQ(sibling.End(), "ended with 0");
    EXPECT_EQ(worker.End(), "ended with 0");
  }
}

// A port the user may not open: the text says how to get access. Joining
// the group that owns the device node serves when that group may read and
// write it, and is not root; else a udev rule is to give the port to a
// group of the user's. The test's process opens the node as a user outside
// its group (a child that gives up root, when the test runs as root); only
// root can give the node to another group.
TEST_F(SerialSessionTest, APortWithoutPermissionSaysHowToGetAccess) {
  const bool root = ::geteuid() == 0;
  struct stat node {};
  ASSERT_EQ(::stat(m_slavePath.c_str(), &node), 0);
  const auto name = [](gid_t gid) {
    const group* entry = ::getgrgid(gid);
    return entry ? std::string(entry->gr_name) : std::to_string(gid);
  };
  // A group of users for the cases that need one: the node's own unless it is root's.
  const gid_t users = node.st_gid != 0 ? node.st_gid : 5;
  const std::string own = name(users);
  const std::string need = "cannot open " + m_slavePath +
                           ": Permission denied; the user needs read and write access to " + m_slavePath;
  const std::string rule =
      ": give the port to a group that the user is in with a udev rule, for example the line "
      "SUBSYSTEM==\"tty\", KERNEL==\"" +
      m_slavePath.substr(m_slavePath.rfind('/') + 1) +
      "\", GROUP=\"dialout\", MODE=\"0660\" in a file of /etc/udev/rules.d, then sudo "
      "udevadm control --reload && sudo udevadm trigger";
  struct Case {
    const char* what;
    gid_t gid;
    mode_t mode;  // the owner may read and write only when root gives up being root
    std::string expected;
  };
  const Case cases[] = {
      {"its group may read and write it", users, root ? 0660u : 0060u,
       need + ", which members of its group '" + own + "' have: add the user to it (sudo usermod -aG " + own +
           " \"$USER\", then log in again)"},
      {"its group may not", users, root ? 0600u : 0000u,
       need + ", which its group '" + own + "' does not have" + rule},
      {"its group is root", 0, 0660u,
       need + ", whose group is '" + name(0) + "', which no user is to join" + rule},
  };
  Resource resource;
  resource.kind = ResourceKind::kAsrlInstr;
  resource.devicePath = m_slavePath;
  bool skipped = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.gid != node.st_gid && !root) {
      skipped = true;
      continue;
    }
    ASSERT_EQ(::chown(m_slavePath.c_str(), static_cast<uid_t>(-1), c.gid), 0);
    ASSERT_EQ(::chmod(m_slavePath.c_str(), c.mode), 0);
    EXPECT_EQ(RunForkedChild([&](ChildSteps& steps) {
                if (root) {
                  steps.Reach("the child gives up root");
                  if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 1;
                }
                steps.Reach("the child opens the port");
                IoStatus status = IoStatus::kSuccess;
                std::string detail;
                if (SerialTransport::Open(resource, SerialSettings{}, status, detail)) return 2;
                if (status != IoStatus::kAccessDenied) return 3;
                steps.Reach(detail);
                return detail == c.expected ? 0 : 4;
              }),
              "ended with 0");
  }
  if (skipped) GTEST_SKIP() << "only root gives the device node to another group";
}

}  // namespace
}  // namespace visa
