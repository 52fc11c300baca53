// The functions on a load input's sequence programs, steps, step triggers,
// pulse, sine and setup memories (include/tvorx4n_programs.def), on the real
// driver against the instrument simulator over TCP: every function reaches its
// member and puts the member's exact text on the wire, results come back
// converted, null results and selectors are refused before anything is sent,
// and program names go out as string data or not at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "DriverSessionFixture.h"
#include "include/tvorx4n.h"

namespace {

using ivictest::TakeSessionError;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Every function of the list, by name.
const std::vector<std::string> kAllFunctions = {
#define TVORX4N_ROW(name, ...) #name,
#define TVORX4N_METHOD TVORX4N_ROW
#define TVORX4N_GET TVORX4N_ROW
#define TVORX4N_SET TVORX4N_ROW
#define TVORX4N_ACTION TVORX4N_ROW
#define TVORX4N_QUERY TVORX4N_ROW
#include "include/tvorx4n_programs.def"
#undef TVORX4N_METHOD
#undef TVORX4N_GET
#undef TVORX4N_SET
#undef TVORX4N_ACTION
#undef TVORX4N_QUERY
#undef TVORX4N_ROW
};

// A value as a row expects to see it delivered: a number in its shortest form.
std::string Print(ViReal64 value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}
std::string Print(ViInt32 value) {
  return std::to_string(value);
}
std::string Print(ViBoolean value) {
  return std::to_string(value);
}
template <class... T>
std::string PrintAll(T... values) {
  std::string text;
  ((text += (text.empty() ? "" : ",") + Print(values)), ...);
  return text;
}

// One call of a function and what it must send (and, for a reader or query,
// deliver, printed).
struct Row {
  std::string function;
  std::function<ViStatus(ViSession, ViConstString, std::string&)> call;
  ViConstString selector;
  std::vector<std::string> sent;
  std::string delivered;
};

#define FN(f) #f, &f

// A reader: its variable starts at 7, so a boolean shows that it arrived as
// exactly 1 or 0.
template <class T>
Row Get(const char* name, ViStatus (*f)(ViSession, ViConstString, T*), ViConstString selector,
        std::string sent, std::string delivered) {
  return {name,
          [f](ViSession vi, ViConstString s, std::string& out) {
            T value = static_cast<T>(7);
            const ViStatus status = f(vi, s, &value);
            out = Print(value);
            return status;
          },
          selector,
          {std::move(sent)},
          std::move(delivered)};
}

template <class T>
Row Set(const char* name, ViStatus (*f)(ViSession, ViConstString, T), ViConstString selector,
        std::type_identity_t<T> value, std::string sent) {
  return {name,
          [f, value](ViSession vi, ViConstString s, std::string&) { return f(vi, s, value); },
          selector,
          {std::move(sent)},
          ""};
}

// An action, with its arguments bound.
template <class... T>
Row Act(const char* name, ViStatus (*f)(ViSession, ViConstString, T...), ViConstString selector,
        std::vector<std::string> sent, std::type_identity_t<T>... args) {
  return {name, [f, args...](ViSession vi, ViConstString s, std::string&) { return f(vi, s, args...); },
          selector, std::move(sent), ""};
}

// The three queries: their variables start at 7, and they deliver
// "a,b,c,...".
ViStatus QueryExecutionState(ViSession vi, ViConstString s, std::string& out) {
  ViInt32 v[4] = {7, 7, 7, 7};
  const ViStatus status = tvorx4n_QueryExecutionState(vi, s, &v[0], &v[1], &v[2], &v[3]);
  out = PrintAll(v[0], v[1], v[2], v[3]);
  return status;
}
ViStatus QueryGenerate(ViSession vi, ViConstString s, std::string& out) {
  ViBoolean v[5] = {7, 7, 7, 7, 7};
  const ViStatus status = tvorx4n_QueryGenerate(vi, s, &v[0], &v[1], &v[2], &v[3], &v[4]);
  out = PrintAll(v[0], v[1], v[2], v[3], v[4]);
  return status;
}
ViStatus QueryWait(ViSession vi, ViConstString s, std::string& out) {
  ViBoolean v[5] = {7, 7, 7, 7, 7};
  const ViStatus status = tvorx4n_QueryWait(vi, s, &v[0], &v[1], &v[2], &v[3], &v[4]);
  out = PrintAll(v[0], v[1], v[2], v[3], v[4]);
  return status;
}
Row Query(const char* name, ViStatus (*f)(ViSession, ViConstString, std::string&), ViConstString selector,
          std::string sent, std::string delivered) {
  return {name, f, selector, {std::move(sent)}, std::move(delivered)};
}

class ProgramExports : public ivictest::DriverSession {
 protected:
  // A session on the simulator posing as a model of the 4NT series, which no
  // member refuses.
  ViSession Open() {
    orx::sim::ServerOptions options;
    options.model = "ORX650NT";
    StartSimulator(options);
    return OpenOnSimulator();
  }

