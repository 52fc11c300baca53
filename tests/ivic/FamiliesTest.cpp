// The shared shapes of the exported functions (ivic/Families.h), through a
// few of their functions on the real driver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DriverSessionFixture.h"
#include "ivic/Families.h"

namespace {

using ivictest::DriverSession;
using ivictest::TakeSessionError;
using ::testing::ElementsAre;

TEST(FamilyNames, TheNthNameOfAParameterList) {
  EXPECT_EQ(ivic::NthName("Level", 0), "Level");
  EXPECT_EQ(ivic::NthName("(Min, Max)", 0), "Min");
  EXPECT_EQ(ivic::NthName("(Min, Max)", 1), "Max");
  EXPECT_EQ(ivic::NthName("(Type, Value)", 2), "");
}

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
  EXPECT_EQ(tvorx4n_SetEnabled(vi, "Input1", 2), VI_SUCCESS);
  ViBoolean enabled = 7;
  EXPECT_EQ(tvorx4n_GetEnabled(vi, "", &enabled), VI_SUCCESS);
  EXPECT_EQ(enabled, VI_TRUE);
  ViReal64 value = -1;
  EXPECT_EQ(tvorx4n_Measure(vi, "", 0, &value), VI_SUCCESS);
  EXPECT_THAT(Sent(), ElementsAre("INP 1", "INP?", "MEAS:CURR?"));
}

}  // namespace
