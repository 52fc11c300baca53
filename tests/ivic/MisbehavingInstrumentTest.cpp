// What a C client gets from an instrument or a connection that misbehaves the
// way real ones do: a line sent unasked, a reply given twice or too late, a
// flood that never ends, a reply with more than the value, a status poll that
// cannot be answered, a block header without a length. Never another query's
// value with success, never a setting lost with success. End to end over real
// TCP against a scripted instrument.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DriverSessionFixture.h"
#include "support/ScriptedTcpPeer.h"
#include "support/WaitUntil.h"
#include "tools/simulator/Server.h"

namespace {

using ivictest::TakeSessionError;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using Reply = orxtest::ScriptedTcpPeer::Reply;
using namespace std::chrono_literals;

constexpr ViReal64 kUntouched = -777;
// I/O timeouts in ms: of a read meant to time out (its reply held back), and
// of every other wait, which a loaded machine never uses up.
constexpr ViInt32 kGivingUp = 200;
constexpr ViInt32 kSpare = 5000;
// What a C client gets for an I/O timeout.
constexpr ViStatus kTimeoutStatus = TVORX4N_ERROR_IO_TIMEOUT;
constexpr const char* kTimeoutText = "Timeout expired before operation completed.";
// What a C client gets for a reply that the engine could not read (E_UNEXPECTED, with a text).
constexpr ViStatus kUnreadableStatus = VI_ERROR;

using orxtest::WaitUntil;

// The bytes with line feeds and other controls escaped.
std::string Escaped(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    if (c == '\n') {
      text += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      text += "\\x" + std::string{"0123456789abcdef"[(c >> 4) & 0xF], "0123456789abcdef"[c & 0xF]};
    } else {
      text += c;
    }
  }
  return text;
}

// An instrument that answers "*IDN?", "*ESR?" (0), the voltage and current
// measurements and the voltage level, and that misbehaves on demand: the
// next time it receives a given message, it answers with the reply set for it
// (a setting answered, a query answered twice, late, without end, or the
// connection closed after it).
class Instrument {
 public:
  Instrument()
      : m_peer([this](const std::string& message) -> std::optional<Reply> {
          std::lock_guard lock(m_mutex);
          m_transcript += "> " + message + "\n";
          std::optional<Reply> reply;
          if (const auto once = m_once.find(message); once != m_once.end()) {
            reply = once->second;
            m_once.erase(once);
          } else if (const auto answer = m_answers.find(message); answer != m_answers.end()) {
            reply = Reply{answer->second + "\n"};
          }
          if (reply) {
            m_transcript += "< " + Escaped(reply->bytes.substr(0, 32)) + (reply->flood ? "..." : "") + "\n";
            if (reply->held && m_releasedAhead == 0) {
              m_held.push_back(reply->bytes.size());
            } else if (reply->held) {
              --m_releasedAhead;  // let go before it was held
              m_replied += reply->bytes.size();
            } else if (!reply->flood) {
              m_replied += reply->bytes.size();
            }
          }
          return reply;
        }) {}

  std::string Resource() const { return m_peer.Resource(); }
  // The next time `message` arrives, it gets `reply` instead of its answer.
  void Once(const std::string& message, Reply reply) {
    std::lock_guard lock(m_mutex);
    m_once[message] = std::move(reply);
  }
  // Lets a held reply go (ScriptedTcpPeer::Release): from then on it counts
  // as given. The tests here hold one reply at a time, so the one let go is
  // the one held now, or else the next to be held.
  void Release() {
    {
      std::lock_guard lock(m_mutex);
      if (m_held.empty()) {
        ++m_releasedAhead;
      } else {
        m_replied += m_held.front();
        m_held.pop_front();
      }
    }
    m_peer.Release();
  }
  void Answer(const std::string& query, const std::string& reply) {
    std::lock_guard lock(m_mutex);
    m_answers[query] = reply;
  }
  // The messages received on every connection, without "*IDN?", in order.
  std::vector<std::string> Received() const {
    std::vector<std::string> texts;
    for (const auto& message : m_peer.Messages())
      if (message.text != "*IDN?") texts.push_back(message.text);
    return texts;
  }
  // Waits until `message` has been answered (when given), and `then` after
  // it (when given), and every reply given so far (but a flood, and a reply
  // still held) has reached the driver's side, late ones included.
  bool AwaitReplies(const std::string& message = "", const std::string& then = "") {
    size_t replied = 0;
    const bool answered = WaitUntil([&] {
      std::lock_guard lock(m_mutex);
      replied = m_replied;
      if (message.empty()) return true;
      const size_t at = m_transcript.find("> " + message + "\n");
      return at != std::string::npos &&
             (then.empty() || m_transcript.find("> " + then + "\n", at) != std::string::npos);
    });
    return answered && WaitUntil([&] { return m_peer.BytesSent() >= replied; });
  }
  int Connections() const { return m_peer.Connections(); }
  // The messages received, without "*IDN?", each after the number of the
  // connection it came on ("2 *OPC?").
  std::vector<std::string> ReceivedOn() const {
    std::vector<std::string> texts;
    for (const auto& message : m_peer.Messages())
      if (message.text != "*IDN?") texts.push_back(std::to_string(message.connection) + " " + message.text);
    return texts;
  }
  // What was said: "> message" received, "< bytes" sent (escaped, cut).
  std::string Transcript() {
    std::lock_guard lock(m_mutex);
    return m_transcript;
  }
  bool AwaitMessages(size_t n) const { return m_peer.WaitForMessages(n, 10s); }