  // What the simulator received since the last ForgetTranscript, once all of
  // it has arrived: an error query follows on the same connection, and it and
  // what follows it are left out. instrumentError receives the first error
  // the simulator recorded for what it received (0: none).
  std::vector<std::string> Received(ViSession vi, ViInt32* instrumentError = nullptr) {
    ViInt32 code = -1;
    ViChar message[256] = "";
    EXPECT_EQ(tvorx4n_error_query(vi, &code, message), VI_SUCCESS);
    if (instrumentError) *instrumentError = code;
    std::vector<std::string> sent = Sent();
    const auto sync = std::find(sent.rbegin(), sent.rend(), ":SYST:ERR?");
    if (sync != sent.rend()) sent.erase(std::prev(sync.base()), sent.end());
    ForgetTranscript();
    return sent;
  }
};

// A whole sequence program through the functions: each row's exact messages,
// what a reader or query delivered, and that the instrument took every message
// without an error. Every function of the list has a row.
TEST_F(ProgramExports, EveryFunctionPutsItsMembersTextOnTheWire) {
  const ViSession vi = Open();
  ForgetTranscript();
  // clang-format off
  const Row rows[] = {
      // The stored programs.
      Act(FN(tvorx4n_Create), "", {":PROG:CRE \"Seq A\""}, "Seq A"),
      Act(FN(tvorx4n_Select), "Input1", {":PROG \"Seq A\""}, "Seq A"),
      Act(FN(tvorx4n_Rename), "input1", {":PROG:REN \"Seq B\""}, "Seq B"),
      Set(FN(tvorx4n_SetTriggerSource), " Input1 ", TorvaneOrx4nTriggerSourceSwFunc, "TRIG:TRAN:SOUR BUS"),
      Get(FN(tvorx4n_GetTriggerSource), "[Input1]", "TRIG:TRAN:SOUR?", "1"),
      Act(FN(tvorx4n_Save), "Input1-Input1", {":PROG:SAVE"}),
      Query("tvorx4n_QueryExecutionState", &QueryExecutionState, "", "TRIG:TRAN:EXEC?", "2,-1,0,0"),
      // The selected program.
      Set(FN(tvorx4n_SetStepCount), "", 2, ":PROG:STEPS:COUN 2"),
      Get(FN(tvorx4n_GetStepCount), "", ":PROG:STEPS:COUN?", "2"),
      Set(FN(tvorx4n_SetLoop), "", 3, ":PROG:LOOP 3"),
      Get(FN(tvorx4n_GetLoop), "", ":PROG:LOOP?", "3"),
      Set(FN(tvorx4n_SetPlusCVLevel), "", 12.5, ":PROG:CVOP:LEV 12.5"),
      Get(FN(tvorx4n_GetPlusCVLevel), "", ":PROG:CVOP:LEV?", "12.5"),
      Set(FN(tvorx4n_SetPOCP), "", 10.5, ":PROG:CURR:PROT 10.5"),
      Get(FN(tvorx4n_GetPOCP), "", ":PROG:CURR:PROT?", "10.5"),
      Set(FN(tvorx4n_SetPOCPEnabled), "", 2, ":PROG:CURR:PROT:STAT ON"),
      Get(FN(tvorx4n_GetPOCPEnabled), "", ":PROG:CURR:PROT:STAT?", "1"),
      Set(FN(tvorx4n_SetPOPP), "", 100.25, ":PROG:POW:PROT 100.25"),
      Get(FN(tvorx4n_GetPOPP), "", ":PROG:POW:PROT?", "100.25"),
      Set(FN(tvorx4n_SetPOPPEnabled), "", 65535, ":PROG:POW:PROT:STAT ON"),
      Get(FN(tvorx4n_GetPOPPEnabled), "", ":PROG:POW:PROT:STAT?", "1"),
      Set(FN(tvorx4n_SetPUVP), "", 1.5, ":PROG:VOLT:PROT:LOW 1.5"),
      Get(FN(tvorx4n_GetPUVP), "", ":PROG:VOLT:PROT:LOW?", "1.5"),
      Set(FN(tvorx4n_SetPUVPEnabled), "", VI_TRUE, ":PROG:VOLT:PROT:STAT ON"),
      Get(FN(tvorx4n_GetPUVPEnabled), "", ":PROG:VOLT:PROT:STAT?", "1"),
      Set(FN(tvorx4n_SetPUVPEnabled), "", VI_FALSE, ":PROG:VOLT:PROT:STAT OFF"),
      Get(FN(tvorx4n_GetPUVPEnabled), "", ":PROG:VOLT:PROT:STAT?", "0"),
      Set(FN(tvorx4n_SetPOCPBehavior), "", TorvaneOrx4nProtectionTrip, ":PROG:CURR:PROT:ACT TRIP"),
      Get(FN(tvorx4n_GetPOCPBehavior), "", ":PROG:CURR:PROT:ACT?", "1"),
      Set(FN(tvorx4n_SetPOPPBehavior), "", TorvaneOrx4nProtectionTrip, ":PROG:POW:PROT:ACT TRIP"),
      Get(FN(tvorx4n_GetPOPPBehavior), "", ":PROG:POW:PROT:ACT?", "1"),
      Set(FN(tvorx4n_SetPUVPBehavior), "", TorvaneOrx4nProtectionTrip, ":PROG:VOLT:PROT:ACT TRIP"),
      Get(FN(tvorx4n_GetPUVPBehavior), "", ":PROG:VOLT:PROT:ACT?", "1"),
      Set(FN(tvorx4n_SetLastEnabled), "", VI_TRUE, ":PROG:LAST:INP ON"),
      Get(FN(tvorx4n_GetLastEnabled), "", ":PROG:LAST:INP?", "1"),
      Set(FN(tvorx4n_SetLastBehavior), "", VI_FALSE, ":PROG:LAST:STAT 0"),
      Get(FN(tvorx4n_GetLastBehavior), "", ":PROG:LAST:STAT?", "0"),
      Set(FN(tvorx4n_SetLastLevel), "", 3.5, ":PROG:LAST:LEV 3.5"),
      Get(FN(tvorx4n_GetLastLevel), "", ":PROG:LAST:LEV?", "3.5"),
      Set(FN(tvorx4n_SetLastSlewrate), "", 0.5, ":PROG:LAST:SLEW 0.5"),
      Get(FN(tvorx4n_GetLastSlewrate), "", ":PROG:LAST:SLEW?", "0.5"),
      // LastState and LastBehavior are one setting, written two ways.
      Set(FN(tvorx4n_SetLastState), "", 2, ":PROG:LAST:STAT ON"),
      Get(FN(tvorx4n_GetLastState), "", ":PROG:LAST:STAT?", "1"),
      Get(FN(tvorx4n_GetLastBehavior), "", ":PROG:LAST:STAT?", "1"),
      // Step 2 of the selected program.
      Act(FN(tvorx4n_Select2), "", {"PROG:STEPS:COUN?"}, 2),
      Set(FN(tvorx4n_SetEnabled2), "", VI_FALSE, "PROG:STEP2:INP 0"),
      Get(FN(tvorx4n_GetEnabled2), "", "PROG:STEP2:INP?", "0"),
      Set(FN(tvorx4n_SetRamp), "", 2, "PROG:STEP2:TRAN RAMP"),
      Get(FN(tvorx4n_GetRamp), "", "PROG:STEP2:TRAN?", "1"),
      Set(FN(tvorx4n_SetTime), "", 2.5, "PROG:STEP2:DWEL 2.500000E+00"),
      Get(FN(tvorx4n_GetTime), "", "PROG:STEP2:DWEL?", "2.5"),
      Set(FN(tvorx4n_SetSlewRate2), "", 0.5, "PROG:STEP2:SLEW 5.000000E-01"),
      Get(FN(tvorx4n_GetSlewRate2), "", "PROG:STEP2:SLEW?", "0.5"),
      Set(FN(tvorx4n_SetValue), "", 1.5, "PROG:STEP2:LEV 1.500000E+00"),
      Get(FN(tvorx4n_GetValue), "", "PROG:STEP2:LEV?", "1.5"),
      Set(FN(tvorx4n_SetTransient), "", TorvaneOrx4nTransientImmediate, "PROG:STEP2:TRAN IMM"),
      Get(FN(tvorx4n_GetTransient), "", "PROG:STEP2:TRAN?", "0"),
      // Its trigger: 0, 1, 2, 0 and 65535 are off, on, on, off and on.
      Act(FN(tvorx4n_ConfigureGenerate), "", {"PROG:STEP2:TRIG:GEN DIGITAL0,DIGITAL1,TAL"}, 0, 1, 2, 0, 65535),
      Query("tvorx4n_QueryGenerate", &QueryGenerate, "", "PROG:STEP2:TRIG:GEN?", "0,1,1,0,1"),
      Act(FN(tvorx4n_ConfigureWaitImmediate), "", {"PROG:STEP2:TRIG:WAIT IMM"}),
      Query("tvorx4n_QueryWait", &QueryWait, "", "PROG:STEP2:TRIG:WAIT?", "1,0,0,0,0"),
      Act(FN(tvorx4n_ConfigureWaitSoftwareTrig), "", {"PROG:STEP2:TRIG:WAIT BUS"}),
      Query("tvorx4n_QueryWait", &QueryWait, "", "PROG:STEP2:TRIG:WAIT?", "0,1,0,0,0"),
      Act(FN(tvorx4n_ConfigureWaitExternal), "", {"PROG:STEP2:TRIG:WAIT TRIGIN,MSYN"}, 2, 0, 1),
      Query("tvorx4n_QueryWait", &QueryWait, "", "PROG:STEP2:TRIG:WAIT?", "0,0,1,0,1"),
      // Pulse and sine.
      Act(FN(tvorx4n_ConfigureCurrentPulse), "", {"CURR 1.5;CURR:PULS:LEV 0.5;FREQ 1000;DCYC 25"}, 1.5, 0.5, 1000, 25),
      Act(FN(tvorx4n_ConfigureConductancePulse), "", {"COND 2;COND:PULS:LEV 1;FREQ 500;DCYC 50"}, 2, 1, 500, 50),
      Set(FN(tvorx4n_SetEnabled3), "", 2, "INIT:PULS"),
      Get(FN(tvorx4n_GetEnabled3), "", "TRIG:TRAN:EXEC?", "1"),
      Query("tvorx4n_QueryExecutionState", &QueryExecutionState, "", "TRIG:TRAN:EXEC?", "2,-1,0,0"),
      Set(FN(tvorx4n_SetEnabled3), "", VI_FALSE, "ABOR:PULS"),
      Get(FN(tvorx4n_GetEnabled3), "", "TRIG:TRAN:EXEC?", "0"),
      Act(FN(tvorx4n_ConfigureCurrentSine), "", {"CURR 2;CURR:SINE:AMPL 0.25;FREQ 100"}, 2, 100, 0.25),
      // The setup memories.
      Act(FN(tvorx4n_Store), "", {"*SAV 3"}, 3),
      Act(FN(tvorx4n_Recall), "", {"*RCL 3"}, 3),
      Act(FN(tvorx4n_StoreABC), "", {"MEM:SAVE 1"}, 1),
      Act(FN(tvorx4n_RecallABC), "", {"MEM:REC 1"}, 1),
      // Deselected, so that it can go.
      Act(FN(tvorx4n_Select), "", {":PROG \"\""}, ""),
      Act(FN(tvorx4n_Delete), "", {":PROG:DEL \"Seq B\""}, "Seq B"),
  };
  // clang-format on
  std::set<std::string> called;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.function + "(\"" + row.selector + "\")");
    std::string delivered;
    EXPECT_EQ(row.call(vi, row.selector, delivered), VI_SUCCESS) << TakeSessionError(vi).text;
    if (!row.delivered.empty()) {
      EXPECT_EQ(delivered, row.delivered);
    }
    ViInt32 instrumentError = -1;
    EXPECT_THAT(Received(vi, &instrumentError), ElementsAreArray(row.sent));
    EXPECT_EQ(instrumentError, 0);
    called.insert(row.function);
  }
  for (const std::string& function : kAllFunctions)
    EXPECT_TRUE(called.count(function)) << function << " has no row";
}

