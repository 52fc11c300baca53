// The input's function, switch and cut-off settings (ITorvaneOrx4nInput): the exact messages of the own hooks
// of Function, Enabled and CutoffTimer on a recording device, their replies and refusals, the cut-off and
// +CV rows and their model gate, simulation, and the main path against the instrument simulator over TCP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "InputFixture.h"
#include "WireInput.h"
#include "include/TorvaneOrx4n.h"
#include "input/TorvaneOrx4nInput.h"
#include "support/HResults.h"

namespace {

using orxtest::FailsWith;
using orxtest::HexHr;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using orxtest::kInvalidValue;
using orxtest::kModelNotSupported;
using orxtest::kUnexpectedResponse;
using orxtest::kVisaTimeout;

// --- Function ---

TEST(FunctionHooks, PutFunctionWritesOneMessagePerModeAndPolls) {
  // Each case pairs a mode code with the complete line its put writes, final line feed included,
  // so one comparison checks both the keywords and the framing.
  struct Case {
    int32_t value;
    const char* message;
  };
  // CCCV and CRCV reuse the FUNC keyword of CC and CR and differ from them only in the FUNC:CVOP
  // argument, 1 instead of 0. CV, CP and ARB send the mode keyword alone, with no CVOP part.
  const Case cases[] = {
      {TorvaneOrx4nFunctionModeCC, "FUNC CC;FUNC:CVOP 0\n"},
      {TorvaneOrx4nFunctionModeCR, "FUNC CR;FUNC:CVOP 0\n"},
      {TorvaneOrx4nFunctionModeCV, "FUNC CV\n"},
      {TorvaneOrx4nFunctionModeCP, "FUNC CP\n"},
      {TorvaneOrx4nFunctionModeCCCV, "FUNC CC;FUNC:CVOP 1\n"},
      {TorvaneOrx4nFunctionModeCRCV, "FUNC CR;FUNC:CVOP 1\n"},
      {TorvaneOrx4nFunctionModeARB, "FUNC ARB\n"},
  };
  // One recording device and poller serve every case, so the state they record has to be cleared
  // at the start of each case.
  inputtest::WireInput wire;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Clears the recorded messages and the poll count; without it, ElementsAre would also see the
    // previous case's line and the poll count would keep growing.
    wire.Forget();
    EXPECT_EQ(HexHr(wire.Input()->put_Function(static_cast<TorvaneOrx4nFunctionEnum>(c.value))), HexHr(S_OK));
    // One message with exactly one line feed, then the status poll.
    EXPECT_THAT(wire.device.Messages(), ElementsAre(c.message));
    // Exactly one status poll follows each write, whatever the mode.
    EXPECT_EQ(wire.poller.polls, 1);
  }
}

TEST(FunctionHooks, PutFunctionRefusesACodeOutsideTheTableBeforeAnyIoButASimulatedPutStoresIt) {
  inputtest::WireInput wire;
  // The refusal text prints the code in decimal, so INT32_MAX and -1 appear exactly as
  // std::to_string writes them.
  for (const int32_t value : {0, 8, -1, INT32_MAX}) {
    SCOPED_TRACE(value);
    wire.Forget();
    EXPECT_THAT(wire.Input()->put_Function(static_cast<TorvaneOrx4nFunctionEnum>(value)),
                FailsWith(kInvalidValue, "TorvaneOrx4n: Invalid value '" + std::to_string(value) +
                                             "' for method 'put_Function', parameter 'val'."));
    // An empty transcript and a zero poll count show that the code is checked before any I/O.
    EXPECT_THAT(wire.device.Sent(), IsEmpty());
    EXPECT_EQ(wire.poller.polls, 0);
  }
  // With simulation on, the same code 8 that was just refused is stored as given and read back
  // unchanged, still without sending anything.
  wire.driver->SetSimulate(true);
  EXPECT_EQ(wire.Input()->put_Function(static_cast<TorvaneOrx4nFunctionEnum>(8)), S_OK);
  TorvaneOrx4nFunctionEnum mode{};
  EXPECT_EQ(wire.Input()->get_Function(&mode), S_OK);
  EXPECT_EQ(mode, 8);
  EXPECT_THAT(wire.device.Sent(), IsEmpty());
}