 private:
  std::mutex m_mutex;
  std::map<std::string, std::string> m_answers = {
      {"*IDN?", "TORVANE,ORX650NT,SIM000001,1.00"},
      {"*ESR?", "0"},
      {"*OPC?", "1"},
      {"MEAS:VOLT?", "12.5"},
      {"MEAS:CURR?", "1.5"},
      {":VOLT?", "+2.000000E+00"},
  };
  std::map<std::string, Reply> m_once;
  std::string m_transcript;
  size_t m_replied = 0;             // bytes of the replies given, floods and held ones left out
  std::deque<size_t> m_held;        // bytes of each reply held, oldest first
  int m_releasedAhead = 0;          // releases made before their reply was held
  orxtest::ScriptedTcpPeer m_peer;  // last: its threads stop before the maps go
};

class MisbehavingInstrument : public ivictest::DriverSession {
 protected:
  ViSession OpenOn(Instrument& instrument, const std::string& options = "") {
    const ViSession vi = Open(instrument.Resource(), options);
    EXPECT_TRUE(instrument.AwaitMessages(1));
    return vi;
  }
  // The three readings, each checked against the instrument's own answer.
  void ExpectEveryValueItsOwn(ViSession vi) {
    ViReal64 voltage = kUntouched;
    ViReal64 current = kUntouched;
    ViReal64 level = kUntouched;
    EXPECT_EQ(tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementVoltage, &voltage), VI_SUCCESS)
        << TakeSessionError(vi).text;
    EXPECT_EQ(tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementCurrent, &current), VI_SUCCESS)
        << TakeSessionError(vi).text;
    EXPECT_EQ(tvorx4n_GetVoltageLevel(vi, "", &level), VI_SUCCESS) << TakeSessionError(vi).text;
    EXPECT_EQ(voltage, 12.5);
    EXPECT_EQ(current, 1.5);
    EXPECT_EQ(level, 2.0);
  }
  // The session's I/O timeout in ms.
  static void SetTimeout(ViSession vi, ViInt32 milliseconds) {
    ASSERT_EQ(tvorx4n_SetAttributeViInt32(vi, "", TVORX4N_ATTR_SYSTEM_IO_TIMEOUT, milliseconds), VI_SUCCESS);
  }
  // A direct write of the whole text.
  static void WriteDirect(ViSession vi, const std::string& text) {
    ViInt64 count = -1;
    EXPECT_EQ(tvorx4n_viWrite(vi, static_cast<ViInt64>(text.size()),
                              reinterpret_cast<const ViByte*>(text.data()), &count),
              VI_SUCCESS);
    EXPECT_EQ(count, static_cast<ViInt64>(text.size()));
  }
  // A direct read: its status, and on success the bytes in *text.
  static ViStatus ReadDirect(ViSession vi, std::string* text) {
    ViByte bytes[64];
    ViInt64 count = -1;
    const ViStatus status = tvorx4n_viRead(vi, sizeof bytes, bytes, &count);
    if (status == VI_SUCCESS) text->assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    return status;
  }
  static void ExpectTimeout(ViSession vi, ViStatus status) {
    EXPECT_EQ(status, kTimeoutStatus);
    const ivictest::SessionError error = TakeSessionError(vi);
    EXPECT_EQ(error.code, kTimeoutStatus);
    EXPECT_THAT(error.text, StartsWith(kTimeoutText));
  }
};

// A line the instrument sends unasked (the answer to a setting, a second
// answer to a query) waits in the connection; the next query drops it before
// it is written and reads its own reply. With the status poll on too.
TEST_F(MisbehavingInstrument, ALineSentUnaskedNeverAnswersALaterQuery) {
  const struct {
    const char* what;
    const char* options;
    const char* trigger;  // the message the instrument misbehaves on
    const char* extra;    // what it sends for it
    const char* poll;     // the status poll that follows it (a setting's), if any
  } cases[] = {
      {"a setting answered", "", ":VOLT 2", "0\n", ""},
      {"a query answered twice", "", "MEAS:CURR?", "1.5\n99\n", ""},
      {"a setting answered, status poll on", "QueryInstrStatus=true", ":VOLT 2", "0\n", "*ESR?"},
      {"a query answered twice, status poll on", "QueryInstrStatus=true", "MEAS:CURR?", "1.5\n99\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Instrument instrument;
    const ViSession vi = OpenOn(instrument, c.options);
    instrument.Once(c.trigger, Reply{c.extra});
    if (std::string(c.trigger) == ":VOLT 2") {
      EXPECT_EQ(tvorx4n_SetVoltageLevel(vi, "", 2.0), VI_SUCCESS) << TakeSessionError(vi).text;
    } else {
      ViReal64 current = kUntouched;
      EXPECT_EQ(tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementCurrent, &current), VI_SUCCESS);
      EXPECT_EQ(current, 1.5);
    }
    // The unasked bytes, and the answer to the call's status poll (which may
    // have taken an unasked line for its own), have reached the driver's side
    // before the next call.
    ASSERT_TRUE(instrument.AwaitReplies(c.trigger, c.poll));
    ExpectEveryValueItsOwn(vi);
    EXPECT_EQ(Close(vi), VI_SUCCESS);
    SCOPED_TRACE(instrument.Transcript());
    if (::testing::Test::HasFailure() || std::getenv("ORX_SHOW_TRANSCRIPT"))
      std::puts(instrument.Transcript().c_str());
  }
}

