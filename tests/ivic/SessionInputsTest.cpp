// The inputs a session keeps for the selectors its calls named: every
// spelling reaches the same input and sends the same bytes, call after call,
// and nothing kept outlives the session: a call on a closed handle fails, and
// the session opened next reaches its own driver's input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "DriverSessionFixture.h"
#include "include/tvorx4n.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class KeptInputs : public ivictest::DriverSession {
 protected:
  // Sets and reads back the voltage level through selector: the statuses,
  // the value, and the exact messages that reached the simulator.
  void ExpectPairOnTheWire(ViSession vi, ViConstString selector, ViReal64 level, const std::string& command) {
    ForgetTranscript();
    ASSERT_EQ(tvorx4n_SetVoltageLevel(vi, selector, level), VI_SUCCESS);
    ViReal64 read = 0;
    ASSERT_EQ(tvorx4n_GetVoltageLevel(vi, selector, &read), VI_SUCCESS);
    EXPECT_EQ(read, level);
    EXPECT_THAT(Sent(), ElementsAre(command, ":VOLT?"));
  }
};

TEST_F(KeptInputs, EverySpellingReachesTheInputAgainAndTheNextSessionReachesItsOwn) {
  const ViConstString spellings[] = {"Input1", "input1", " Input1 ", "", nullptr, "[Input1]"};
  ViSession vi = OpenOnSimulator();
  ASSERT_NE(vi, VI_NULL);
  for (int session = 0; session < 2; ++session) {
    for (int round = 0; round < 2; ++round) {
      for (const ViConstString selector : spellings) {
        SCOPED_TRACE("session " + std::to_string(session) + ", round " + std::to_string(round) + ", '" +
                     (selector ? selector : "(null)") + "'");
        const ViReal64 level = 10 + session * 4 + round;
        ExpectPairOnTheWire(vi, selector, level, ":VOLT " + std::to_string(static_cast<int>(level)));
      }
    }
    // A name the driver does not know is refused each time, kept or not.
    for (int round = 0; round < 2; ++round) {
      ForgetTranscript();
      EXPECT_EQ(tvorx4n_SetVoltageLevel(vi, "Input2", 1), IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER);
      EXPECT_EQ(ivictest::TakeSessionError(vi).code, IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER);
      EXPECT_THAT(Received(vi), IsEmpty());
    }
    const ViSession closed = vi;
    ASSERT_EQ(Close(closed), VI_SUCCESS);
    // The closed handle reaches nothing, however often this thread used it.
    ForgetTranscript();
    ViReal64 read = -1;
    EXPECT_EQ(tvorx4n_SetVoltageLevel(closed, "Input1", 1), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(tvorx4n_GetVoltageLevel(closed, "Input1", &read), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(read, -1);
    EXPECT_THAT(Sent(), IsEmpty());
    vi = OpenOnSimulator();
    ASSERT_NE(vi, VI_NULL);
    EXPECT_NE(vi, closed);
  }
}

}  // namespace
