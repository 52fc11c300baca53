// The power and voltage settings (ITorvaneOrx4nInputPower, ITorvaneOrx4nInputVoltage): every property through
// the runs of the member harness, then the keywords each protection behaviour travels as, and the values that
// the keyword tables do not hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "InputMembers.h"

namespace inputtest {

const std::vector<PropertyCase>& PowerVoltageSettings() {
  using P = ITorvaneOrx4nInputPower;
  using V = ITorvaneOrx4nInputVoltage;
  // clang-format off
  static const std::vector<PropertyCase> table = {
      // key, accessor, refused series,
      //   query, typical reply, its value, a foreign reply, puts (the first with the simulator's echo),
      //   simulation branch, simulated default, values out of range
      {"ITorvaneOrx4nInputPower.Limit", ORX_PROPERTY(P, Limit), kNone,
       ":POW?", "+1.300000E+02", 130, nullptr, {{50, ":POW 5.000000000000000E+01", "+5.000000E+01"}, {100, ":POW 1.000000000000000E+02"}, {0.1, ":POW 1.000000000000000E-01"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInputPower.Protection", ORX_PROPERTY(P, Protection), kNone,
       ":POW:PROT?", "+1.430000E+02", 143, nullptr, {{60, ":POW:PROT 6.000000000000000E+01", "+6.000000E+01"}, {100, ":POW:PROT 1.000000000000000E+02"}, {0.1, ":POW:PROT 1.000000000000000E-01"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInputPower.ProtectionBehavior", ORX_PROPERTY(P, ProtectionBehavior), kNone,
       ":POWER:PROT:STATE?", "1", 1, "TRIP", {{1, ":POW:PROT:STAT ON", "1"}, {0, ":POW:PROT:STAT OFF"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInputPower.Range", ORX_PROPERTY(P, Range), kNone,
       ":POW:RANG?", "HIGH", 2, "high", {{1, ":POW:RANG MED", "MED"}, {2, ":POW:RANG HIGH"}, {0, ":POW:RANG LOW"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInputVoltage.Level", ORX_PROPERTY(V, Level), kNone,
       ":VOLT?", "+1.500000E+02", 150, nullptr, {{12, ":VOLT 1.200000000000000E+01", "+1.200000E+01"}, {100, ":VOLT 1.000000000000000E+02"}, {0.1, ":VOLT 1.000000000000000E-01"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInputVoltage.ProtectionBehavior", ORX_PROPERTY(V, ProtectionBehavior), k4N,
       ":VOLT:PROT:ACT?", "LIM", 0, "0", {{1, ":VOLT:PROT:ACT TRIP", "TRIP"}, {0, ":VOLT:PROT:ACT LIM"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInputVoltage.UnderProtection", ORX_PROPERTY(V, UnderProtection), kNone,
       ":VOLT:PROT:LOW?", "+2.000000E+00", 2, nullptr, {{7.5, ":VOLT:PROT:LOW 7.500000000000000E+00", "+7.500000E+00"}, {100, ":VOLT:PROT:LOW 1.000000000000000E+02"}, {0.1, ":VOLT:PROT:LOW 1.000000000000000E-01"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInputVoltage.Response", ORX_PROPERTY(V, Response), kNone,
       ":VOLT:RESP?", "FAST", 1, "fast", {{1, ":VOLT:RESP FAST", "FAST"}, {0, ":VOLT:RESP NORM"}},
       kSimulated, 0, {}},
      {"ITorvaneOrx4nInputVoltage.ProtectionState", ORX_PROPERTY(V, ProtectionState), kNone,
       ":VOLT:PROT:STAT?", "1", VARIANT_TRUE, "ON", {{VARIANT_FALSE, ":VOLT:PROT:STAT 0", "0"}, {VARIANT_TRUE, ":VOLT:PROT:STAT 1"}, {1, ":VOLT:PROT:STAT 1"}},
       kSimulated, VARIANT_TRUE, {}},
      {"ITorvaneOrx4nInputVoltage.Range", ORX_PROPERTY(V, Range), k4NR | k4NT,
       ":VOLT:RANG?", "LOW", 0, "Med", {{1, ":VOLT:RANG MED", "MED"}, {2, ":VOLT:RANG HIGH"}, {0, ":VOLT:RANG LOW"}},
       kSimulated, 0, {}},
  };
  // clang-format on
  return table;
}

namespace {

class PowerVoltageMembersTest : public InputMembers {
 protected:
  static const PropertyCase& At(std::size_t i) { return PowerVoltageSettings()[i]; }
};

TEST_F(PowerVoltageMembersTest, EveryPropertyOnTheWire) {
  OnTheWire(PowerVoltageSettings());
}

TEST_F(PowerVoltageMembersTest, EveryPropertyWhileSimulating) {
  WhileSimulating(PowerVoltageSettings());
}

TEST_F(PowerVoltageMembersTest, GateMatrix) {
  GateMatrix(PowerVoltageSettings());
}

TEST_F(PowerVoltageMembersTest, EveryPropertyAgainstTheSimulator) {
  AgainstTheSimulator(PowerVoltageSettings());
}

// The power protection behaviour is sent as OFF and ON and read back from digits too; the voltage one is LIM
// and TRIP only; the UVP state reads "1" as VARIANT_TRUE.
TEST_F(PowerVoltageMembersTest, ProtectionKeywordsReadBack) {
  Replies({
      {&At(2), "0", TorvaneOrx4nProtectionLimit},
      {&At(2), "OFF", TorvaneOrx4nProtectionLimit},
      {&At(2), "1", TorvaneOrx4nProtectionTrip},
      {&At(2), "ON", TorvaneOrx4nProtectionTrip},
      {&At(2), "on", std::nullopt},
      {&At(5), "TRIP", TorvaneOrx4nProtectionTrip},
      {&At(5), "LIM", TorvaneOrx4nProtectionLimit},
      {&At(5), "1", std::nullopt},
      {&At(8), "0", VARIANT_FALSE},
      {&At(8), "1", VARIANT_TRUE},
      {&At(8), "OFF", std::nullopt},
  });
}

// No range check: a value without a keyword is stored while simulating and refused by the formatter
// otherwise.
TEST_F(PowerVoltageMembersTest, ValuesWithoutKeywordAreStoredWhileSimulatingAndNeverSent) {
  WithoutKeyword({{&At(3), 7, "7"},
                  {&At(3), 3, "3"},
                  {&At(2), 2, "2"},
                  {&At(5), 2, "2"},
                  {&At(8), 2, "2"},
                  {&At(9), 3, "3"}},
                 "");
}

}  // namespace
}  // namespace inputtest