// Every read that times out owes a reply. Two direct reads time out and both
// late replies arrive: the next measurement drops the two and reads its own.
// A member query that timed out leaves its late reply owed to direct I/O too:
// a direct write and read get the current, not the voltage level. The late
// replies are held until the reads that give up on them have timed out; the
// timeout is short only for those reads.
TEST_F(MisbehavingInstrument, EveryReadThatTimedOutOwesItsReply) {
  Instrument instrument;
  const ViSession vi = OpenOn(instrument);
  SetTimeout(vi, kGivingUp);
  instrument.Once("MEAS:VOLT?", Reply{.bytes = "7\n8\n", .held = true});
  WriteDirect(vi, "MEAS:VOLT?\n");
  std::string text;
  for (int read = 0; read < 2; ++read) {
    SCOPED_TRACE(read);
    ExpectTimeout(vi, ReadDirect(vi, &text));
  }
  instrument.Release();
  ASSERT_TRUE(instrument.AwaitReplies());
  SetTimeout(vi, kSpare);
  ExpectEveryValueItsOwn(vi);
  EXPECT_EQ(instrument.Connections(), 1) << instrument.Transcript();  // both owed replies came and went

  instrument.Once(":VOLT?", Reply{.bytes = "+2.000000E+00\n", .held = true});
  SetTimeout(vi, kGivingUp);
  ViReal64 level = kUntouched;
  ExpectTimeout(vi, tvorx4n_GetVoltageLevel(vi, "", &level));
  EXPECT_EQ(level, kUntouched);
  instrument.Release();
  ASSERT_TRUE(instrument.AwaitReplies());
  SetTimeout(vi, kSpare);
  WriteDirect(vi, "MEAS:CURR?\n");
  ASSERT_EQ(ReadDirect(vi, &text), VI_SUCCESS) << TakeSessionError(vi).text;
  EXPECT_EQ(text, "1.5\n");
  EXPECT_EQ(instrument.Connections(), 1) << instrument.Transcript();  // each owed reply came and was dropped
}

// A read that takes a late reply whole has taken what was owed: the next
// query is answered at once on the same connection, with nothing to wait for
// (waiting in vain would end in a new connection). The late reply is held
// until the first read has timed out.
TEST_F(MisbehavingInstrument, AReadThatTakesTheLateReplyWholeLeavesNothingOwed) {
  Instrument instrument;
  const ViSession vi = OpenOn(instrument);
  SetTimeout(vi, kGivingUp);
  instrument.Once("MEAS:VOLT?", Reply{.bytes = "7\n", .held = true});
  WriteDirect(vi, "MEAS:VOLT?\n");
  std::string text;
  ExpectTimeout(vi, ReadDirect(vi, &text));
  instrument.Release();
  ASSERT_TRUE(instrument.AwaitReplies());
  SetTimeout(vi, kSpare);
  ASSERT_EQ(ReadDirect(vi, &text), VI_SUCCESS) << TakeSessionError(vi).text;
  EXPECT_EQ(text, "7\n");
  ExpectEveryValueItsOwn(vi);
  EXPECT_EQ(instrument.Connections(), 1);
}

// After the last value only white space may follow: a reply that goes on (the
// "x10" of "0x10", a NUL inside a number, a hexadecimal maximum) is an
// unexpected response that quotes it, and nothing is handed out.
TEST_F(MisbehavingInstrument, AReplyThatGoesOnAfterItsValueIsAnUnexpectedResponse) {
  Instrument instrument;
  const ViSession vi = OpenOn(instrument);
  const std::string head =
      "TorvaneOrx4n: Unexpected response from the instrument.\r\nMethod ITorvaneOrx4nInput.";
  for (const auto& [reply, quoted] :
       std::vector<std::pair<std::string, std::string>>{{"0x10", "'0x10'"},
                                                        {std::string("7.2\0"
                                                                     "5",
                                                                     5),
                                                         "'7.2\\x005'"},
                                                        {"12.5 V", "'12.5 V'"}}) {
    SCOPED_TRACE(quoted);
    instrument.Once("MEAS:VOLT?", Reply{reply + "\n"});
    ViReal64 value = kUntouched;
    EXPECT_EQ(tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementVoltage, &value), IVI_ERROR_UNEXPECTED_RESPONSE);
    EXPECT_EQ(value, kUntouched);
    EXPECT_EQ(TakeSessionError(vi).text,
              head + "Measure received the reply " + quoted + ", which goes on after its last value.");
  }
  instrument.Once(":VOLT? MIN;VOLT? MAX", Reply{"0;0x96\n"});
  ViReal64 min = kUntouched;
  ViReal64 max = kUntouched;
  EXPECT_EQ(tvorx4n_QueryVoltageLevelMinMax(vi, "", &min, &max), IVI_ERROR_UNEXPECTED_RESPONSE);
  EXPECT_EQ(min, kUntouched);
  EXPECT_EQ(max, kUntouched);
  EXPECT_EQ(
      TakeSessionError(vi).text,
      head + "QueryVoltageLevelMinMax received the reply '0;0x96', which goes on after its last value.");
  ExpectEveryValueItsOwn(vi);
}