// The programs live in the instrument: a second session and a reset find the
// program of the first, and creating its name again is sent all the same and
// only queues the instrument's refusal (an error status with QueryInstrStatus
// on), as the header's comment on these functions says.
TEST_F(ProgramExports, ProgramsOutliveSessionsAndResetsAndACreateOfAnExistingNameOnlyQueuesAnError) {
  const ViSession first = Open();
  ForgetTranscript();
  ViInt32 instrumentError = -1;
  EXPECT_EQ(tvorx4n_Create(first, "", "Seq A"), VI_SUCCESS);
  EXPECT_THAT(Received(first, &instrumentError), ElementsAre(":PROG:CRE \"Seq A\""));
  EXPECT_EQ(instrumentError, 0);
  ASSERT_EQ(tvorx4n_reset(first), VI_SUCCESS);
  ForgetTranscript();
  const auto createAgain = [&](ViSession vi, ViStatus status) {
    SCOPED_TRACE(vi);
    EXPECT_EQ(tvorx4n_Create(vi, "", "Seq A"), status);
    ViInt32 code = 0;
    ViChar message[256] = "";
    EXPECT_EQ(tvorx4n_error_query(vi, &code, message), VI_SUCCESS);
    EXPECT_EQ(code, -221);
    EXPECT_STREQ(message, "Settings conflict");
    EXPECT_EQ(Sent().front(), ":PROG:CRE \"Seq A\"");
    ForgetTranscript();
  };
  createAgain(first, VI_SUCCESS);
  ASSERT_EQ(Close(first), VI_SUCCESS);
  const ViSession second = OpenOnSimulator();
  ForgetTranscript();
  createAgain(second, VI_SUCCESS);
  const ViSession checked = ivictest::DriverSession::Open(
      "TCPIP::127.0.0.1::" + std::to_string(server->Port()) + "::SOCKET", "QueryInstrStatus=true");
  ForgetTranscript();
  createAgain(checked, IVI_ERROR_INSTRUMENT_STATUS);
}

