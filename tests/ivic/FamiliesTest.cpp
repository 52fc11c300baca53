// The shared shapes of the exported functions (ivic/Families.h), through a
// few of their functions on the real driver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DriverSessionFixture.h"
#include "FakeRoot.h"
#include "ivic/Families.h"

namespace {

using ivictest::DriverSession;
using ivictest::TakeSessionError;
using ::testing::ElementsAre;

// A bare name is its own name 0, and a parenthesized list is split at its commas with blanks
// trimmed; index 2 is past the two names here, so it gives the empty string.
TEST(FamilyNames, TheNthNameOfAParameterList) {
  EXPECT_EQ(ivic::NthName("Level", 0), "Level");
  EXPECT_EQ(ivic::NthName("(Min, Max)", 0), "Min");
  EXPECT_EQ(ivic::NthName("(Min, Max)", 1), "Max");
  EXPECT_EQ(ivic::NthName("(Type, Value)", 2), "");
}

// The pointer check runs before the handle is looked up, so the unopened handle 12345 still gives
// the null-pointer error; on an open session the failure is recorded with the second result's
// name.
TEST_F(DriverSession, ANullResultIsRefusedBeforeTheSessionIsLookedAt) {
  EXPECT_EQ(tvorx4n_QueryCurrentLimitMinMax(12345, "", nullptr, nullptr), IVI_ERROR_NULL_POINTER);
  const ViSession vi = OpenSimulated();
  ViReal64 min = 0;
  EXPECT_EQ(tvorx4n_QueryCurrentLimitMinMax(vi, "", &min, nullptr), IVI_ERROR_NULL_POINTER);
  const ivictest::SessionError error = TakeSessionError(vi);
  EXPECT_EQ(error.code, IVI_ERROR_NULL_POINTER);
  EXPECT_EQ(error.text, "Parameter Max is VI_NULL.");
}

TEST_F(DriverSession, WritersReadersAndQueriesReachTheInputOnTheWire) {
  const ViSession vi = OpenOnSimulator();
  ForgetTranscript();
  // Any nonzero ViBoolean, here 2, goes out as "INP 1"; "Input1" and the empty selector both reach
  // the single input.
  EXPECT_EQ(tvorx4n_SetEnabled(vi, "Input1", 2), VI_SUCCESS);
  ViBoolean enabled = 7;
  EXPECT_EQ(tvorx4n_GetEnabled(vi, "", &enabled), VI_SUCCESS);
  EXPECT_EQ(enabled, VI_TRUE);
  ViReal64 value = -1;
  EXPECT_EQ(tvorx4n_Measure(vi, "", 0, &value), VI_SUCCESS);
  // The reader has replaced the sentinel 7 with VI_TRUE, and measurement 0 went out as the current
  // query.
  EXPECT_THAT(Sent(), ElementsAre("INP 1", "INP?", "MEAS:CURR?"));
}

}  // namespace

namespace {

using ivictest::FakeRootFixture;
using ivictest::Outcome;

// The loop over the inputs a selector names, on a stand-in root with three.
class FamilyLoop : public FakeRootFixture {
 protected:
  ViSession OpenWithThreeInputs() {
    // The inputs are built with the root, so the script must change before Open creates it.
    Script().inputs = {"Input1", "Input2", "Input3"};
    return Open();
  }
  // The members called on inputs (the lookups left out).
  static std::vector<std::string> InputCalls() {
    std::vector<std::string> calls = Seen().calls;
    // Each selector name costs one recorded get_Item; dropping them leaves only what reached the
    // inputs.
    std::erase(calls, "get_Item");
    return calls;
  }
};

TEST_F(FamilyLoop, AWriterActsOnEachInputInOrderAndStopsAtTheFirstStatusOtherThanZero) {
  const ViSession vi = OpenWithThreeInputs();
  // This success code still counts as a status other than zero, so the loop stops after Input2.
  const Outcome warning{static_cast<HRESULT>(0x00047066u), u"a warning"};
  const Outcome failure{static_cast<HRESULT>(0x80044214u), u"the instrument went away"};
  const struct {
    const char* what;
    const char* failingInput;
    Outcome outcome;
    ViStatus status;
    std::vector<std::string> calls;
  } cases[] = {
      {"all succeed",
       "",
       {},
       VI_SUCCESS,
       {"put_Enabled Input1 -1", "put_Enabled Input2 -1", "put_Enabled Input3 -1"}},
      {"a warning stops the loop",
       "put_Enabled Input2",
       warning,
       IVI_WARN_NSUP_RESET,
       {"put_Enabled Input1 -1", "put_Enabled Input2 -1"}},
      {"an error stops the loop",
       "put_Enabled Input1",
       failure,
       TVORX4N_ERROR_IO_GENERAL,
       {"put_Enabled Input1 -1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Script().outcomes.clear();
    // An empty failingInput scripts nothing, so every member answers S_OK; outcomes are keyed by
    // member and input, without the value.
    if (*c.failingInput) Script().outcomes[c.failingInput] = c.outcome;
    ForgetCalls();
    // The 5 reaches each input as VARIANT_TRUE, which FakeInput records as -1.
    EXPECT_EQ(tvorx4n_SetEnabled(vi, "Input1-Input3", 5), c.status);
    EXPECT_EQ(InputCalls(), c.calls);
  }
}

TEST_F(FamilyLoop, NothingIsCalledWhenALaterNameIsUnknownOrTheSelectorNamesNone) {
  const ViSession vi = OpenWithThreeInputs();
  ForgetCalls();
  EXPECT_EQ(tvorx4n_SetEnabled(vi, "Input1,Input9", VI_TRUE), IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER);
  EXPECT_EQ(tvorx4n_SetEnabled(vi, ",", VI_TRUE), VI_SUCCESS);
  EXPECT_EQ(tvorx4n_ResetInputProtection(vi, ","), VI_SUCCESS);
  // Both lookups come from the first call: Input1 resolves and Input9 fails, and no put_Enabled
  // follows because every name is resolved first; "," names no input, so the next two calls
  // succeed without a lookup.
  EXPECT_THAT(Seen().calls, ::testing::ElementsAre("get_Item", "get_Item"));
}

TEST_F(FamilyLoop, AReaderLooksUpEveryNameButReadsTheFirstOnly) {
  const ViSession vi = OpenWithThreeInputs();
  ForgetCalls();
  ViBoolean enabled = 9;
  EXPECT_EQ(tvorx4n_GetEnabled(vi, "Input2,Input3", &enabled), VI_SUCCESS);
  EXPECT_EQ(enabled, VI_TRUE);
  // Both names are looked up, yet only the first, Input2, is read.
  EXPECT_THAT(Seen().calls, ::testing::ElementsAre("get_Item", "get_Item", "get_Enabled Input2"));
  enabled = 9;
  // A reader refuses a range and a selector naming no input.
  EXPECT_EQ(tvorx4n_GetEnabled(vi, "Input1-Input2", &enabled), IVI_ERROR_BADLY_FORMED_SELECTOR);
  EXPECT_EQ(tvorx4n_GetEnabled(vi, ",", &enabled), IVI_ERROR_BADLY_FORMED_SELECTOR);
  Script().outcomes["get_Enabled Input1"] = {static_cast<HRESULT>(0x80044214u), u"gone"};
  EXPECT_EQ(tvorx4n_GetEnabled(vi, "Input1", &enabled), TVORX4N_ERROR_IO_GENERAL);
  // The failed read left the caller's value untouched.
  EXPECT_EQ(enabled, 9);
}

}  // namespace