// A reply that did not come within one more timeout makes the driver connect
// anew; that connection is proved by "*OPC?" before a setting goes out on it.
// The answer is read to its end, as every reply is, and 1 in any numeric form
// proves it, white space around it allowed. No answer in time (none at all, or
// one that trickles without end), or another answer, fails the setting (the
// timeout; an unexpected response that quotes the answer, escaped and cut to
// fit) without sending it, and the next setting goes out on another new
// connection, once "*OPC?" is answered there.
//
// The waits that must end in a timeout are short beside the instrument's
// delays (seconds, cut short when the instrument goes at the end of a case):
// the query's, and the first setting's one more timeout for its reply. A new
// connection and its answer to "*OPC?" must fit in the first setting's
// timeout, with a margin for a loaded machine; the second setting, which
// nothing makes time out, gets a timeout that only keeps a hang short.
TEST_F(MisbehavingInstrument, ASettingOnANewConnectionWaitsForTheInstrumentsAnswerThere) {
  constexpr ViInt32 kQueryTimeout = 50;
  constexpr ViInt32 kSettingTimeout = 400;
  constexpr ViInt32 kOnlyAHangTimesOut = 10000;
  const std::vector<std::string> provedThere = {"1 :VOLT?", "2 *OPC?", "2 :VOLT 2", "2 :VOLT 2.5"};
  const std::vector<std::string> triedAgain = {"1 :VOLT?", "2 *OPC?", "3 *OPC?", "3 :VOLT 2.5"};
  const auto notOne = [](const std::string& quoted) {
    return "TorvaneOrx4n: Unexpected response from the instrument.\r\nThe instrument's reply to *OPC? on a "
           "new connection, " +
           quoted + ", is not 1.";
  };
  // 40 bytes: a 1 in NR3 with a byte after it.
  const std::string longOne = "+1." + std::string(32, '0') + "E+00x";
  // 100 bytes: the quote shows the first 59 of them.
  const std::string longTwo = "+2." + std::string(92, '0') + "E+00";
  const struct {
    std::string what;
    Reply proof;      // the answer to "*OPC?" on the first new connection
    ViStatus status;  // of the setting that follows
    ::testing::Matcher<std::string> text;
    std::vector<std::string> received;
  } cases[] = {
      {"1", Reply{"1\n"}, VI_SUCCESS, "", provedThere},
      {"+1", Reply{"+1\n"}, VI_SUCCESS, "", provedThere},
      {"1.0", Reply{"1.0\n"}, VI_SUCCESS, "", provedThere},
      {"1 in NR3", Reply{"+1.000000E+00\n"}, VI_SUCCESS, "", provedThere},
      {"1 in NR3, CR LF", Reply{"+1.00000000E+00\r\n"}, VI_SUCCESS, "", provedThere},
      {"1 in NR3, ten digits", Reply{"+1.0000000000E+00\n"}, VI_SUCCESS, "", provedThere},
      {"1 between blanks", Reply{" \t 1  \r\n"}, VI_SUCCESS, "", provedThere},
      {"0", Reply{"0\n"}, IVI_ERROR_UNEXPECTED_RESPONSE, notOne("'0'"), triedAgain},
      {"1.5", Reply{"1.5\n"}, IVI_ERROR_UNEXPECTED_RESPONSE, notOne("'1.5'"), triedAgain},
      {"1x", Reply{"1x\n"}, IVI_ERROR_UNEXPECTED_RESPONSE, notOne("'1x'"), triedAgain},
      {"1 and a control byte", Reply{"1\x01\r\n"}, IVI_ERROR_UNEXPECTED_RESPONSE, notOne("'1\\x01\\r'"),
       triedAgain},
      {"40 bytes", Reply{longOne + "\n"}, IVI_ERROR_UNEXPECTED_RESPONSE, notOne("'" + longOne + "'"),
       triedAgain},
      {"100 bytes", Reply{longTwo + "\n"}, IVI_ERROR_UNEXPECTED_RESPONSE,
       notOne("'" + longTwo.substr(0, 59) + "...'"), triedAgain},
      {"no answer in time", Reply{"1\n", 10s}, kTimeoutStatus, StartsWith(kTimeoutText), triedAgain},
      {"an answer that never ends", Reply{std::string(1000, '1'), {}, 10, 50ms}, kTimeoutStatus,
       StartsWith(kTimeoutText), triedAgain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Instrument instrument;
    // Each connection has a thread of its own at the instrument's end: the
    // test goes on once the instrument has taken the message it waits for, so
    // that a slow thread there neither reorders what the instrument receives
    // nor leaves the case's answer to the "*OPC?" of the third connection.
    const auto taken = [&](const std::string& message) {
      return WaitUntil(
          [&] { return instrument.Transcript().find("> " + message + "\n") != std::string::npos; });
    };
    const ViSession vi = OpenOn(instrument);
    SetTimeout(vi, kQueryTimeout);
    instrument.Once(":VOLT?", Reply{"+2.000000E+00\n", 10s});
    ViReal64 level = kUntouched;
    ExpectTimeout(vi, tvorx4n_GetVoltageLevel(vi, "", &level));
    ASSERT_TRUE(taken(":VOLT?"));
    instrument.Once("*OPC?", c.proof);
    SetTimeout(vi, kSettingTimeout);
    EXPECT_EQ(tvorx4n_SetVoltageLevel(vi, "", 2.0), c.status);
    if (c.status != VI_SUCCESS) {
      EXPECT_THAT(TakeSessionError(vi).text, c.text);
    }
    ASSERT_TRUE(taken("*OPC?"));
    SetTimeout(vi, kOnlyAHangTimesOut);
    EXPECT_EQ(tvorx4n_SetVoltageLevel(vi, "", 2.5), VI_SUCCESS) << TakeSessionError(vi).text;
    ASSERT_TRUE(instrument.AwaitMessages(c.received.size() + 1));
    EXPECT_EQ(instrument.ReceivedOn(), c.received);
    EXPECT_EQ(Close(vi), VI_SUCCESS);
  }
}

// A reply that never ends fails the call at its timeout, also while its bytes
// keep coming (not at the cap of a reply, long after); the next call is
// answered on a new connection.
TEST_F(MisbehavingInstrument, AFloodFailsAtTheTimeout) {
  Instrument instrument;
  const ViSession vi = OpenOn(instrument);
  // Short enough that no reader gathers the cap of a reply in it.
  SetTimeout(vi, 20);
  instrument.Once("MEAS:VOLT?", Reply{std::string(64 * 1024, '1'), {}, 0, {}, /*flood=*/true});
  ViReal64 value = kUntouched;
  ExpectTimeout(vi, tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementVoltage, &value));
  EXPECT_EQ(value, kUntouched);
  SetTimeout(vi, 1000);
  ExpectEveryValueItsOwn(vi);
}