// One combined query returns the mode keyword and the CV option, separated by a semicolon. For CC
// and CR, any non-zero option selects the CV variant, as "CR;2" and "CC;-1" show. For CV, CP and
// ARB the option is ignored.
TEST(FunctionHooks, GetFunctionReadsTheModeKeywordWithItsCvOption) {
  struct Case {
    const char* reply;
    int32_t mode;
  };
  const Case cases[] = {
      {"CC;0\n", TorvaneOrx4nFunctionModeCC},   {"CC;1\n", TorvaneOrx4nFunctionModeCCCV},
      {"CR;0\n", TorvaneOrx4nFunctionModeCR},   {"CR;2\n", TorvaneOrx4nFunctionModeCRCV},
      {"CV;1\n", TorvaneOrx4nFunctionModeCV},   {"CV;0\n", TorvaneOrx4nFunctionModeCV},
      {"CP;1\n", TorvaneOrx4nFunctionModeCP},   {"ARB;0\n", TorvaneOrx4nFunctionModeARB},
      {"ARB;1\n", TorvaneOrx4nFunctionModeARB}, {"CC;-1\n", TorvaneOrx4nFunctionModeCCCV},
  };
  inputtest::WireInput wire;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    wire.Forget();
    // The reply is queued before the get, so the read that follows the query finds it waiting.
    wire.device.QueueReply(c.reply);
    TorvaneOrx4nFunctionEnum mode{};
    EXPECT_EQ(HexHr(wire.Input()->get_Function(&mode)), HexHr(S_OK));
    EXPECT_EQ(mode, c.mode);
    // The two queries travel as a single line, in the same way that puts combine FUNC and
    // FUNC:CVOP.
    EXPECT_THAT(wire.device.Messages(), ElementsAre("FUNC?;FUNC:CVOP?\n"));
    EXPECT_EQ(wire.poller.polls, 1);
  }
}

// Keywords are matched exactly, so lower-case "cc" is refused. Names that exist only on the enum
// side, such as CCCV, are not accepted as keywords either.
TEST(FunctionHooks, GetFunctionRefusesAKeywordThatIsNoModeOfTheInstrument) {
  struct Case {
    const char* reply;
    std::string shown;
  };
  // For a long keyword the message quotes only its first 32 characters and appends "...". Here the
  // 40 X's become 32 X's followed by the dots.
  const Case cases[] = {
      {"cc;0\n", "'cc'"},
      {"CCCV;0\n", "'CCCV'"},
      {"OFF;1\n", "'OFF'"},
      // A long word is quoted in part.
      {"XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX;0\n", "'" + std::string(32, 'X') + "...'"},
  };
  inputtest::WireInput wire;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    wire.device.QueueReply(c.reply);
    TorvaneOrx4nFunctionEnum mode{};
    EXPECT_THAT(wire.Input()->get_Function(&mode),
                FailsWith(kUnexpectedResponse,
                          "TorvaneOrx4n: Unexpected response from the instrument.\r\nUnexpected value " +
                              c.shown + " for enum 'TorvaneOrx4nFunctionEnum'."));
    // After a refused reply, the out-parameter is left at zero.
    EXPECT_EQ(mode, 0);
  }
}

// --- Enabled and CutoffTimer ---