// A null result is refused with its name before the session or the selector
// is looked at: nothing is sent and the other variables keep their values.
TEST_F(ProgramExports, ANullResultIsRefusedFirstWithItsName) {
  struct Case {
    std::string function;
    std::function<ViStatus(ViSession)> call;
    std::string parameter;
  };
  std::vector<Case> cases = {
#define TVORX4N_GET(name, iface, member, type, param) \
  {#name, [](ViSession vi) { return name(vi, "Input1-Input2", nullptr); }, #param},
#define TVORX4N_METHOD(...)
#define TVORX4N_SET(...)
#define TVORX4N_ACTION(...)
#define TVORX4N_QUERY(...)
#include "include/tvorx4n_programs.def"
#undef TVORX4N_GET
#undef TVORX4N_METHOD
#undef TVORX4N_SET
#undef TVORX4N_ACTION
#undef TVORX4N_QUERY
  };
  // The queries, with each of their results null in turn; the others must
  // stay as they were.
  static ViInt32 ints[4];
  static ViBoolean flags[5];
  const char* const stateNames[] = {"State", "ProgramNo", "StepNo", "LoopCount"};
  const char* const waitNames[] = {"Immediate", "SoftwareTrigger", "TriggerInput", "Digital2", "MutualSync"};
  const char* const generateNames[] = {"TriggerOutput", "Digital0", "Digital1", "Digital2", "TALink"};
  for (int n = 0; n < 4; ++n) {
    cases.push_back({"tvorx4n_QueryExecutionState",
                     [n](ViSession vi) {
                       ViInt32* p[4] = {&ints[0], &ints[1], &ints[2], &ints[3]};
                       p[n] = nullptr;
                       return tvorx4n_QueryExecutionState(vi, "", p[0], p[1], p[2], p[3]);
                     },
                     stateNames[n]});
  }
  for (int n = 0; n < 5; ++n) {
    const auto pointers = [n] {
      std::vector<ViBoolean*> p = {&flags[0], &flags[1], &flags[2], &flags[3], &flags[4]};
      p[n] = nullptr;
      return p;
    };
    cases.push_back({"tvorx4n_QueryWait",
                     [pointers](ViSession vi) {
                       const auto p = pointers();
                       return tvorx4n_QueryWait(vi, "", p[0], p[1], p[2], p[3], p[4]);
                     },
                     waitNames[n]});
    cases.push_back({"tvorx4n_QueryGenerate",
                     [pointers](ViSession vi) {
                       const auto p = pointers();
                       return tvorx4n_QueryGenerate(vi, "", p[0], p[1], p[2], p[3], p[4]);
                     },
                     generateNames[n]});
  }
  // Two of them together: the first in parameter order is named.
  cases.push_back({"tvorx4n_QueryWait",
                   [](ViSession vi) {
                     return tvorx4n_QueryWait(vi, "", &flags[0], nullptr, &flags[2], nullptr, nullptr);
                   },
                   "SoftwareTrigger"});

  const ViSession vi = Open();
  ASSERT_EQ(tvorx4n_Select(vi, "", "PROG1"), VI_SUCCESS);
  ASSERT_EQ(tvorx4n_Select2(vi, "", 1), VI_SUCCESS);
  (void)Received(vi);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function + " " + c.parameter);
    std::fill(std::begin(ints), std::end(ints), 7);
    std::fill(std::begin(flags), std::end(flags), 7);
    // A handle that no session has: still the null result first.
    EXPECT_EQ(c.call(12345), IVI_ERROR_NULL_POINTER);
    EXPECT_EQ(c.call(vi), IVI_ERROR_NULL_POINTER);
    const ivictest::SessionError error = TakeSessionError(vi);
    EXPECT_EQ(error.code, IVI_ERROR_NULL_POINTER);
    EXPECT_EQ(error.text, "Parameter " + c.parameter + " is VI_NULL.");
    EXPECT_THAT(ints, ::testing::Each(7));
    EXPECT_THAT(flags, ::testing::Each(7));
    EXPECT_THAT(Received(vi), IsEmpty());
  }
}

