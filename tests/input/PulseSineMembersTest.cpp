// The pulse and sine functions (ITorvaneOrx4nPulse, ITorvaneOrx4nSine): the configure methods' compound
// commands on the instrument simulator over TCP, the Enabled properties on the simulator and in
// simulation on each model series, and the replies and values that the simulator never gives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "InputMembers.h"

using Pulse = ITorvaneOrx4nPulse;
using Sine = ITorvaneOrx4nSine;

// clang-format off
const std::vector<inputtest::PropertyCase>& inputtest::PulseSineSettings() {
  static const std::vector<PropertyCase> table = {
      {.key = "ITorvaneOrx4nPulse.Enabled", .access = ORX_PROPERTY(Pulse, Enabled),                 .query = "TRIG:TRAN:EXEC?", .puts = {{VARIANT_TRUE, "INIT:PULS", "PULS,0,0"}}, .simDefault = VARIANT_FALSE},
      {.key = "ITorvaneOrx4nSine.Enabled",  .access = ORX_PROPERTY(Sine, Enabled),  .refused = k4N, .query = "TRIG:TRAN:EXEC?", .puts = {{VARIANT_TRUE, "INIT:SINE", "SINE,0,0"}}, .simDefault = VARIANT_TRUE},
  };
  return table;
}
// clang-format on

namespace {

using namespace inputtest;
using orxtest::FailsWith;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The three configure methods, each called with the values of a case.
struct Configure {
  const char* name;
  std::function<HRESULT(ITorvaneOrx4nInput*, const std::vector<double>&)> call;
};

// Calls `call` with the face F of the input.
template <class F, class Call>
HRESULT OnFace(ITorvaneOrx4nInput* input, Call call) {
  com::ComPtr<F> face;
  const HRESULT hr = input->QueryInterface(F::kIid, reinterpret_cast<void**>(face.ReleaseAndGetAddressOf()));
  return FAILED(hr) ? hr : call(face.Get());
}

const Configure kCurrentPulse{
    "ConfigureCurrentPulse", [](ITorvaneOrx4nInput* input, const std::vector<double>& v) {
      return OnFace<Pulse>(
          input, [&](Pulse* pulse) { return pulse->ConfigureCurrentPulse(v[0], v[1], v[2], v[3]); });
    }};
const Configure kConductancePulse{
    "ConfigureConductancePulse", [](ITorvaneOrx4nInput* input, const std::vector<double>& v) {
      return OnFace<Pulse>(
          input, [&](Pulse* pulse) { return pulse->ConfigureConductancePulse(v[0], v[1], v[2], v[3]); });
    }};
// Value1, Frequency, Amplitude, in the order of the method.
const Configure kCurrentSine{
    "ConfigureCurrentSine", [](ITorvaneOrx4nInput* input, const std::vector<double>& v) {
      return OnFace<Sine>(input, [&](Sine* sine) { return sine->ConfigureCurrentSine(v[0], v[1], v[2]); });
    }};

class PulseSineTest : public InputMembers {};

// The compound commands reach the settings they name: FREQ and DCYC after a
// ';' address the pulse or sine node of the part before.
TEST_F(PulseSineTest, EachConfigureMethodSendsOneCompoundCommandThatSetsItsFunctionOverTcp) {
  struct Case {
    const Configure& method;
    std::vector<double> values;
    std::string sent;
    std::vector<std::pair<std::string, std::string>> readBack;  // query, reply
  };
  const Case cases[] = {
      {kCurrentPulse,
       {10, 2, 2000, 40},
       "CURR 10;CURR:PULS:LEV 2;FREQ 2000;DCYC 40",
       {{"CURR?", "+1.000000E+01"},
        {"CURR:PULS:LEV?", "+2.000000E+00"},
        {"CURR:PULS:FREQ?", "+2.000000E+03"},
        {"CURR:PULS:DCYC?", "+4.000000E+01"}}},
      {kConductancePulse,
       {0.5, 0.25, 100, 25},
       "COND 0.5;COND:PULS:LEV 0.25;FREQ 100;DCYC 25",
       {{"COND?", "+5.000000E-01"},
        {"COND:PULS:LEV?", "+2.500000E-01"},
        {"COND:PULS:FREQ?", "+1.000000E+02"},
        {"COND:PULS:DCYC?", "+2.500000E+01"}}},
      {kCurrentSine,
       {5, 250, 1},
       "CURR 5;CURR:SINE:AMPL 1;FREQ 250",
       {{"CURR?", "+5.000000E+00"},
        {"CURR:SINE:AMPL?", "+1.000000E+00"},
        {"CURR:SINE:FREQ?", "+2.500000E+02"},
        {"CURR:PULS:FREQ?", "+1.000000E+02"}}},
  };
  InitializeOn4NT();
  const com::ComPtr<ITorvaneOrx4nInput> input = Input();
  ASSERT_TRUE(input);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method.name);
    ForgetTranscript();
    EXPECT_EQ(c.method.call(input.Get(), c.values), S_OK);
    EXPECT_THAT(Wire(), ElementsAre(c.sent));
    for (const auto& [query, reply] : c.readBack) EXPECT_EQ(AskDirect(query), reply) << query;
  }
}