TEST(FunctionHooks, PutEnabledSwitchesWithTheCutoffTimerWhileItIsNotZero) {
  // While the timer is 0, the switch sends only "INP n". Any other timer is appended after a
  // comma, as in "INP 1,2500".
  struct Case {
    int32_t timer;
    VARIANT_BOOL value;
    const char* message;
  };
  const Case cases[] = {
      {0, VARIANT_TRUE, "INP 1\n"},
      {0, VARIANT_FALSE, "INP 0\n"},
      // Any value other than VARIANT_FALSE asks for on.
      {0, 1, "INP 1\n"},
      {0, 2, "INP 1\n"},
      {2500, VARIANT_TRUE, "INP 1,2500\n"},
      {2500, VARIANT_FALSE, "INP 0,2500\n"},
      {3600000, 1, "INP 1,3600000\n"},
  };
  inputtest::WireInput wire;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.timer) + " " + std::to_string(c.value));
    // The timer put runs before the transcript is checked, so the empty Sent() shows that the
    // timer alone sends nothing.
    wire.Forget();
    // The timer is kept in the object; its put reaches no instrument.
    EXPECT_EQ(wire.Input()->put_CutoffTimer(c.timer), S_OK);
    EXPECT_THAT(wire.device.Sent(), IsEmpty());
    EXPECT_EQ(HexHr(wire.Input()->put_Enabled(c.value)), HexHr(S_OK));
    EXPECT_THAT(wire.device.Messages(), ElementsAre(c.message));
    EXPECT_EQ(wire.poller.polls, 1);
  }
}

// Every reply other than "0", including "2" and "-1", is reported as VARIANT_TRUE, which is -1,
// rather than being passed through as the raw number.
TEST(FunctionHooks, GetEnabledReadsEveryNonZeroStateAsVariantTrue) {
  struct Case {
    const char* reply;
    VARIANT_BOOL value;
  };
  const Case cases[] = {
      {"1\n", VARIANT_TRUE}, {"2\n", VARIANT_TRUE}, {"-1\n", VARIANT_TRUE}, {"0\n", VARIANT_FALSE}};
  inputtest::WireInput wire;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    wire.Forget();
    wire.device.QueueReply(c.reply);
    // The value is preset to 7, so a match shows that the get overwrote it rather than leaving it
    // unchanged.
    VARIANT_BOOL value = 7;
    EXPECT_EQ(HexHr(wire.Input()->get_Enabled(&value)), HexHr(S_OK));
    EXPECT_EQ(value, c.value);
    EXPECT_THAT(wire.device.Messages(), ElementsAre("INP?\n"));
    EXPECT_EQ(wire.poller.polls, 1);
  }
}

