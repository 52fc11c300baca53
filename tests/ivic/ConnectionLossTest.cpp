// The instrument drops the connection under the C functions: the function
// that meets the loss returns TVORX4N_ERROR_IO_GENERAL with the transport's text for the
// session; the call after a loss, seen by a read or before a write, goes out
// on a new connection. Over real TCP against the simulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "DriverSessionFixture.h"
#include "support/WaitUntil.h"

namespace {

using ivictest::TakeSessionError;

constexpr ViReal64 kUntouched = 77;
constexpr ViInt32 kUntouchedCount = 77;

using orxtest::WaitUntil;

class ConnectionLoss : public ivictest::DriverSession {
 protected:
  // A session on the simulator with the voltage level set to 1.5.
  ViSession OpenAtOnePointFive() {
    const ViSession vi = OpenOnSimulator();
    EXPECT_EQ(tvorx4n_SetVoltageLevel(vi, "", 1.5), VI_SUCCESS);
    SyncWith(vi);
    return vi;
  }
  // From now on the simulator closes the connection once it has sent `bytes`
  // more reply bytes (0: never).
  void DropAfter(std::uint64_t bytes) {
    orx::sim::Faults faults;
    faults.dropAfterBytes = bytes;
    server->SetFaults(faults);
  }
  // The error recorded for a lost connection, with what the transport saw.
  std::string LostText(const std::string& saw) const {
    return "The connection for the given session has been lost. (127.0.0.1 port " +
           std::to_string(server->Port()) + ": " + saw + ")";
  }
  void ExpectLost(ViSession vi, ViStatus status, const std::string& saw) {
    EXPECT_EQ(status, TVORX4N_ERROR_IO_GENERAL);
    const ivictest::SessionError error = TakeSessionError(vi);
    EXPECT_EQ(error.code, TVORX4N_ERROR_IO_GENERAL);
    EXPECT_EQ(error.text, LostText(saw));
  }
};

TEST_F(ConnectionLoss, AFunctionThatMeetsTheLossReturnsAnErrorWithItsText) {
  const ViSession vi = OpenAtOnePointFive();
  // In the middle of a block ("#216" and six of its sixteen bytes).
  DropAfter(10);
  ViReal64 data[8] = {kUntouched};
  ViInt32 actual = kUntouchedCount;
  ExpectLost(vi, tvorx4n_GetData(vi, "", 8, data, &actual), "the peer closed the connection");
  EXPECT_EQ(actual, kUntouchedCount);
  EXPECT_EQ(data[0], kUntouched);
  // In the middle of a reply ("+1." of "+1.500000E+00"), on the new connection
  // the query opens after the earlier loss.
  DropAfter(3);
  ViReal64 level = kUntouched;
  ExpectLost(vi, tvorx4n_GetVoltageLevel(vi, "", &level), "the peer closed the connection");
  EXPECT_EQ(level, kUntouched);
  // A write after it goes out on a new connection.
  DropAfter(0);
  ForgetTranscript();
  EXPECT_EQ(tvorx4n_SetVoltageLevel(vi, "", 2.5), VI_SUCCESS);
  EXPECT_EQ(tvorx4n_GetVoltageLevel(vi, "", &level), VI_SUCCESS);
  EXPECT_EQ(level, 2.5);
  EXPECT_THAT(Received(vi), ::testing::ElementsAre(":VOLT 2.5", ":VOLT?"));
}

// The instrument closes the connection after a reply. A setting made after
// that fails with the lost connection instead of succeeding with bytes that
// never arrive (with the cache on, the driver would believe it); the next
// call goes out on a new connection, to an instrument that never had it.
TEST_F(ConnectionLoss, ASettingAfterTheInstrumentClosedFailsAndTheNextCallReconnects) {
  const ViSession vi = OpenAtOnePointFive();
  ASSERT_EQ(tvorx4n_SetAttributeViBoolean(vi, "", TVORX4N_ATTR_CACHE, VI_TRUE), VI_SUCCESS);
  DropAfter(std::string("+1.500000E+00\n").size());
  ViReal64 level = kUntouched;
  ASSERT_EQ(tvorx4n_GetVoltageLevel(vi, "", &level), VI_SUCCESS);
  EXPECT_EQ(level, 1.5);
  DropAfter(0);
  ASSERT_TRUE(WaitUntil([&] { return server->OpenConnections() == 0; }))
      << "the simulator kept the connection";
  ForgetTranscript();
  ExpectLost(vi, tvorx4n_SetVoltageLevel(vi, "", 2.25), "the peer closed the connection");
  level = kUntouched;
  EXPECT_EQ(tvorx4n_GetVoltageLevel(vi, "", &level), VI_SUCCESS);
  EXPECT_EQ(level, 1.5);
  EXPECT_THAT(Received(vi), ::testing::ElementsAre(":VOLT?"));
  EXPECT_TRUE(WaitUntil([&] { return server->OpenConnections() == 1; }));
}

}  // namespace
