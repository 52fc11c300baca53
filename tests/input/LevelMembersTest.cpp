// The input's levels, limits, ranges and protections (ITorvaneOrx4nInput): every property through the runs of
// the member harness, then what sets single rows apart; and the cache keys of every setting of the input,
// which never share an entry even where two properties reach one instrument setting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InputMembers.h"

namespace inputtest {

const std::vector<PropertyCase>& LevelSettings() {
  using I = ITorvaneOrx4nInput;
  // clang-format off
  static const std::vector<PropertyCase> table = {
      // key, accessor, refused series,
      //   query, typical reply, its value, a foreign reply, puts (the first with the simulator's echo),
      //   simulation branch, simulated default, values out of range
      {"ITorvaneOrx4nInput.CurrentRange", ORX_PROPERTY(I, CurrentRange), k4NR | k4NT,
       ":CURR:RANG?", "HIGH", 2, "med", {{1, ":CURR:RANG MED", "MED"}, {0, ":CURR:RANG LOW"}, {2, ":CURR:RANG HIGH"}},
       kSimulated, 0, {{3, "3"}, {-1, "-1"}}},
      {"ITorvaneOrx4nInput.VoltageRange", ORX_PROPERTY(I, VoltageRange), k4NR | k4NT,
       ":VOLT:RANG?", "LOW", 0, "Low", {{1, ":VOLT:RANG MED", "MED"}, {2, ":VOLT:RANG HIGH"}, {0, ":VOLT:RANG LOW"}},
       kNoSimulation, 0, {}},
      {"ITorvaneOrx4nInput.CurrentLimit", ORX_PROPERTY(I, CurrentLimit), kNone,
       ":CURR?", "+1.250000E+01", 12.5, nullptr, {{5, ":CURR 5", "+5.000000E+00"}, {100, ":CURR 100"}, {0.1, ":CURR 0.1"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInput.OCP", ORX_PROPERTY(I, OCP), kNone,
       ":CURR:PROT?", "+2.860000E+01", 28.6, nullptr, {{6, ":CURR:PROT 6", "+6.000000E+00"}, {100, ":CURR:PROT 100"}, {0.1, ":CURR:PROT 0.1"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInput.OCPBehavior", ORX_PROPERTY(I, OCPBehavior), kNone,
       ":CURR:PROT:STAT?", "0", 0, "TRIP", {{1, ":CURR:PROT:STAT 1", "1"}, {0, ":CURR:PROT:STAT 0"}},
       kSimulated, 0, {{2, "2"}}},
      {"ITorvaneOrx4nInput.PowerLimit", ORX_PROPERTY(I, PowerLimit), kNone,
       ":POW?", "+1.300000E+02", 130, nullptr, {{50, ":POW 5.000000000000000E+01", "+5.000000E+01"}, {100, ":POW 1.000000000000000E+02"}, {0.1, ":POW 1.000000000000000E-01"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInput.OPP", ORX_PROPERTY(I, OPP), kNone,
       ":POW:PROT?", "+1.430000E+02", 143, nullptr, {{60, ":POW:PROT 60", "+6.000000E+01"}, {100, ":POW:PROT 100"}, {0.1, ":POW:PROT 0.1"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInput.OPPBehavior", ORX_PROPERTY(I, OPPBehavior), kNone,
       ":POW:PROT:STAT?", "1", 1, "ON", {{1, ":POW:PROT:STAT 1", "1"}, {0, ":POW:PROT:STAT 0"}},
       kSimulated, 0, {{2, "2"}}},
      {"ITorvaneOrx4nInput.VoltageLevel", ORX_PROPERTY(I, VoltageLevel), kNone,
       ":VOLT?", "+1.500000E+02", 150, nullptr, {{12, ":VOLT 12", "+1.200000E+01"}, {100, ":VOLT 100"}, {0.1, ":VOLT 0.1"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInput.UVP", ORX_PROPERTY(I, UVP), kNone,
       ":VOLT:PROT:LOW?", "+1.000000E+00", 1, nullptr, {{7.5, ":VOLT:PROT:LOW 7.5", "+7.500000E+00"}, {100, ":VOLT:PROT:LOW 100"}, {0.1, ":VOLT:PROT:LOW 0.1"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInput.UVPEnabled", ORX_PROPERTY(I, UVPEnabled), kNone,
       ":VOLT:PROT:STAT?", "1", VARIANT_TRUE, "ON", {{VARIANT_TRUE, ":VOLT:PROT:STAT 1", "1"}, {VARIANT_FALSE, ":VOLT:PROT:STAT 0"}, {1, ":VOLT:PROT:STAT 1"}},
       kSimulated, VARIANT_FALSE, {}},
      {"ITorvaneOrx4nInput.ConductanceLevel", ORX_PROPERTY(I, ConductanceLevel), kNone,
       ":COND?", "+2.600000E+01", 26, nullptr, {{2, ":COND 2", "+2.000000E+00"}, {100, ":COND 100"}, {0.1, ":COND 0.1"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInput.SlewRate", ORX_PROPERTY(I, SlewRate), kNone,
       ":CURR:SLEW?", "+2.600000E+00", 2.6, nullptr, {{0.5, ":CURR:SLEW 0.5", "+5.000000E-01"}, {100, ":CURR:SLEW 100"}, {0.1, ":CURR:SLEW 0.1"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInput.Short", ORX_PROPERTY(I, Short), k4NR | k4NT,
       "INP:SHOR?", "1", VARIANT_TRUE, "ON", {{VARIANT_TRUE, "INP:SHOR 1", "1"}, {VARIANT_FALSE, "INP:SHOR 0"}, {1, "INP:SHOR 1"}},
       kSimulated, VARIANT_FALSE, {}},
      {"ITorvaneOrx4nInput.Response", ORX_PROPERTY(I, Response), kNone,
       "COND:RESP?", "NORM", 0, "norm", {{1, ":COND:RESP FAST", "FAST"}, {0, ":COND:RESP NORM"}},
       kSimulated, 0, {{2, "2"}}},
  };
  // clang-format on
  return table;
}

namespace {

const PropertyCase& Find(const char* key) {
  for (const std::vector<PropertyCase>* table :
       {&LevelSettings(), &ConductanceSettings(), &CurrentSettings(), &PowerVoltageSettings()})
    for (const PropertyCase& s : *table)
      if (std::string(s.key) == key) return s;
  ADD_FAILURE() << "no setting " << key;
  return LevelSettings().front();
}

class LevelMembersTest : public InputMembers {};

TEST_F(LevelMembersTest, EveryPropertyOnTheWire) {
  OnTheWire(LevelSettings());
}

TEST_F(LevelMembersTest, EveryPropertyWhileSimulating) {
  WhileSimulating(LevelSettings());
}

TEST_F(LevelMembersTest, GateMatrix) {
  GateMatrix(LevelSettings());
}

TEST_F(LevelMembersTest, EveryPropertyAgainstTheSimulator) {
  AgainstTheSimulator(LevelSettings());
}

// With RangeCheck off, the four checked puts let any value through to the cache or the formatter.
TEST_F(LevelMembersTest, UncheckedValuesAreStoredWhileSimulatingAndRefusedByTheFormatter) {
  WithoutKeyword({{&Find("ITorvaneOrx4nInput.CurrentRange"), 3, "3"},
                  {&Find("ITorvaneOrx4nInput.OCPBehavior"), 2, "2"},
                  {&Find("ITorvaneOrx4nInput.OPPBehavior"), 2, "2"},
                  {&Find("ITorvaneOrx4nInput.Response"), 2, "2"}},
                 "RangeCheck=false");
}

// put_VoltageRange, put_Short and put_UVPEnabled check no range: a value without a keyword fails in the
// formatter, also with RangeCheck on, and put_VoltageRange also while simulating.
TEST_F(LevelMembersTest, PutsWithoutRangeTableRefuseValuesWithoutKeyword) {
  const std::vector<Unlisted> cases = {{&Find("ITorvaneOrx4nInput.VoltageRange"), 3, "3"},
                                       {&Find("ITorvaneOrx4nInput.Short"), 2, "2"},
                                       {&Find("ITorvaneOrx4nInput.UVPEnabled"), 2, "2"}};
  for (const char* options : {"", "RangeCheck=false"}) {
    SCOPED_TRACE(options);
    WithoutKeyword(cases, options);
  }
}

// Every setting of the input keeps its own cache entry: after one put, every other setting still answers its
// own default, so properties that reach one instrument setting (CurrentLimit and ITorvaneOrx4nInputCurrent's
// Limit, UVPEnabled and ITorvaneOrx4nInputVoltage's ProtectionState, ...) never read each other's value.
TEST_F(LevelMembersTest, EverySettingHasItsOwnCacheEntry) {
  std::vector<const PropertyCase*> all;
  for (const std::vector<PropertyCase>* table :
       {&LevelSettings(), &ConductanceSettings(), &CurrentSettings(), &PowerVoltageSettings()})
    for (const PropertyCase& s : *table)
      if (s.simulated) all.push_back(&s);
  for (const SeriesModel& on : kSeriesModels) {
    SCOPED_TRACE(on.model);
    ASSERT_EQ(InitializeSimulatedAs(on), S_OK);
    for (const PropertyCase* written : all) {
      if (written->refused & on.bit) continue;
      SCOPED_TRACE(std::string("put ") + written->key);
      ASSERT_EQ(Face<IIviDriverOperation>()->InvalidateAllAttributes(), S_OK);
      const double value = written->puts.front().value;
      ASSERT_NE(value, written->simDefault);
      ASSERT_EQ(Put(*written, value), S_OK);
      for (const PropertyCase* read : all) {
        if (read->refused & on.bit) continue;
        SCOPED_TRACE(read->key);
        double got = orxtest::kUntouched;
        EXPECT_EQ(Get(*read, &got), S_OK);
        EXPECT_EQ(got, read == written ? value : read->simDefault);
      }
    }
    Close();
  }
}

// Replies other than the simulator's: trimmed, matched with case, "1" read as VARIANT_TRUE.
TEST_F(LevelMembersTest, RepliesAreMatchedExactlyAfterTrimming) {
  Replies({
      {&Find("ITorvaneOrx4nInput.OCPBehavior"), "0", 0},
      {&Find("ITorvaneOrx4nInput.OCPBehavior"), "TRIP", std::nullopt},
      {&Find("ITorvaneOrx4nInput.Response"), "  FAST \r", 1},
      {&Find("ITorvaneOrx4nInput.Response"), "norm", std::nullopt},
      {&Find("ITorvaneOrx4nInput.Response"), "NORMAL", std::nullopt},
      {&Find("ITorvaneOrx4nInput.Short"), "0", VARIANT_FALSE},
      {&Find("ITorvaneOrx4nInput.Short"), "1", VARIANT_TRUE},
      {&Find("ITorvaneOrx4nInput.UVPEnabled"), "-1", std::nullopt},
      {&Find("ITorvaneOrx4nInput.CurrentRange"), "MEDIUM", std::nullopt},
      {&Find("ITorvaneOrx4nInput.VoltageLevel"), "1.5", 1.5},
      {&Find("ITorvaneOrx4nInput.VoltageLevel"), "1e-3", 0.001},
  });
}

}  // namespace
}  // namespace inputtest