// A query whose member fails leaves every one of its variables as it was.
TEST_F(ProgramExports, AFailingQueryLeavesAllItsVariablesUntouched) {
  const ViSession live = Open();
  const ViSession simulated = OpenSimulated();
  ViInt32 ints[4] = {3, 4, 5, 6};
  ViBoolean flags[5] = {7, 7, 7, 7, 7};
  const struct {
    const char* what;
    ViSession vi;
    bool garbage;  // the simulator answers every query with garbage
    std::function<ViStatus(ViSession)> call;
    ViStatus status;
    std::string text;
  } cases[] = {
      {"QueryExecutionState, a garbage reply", live, true,
       [&](ViSession vi) {
         return tvorx4n_QueryExecutionState(vi, "", &ints[0], &ints[1], &ints[2], &ints[3]);
       },
       IVI_ERROR_UNEXPECTED_RESPONSE,
       "TorvaneOrx4n: Unexpected response from the instrument.\r\nMethod "
       "ITorvaneOrx4nPrograms.QueryExecutionState "
       "received the reply '\\x01\\xfeGARBAGE\\xff', which ends before its last value."},
      {"QueryExecutionState, simulated", simulated, false,
       [&](ViSession vi) {
         return tvorx4n_QueryExecutionState(vi, "", &ints[0], &ints[1], &ints[2], &ints[3]);
       },
       IVI_ERROR_NOT_INITIALIZED, "TorvaneOrx4n: A connection to the instrument has not been established."},
      {"QueryGenerate, simulated", simulated, false,
       [&](ViSession vi) {
         return tvorx4n_QueryGenerate(vi, "", &flags[0], &flags[1], &flags[2], &flags[3], &flags[4]);
       },
       IVI_ERROR_FUNCTION_NOT_SUPPORTED,
       "Does not support this class-compliant feature: function 'tvorx4n_QueryGenerate'"},
      {"QueryWait, simulated", simulated, false,
       [&](ViSession vi) {
         return tvorx4n_QueryWait(vi, "", &flags[0], &flags[1], &flags[2], &flags[3], &flags[4]);
       },
       IVI_ERROR_FUNCTION_NOT_SUPPORTED,
       "Does not support this class-compliant feature: function 'tvorx4n_QueryWait'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    orx::sim::Faults faults;
    faults.garbage = c.garbage;
    server->SetFaults(faults);
    EXPECT_EQ(c.call(c.vi), c.status);
    const ivictest::SessionError error = TakeSessionError(c.vi);
    EXPECT_EQ(error.code, c.status);
    EXPECT_EQ(error.text, c.text);
    EXPECT_THAT(ints, ElementsAre(3, 4, 5, 6));
    EXPECT_THAT(flags, ::testing::Each(7));
  }
}

// Per shape: a writer or action acts on each instance a selector names (a
// range, or the name twice in two spellings) and on none when a name is
// unknown; a reader or query refuses a range, a list and a selector that
// names no input, and an unknown name, reading nothing.
TEST_F(ProgramExports, SelectorsReachTheInputsOrNothing) {
  const ViSession vi = Open();
  ASSERT_EQ(tvorx4n_Select(vi, "", "PROG1"), VI_SUCCESS);
  ASSERT_EQ(tvorx4n_SetStepCount(vi, "", 2), VI_SUCCESS);
  ASSERT_EQ(tvorx4n_Select2(vi, "", 1), VI_SUCCESS);
  (void)Received(vi);

  const struct {
    const char* function;
    std::function<ViStatus(ViSession, ViConstString)> call;
    const char* sent;
  } writers[] = {
      {"tvorx4n_SetLoop", [](ViSession v, ViConstString s) { return tvorx4n_SetLoop(v, s, 4); },
       ":PROG:LOOP 4"},
      {"tvorx4n_Save", [](ViSession v, ViConstString s) { return tvorx4n_Save(v, s); }, ":PROG:SAVE"},
      {"tvorx4n_Select", [](ViSession v, ViConstString s) { return tvorx4n_Select(v, s, "PROG1"); },
       ":PROG \"PROG1\""},
      {"tvorx4n_ConfigureWaitExternal",
       [](ViSession v, ViConstString s) { return tvorx4n_ConfigureWaitExternal(v, s, 0, 1, 0); },
       "PROG:STEP1:TRIG:WAIT DIGITAL2"},
      {"tvorx4n_Store", [](ViSession v, ViConstString s) { return tvorx4n_Store(v, s, 2); }, "*SAV 2"},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.function);
    EXPECT_EQ(w.call(vi, "Input1-Input1"), VI_SUCCESS);
    EXPECT_THAT(Received(vi), ElementsAre(w.sent));
    EXPECT_EQ(w.call(vi, "Input1,input1"), VI_SUCCESS);
    EXPECT_THAT(Received(vi), ElementsAre(w.sent, w.sent));
    EXPECT_EQ(w.call(vi, ","), VI_SUCCESS);
    EXPECT_THAT(Received(vi), IsEmpty());
    EXPECT_EQ(w.call(vi, "Input1-Input2"), IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER);
    EXPECT_EQ(TakeSessionError(vi).code, IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER);
    EXPECT_THAT(Received(vi), IsEmpty());
  }

  const ViInt32 kInts[4] = {3, 4, 5, 6};
  ViInt32 ints[4];
  ViBoolean flags[5];
  const struct {
    const char* function;
    std::function<ViStatus(ViSession, ViConstString)> call;
  } readers[] = {
      {"tvorx4n_GetLoop", [&](ViSession v, ViConstString s) { return tvorx4n_GetLoop(v, s, &ints[0]); }},
      {"tvorx4n_GetRamp", [&](ViSession v, ViConstString s) { return tvorx4n_GetRamp(v, s, &flags[0]); }},
      {"tvorx4n_QueryExecutionState",
       [&](ViSession v, ViConstString s) {
         return tvorx4n_QueryExecutionState(v, s, &ints[0], &ints[1], &ints[2], &ints[3]);
       }},
      {"tvorx4n_QueryGenerate",
       [&](ViSession v, ViConstString s) {
         return tvorx4n_QueryGenerate(v, s, &flags[0], &flags[1], &flags[2], &flags[3], &flags[4]);
       }},
  };
  const struct {
    const char* selector;
    ViStatus status;
  } refusals[] = {
      {"Input1-Input1", IVI_ERROR_BADLY_FORMED_SELECTOR},
      {",", IVI_ERROR_BADLY_FORMED_SELECTOR},
      {"Input2", IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER},
  };
  for (const auto& r : readers) {
    for (const auto& refusal : refusals) {
      SCOPED_TRACE(std::string(r.function) + "(\"" + refusal.selector + "\")");
      std::copy(std::begin(kInts), std::end(kInts), ints);
      std::fill(std::begin(flags), std::end(flags), 7);
      EXPECT_EQ(r.call(vi, refusal.selector), refusal.status);
      EXPECT_EQ(TakeSessionError(vi).code, refusal.status);
      EXPECT_THAT(ints, ElementsAre(3, 4, 5, 6));
      EXPECT_THAT(flags, ::testing::Each(7));
      EXPECT_THAT(Received(vi), IsEmpty());
    }
  }
}