// An error query that is not answered in time fails as a timeout, with the
// I/O layer's text, as every other call does (not as a reply it could not
// read); the next call is answered.
TEST_F(MisbehavingInstrument, AnUnansweredErrorQueryIsATimeout) {
  Instrument instrument;
  const ViSession vi = OpenOn(instrument);
  SetTimeout(vi, kGivingUp);
  instrument.Once(":SYST:ERR?", Reply{"0,\"No error\"\n", 10s});
  ViInt32 code = 77;
  ViChar message[256] = "untouched";
  ExpectTimeout(vi, tvorx4n_error_query(vi, &code, message));
  EXPECT_EQ(code, 77);
  EXPECT_STREQ(message, "untouched");
  SetTimeout(vi, 1000);
  ExpectEveryValueItsOwn(vi);
}

// A status poll that cannot be answered says why: a timeout is a timeout, an
// unreadable reply an unexpected response that quotes it; neither sends the
// user to ErrorQuery. The poll's late answer comes half a timeout after the
// poll gave up, half a timeout before the next call stops waiting for it: a
// margin on either side that a loaded machine's scheduling does not use up,
// so the next call drops it on the same connection.
TEST_F(MisbehavingInstrument, AStatusPollThatFailsSaysWhy) {
  Instrument instrument;
  const ViSession vi = OpenOn(instrument, "QueryInstrStatus=true");
  SetTimeout(vi, 300);
  instrument.Once("*ESR?", Reply{"0\n", 450ms});
  ExpectTimeout(vi, tvorx4n_SetVoltageLevel(vi, "", 2.0));
  instrument.Once("*ESR?", Reply{"abc\n"});
  EXPECT_EQ(tvorx4n_SetVoltageLevel(vi, "", 2.0), IVI_ERROR_UNEXPECTED_RESPONSE);
  EXPECT_EQ(
      TakeSessionError(vi).text,
      "TorvaneOrx4n: Unexpected response from the instrument.\r\nThe instrument's reply to *ESR? 'abc' is "
      "no event status value.");
  ExpectEveryValueItsOwn(vi);
  EXPECT_EQ(instrument.Connections(), 1) << instrument.Transcript();
}

