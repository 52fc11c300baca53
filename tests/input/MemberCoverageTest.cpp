// Every row of the input class that keeps its value in the cache while
// simulating has a case in the input's member tables (InputMembers.h), so a
// setting added to a row file without its test case shows by its key. The few
// that the tables cannot carry are listed with the tests that cover them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "InputMembers.h"
#include "framework/member/CallContext.h"
#include "input/TorvaneOrx4nInput.h"

namespace {

using ::testing::IsEmpty;

// Cached rows that the tables do not carry, and the tests that cover them.
constexpr std::string_view kTestedElsewhere[] = {
    // FunctionMembersTest: the switch, the mode and the cut-off settings act
    // on each other, so their hooks are tested on a recording device.
    "ITorvaneOrx4nInput.Function",
    "ITorvaneOrx4nInput.FunctionCVOption",
    "ITorvaneOrx4nInput.Enabled",
    "ITorvaneOrx4nInput.CutoffTimer",
    "ITorvaneOrx4nInput.CutOffCapacity",
    "ITorvaneOrx4nInput.CutOffCapacityEnabled",
    "ITorvaneOrx4nInput.CutOffElapsedTime",
    "ITorvaneOrx4nInput.CutOffElapsedTimeEnabled",
    "ITorvaneOrx4nInput.CutOffEnergy",
    "ITorvaneOrx4nInput.CutOffEnergyEnabled",
    "ITorvaneOrx4nInput.CutOffVoltage",
    "ITorvaneOrx4nInput.CutOffVoltageEnabled",
    // ArbitraryMembersTest: the count and response of the I-V characteristic.
    "ITorvaneOrx4nInputArbitary.Count",
    "ITorvaneOrx4nInputArbitary.Response",
    // ProgramsMembersTest: the trigger source of the program list.
    "ITorvaneOrx4nPrograms.TriggerSource",
    // StepMembersTest: the transient of the selected step.
    "ITorvaneOrx4nStep.Transient",
};

std::set<std::string> CachedKeys() {
  std::set<std::string> keys;
  for (const orx::RowTable& table : TorvaneOrx4nInput::RowTables())
    for (const orx::MemberRow* row : table.rows)
      if (row->sim == orx::SimKind::Cache)
        keys.insert(CCallContext::MakeKey(row->interfaceName, row->memberName));
  return keys;
}

std::set<std::string> TableKeys() {
  std::set<std::string> keys;
  for (const auto* table :
       {&inputtest::LevelSettings(), &inputtest::ConductanceSettings(), &inputtest::CurrentSettings(),
        &inputtest::PowerVoltageSettings(), &inputtest::ProgramSettings(),
        &inputtest::ProgramProtectionSettings(), &inputtest::PulseSineSettings()})
    for (const std::string& key : orxtest::KeysOf(*table)) keys.insert(key);
  return keys;
}

TEST(MemberCoverage, EveryCachedRowOfTheInputHasACaseInTheMemberTables) {
  const std::set<std::string> tables = TableKeys();
  const std::set<std::string_view> elsewhere(std::begin(kTestedElsewhere), std::end(kTestedElsewhere));
  std::set<std::string> missing;
  for (const std::string& key : CachedKeys())
    if (!tables.contains(key) && !elsewhere.contains(key)) missing.insert(key);
  EXPECT_THAT(missing, IsEmpty());
}

// The list of exceptions names cached rows that the tables indeed lack.
TEST(MemberCoverage, EveryListedExceptionIsACachedRowWithoutACase) {
  const std::set<std::string> cached = CachedKeys();
  const std::set<std::string> tables = TableKeys();
  for (const std::string_view key : kTestedElsewhere) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(cached.contains(std::string(key)));
    EXPECT_FALSE(tables.contains(std::string(key)));
  }
}

}  // namespace
