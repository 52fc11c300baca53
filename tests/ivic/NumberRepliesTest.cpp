// Numbers as instruments send them, through the C API over real TCP against a
// scripted instrument: an integer in NR3 form ("+7.000000E+00") answers the
// reset, the self test, the data removal's point count, the error query and
// every member that reads an integer; a fraction where a whole number is due,
// a byte after the last value of a list and an exponent without digits are
// unexpected responses that quote the reply and hand out nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "DriverSessionFixture.h"
#include "support/ScriptedTcpPeer.h"

namespace {

using ivictest::TakeSessionError;
using Reply = orxtest::ScriptedTcpPeer::Reply;

constexpr ViInt32 kUntouched = -777;
const std::string kUnexpected = "TorvaneOrx4n: Unexpected response from the instrument.\r\n";

// An instrument that answers "*IDN?" and each query with the reply set for
// it; queries without one are not answered.
class Instrument {
 public:
  Instrument()
      : m_peer([this](const std::string& message) -> std::optional<Reply> {
          if (message == "*IDN?") return Reply{"TORVANE,ORX650NT,SIM000001,1.00\n"};
          std::lock_guard lock(m_mutex);
          const auto found = m_answers.find(message);
          if (found == m_answers.end()) return std::nullopt;
          return Reply{found->second + "\n"};
        }) {}