TEST_F(PulseSineTest, EnabledStartsAndReportsItsFunctionOverTcp) {
  AgainstTheSimulator(PulseSineSettings(), {.model = &k4NTModel, .queryStatus = true});
  // The same simulator, on a new connection.
  ASSERT_EQ(InitializeOnSimulator(false, false, "QueryInstrStatus=true"), S_OK);
  Sync();
  // The sine runs now, so the pulse does not.
  VARIANT_BOOL running = VARIANT_TRUE;
  EXPECT_EQ(InputFace<Pulse>()->get_Enabled(&running), S_OK);
  EXPECT_EQ(running, VARIANT_FALSE);
  ForgetTranscript();
  EXPECT_EQ(InputFace<Sine>()->put_Enabled(VARIANT_FALSE), S_OK);
  EXPECT_EQ(InputFace<Sine>()->get_Enabled(&running), S_OK);
  EXPECT_EQ(running, VARIANT_FALSE);
  EXPECT_THAT(Wire(), ElementsAre("ABOR:SINE", "TRIG:TRAN:EXEC?"));
}

TEST_F(PulseSineTest, EnabledIsGatedAndSimulatedAsItsSeriesSays) {
  WhileSimulating(PulseSineSettings());
  GateMatrix(PulseSineSettings());
}

// The configure methods have no simulation branch: while simulating they
// reach the session, which was never opened; the sine one is refused on the
// 4N series first.
TEST_F(PulseSineTest, TheConfigureMethodsFailWhileSimulatingAndTheSineOneIsRefusedOn4N) {
  for (const SeriesModel& model : kSeriesModels) {
    SCOPED_TRACE(model.model);
    ASSERT_EQ(InitializeSimulated(std::string("Simulate=true, DriverSetup=Model=") + model.model), S_OK);
    const com::ComPtr<ITorvaneOrx4nInput> input = Input();
    ASSERT_TRUE(input);
    for (const Configure* method : {&kCurrentPulse, &kConductancePulse, &kCurrentSine}) {
      SCOPED_TRACE(method->name);
      const bool refused = method == &kCurrentSine && std::string(model.series) == "4NSeries";
      const HRESULT hr = method->call(input.Get(), {1, 2, 3, 4});
      if (refused) {
        EXPECT_THAT(hr, FailsWith(orxtest::kModelNotSupported, orxtest::NotSupportedText(method->name)));
      } else {
        EXPECT_THAT(hr, orxtest::FailsWithCode(orxtest::kNotInitialized));
      }
    }
    ASSERT_EQ(driver->Close(), S_OK);
  }
}

// Values go out unchecked, printed as "%.15g" prints them.
TEST_F(PulseSineTest, ValuesAreSentUncheckedInTheirShortestForm) {
  orxtest::ReplyPeer peer("TORVANE,ORX650NT,SIM000001,1.00");
  ASSERT_EQ(Initialize(peer.Resource(), false, false, "RangeCheck=true"), S_OK);
  const com::ComPtr<ITorvaneOrx4nInput> input = Input();
  ASSERT_TRUE(input);
  struct Case {
    const Configure& method;
    std::vector<double> values;
    const char* sent;
  };
  const Case cases[] = {
      {kCurrentPulse, {0.1, 1e-7, 1e-20, 100.5}, "CURR 0.1;CURR:PULS:LEV 1e-07;FREQ 1e-20;DCYC 100.5"},
      {kConductancePulse, {-1, 0, -2.5, 150}, "COND -1;COND:PULS:LEV 0;FREQ -2.5;DCYC 150"},
      {kCurrentSine,
       {123456789012345678.0, 1e15, 0.000123},
       "CURR 1.23456789012346e+17;CURR:SINE:AMPL 0.000123;FREQ 1e+15"},
      {kCurrentPulse, {1.5, 0.5, 1000, 50}, "CURR 1.5;CURR:PULS:LEV 0.5;FREQ 1000;DCYC 50"},
      {kConductancePulse, {0.25, 0.125, 2.5, 12.5}, "COND 0.25;COND:PULS:LEV 0.125;FREQ 2.5;DCYC 12.5"},
      {kCurrentSine, {2, 100, 0.5}, "CURR 2;CURR:SINE:AMPL 0.5;FREQ 100"},
  };
  std::vector<std::string> expected = {"*IDN?"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    EXPECT_EQ(c.method.call(input.Get(), c.values), S_OK);
    expected.push_back(c.sent);
  }
  EXPECT_THAT(peer.Messages(expected.size()), ElementsAreArray(expected));
}