// A get whose exchange fails, the status poll after a good reply included, leaves the value at the zero
// the body wrote.
TEST(FunctionHooks, AFailedGetLeavesItsValueAtZero) {
  // Each case adapts its getter to an int32_t output, so that Function and Enabled can share one
  // loop and one sentinel check.
  struct Case {
    const char* name;
    const char* reply;
    std::function<HRESULT(ITorvaneOrx4nInput*, int32_t*)> get;
  };
  const Case cases[] = {
      {"get_Function", "CC;1\n",
       [](ITorvaneOrx4nInput* input, int32_t* out) {
         TorvaneOrx4nFunctionEnum mode{};
         const HRESULT hr = input->get_Function(&mode);
         *out = mode;
         return hr;
       }},
      {"get_Enabled", "1\n",
       [](ITorvaneOrx4nInput* input, int32_t* out) {
         // The local starts at VARIANT_TRUE, not zero, so a zero result can only come from the get
         // itself.
         VARIANT_BOOL value = VARIANT_TRUE;
         const HRESULT hr = input->get_Enabled(&value);
         *out = value;
         return hr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh wire per case stops a queued reply or a poller result from leaking into the next
    // case.
    inputtest::WireInput wire;
    // The sentinel 99 makes any write to the output visible, a write of zero included.
    int32_t value = 99;
    // No reply: the read times out.
    EXPECT_EQ(HexHr(c.get(wire.Input(), &value)), HexHr(kVisaTimeout));
    EXPECT_EQ(value, 0);
    // A good reply, then a failing status poll.
    wire.device.QueueReply(c.reply);
    // The read now succeeds, but the poll after it fails. The get returns the poll's error and
    // still leaves the value at zero.
    wire.poller.result = orxtest::kInstrumentError;
    value = 99;
    EXPECT_EQ(HexHr(c.get(wire.Input(), &value)), HexHr(orxtest::kInstrumentError));
    EXPECT_EQ(value, 0);
  }
}

TEST(FunctionHooks, PutCutoffTimerChecksItsRangeWhileRangeCheckingIsOn) {
  inputtest::WireInput wire;
  // Both bounds, 0 and 3600000, are accepted. The last accepted value is 1, which is the value the
  // refused puts below must leave in place.
  for (const int32_t value : {0, 3600000, 1}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(wire.Input()->put_CutoffTimer(value), S_OK);
    int32_t read = -5;
    EXPECT_EQ(wire.Input()->get_CutoffTimer(&read), S_OK);
    EXPECT_EQ(read, value);
  }
  for (const int32_t value : {-1, 3600001, INT32_MIN}) {
    SCOPED_TRACE(value);
    EXPECT_THAT(wire.Input()->put_CutoffTimer(value),
                FailsWith(kInvalidValue, "TorvaneOrx4n: Invalid value '" + std::to_string(value) +
                                             "' for method 'put_CutoffTimer', parameter 'val'."));
    // The field is read directly on the object, which shows that a refused put does not change the
    // stored timer.
    EXPECT_EQ(wire.input->CutoffTimer, 1);
  }
  // Unchecked, any value is kept, and the next switch sends it.
  wire.driver->SetRangeCheck(false);
  EXPECT_EQ(wire.Input()->put_CutoffTimer(3600001), S_OK);
  EXPECT_EQ(wire.Input()->put_Enabled(VARIANT_TRUE), S_OK);
  // The device's only message is this one, which shows that none of the earlier timer puts and
  // gets reached it.
  EXPECT_THAT(wire.device.Messages(), ElementsAre("INP 1,3600001\n"));
}

// --- The cached members ---

using Get = std::function<HRESULT(ITorvaneOrx4nInput*, double*)>;
using Put = std::function<HRESULT(ITorvaneOrx4nInput*, double)>;

// Wraps a getter of any type T into a function with a double output. T is zero-initialised and is
// converted even when the call fails, so a failed get reports 0.
template <class T>
Get GetOf(HRESULT (ITorvaneOrx4nInput::*get)(T*)) {
  return [get](ITorvaneOrx4nInput* input, double* out) {
    T value{};
    const HRESULT hr = (input->*get)(&value);
    *out = static_cast<double>(value);
    return hr;
  };
}
// Converts the double to the setter's type with static_cast, so one table can drive int, enum and
// VARIANT_BOOL setters with values such as 2 or -1.
template <class T>
Put PutOf(HRESULT (ITorvaneOrx4nInput::*put)(T)) {
  return [put](ITorvaneOrx4nInput* input, double value) { return (input->*put)(static_cast<T>(value)); };
}

// One row per cached member. simulatedDefault is what a simulated get returns before any put.
struct Property {
  const char* name;
  Get get;
  Put put;
  double simulatedDefault;
  bool cutOff;  // refused on the 4N series
};

// Function starts at 1 and FunctionCVOption at -1 while simulating; every other row starts at 0.
std::vector<Property> Properties() {
  using I = ITorvaneOrx4nInput;
  return {
      {"Enabled", GetOf(&I::get_Enabled), PutOf(&I::put_Enabled), 0, false},
      {"Function", GetOf(&I::get_Function), PutOf(&I::put_Function), 1, false},
      {"CutoffTimer", GetOf(&I::get_CutoffTimer), PutOf(&I::put_CutoffTimer), 0, false},
      {"CutOffCapacity", GetOf(&I::get_CutOffCapacity), PutOf(&I::put_CutOffCapacity), 0, true},
      {"CutOffEnergy", GetOf(&I::get_CutOffEnergy), PutOf(&I::put_CutOffEnergy), 0, true},
      {"CutOffElapsedTime", GetOf(&I::get_CutOffElapsedTime), PutOf(&I::put_CutOffElapsedTime), 0, true},
      {"CutOffVoltage", GetOf(&I::get_CutOffVoltage), PutOf(&I::put_CutOffVoltage), 0, true},
      {"CutOffEnergyEnabled", GetOf(&I::get_CutOffEnergyEnabled), PutOf(&I::put_CutOffEnergyEnabled), 0,
       true},
      {"CutOffElapsedTimeEnabled", GetOf(&I::get_CutOffElapsedTimeEnabled),
       PutOf(&I::put_CutOffElapsedTimeEnabled), 0, true},
      {"CutOffVoltageEnabled", GetOf(&I::get_CutOffVoltageEnabled), PutOf(&I::put_CutOffVoltageEnabled), 0,
       true},
      {"CutOffCapacityEnabled", GetOf(&I::get_CutOffCapacityEnabled), PutOf(&I::put_CutOffCapacityEnabled), 0,
       true},
      {"FunctionCVOption", GetOf(&I::get_FunctionCVOption), PutOf(&I::put_FunctionCVOption), -1, false},
  };
}

// While simulating, each property answers its default until a put stores a value, which it stores as given;
// nothing reaches the instrument, and the cut-off timer of the object is not touched.
TEST(FunctionMembers, WhileSimulatingEachPropertyKeepsItsValueInTheInputsCache) {
  inputtest::WireInput wire;
  wire.driver->SetSimulate(true);
  for (const Property& p : Properties()) {
    SCOPED_TRACE(p.name);
    double value = 42;
    EXPECT_EQ(HexHr(p.get(wire.Input(), &value)), HexHr(S_OK));
    EXPECT_EQ(value, p.simulatedDefault);
    // The value 2 is stored for every row, the Enabled and flag rows included, because a simulated
    // put skips the keyword tables, as the earlier stored code 8 also showed.
    EXPECT_EQ(HexHr(p.put(wire.Input(), 2)), HexHr(S_OK));
    EXPECT_EQ(p.get(wire.Input(), &value), S_OK);
    EXPECT_EQ(value, 2);
  }
  EXPECT_EQ(wire.input->CutoffTimer, 0);
  EXPECT_THAT(wire.device.Sent(), IsEmpty());
}

// On a 4N model, and so while simulating the default model, the cut-off members are refused; the others work.
TEST(FunctionMembers, TheCutOffMembersAreRefusedOnModelsOfThe4NSeries) {
  inputtest::WireInput wire;
  wire.driver->SetSimulate(true);
  // The model is set after simulation is turned on, so the gate is decided by the configured model
  // alone, with no instrument.
  wire.driver->SetModel("ORX130N");
  for (const Property& p : Properties()) {
    SCOPED_TRACE(p.name);
    double value = 0;
    // The refusal names the member with its get_ or put_ prefix, so both directions are checked
    // separately.
    if (p.cutOff) {
      const std::string prefix = "TorvaneOrx4n: Instrument model does not support this feature: ";
      EXPECT_THAT(p.get(wire.Input(), &value), FailsWith(kModelNotSupported, prefix + "get_" + p.name + "."));
      EXPECT_THAT(p.put(wire.Input(), 1), FailsWith(kModelNotSupported, prefix + "put_" + p.name + "."));
    } else {
      EXPECT_EQ(p.get(wire.Input(), &value), S_OK);
      EXPECT_EQ(p.put(wire.Input(), 1), S_OK);
    }
  }
}

// --- Against the instrument simulator over TCP ---

class FunctionMembersTest : public inputtest::InputFixture {
 protected:
  // Starts the simulator with the given model, then initialises the driver against it, passing the
  // option string through unchanged.
  HRESULT InitializeOnModel(const char* model, const std::string& options = "") {
    orx::sim::ServerOptions server;
    server.model = model;
    StartSimulator(server);
    return InitializeOnSimulator(false, false, options);
  }
};

TEST_F(FunctionMembersTest, EveryModeTravelsToTheInstrumentAndBack) {
  ASSERT_EQ(InitializeOnModel("ORX650NT"), S_OK);
  com::ComPtr<ITorvaneOrx4nInput> input = Input();
  ASSERT_TRUE(input);
  // Consecutive modes always differ, so each read proves that the latest put took effect rather
  // than an earlier one.
  const std::pair<TorvaneOrx4nFunctionEnum, const char*> modes[] = {
      {TorvaneOrx4nFunctionModeCCCV, "FUNC CC;FUNC:CVOP 1"},
      {TorvaneOrx4nFunctionModeCV, "FUNC CV"},
      {TorvaneOrx4nFunctionModeCC, "FUNC CC;FUNC:CVOP 0"},
      {TorvaneOrx4nFunctionModeCRCV, "FUNC CR;FUNC:CVOP 1"},
      {TorvaneOrx4nFunctionModeCP, "FUNC CP"},
      {TorvaneOrx4nFunctionModeCR, "FUNC CR;FUNC:CVOP 0"},
      {TorvaneOrx4nFunctionModeARB, "FUNC ARB"},
  };
  for (const auto& [mode, sent] : modes) {
    SCOPED_TRACE(sent);
    ForgetTranscript();
    ASSERT_EQ(HexHr(input->put_Function(mode)), HexHr(S_OK));
    TorvaneOrx4nFunctionEnum read{};
    ASSERT_EQ(HexHr(input->get_Function(&read)), HexHr(S_OK));
    EXPECT_EQ(read, mode);
    // The transcript holds lines without their line feed: the put, and then the combined query.
    EXPECT_THAT(Sent(), ElementsAre(sent, "FUNC?;FUNC:CVOP?"));
  }
}

TEST_F(FunctionMembersTest, TheSwitchCarriesTheCutoffTimerWhichSurvivesAReset) {
  // QueryInstrStatus=true is what makes the *ESR? poll appear after each exchange in the
  // transcript below.
  ASSERT_EQ(InitializeOnModel("ORX650NT", "QueryInstrStatus=true"), S_OK);
  com::ComPtr<ITorvaneOrx4nInput> input = Input();
  ASSERT_TRUE(input);
  ForgetTranscript();
  ASSERT_EQ(input->put_CutoffTimer(2500), S_OK);
  ASSERT_EQ(HexHr(input->put_Enabled(VARIANT_TRUE)), HexHr(S_OK));
  VARIANT_BOOL on = VARIANT_FALSE;
  ASSERT_EQ(HexHr(input->get_Enabled(&on)), HexHr(S_OK));
  EXPECT_EQ(on, VARIANT_TRUE);
  ASSERT_EQ(HexHr(input->put_Enabled(VARIANT_FALSE)), HexHr(S_OK));
  // Each exchange is followed by the status poll.
  EXPECT_THAT(Sent(), ElementsAre("INP 1,2500", "*ESR?", "INP?", "*ESR?", "INP 0,2500", "*ESR?"));

  com::ComPtr<IIviDriverUtility> utility = Face<IIviDriverUtility>();
  // After the reset, the timer still reads 2500. It lives in the driver object, and the reset does
  // not clear it.
  ASSERT_EQ(utility->Reset(), S_OK);
  int32_t timer = 0;
  ASSERT_EQ(input->get_CutoffTimer(&timer), S_OK);
  EXPECT_EQ(timer, 2500);
}

TEST_F(FunctionMembersTest, TheCutOffAndCvOptionRowsSendTheirTemplates) {
  // The cut-off rows are accepted on this model, unlike the 4N models refused by the gate test
  // earlier.
  ASSERT_EQ(InitializeOnModel("ORX9100NR"), S_OK);
  com::ComPtr<ITorvaneOrx4nInput> input = Input();
  ASSERT_TRUE(input);
  using I = ITorvaneOrx4nInput;
  struct Case {
    const char* name;
    Put put;
    Get get;
    double value;
    const char* sent;
    const char* query;
    double readBack;
  };
  // The flag rows read back -1, because any stored 1 comes back as VARIANT_TRUE. A value of 1e-7
  // is sent in exponent form as "1e-07", while 12.25 and 3600 are sent as plain decimals.
  const Case cases[] = {
      {"CutOffVoltage", PutOf(&I::put_CutOffVoltage), GetOf(&I::get_CutOffVoltage), 0.5, "INP:CUTO:VOLT 0.5",
       "INP:CUTO:VOLT?", 0.5},
      {"CutOffElapsedTime", PutOf(&I::put_CutOffElapsedTime), GetOf(&I::get_CutOffElapsedTime), 3600,
       "INP:CUTO:ETIM 3600", "INP:CUTO:ETIM?", 3600},
      {"CutOffCapacity", PutOf(&I::put_CutOffCapacity), GetOf(&I::get_CutOffCapacity), 12.25,
       "INP:CUTO:CAP 12.25", "INP:CUTO:CAP?", 12.25},
      {"CutOffEnergy", PutOf(&I::put_CutOffEnergy), GetOf(&I::get_CutOffEnergy), 1e-7, "INP:CUTO:ENER 1e-07",
       "INP:CUTO:ENER?", 1e-7},
      // 1 and VARIANT_TRUE both send the keyword 1, which reads back as VARIANT_TRUE.
      {"CutOffEnergyEnabled", PutOf(&I::put_CutOffEnergyEnabled), GetOf(&I::get_CutOffEnergyEnabled), 1,
       "INP:CUTO:ENER:STAT 1", "INP:CUTO:ENER:STAT?", -1},
      {"CutOffElapsedTimeEnabled", PutOf(&I::put_CutOffElapsedTimeEnabled),
       GetOf(&I::get_CutOffElapsedTimeEnabled), -1, "INP:CUTO:ETIM:STAT 1", "INP:CUTO:ETIM:STAT?", -1},
      {"CutOffVoltageEnabled", PutOf(&I::put_CutOffVoltageEnabled), GetOf(&I::get_CutOffVoltageEnabled), -1,
       "INP:CUTO:VOLT:STAT 1", "INP:CUTO:VOLT:STAT?", -1},
      {"CutOffCapacityEnabled", PutOf(&I::put_CutOffCapacityEnabled), GetOf(&I::get_CutOffCapacityEnabled), 0,
       "INP:CUTO:CAP:STAT 0", "INP:CUTO:CAP:STAT?", 0},
      {"FunctionCVOption", PutOf(&I::put_FunctionCVOption), GetOf(&I::get_FunctionCVOption), 0,
       ":FUNC:CVOP 0", ":FUNC:CVOP?", 0},
      {"FunctionCVOption on", PutOf(&I::put_FunctionCVOption), GetOf(&I::get_FunctionCVOption), 1,
       ":FUNC:CVOP 1", ":FUNC:CVOP?", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetTranscript();
    EXPECT_EQ(HexHr(c.put(input.Get(), c.value)), HexHr(S_OK));
    // The sentinel 99 ensures that a read of 0, as in the CapacityEnabled and CVOption rows, comes
    // from the get itself.
    double read = 99;
    EXPECT_EQ(HexHr(c.get(input.Get(), &read)), HexHr(S_OK));
    // EXPECT_DOUBLE_EQ compares within a few ulps, so a value such as 1e-7 that has been through
    // text and back still matches.
    EXPECT_DOUBLE_EQ(read, c.readBack);
    EXPECT_THAT(Sent(), ElementsAre(c.sent, c.query));
  }
  // A flag value without a keyword is refused by the keyword table; nothing is sent.
  ForgetTranscript();
  EXPECT_THAT(
      input->put_CutOffEnergyEnabled(2),
      FailsWith(kInvalidValue,
                HasSubstr("Invalid value '2' for method 'put_CutOffEnergyEnabled', parameter 'nVal'.")));
  // Received() reflects what the simulator got, so an empty list shows that the refusal happened
  // in the driver before any write.
  EXPECT_THAT(Received(), IsEmpty());
}

}  // namespace