  std::string Resource() const { return m_peer.Resource(); }
  void Answer(const std::string& query, const std::string& reply) {
    std::lock_guard lock(m_mutex);
    m_answers[query] = reply;
  }
  // The bytes received since the last call, "*IDN?" left out: each message
  // with the line feed that ended it.
  std::string TakeWire() {
    const std::vector<orxtest::ScriptedTcpPeer::Message> messages = m_peer.Messages();
    std::string wire;
    for (std::size_t i = m_seen; i < messages.size(); ++i)
      if (messages[i].text != "*IDN?") wire += messages[i].text + "\n";
    m_seen = messages.size();
    return wire;
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, std::string> m_answers;
  std::size_t m_seen = 0;
  orxtest::ScriptedTcpPeer m_peer;  // last: its threads stop before the map goes
};

class NumberReplies : public ivictest::DriverSession {
 protected:
  ViSession OpenOn(Instrument& instrument) {
    const ViSession vi = Open(instrument.Resource(), "");
    (void)instrument.TakeWire();
    return vi;
  }
  // The session's error: the status and text of the last failure.
  static void ExpectError(ViSession vi, ViStatus status, const std::string& text) {
    const ivictest::SessionError error = TakeSessionError(vi);
    EXPECT_EQ(error.code, status);
    EXPECT_EQ(error.text, text);
  }
};

// The reset, the disable, the self test and the data removal's point count
// read one number in any decimal form and nothing but white space after it.
TEST_F(NumberReplies, TheDriversOwnNumberReadsTakeEveryDecimalForm) {
  Instrument instrument;
  const ViSession vi = OpenOn(instrument);
  instrument.Answer("*RST;*OPC?", "+1.000000E+00");
  EXPECT_EQ(tvorx4n_reset(vi), VI_SUCCESS) << TakeSessionError(vi).text;
  EXPECT_EQ(tvorx4n_Disable(vi), VI_SUCCESS) << TakeSessionError(vi).text;
  EXPECT_EQ(instrument.TakeWire(), "*RST;*OPC?\n*RST;*OPC?\n");

  for (const auto& [reply, result, text] : {std::tuple{"+0.000000E+00", 0, "Selftest passed"},
                                            std::tuple{"+1.000000E+00", 1, "Selftest failed"}}) {
    SCOPED_TRACE(reply);
    instrument.Answer("*TST?", reply);
    ViInt16 testResult = -1;
    ViChar message[256] = "";
    EXPECT_EQ(tvorx4n_self_test(vi, &testResult, message), VI_SUCCESS) << TakeSessionError(vi).text;
    EXPECT_EQ(testResult, result);
    EXPECT_STREQ(message, text);
    EXPECT_EQ(instrument.TakeWire(), "*TST?\n");
  }

  instrument.Answer(":DATA:POIN?", "+3.000000E+00");
  instrument.Answer("DATA:R?", "+1.000000E+00,+2.500000E+00,-3.000000E-01");
  ViReal64 data[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
  ViInt32 actual = kUntouched;
  EXPECT_EQ(tvorx4n_Remove(vi, 4, data, &actual), VI_SUCCESS) << TakeSessionError(vi).text;
  EXPECT_EQ(actual, 3);
  EXPECT_THAT(data, ::testing::ElementsAre(1.0, 2.5, -0.3, kUntouched));
  EXPECT_EQ(instrument.TakeWire(), ":DATA:POIN?\nDATA:R?\n");

  // Anything but white space after the number is refused, the reply quoted, and nothing follows it.
  instrument.Answer("*RST;*OPC?", "1x");
  EXPECT_EQ(tvorx4n_reset(vi), IVI_ERROR_UNEXPECTED_RESPONSE);
  ExpectError(vi, IVI_ERROR_UNEXPECTED_RESPONSE,
              kUnexpected +
                  "Method IIviDriverUtility.Reset received the reply '1x', which goes on after its last "
                  "value.");
  EXPECT_EQ(tvorx4n_Disable(vi), IVI_ERROR_UNEXPECTED_RESPONSE);
  ExpectError(vi, IVI_ERROR_UNEXPECTED_RESPONSE,
              kUnexpected +
                  "Method IIviDriverUtility.Disable received the reply '1x', which goes on after its "
                  "last value.");
  instrument.Answer(":DATA:POIN?", "3 points");
  EXPECT_EQ(tvorx4n_Remove(vi, 4, data, &actual), IVI_ERROR_UNEXPECTED_RESPONSE);
  ExpectError(vi, IVI_ERROR_UNEXPECTED_RESPONSE,
              kUnexpected +
                  "Method ITorvaneOrx4nData.Remove received the reply '3 points', which goes on after "
                  "its last value.");
  EXPECT_EQ(actual, 3);
  EXPECT_EQ(instrument.TakeWire(), "*RST;*OPC?\n*RST;*OPC?\n:DATA:POIN?\n");
}

// A member whose reply format reads an integer takes one in NR3 form when it
// is whole and within range; a fraction, NaN or a value out of range is an
// unexpected response and the caller's value stays.
TEST_F(NumberReplies, AnIntegerMemberTakesAWholeNumberInAnyForm) {
  Instrument instrument;
  const ViSession vi = OpenOn(instrument);
  instrument.Answer("DATA:POIN?", "+7.000000E+00");
  ViInt32 point = kUntouched;
  EXPECT_EQ(tvorx4n_GetPoint(vi, &point), VI_SUCCESS) << TakeSessionError(vi).text;
  EXPECT_EQ(point, 7);
  EXPECT_EQ(instrument.TakeWire(), "DATA:POIN?\n");
  for (const char* reply : {"7.5", "9.91E+37", "-2.147483649E+09"}) {
    SCOPED_TRACE(reply);
    instrument.Answer("DATA:POIN?", reply);
    point = kUntouched;
    EXPECT_EQ(tvorx4n_GetPoint(vi, &point), IVI_ERROR_UNEXPECTED_RESPONSE);
    EXPECT_EQ(point, kUntouched);
    ExpectError(vi, IVI_ERROR_UNEXPECTED_RESPONSE,
                kUnexpected + "Method ITorvaneOrx4nData.Point received the reply '" + reply +
                    "', which holds no whole number within range.");
    EXPECT_EQ(instrument.TakeWire(), "DATA:POIN?\n");
  }

  // The own hooks: a step count, a step's switch and the execution state.
  EXPECT_EQ(tvorx4n_Select(vi, "", "PROG1"), VI_SUCCESS) << TakeSessionError(vi).text;
  instrument.Answer("PROG:STEPS:COUN?", "+5.000000E+00");
  EXPECT_EQ(tvorx4n_Select2(vi, "", 3), VI_SUCCESS) << TakeSessionError(vi).text;
  instrument.Answer("PROG:STEP3:INP?", "+1.000000E+00");
  ViBoolean enabled = VI_FALSE;
  EXPECT_EQ(tvorx4n_GetEnabled2(vi, "", &enabled), VI_SUCCESS) << TakeSessionError(vi).text;
  EXPECT_EQ(enabled, VI_TRUE);
  instrument.Answer("TRIG:TRAN:EXEC?", "RUN,+3.000000E+00,+1.000000E+01,+0.000000E+00");
  ViInt32 state = kUntouched, program = kUntouched, step = kUntouched, loops = kUntouched;
  EXPECT_EQ(tvorx4n_QueryExecutionState(vi, "", &state, &program, &step, &loops), VI_SUCCESS)
      << TakeSessionError(vi).text;
  EXPECT_EQ(state, TorvaneOrx4nExecutionStateRun);
  EXPECT_EQ(step, 3);
  EXPECT_EQ(loops, 10);
  EXPECT_EQ(instrument.TakeWire(), ":PROG \"PROG1\"\nPROG:STEPS:COUN?\nPROG:STEP3:INP?\nTRIG:TRAN:EXEC?\n");
}

// The error query reads its code as a member reads an integer; every reply it
// refuses is quoted.
TEST_F(NumberReplies, TheErrorQueryReadsItsCodeInAnyFormAndQuotesWhatItRefuses) {
  Instrument instrument;
  const ViSession vi = OpenOn(instrument);
  for (const auto& [reply, code, text] :
       {std::tuple{"+0.000000E+00,\"No error\"", 0, "No error"},
        std::tuple{"-1.130000E+02,\"Undefined header\"", -113, "Undefined header"}}) {
    SCOPED_TRACE(reply);
    instrument.Answer(":SYST:ERR?", reply);
    ViInt32 errorCode = kUntouched;
    ViChar message[256] = "";
    EXPECT_EQ(tvorx4n_error_query(vi, &errorCode, message), VI_SUCCESS) << TakeSessionError(vi).text;
    EXPECT_EQ(errorCode, code);
    EXPECT_STREQ(message, text);
    EXPECT_EQ(instrument.TakeWire(), ":SYST:ERR?\n");
  }
  const std::string method = kUnexpected + "Method IIviDriverUtility.ErrorQuery ";
  for (const auto& [reply, text] :
       {std::pair{"garbage", method + "could not read the instrument's reply 'garbage'."},
        std::pair{"-113.5,\"Undefined header\"",
                  method +
                      "received the reply '-113.5,\"Undefined header\"', which holds no whole number within "
                      "range."}}) {
    SCOPED_TRACE(reply);
    instrument.Answer(":SYST:ERR?", reply);
    ViInt32 errorCode = kUntouched;
    ViChar message[256] = "";
    EXPECT_EQ(tvorx4n_error_query(vi, &errorCode, message), IVI_ERROR_UNEXPECTED_RESPONSE);
    ExpectError(vi, IVI_ERROR_UNEXPECTED_RESPONSE, text);
    EXPECT_EQ(instrument.TakeWire(), ":SYST:ERR?\n");
  }
}

// After the last value of a list, or of a single number, only white space may
// follow; an exponent without digits is no number; a reply that ends after a
// separator fails at once, not at a timeout.
TEST_F(NumberReplies, AReplyThatGoesOnAfterItsLastValueIsRefused) {
  Instrument instrument;
  const ViSession vi = OpenOn(instrument);
  instrument.Answer("MEAS?", "+1.0,+2.0,+3.0 \r");
  ViReal64 values[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
  ViInt32 actual = kUntouched;
  EXPECT_EQ(tvorx4n_MeasureAll(vi, "", 4, values, &actual), VI_SUCCESS) << TakeSessionError(vi).text;
  EXPECT_EQ(actual, 3);
  EXPECT_THAT(values, ::testing::ElementsAre(1.0, 2.0, 3.0, kUntouched));
  EXPECT_EQ(instrument.TakeWire(), "MEAS?\n");

  const std::string measureAll = kUnexpected + "Method ITorvaneOrx4nInput.MeasureAll received the reply ";
  for (const auto& [reply, text] : {
           std::pair{"+1.0,+2.0,+3.0V",
                     measureAll + "'+1.0,+2.0,+3.0V', which goes on after its last value."},
           std::pair{"+1.0,+2.0,", measureAll + "'+1.0,+2.0,', which goes on after its last value."},
           std::pair{"7.25e", measureAll + "'7.25e', which holds a number whose exponent has no digits."},
       }) {
    SCOPED_TRACE(reply);
    instrument.Answer("MEAS?", reply);
    ViReal64 refused[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    actual = kUntouched;
    EXPECT_EQ(tvorx4n_MeasureAll(vi, "", 4, refused, &actual), IVI_ERROR_UNEXPECTED_RESPONSE);
    ExpectError(vi, IVI_ERROR_UNEXPECTED_RESPONSE, text);
    EXPECT_EQ(actual, kUntouched);
    EXPECT_EQ(refused[0], kUntouched);
    EXPECT_EQ(instrument.TakeWire(), "MEAS?\n");
  }
  instrument.Answer("MEAS:VOLT?", "7.25e");
  ViReal64 voltage = kUntouched;
  EXPECT_EQ(tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementVoltage, &voltage), IVI_ERROR_UNEXPECTED_RESPONSE);
  EXPECT_EQ(voltage, kUntouched);
  ExpectError(vi, IVI_ERROR_UNEXPECTED_RESPONSE,
              kUnexpected +
                  "Method ITorvaneOrx4nInput.Measure received the reply '7.25e', which holds a number whose "
                  "exponent has no digits.");
  EXPECT_EQ(instrument.TakeWire(), "MEAS:VOLT?\n");
}

}  // namespace
