// The conductance settings of CR mode (ITorvaneOrx4nInputConductance): every property through the runs of
// the member harness, then the values that the keyword tables do not hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "InputMembers.h"

namespace inputtest {

const std::vector<PropertyCase>& ConductanceSettings() {
  using I = ITorvaneOrx4nInputConductance;
  // clang-format off
  static const std::vector<PropertyCase> table = {
      // key, accessor, refused series,
      //   query, typical reply, its value, a foreign reply, puts (the first with the simulator's echo),
      //   simulation branch, simulated default, values out of range
      {"ITorvaneOrx4nInputConductance.Level", ORX_PROPERTY(I, Level), kNone,
       ":COND?", "+2.600000E+01", 26, nullptr, {{2, ":COND 2.000000000000000E+00", "+2.000000E+00"}, {100, ":COND 1.000000000000000E+02"}, {0.1, ":COND 1.000000000000000E-01"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInputConductance.Response", ORX_PROPERTY(I, Response), kNone,
       ":COND:RESP?", "NORM", 0, "norm", {{1, ":COND:RESP FAST", "FAST"}, {0, ":COND:RESP NORM"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInputConductance.PulseLevel", ORX_PROPERTY(I, PulseLevel), kNone,
       ":COND:PULS:LEV?", "+2.500000E-01", 0.25, nullptr, {{3, ":COND:PULS:LEV 3.000000000000000E+00", "+3.000000E+00"}, {100, ":COND:PULS:LEV 1.000000000000000E+02"}, {0.1, ":COND:PULS:LEV 1.000000000000000E-01"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInputConductance.PulseFrequency", ORX_PROPERTY(I, PulseFrequency), kNone,
       ":COND:PULS:FREQ?", "+1.000000E+03", 1000, nullptr, {{500, ":COND:PULS:FREQ 5.000000000000000E+02", "+5.000000E+02"}, {100, ":COND:PULS:FREQ 1.000000000000000E+02"}, {0.1, ":COND:PULS:FREQ 1.000000000000000E-01"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInputConductance.PulseDutyCycle", ORX_PROPERTY(I, PulseDutyCycle), kNone,
       ":COND:PULS:DCYC?", "+5.000000E+01", 50, nullptr, {{25, ":COND:PULS:DCYC 2.500000000000000E+01", "+2.500000E+01"}, {100, ":COND:PULS:DCYC 1.000000000000000E+02"}, {0.1, ":COND:PULS:DCYC 1.000000000000000E-01"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInputConductance.Range", ORX_PROPERTY(I, Range), kNone,
       ":COND:RANG?", "MED", 1, "med", {{1, ":COND:RANG MED", "MED"}, {2, ":COND:RANG HIGH"}, {0, ":COND:RANG LOW"}},
       kSimulated, 0, {}},
  };
  // clang-format on
  return table;
}

namespace {

class ConductanceMembersTest : public InputMembers {};

TEST_F(ConductanceMembersTest, EveryPropertyOnTheWire) {
  OnTheWire(ConductanceSettings());
}

TEST_F(ConductanceMembersTest, EveryPropertyWhileSimulating) {
  WhileSimulating(ConductanceSettings());
}

TEST_F(ConductanceMembersTest, NoSeriesRefusesAMember) {
  GateMatrix(ConductanceSettings());
}

TEST_F(ConductanceMembersTest, EveryPropertyAgainstTheSimulator) {
  AgainstTheSimulator(ConductanceSettings());
}

// No range check: a value without a keyword is stored while simulating and refused by the formatter
// otherwise.
TEST_F(ConductanceMembersTest, ValuesWithoutKeywordAreStoredWhileSimulatingAndNeverSent) {
  const std::vector<PropertyCase>& table = ConductanceSettings();
  WithoutKeyword({{&table[5], 7, "7"}, {&table[5], 3, "3"}, {&table[1], 2, "2"}}, "");
}

}  // namespace
}  // namespace inputtest
