#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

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
    ASSERT_EQ(test::OpenSession("ASRL" + m_slavePath + "::INSTR", m_message), S_OK) << test::ErrorText();
    ASSERT_EQ(m_message->put_Timeout(2000), S_OK);
  }
  void TearDown() override {
    m_message = nullptr;
    if (m_master >= 0) ::close(m_master);
  }

  void Send(const std::string& bytes) {
    ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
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
    const int fd = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    EXPECT_EQ(::tcgetattr(fd, &tio), 0);
    ::close(fd);
    return tio;
  }

  int m_master = -1;
  std::string m_slavePath;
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
  const std::string name = "ASRL" + m_slavePath + "::INSTR";
  const std::string refusal = "The resource is valid, but VISA cannot currently access it. (" + name + ": " +
                              m_slavePath +
                              " is open in another session, of this program or of another: a serial port "
                              "serves one session at a time; close that session first)";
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

// A port the user may not open: the text says how to get access, by the
// group that owns the device node. The test's process opens the node as a
// user outside that group (a child that gives up root, when the test runs as
// root).
TEST_F(SerialSessionTest, APortWithoutPermissionNamesTheGroupThatHasIt) {
  struct stat node {};
  ASSERT_EQ(::stat(m_slavePath.c_str(), &node), 0);
  const group* owner = ::getgrgid(node.st_gid);
  const std::string group = owner ? owner->gr_name : std::to_string(node.st_gid);
  // Read and write for the group only (and for the owner when root gives up being root).
  ASSERT_EQ(::chmod(m_slavePath.c_str(), ::geteuid() == 0 ? 0660 : 0060), 0);
  Resource resource;
  resource.kind = ResourceKind::kAsrlInstr;
  resource.devicePath = m_slavePath;
  const std::string expected =
      "cannot open " + m_slavePath + ": Permission denied; the user needs read and write access to " +
      m_slavePath + ", which members of its group '" + group +
      "' have: add the user to it (sudo usermod -aG " + group + " \"$USER\", then log in again)";
  EXPECT_EQ(RunForkedChild([&](ChildSteps& steps) {
              if (::geteuid() == 0) {
                steps.Reach("the child gives up root");
                if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 1;
              }
              steps.Reach("the child opens the port");
              IoStatus status = IoStatus::kSuccess;
              std::string detail;
              if (SerialTransport::Open(resource, SerialSettings{}, status, detail)) return 2;
              if (status != IoStatus::kAccessDenied) return 3;
              steps.Reach(detail);
              return detail == expected ? 0 : 4;
            }),
            "ended with 0");
}

}  // namespace
}  // namespace visa
