// The current settings (ITorvaneOrx4nInputCurrent): every property through the runs of the member harness,
// then the soft-start time's interval with its tolerance, and the values that the keyword tables do not hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InputMembers.h"

namespace inputtest {

const std::vector<PropertyCase>& CurrentSettings() {
  using I = ITorvaneOrx4nInputCurrent;
  // clang-format off
  static const std::vector<PropertyCase> table = {
      // key, accessor, refused series,
      //   query, typical reply, its value, a foreign reply, puts (the first with the simulator's echo),
      //   simulation branch, simulated default, values out of range
      {"ITorvaneOrx4nInputCurrent.Limit", ORX_PROPERTY(I, Limit), kNone,
       ":CURR?", "+1.250000E+01", 12.5, nullptr, {{4, ":CURR 4", "+4.000000E+00"}, {100, ":CURR 100"}, {0.1, ":CURR 0.1"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInputCurrent.Range", ORX_PROPERTY(I, Range), k4NR | k4NT,
       ":CURR:RANG?", "LOW", 0, "low", {{2, ":CURR:RANG HIGH", "HIGH"}, {0, ":CURR:RANG LOW"}, {1, ":CURR:RANG MED"}},
       kSimulated, 0, {{3, "3"}, {5, "5"}}},
      {"ITorvaneOrx4nInputCurrent.Protection", ORX_PROPERTY(I, Protection), kNone,
       ":CURR:PROT?", "+2.860000E+01", 28.6, nullptr, {{6.5, ":CURR:PROT 6.5", "+6.500000E+00"}, {100, ":CURR:PROT 100"}, {0.1, ":CURR:PROT 0.1"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInputCurrent.ProtectionBehavior", ORX_PROPERTY(I, ProtectionBehavior), kNone,
       ":CURR:PROT:STAT?", "0", 0, "LIM", {{1, ":CURR:PROT:STAT 1", "1"}, {0, ":CURR:PROT:STAT 0"}},
       kSimulated, 0, {{2, "2"}, {-1, "-1"}}},
      {"ITorvaneOrx4nInputCurrent.SlewRate", ORX_PROPERTY(I, SlewRate), kNone,
       ":CURR:SLEW?", "+1.000000E-01", 0.1, nullptr, {{0.25, ":CURR:SLEW 0.25", "+2.500000E-01"}, {100, ":CURR:SLEW 100"}, {0.1, ":CURR:SLEW 0.1"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInputCurrent.SoftStartTime", ORX_PROPERTY(I, SoftStartTime), kNone,
       "CURR:SST?", "+2.000000E-02", 0.02, nullptr, {{0.05, "CURR:SST 0.05", "+5.000000E-02"}, {0.1, "CURR:SST 0.1"}, {0, "CURR:SST 0"}},
       kNoSimulation, 0, {{0.2, "0.2"}, {-0.001, "-0.001"}, {100, "100"}}},
      {"ITorvaneOrx4nInputCurrent.PulseLimit", ORX_PROPERTY(I, PulseLimit), kNone,
       ":CURR:PULS:LEV?", "+1.000000E+00", 1, nullptr, {{3, ":CURR:PULS:LEV 3.000000000000000E+00", "+3.000000E+00"}, {100, ":CURR:PULS:LEV 1.000000000000000E+02"}, {0.1, ":CURR:PULS:LEV 1.000000000000000E-01"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInputCurrent.PulseFrequency", ORX_PROPERTY(I, PulseFrequency), kNone,
       ":CURR:PULS:FREQ?", "+1.000000E+03", 1000, nullptr, {{400, ":CURR:PULS:FREQ 4.000000000000000E+02", "+4.000000E+02"}, {100, ":CURR:PULS:FREQ 1.000000000000000E+02"}, {0.1, ":CURR:PULS:FREQ 1.000000000000000E-01"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInputCurrent.PulseDutyCycle", ORX_PROPERTY(I, PulseDutyCycle), kNone,
       ":CURR:PULS:DCYC?", "+5.000000E+01", 50, nullptr, {{30, ":CURR:PULS:DCYC 3.000000000000000E+01", "+3.000000E+01"}, {100, ":CURR:PULS:DCYC 1.000000000000000E+02"}, {0.1, ":CURR:PULS:DCYC 1.000000000000000E-01"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInputCurrent.SineAmplitude", ORX_PROPERTY(I, SineAmplitude), k4N,
       ":CURR:SINE:AMPL?", "+1.000000E+01", 10, nullptr, {{2.5, ":CURR:SINE:AMPL 2.5", "+2.500000E+00"}, {100, ":CURR:SINE:AMPL 100"}, {0.1, ":CURR:SINE:AMPL 0.1"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInputCurrent.SineFrequency", ORX_PROPERTY(I, SineFrequency), k4N,
       ":CURR:SINE:FREQ?", "+1.000000E+02", 100, nullptr, {{200, ":CURR:SINE:FREQ 2.000000000000000E+02", "+2.000000E+02"}, {100, ":CURR:SINE:FREQ 1.000000000000000E+02"}, {0.1, ":CURR:SINE:FREQ 1.000000000000000E-01"}},
       kSimulated, 0, {}},
  };
  // clang-format on
  return table;
}

namespace {

using orxtest::FailsWith;
using orxtest::InvalidValueText;
using orxtest::kInvalidValue;
using ::testing::ElementsAreArray;

const PropertyCase& Range() {
  return CurrentSettings()[1];
}
const PropertyCase& SoftStartTime() {
  return CurrentSettings()[5];
}

class CurrentMembersTest : public InputMembers {};

TEST_F(CurrentMembersTest, EveryPropertyOnTheWire) {
  OnTheWire(CurrentSettings());
}

TEST_F(CurrentMembersTest, EveryPropertyWhileSimulating) {
  WhileSimulating(CurrentSettings());
}

TEST_F(CurrentMembersTest, GateMatrix) {
  GateMatrix(CurrentSettings());
}

TEST_F(CurrentMembersTest, EveryPropertyAgainstTheSimulator) {
  AgainstTheSimulator(CurrentSettings());
}

// [0, 0.1], each bound widened by max(5e-14 * max(|x|, |bound|), 1e-14): what passes is sent in "%.15g"; what
// fails is message 8 with the value in "%.15g", and nothing is sent. With RangeCheck off every value is sent.
TEST_F(CurrentMembersTest, SoftStartTimeIntervalHasTheBodysTolerance) {
  struct Case {
    double value;
    const char* text;  // as sent, or as message 8 prints it
    bool passes;
  };
  const Case cases[] = {
      {0, "0", true},
      {0.05, "0.05", true},
      {0.1, "0.1", true},
      {0.1 + 1e-15, "0.100000000000001", true},
      {0.1 + 5e-15, "0.100000000000005", true},
      {-5e-15, "-5e-15", true},
      {0.1 + 1e-13, "0.1000000000001", false},
      {-2e-14, "-2e-14", false},
      {0.2, "0.2", false},
      {-0.001, "-0.001", false},
  };
  for (const char* options : {"", "RangeCheck=false"}) {
    SCOPED_TRACE(options);
    const bool checked = std::string(options).empty();
    RestartSimulator(kSeriesModels[0]);
    ASSERT_EQ(InitializeOnSimulator(false, false, options), S_OK);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      ForgetTranscript();
      const bool sent = c.passes || !checked;
      if (sent)
        EXPECT_EQ(Put(SoftStartTime(), c.value), S_OK);
      else
        EXPECT_THAT(Put(SoftStartTime(), c.value),
                    FailsWith(kInvalidValue, InvalidValueText(c.text, "put_SoftStartTime", "val")));
      // The query's reply comes after the simulator has logged every earlier message.
      double value = 0;
      EXPECT_EQ(Get(SoftStartTime(), &value), S_OK);
      if (sent)
        EXPECT_THAT(Sent(), ElementsAreArray({std::string("CURR:SST ") + c.text, std::string("CURR:SST?")}));
      else
        EXPECT_THAT(Sent(), ElementsAreArray({std::string("CURR:SST?")}));
    }
    Close();
  }
}

// With RangeCheck off, put_Range and put_ProtectionBehavior let any value through to the cache or the
// formatter.
TEST_F(CurrentMembersTest, UncheckedValuesAreStoredWhileSimulatingAndRefusedByTheFormatter) {
  WithoutKeyword({{&Range(), 3, "3"}, {&CurrentSettings()[3], 2, "2"}}, "RangeCheck=false");
}

}  // namespace
}  // namespace inputtest