// Block headers that announce no length ("#0", indefinite, and "#00") are
// refused as the other malformed headers are, with a text that says what
// could not be read; the caller's array and count stay.
TEST_F(MisbehavingInstrument, ABlockHeaderWithoutALengthIsRefusedWithAText) {
  Instrument instrument;
  const ViSession vi = OpenOn(instrument);
  for (const char* reply : {"#0\x01\x02\x03\x04\n", "#00\n", "#0\n"}) {
    SCOPED_TRACE(reply);
    instrument.Once("ARB:DATA?", Reply{reply});
    ViReal64 data[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    ViInt32 actual = 77;
    EXPECT_EQ(tvorx4n_GetData(vi, "", 4, data, &actual), kUnreadableStatus);
    EXPECT_EQ(actual, 77);
    EXPECT_EQ(data[0], kUntouched);
    EXPECT_EQ(
        TakeSessionError(vi).text,
        "TorvaneOrx4n: Method ITorvaneOrx4nInputArbitary.GetData could not read the binary block of the "
        "instrument's reply to ARB:DATA?.");
  }
  ExpectEveryValueItsOwn(vi);
}

// A block's data may hold line feeds: a late block is dropped by its declared
// length, not at the first line feed of its data, whether the read that owed
// it was a member's, a direct read that timed out, or a direct read that
// stopped at a line feed inside the block. The block arrives in pieces, the
// first ending with that line feed (or, for a member whose read took the
// header before it timed out, the second holding it); every later value is
// its own, on the same connection. A late indefinite block ("#0") cannot be
// told from its line feeds: it is cut off with its connection, and nothing of
// it answers a later query.
//
// A late block is held until the read that owes it has timed out. The block
// whose header comes before the timeout cannot be held in the middle: its
// first piece goes out at once, well within the timeout, and the rest a pause
// later, well after it. The next call comes at once, its wait for the rest of
// the block long enough to spare.
TEST_F(MisbehavingInstrument, AnOwedBlockIsDroppedByItsLengthNotAtALineFeedInItsData) {
  // 16 data bytes, the sixth a line feed; in pieces of 10 bytes, the first
  // ending with that line feed.
  const std::string data("\x01\x02\x03\x04\x05\n\x07\x08\x09\x0b\x0c\x0d\x0e\x0f\x10\x11", 16);
  const std::string block = "#216" + data + "\n";
  const auto getDataTimesOut = [](MisbehavingInstrument&, ViSession vi) {
    ViReal64 values[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    ViInt32 actual = 77;
    ExpectTimeout(vi, tvorx4n_GetData(vi, "", 4, values, &actual));
    EXPECT_EQ(actual, 77);
  };
  const Reply held{.bytes = block, .piece = 10, .pause = 60ms, .held = true};
  const struct {
    const char* what;
    void (*owe)(MisbehavingInstrument& test, ViSession vi);
    Reply reply;
    ViInt32 timeout;  // of the call that owes the block
    int connections;
  } cases[] = {
      {"GetData timed out", getDataTimesOut, held, kGivingUp, 1},
      {"a direct read timed out",
       [](MisbehavingInstrument&, ViSession vi) {
         WriteDirect(vi, "ARB:DATA?\n");
         std::string text;
         ExpectTimeout(vi, ReadDirect(vi, &text));
       },
       held, kGivingUp, 1},
      // In pieces of 7 bytes: the header and three data bytes come at once,
      // the line feed a second after the timeout, the end 2 s later.
      {"GetData timed out after the header came", getDataTimesOut,
       Reply{.bytes = block, .piece = 7, .pause = 2000ms}, 1000, 1},
      {"GetData timed out before an indefinite block", getDataTimesOut,
       Reply{.bytes = "#0" + data + "\n", .piece = 10, .pause = 60ms, .held = true}, kGivingUp, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Instrument instrument;
    const ViSession vi = OpenOn(instrument);
    SetTimeout(vi, c.timeout);
    instrument.Once("ARB:DATA?", c.reply);
    c.owe(*this, vi);
    if (c.reply.held) instrument.Release();
    // The next call comes at once: the drop waits for the pieces.
    SetTimeout(vi, kSpare);
    ExpectEveryValueItsOwn(vi);
    EXPECT_EQ(instrument.Connections(), c.connections) << instrument.Transcript();
    EXPECT_EQ(Close(vi), VI_SUCCESS);
  }

  // No timeout at all: a direct read ends at the line feed inside the block
  // and hands out the first piece. Read on, the rest follows as before; left
  // unread, the rest is owed and dropped before the next call's message.
  for (const int reads : {1, 2}) {
    SCOPED_TRACE(reads == 1 ? "a direct read stopped inside the block" : "direct reads of the whole block");
    Instrument instrument;
    const ViSession vi = OpenOn(instrument);
    SetTimeout(vi, kSpare);
    instrument.Once("ARB:DATA?", Reply{block, {}, 10, 150ms});
    WriteDirect(vi, "ARB:DATA?\n");
    std::string read;
    for (int n = 0; n < reads; ++n) {
      std::string text;
      ASSERT_EQ(ReadDirect(vi, &text), VI_SUCCESS) << TakeSessionError(vi).text;
      read += text;
    }
    EXPECT_EQ(Escaped(read), Escaped(reads == 1 ? block.substr(0, 10) : block));
    ExpectEveryValueItsOwn(vi);
    EXPECT_EQ(instrument.Connections(), 1) << instrument.Transcript();
    if (::testing::Test::HasFailure() || std::getenv("ORX_SHOW_TRANSCRIPT"))
      std::puts(instrument.Transcript().c_str());
  }
}

// A setting after a direct read that stopped inside a block waits for the
// rest of the block before it goes out, as a query does: here the rest does
// not come within the timeout, so the setting goes out on a new connection,
// once the instrument has answered there, and not in the middle of the block.
TEST_F(MisbehavingInstrument, ASettingAfterADirectReadThatStoppedInsideABlockWaitsForItsRest) {
  const std::string data("\x01\x02\x03\x04\x05\n\x07\x08\x09\x0b\x0c\x0d\x0e\x0f\x10\x11", 16);
  const std::string block = "#216" + data + "\n";
  Instrument instrument;
  const ViSession vi = OpenOn(instrument);
  SetTimeout(vi, 300);
  instrument.Once("ARB:DATA?", Reply{block, {}, 10, 1500ms});
  WriteDirect(vi, "ARB:DATA?\n");
  std::string text;
  ASSERT_EQ(ReadDirect(vi, &text), VI_SUCCESS) << TakeSessionError(vi).text;
  EXPECT_EQ(Escaped(text), Escaped(block.substr(0, 10)));
  EXPECT_EQ(tvorx4n_SetVoltageLevel(vi, "", 2.0), VI_SUCCESS) << TakeSessionError(vi).text;
  ExpectEveryValueItsOwn(vi);
  ASSERT_TRUE(instrument.AwaitMessages(7));
  EXPECT_THAT(instrument.ReceivedOn(),
              ElementsAre("1 ARB:DATA?", "2 *OPC?", "2 :VOLT 2", "2 MEAS:VOLT?", "2 MEAS:CURR?", "2 :VOLT?"));
}

// A member's reply that comes after its query timed out and holds what looks
// like a block header ("#211") is text, as the member reads it: the next call
// drops it at its terminator and is answered at once, on the same connection.
// A setting made next goes out at once too, on the same connection: its own
// message asks for no reply, and the owed one keeps the framing of the query
// that owes it. The late reply is held until the query has timed out.
TEST_F(MisbehavingInstrument, AnOwedTextReplyIsDroppedAtItsTerminatorWhateverHashItHolds) {
  const struct {
    const char* what;
    const char* late;   // the late reply to "MEAS:VOLT?"
    bool settingFirst;  // the next call is a setting, not a query
    std::vector<std::string> received;
  } cases[] = {
      {"a query next", "#211\n", false, {"1 MEAS:VOLT?", "1 MEAS:VOLT?", "1 MEAS:CURR?", "1 :VOLT?"}},
      {"a setting next",
       "TORVANE,ORX650NT,#211,1.00\n",
       true,
       {"1 MEAS:VOLT?", "1 :VOLT 2", "1 MEAS:VOLT?", "1 MEAS:CURR?", "1 :VOLT?"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Instrument instrument;
    const ViSession vi = OpenOn(instrument);
    SetTimeout(vi, kGivingUp);
    instrument.Once("MEAS:VOLT?", Reply{.bytes = c.late, .held = true});
    ViReal64 voltage = kUntouched;
    ExpectTimeout(vi, tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementVoltage, &voltage));
    EXPECT_EQ(voltage, kUntouched);
    instrument.Release();
    // Were the reply framed as a block, this wait would run out and the call
    // would go out on a new connection.
    SetTimeout(vi, kSpare);
    if (c.settingFirst) {
      EXPECT_EQ(tvorx4n_SetVoltageLevel(vi, "", 2.0), VI_SUCCESS) << TakeSessionError(vi).text;
    }
    ExpectEveryValueItsOwn(vi);
    EXPECT_EQ(instrument.Connections(), 1) << instrument.Transcript();
    EXPECT_EQ(instrument.ReceivedOn(), c.received);
    EXPECT_EQ(Close(vi), VI_SUCCESS);
  }
}

// An instrument whose serial number looks like a block header: "#211" (an
// 11-byte block) or "#9999999999" (a block longer than any reply). "*IDN?"
// answers arbitrary ASCII, and the driver reads it as text: the calls after
// Initialize go out at once on the same connection, each answered with its
// own value.
TEST_F(MisbehavingInstrument, ASerialNumberThatLooksLikeABlockHeaderIsText) {
  for (const char* serial : {"#211", "#9999999999"}) {
    SCOPED_TRACE(serial);
    orx::sim::ServerOptions options;
    options.serial = serial;
    options.idleTimeout = 0ms;
    options.transcriptLines = 256;
    orx::sim::Server simulator(options);
    std::string error;
    ASSERT_TRUE(simulator.Start(error)) << error;
    const ViSession vi =
        Open("TCPIP::127.0.0.1::" + std::to_string(simulator.Port()) + "::SOCKET", "Cache=false");
    ViReal64 level = kUntouched;
    ViReal64 voltage = kUntouched;
    EXPECT_EQ(tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementVoltage, &voltage), VI_SUCCESS)
        << TakeSessionError(vi).text;
    EXPECT_NE(voltage, kUntouched);
    EXPECT_EQ(tvorx4n_SetVoltageLevel(vi, "", 1.5), VI_SUCCESS) << TakeSessionError(vi).text;
    EXPECT_EQ(tvorx4n_GetVoltageLevel(vi, "", &level), VI_SUCCESS) << TakeSessionError(vi).text;
    EXPECT_EQ(level, 1.5);
    EXPECT_EQ(Close(vi), VI_SUCCESS);
    EXPECT_EQ(simulator.ServedConnections(), 1u);
    std::vector<std::string> received;
    for (const std::string& line : simulator.Transcript())
      if (line.rfind("> ", 0) == 0) received.push_back(line.substr(2));
    EXPECT_THAT(received, ElementsAre("*IDN?", "MEAS:VOLT?", ":VOLT 1.5", ":VOLT?"));
    simulator.Stop();
  }
}

// Several late replies that arrive apart, the next call made at once: the drop
// before it waits for each of them (one whole read takes one, not all), and
// then nothing more is owed: the calls after it are answered on the same
// connection, with no wait in vain.
TEST_F(MisbehavingInstrument, LateRepliesThatArriveApartAreEachDropped) {
  // The late bytes are held until every direct read has timed out, and then
  // come a piece at a time, apart; the next call, made at once, waits one
  // timeout for them all, a timeout that leaves a loaded machine time to spare.
  const struct {
    const char* what;
    std::string bytes;
    size_t piece;
    int reads;
  } cases[] = {
      {"two late replies", "7\n8\n", 2, 2},
      {"a late reply whose end comes later", "77\n", 1, 1},
      {"a late block with line feeds and a late reply", "#14\n\n\n\n\n9\n", 4, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Instrument instrument;
    const ViSession vi = OpenOn(instrument);
    instrument.Once("MEAS:VOLT?", Reply{.bytes = c.bytes, .piece = c.piece, .pause = 80ms, .held = true});
    SetTimeout(vi, kGivingUp);
    WriteDirect(vi, "MEAS:VOLT?\n");
    std::string text;
    for (int read = 0; read < c.reads; ++read) ExpectTimeout(vi, ReadDirect(vi, &text));
    instrument.Release();
    SetTimeout(vi, kSpare);
    ExpectEveryValueItsOwn(vi);
    ExpectEveryValueItsOwn(vi);
    EXPECT_EQ(instrument.Connections(), 1) << instrument.Transcript();
    EXPECT_EQ(Close(vi), VI_SUCCESS);
  }
}

// The status poll drops what the connection holds before "*ESR?": a line
// waiting when a setting polls (here a second answer to the previous poll,
// with an error bit) is not read as the event status.
TEST_F(MisbehavingInstrument, TheStatusPollDropsALineWaitingBeforeItsQuery) {
  Instrument instrument;
  const ViSession vi = OpenOn(instrument, "QueryInstrStatus=true");
  instrument.Once("*ESR?", Reply{"0\n32\n"});
  ViReal64 current = kUntouched;
  EXPECT_EQ(tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementCurrent, &current), VI_SUCCESS)
      << TakeSessionError(vi).text;
  EXPECT_EQ(current, 1.5);
  ASSERT_TRUE(instrument.AwaitReplies("*ESR?"));
  EXPECT_EQ(tvorx4n_SetVoltageLevel(vi, "", 2.0), VI_SUCCESS) << TakeSessionError(vi).text;
  ExpectEveryValueItsOwn(vi);
  EXPECT_EQ(instrument.Connections(), 1) << instrument.Transcript();
}

// A flood that passes the cap of a direct read goes on coming after the read
// stopped: its rest is owed, is not waited for past the cap, and never
// answers a later query, which goes out on a new connection.
TEST_F(MisbehavingInstrument, AFloodPastTheCapNeverAnswersALaterQuery) {
  Instrument instrument;
  const ViSession vi = OpenOn(instrument);
  SetTimeout(vi, 60000);  // the cap, not the timeout, ends the read
  instrument.Once("MEAS:VOLT?", Reply{std::string(64 * 1024, '7'), {}, 0, {}, /*flood=*/true});
  WriteDirect(vi, "MEAS:VOLT?\n");
  std::string text;
  EXPECT_EQ(ReadDirect(vi, &text), TVORX4N_ERROR_IO_GENERAL);
  EXPECT_THAT(TakeSessionError(vi).text, ::testing::HasSubstr("the response is longer than 64 MiB."));
  SetTimeout(vi, 2000);
  ExpectEveryValueItsOwn(vi);
  EXPECT_EQ(instrument.Connections(), 2) << instrument.Transcript();
}

}  // namespace