// A program name goes out as IEEE 488.2 string data (an inner double quote
// doubled; a null name is the empty one); a name that would end or split the
// message, or runs away, is refused before anything is sent.
TEST_F(ProgramExports, ProgramNamesAreStringDataAndHostileOnesAreRefused) {
  const ViSession vi = Open();
  (void)Received(vi);
  using Function = ViStatus (*)(ViSession, ViConstString, ViConstString);
  const struct {
    Function function;
    const char* member;
    const char* prefix;
    const char* parameter;
  } functions[] = {
      {tvorx4n_Create, "Create", ":PROG:CRE ", "Name"},
      {tvorx4n_Delete, "Delete", ":PROG:DEL ", "Name"},
      {tvorx4n_Select, "Select", ":PROG ", "Name"},
      {tvorx4n_Rename, "Rename", ":PROG:REN ", "NewName"},
  };
  const std::string runaway(2000, 'x');
  const std::string runawayShown = std::string(32, 'x') + "...";
  const struct {
    const char* what;
    const char* name;
    const char* sent;   // null: refused
    const char* shown;  // the name as the refusal shows it
  } names[] = {
      {"null", nullptr, "\"\"", nullptr},
      {"empty", "", "\"\"", nullptr},
      {"blanks", " My Prog ", "\" My Prog \"", nullptr},
      {"an inner double quote", "say \"hi\"", "\"say \"\"hi\"\"\"", nullptr},
      {"a single quote", "it's", "\"it's\"", nullptr},
      {"a semicolon and a command", "A\";*RST;:PROG \"B", "\"A\"\";*RST;:PROG \"\"B\"", nullptr},
      {"UTF-8 text",
       "Pr\xc3\xbc"
       "fung",
       "\"Pr\\xc3\\xbcfung\"", nullptr},
      {"a line feed", "A\n*RST", nullptr, "A?*RST"},
      {"a carriage return", "A\rB", nullptr, "A?B"},
      {"a tab", "A\tB", nullptr, "A?B"},
      {"2000 bytes", runaway.c_str(), nullptr, runawayShown.c_str()},
  };
  for (const auto& f : functions) {
    for (const auto& n : names) {
      SCOPED_TRACE(std::string(f.member) + ": " + n.what);
      if (n.sent) {
        // The simulator may refuse the program; without the status poll the
        // call succeeds.
        EXPECT_EQ(f.function(vi, "", n.name), VI_SUCCESS);
        EXPECT_THAT(Received(vi), ElementsAre(std::string(f.prefix) + n.sent));
      } else {
        EXPECT_EQ(f.function(vi, "", n.name), IVI_ERROR_INVALID_VALUE);
        const ivictest::SessionError error = TakeSessionError(vi);
        EXPECT_EQ(error.code, IVI_ERROR_INVALID_VALUE);
        EXPECT_EQ(error.text, "TorvaneOrx4n: Invalid value '" + std::string(n.shown) + "' for method '" +
                                  f.member + "', parameter '" + f.parameter + "'.");
        EXPECT_THAT(Received(vi), IsEmpty());
      }
    }
  }
}

}  // namespace