// Any value other than VARIANT_FALSE starts the function: a client asking for
// on never gets off.
TEST_F(PulseSineTest, EveryNonZeroValueStartsTheFunctionAndZeroStopsIt) {
  orxtest::ReplyPeer peer("TORVANE,ORX650NT,SIM000001,1.00");
  ASSERT_EQ(Initialize(peer.Resource(), false, false, ""), S_OK);
  const com::ComPtr<Pulse> pulse = InputFace<Pulse>();
  const com::ComPtr<Sine> sine = InputFace<Sine>();
  ASSERT_TRUE(pulse && sine);
  std::vector<std::string> expected = {"*IDN?"};
  for (const VARIANT_BOOL value : {VARIANT_TRUE, VARIANT_FALSE, static_cast<VARIANT_BOOL>(1),
                                   static_cast<VARIANT_BOOL>(2), static_cast<VARIANT_BOOL>(-32768)}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(pulse->put_Enabled(value), S_OK);
    EXPECT_EQ(sine->put_Enabled(value), S_OK);
    expected.push_back(value ? "INIT:PULS" : "ABOR:PULS");
    expected.push_back(value ? "INIT:SINE" : "ABOR:SINE");
  }
  EXPECT_THAT(peer.Messages(expected.size()), ElementsAreArray(expected));
}

// Only the exact word of the execution state counts; a reply the read format
// cannot take fails and leaves VARIANT_FALSE.
TEST_F(PulseSineTest, EnabledReadsTheWordOfTheExecutionState) {
  orxtest::ReplyPeer peer("TORVANE,ORX650NT,SIM000001,1.00");
  ASSERT_EQ(Initialize(peer.Resource(), false, false, ""), S_OK);
  const com::ComPtr<Pulse> pulse = InputFace<Pulse>();
  const com::ComPtr<Sine> sine = InputFace<Sine>();
  ASSERT_TRUE(pulse && sine);
  struct Case {
    const char* reply;
    std::optional<VARIANT_BOOL> pulse;  // none: the read fails
    std::optional<VARIANT_BOOL> sine;
  };
  const Case cases[] = {
      {"PULS,0,0", VARIANT_TRUE, VARIANT_FALSE},  {"SINE,1,0", VARIANT_FALSE, VARIANT_TRUE},
      {"puls,0,0", VARIANT_FALSE, VARIANT_FALSE}, {"PULSE,0,0", VARIANT_FALSE, VARIANT_FALSE},
      {"RUN,3,2", VARIANT_FALSE, VARIANT_FALSE},  {"STOP,0,0", VARIANT_FALSE, VARIANT_FALSE},
      {"SINE,x,0", std::nullopt, std::nullopt},   {"PULS,0,x", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    peer.SetReply(c.reply);
    const std::pair<std::optional<VARIANT_BOOL>, std::function<HRESULT(VARIANT_BOOL*)>> reads[] = {
        {c.pulse, [&](VARIANT_BOOL* v) { return pulse->get_Enabled(v); }},
        {c.sine, [&](VARIANT_BOOL* v) { return sine->get_Enabled(v); }},
    };
    for (const auto& [expected, get] : reads) {
      VARIANT_BOOL value = 5;
      const HRESULT hr = get(&value);
      if (expected) {
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(value, *expected);
      } else {
        EXPECT_THAT(hr, orxtest::FailsWith(E_UNEXPECTED,
                                           ::testing::EndsWith(" could not read the instrument's reply '" +
                                                               std::string(c.reply) +
                                                               "'.")));  // a number that does not parse
        EXPECT_EQ(value, VARIANT_FALSE);
      }
    }
  }
  std::vector<std::string> expected = {"*IDN?"};
  expected.resize(1 + 2 * std::size(cases), "TRIG:TRAN:EXEC?");
  EXPECT_THAT(peer.Messages(), ElementsAreArray(expected));
}

}  // namespace
