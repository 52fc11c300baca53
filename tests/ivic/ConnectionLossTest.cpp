// The instrument drops the connection under the C functions: the function
// that meets the loss returns TVORX4N_ERROR_IO_GENERAL with the transport's text for the
// session; the call after a loss, seen by a read or before a write, goes out
// on a new connection, once the instrument has answered "*OPC?" there. A new
// connection that cannot be made fails every call with the I/O status and a
// text that names the resource. Over real TCP against the simulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DriverSessionFixture.h"
#include "support/WaitUntil.h"

namespace {

using ivictest::TakeSessionError;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using namespace std::chrono_literals;

constexpr ViReal64 kUntouched = 77;
constexpr ViInt32 kUntouchedCount = 77;
constexpr const char* kLostText = "The connection for the given session has been lost.";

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
  // The simulator answers the voltage level query and closes the connection
  // after it; the call returns once it has.
  void CloseAfterAReply(ViSession vi) {
    DropAfter(std::string("+1.500000E+00\n").size());
    ViReal64 level = kUntouched;
    ASSERT_EQ(tvorx4n_GetVoltageLevel(vi, "", &level), VI_SUCCESS);
    EXPECT_EQ(level, 1.5);
    DropAfter(0);
    ASSERT_TRUE(WaitUntil([&] { return server->OpenConnections() == 0; }))
        << "the simulator kept the connection";
  }
  // The error recorded for a lost connection, with what the transport saw.
  std::string LostText(const std::string& saw) const {
    return std::string(kLostText) + " (127.0.0.1 port " + std::to_string(server->Port()) + ": " + saw + ")";
  }
  void ExpectLost(ViSession vi, ViStatus status, const std::string& saw) {
    EXPECT_EQ(status, TVORX4N_ERROR_IO_GENERAL);
    const ivictest::SessionError error = TakeSessionError(vi);
    EXPECT_EQ(error.code, TVORX4N_ERROR_IO_GENERAL);
    EXPECT_EQ(error.text, LostText(saw));
  }
  // A direct write of the whole text: its status; the count on success.
  static ViStatus WriteDirect(ViSession vi, const std::string& text) {
    ViInt64 count = -1;
    const ViStatus status = tvorx4n_viWrite(vi, static_cast<ViInt64>(text.size()),
                                            reinterpret_cast<const ViByte*>(text.data()), &count);
    EXPECT_EQ(count, status == VI_SUCCESS ? static_cast<ViInt64>(text.size()) : -1);
    return status;
  }
  static void SetTimeout(ViSession vi, ViInt32 milliseconds) {
    ASSERT_EQ(tvorx4n_SetAttributeViInt32(vi, "", TVORX4N_ATTR_SYSTEM_IO_TIMEOUT, milliseconds), VI_SUCCESS);
  }
  // The simulator's transcript from line `from` on.
  std::vector<std::string> TranscriptFrom(std::size_t from) const {
    const std::vector<std::string> lines = Transcript();
    return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end()};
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
  // A write after it goes out on a new connection, once the instrument has answered there.
  DropAfter(0);
  ForgetTranscript();
  EXPECT_EQ(tvorx4n_SetVoltageLevel(vi, "", 2.5), VI_SUCCESS);
  EXPECT_EQ(tvorx4n_GetVoltageLevel(vi, "", &level), VI_SUCCESS);
  EXPECT_EQ(level, 2.5);
  EXPECT_THAT(Received(vi), ElementsAre("*OPC?", ":VOLT 2.5", ":VOLT?"));
}

// The instrument closes the connection after a reply. The next call, a
// setting, a query or a direct write, sees that before it writes and fails
// with the lost connection instead of succeeding with bytes that never arrive
// (with the cache on, the driver would believe a setting). The call after it
// goes out on a new connection, to an instrument that never had the failed
// message, whatever it is: a client that only sets values or only writes
// directly is served as one that queries.
TEST_F(ConnectionLoss, ACallAfterTheInstrumentClosedFailsAndTheNextCallReconnects) {
  using Call = std::function<ViStatus(ViSession)>;
  const Call setting = [](ViSession vi) { return tvorx4n_SetVoltageLevel(vi, "", 2.25); };
  const Call query = [](ViSession vi) {
    ViReal64 level = kUntouched;
    const ViStatus status = tvorx4n_GetVoltageLevel(vi, "", &level);
    EXPECT_EQ(level, status == VI_SUCCESS ? 1.5 : kUntouched);
    return status;
  };
  const Call write = [](ViSession vi) { return WriteDirect(vi, ":VOLT 2.25\n"); };
  const struct {
    const char* what;
    Call failed;
    Call next;
    const char* arrived;  // what the instrument gets of the next call
  } cases[] = {
      {"a setting, then a query", setting, query, ":VOLT?"},
      {"a setting, then a setting", setting, setting, ":VOLT 2.25"},
      {"a direct write, then a direct write", write, write, ":VOLT 2.25"},
      {"a query, then a query", query, query, ":VOLT?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ViSession vi = OpenAtOnePointFive();
    ASSERT_EQ(tvorx4n_SetAttributeViBoolean(vi, "", TVORX4N_ATTR_CACHE, VI_TRUE), VI_SUCCESS);
    CloseAfterAReply(vi);
    ForgetTranscript();
    ExpectLost(vi, c.failed(vi), "the peer closed the connection");
    EXPECT_EQ(c.next(vi), VI_SUCCESS) << TakeSessionError(vi).text;
    EXPECT_THAT(Received(vi), ElementsAre("*OPC?", c.arrived));
    EXPECT_TRUE(WaitUntil([&] { return server->OpenConnections() == 1; }));
    EXPECT_EQ(Close(vi), VI_SUCCESS);
  }
}

// Right after a call met the loss, the session can be closed and a new one
// opened on the same resource; its first query goes out on the connection
// Initialize opened, after Initialize's own "*IDN?".
TEST_F(ConnectionLoss, CloseAndANewInitializeRightAfterALostConnection) {
  const ViSession lost = OpenAtOnePointFive();
  DropAfter(3);
  ViReal64 level = kUntouched;
  ExpectLost(lost, tvorx4n_GetVoltageLevel(lost, "", &level), "the peer closed the connection");
  DropAfter(0);
  EXPECT_EQ(Close(lost), VI_SUCCESS);
  ASSERT_TRUE(WaitUntil([&] { return server->OpenConnections() == 0; }));
  ForgetTranscript();
  const ViSession vi = OpenOnSimulator();
  ASSERT_NE(vi, VI_NULL);
  EXPECT_EQ(tvorx4n_GetVoltageLevel(vi, "", &level), VI_SUCCESS) << TakeSessionError(vi).text;
  EXPECT_EQ(level, 1.5);
  EXPECT_THAT(Received(vi), ElementsAre("*IDN?", ":VOLT?"));
  EXPECT_EQ(server->OpenConnections(), 1u);
}

// The instrument is gone, its listener too. The call that meets the loss
// fails with the lost connection; every call after it, whatever it is, fails
// with the I/O status and a text that names the resource, as Initialize does
// when it cannot open it, until a new connection can be made: then the call
// goes out on it, once the instrument has answered there.
TEST_F(ConnectionLoss, ARefusedReconnectFailsEveryCallWithTheIoStatusUntilOneSucceeds) {
  const ViSession vi = OpenAtOnePointFive();
  const std::uint16_t port = server->Port();
  const std::string resource = "TCPIP::127.0.0.1::" + std::to_string(port) + "::SOCKET";
  const std::string lost = LostText("the peer closed the connection");
  server->Stop();
  EXPECT_EQ(tvorx4n_SetVoltageLevel(vi, "", 2.5), TVORX4N_ERROR_IO_GENERAL);
  EXPECT_EQ(TakeSessionError(vi).text, lost);

  const std::string refused =
      "TorvaneOrx4n: I/O error: The remote machine does not exist or is not accepting any connections. "
      "(cannot connect to 127.0.0.1 port " +
      std::to_string(port) + ": Connection refused).\r\nFailed to reconnect to VISA resource " + resource +
      ".";
  const struct {
    const char* what;
    std::function<ViStatus()> call;
  } calls[] = {
      {"a setting", [&] { return tvorx4n_SetVoltageLevel(vi, "", 2.5); }},
      {"a query",
       [&] {
         ViReal64 level = kUntouched;
         const ViStatus status = tvorx4n_GetVoltageLevel(vi, "", &level);
         EXPECT_EQ(level, kUntouched);
         return status;
       }},
      {"a direct write", [&] { return WriteDirect(vi, ":VOLT 2.5\n"); }},
      {"the error query",
       [&] {
         ViInt32 code = kUntouchedCount;
         ViChar message[256] = "untouched";
         const ViStatus status = tvorx4n_error_query(vi, &code, message);
         EXPECT_EQ(code, kUntouchedCount);
         EXPECT_STREQ(message, "untouched");
         return status;
       }},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : calls) {
      SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
      const ViStatus status = c.call();
      EXPECT_EQ(status, TVORX4N_ERROR_IO_GENERAL);
      const ivictest::SessionError error = TakeSessionError(vi);
      EXPECT_EQ(error.code, TVORX4N_ERROR_IO_GENERAL);
      EXPECT_EQ(error.text, refused);
      ViChar message[256] = {};
      EXPECT_EQ(tvorx4n_error_message(vi, status, message), VI_SUCCESS);
      EXPECT_STREQ(message, "I/O error.");
    }
  }

  server.reset();
  orx::sim::ServerOptions back;
  back.port = port;
  StartSimulator(back);
  ForgetTranscript();
  EXPECT_EQ(tvorx4n_SetVoltageLevel(vi, "", 2.5), VI_SUCCESS) << TakeSessionError(vi).text;
  EXPECT_THAT(Received(vi), ElementsAre("*OPC?", ":VOLT 2.5"));
}

// An instrument that serves one client at a time closes a new connection at
// once while the old one is still busy. A reply that does not come makes the
// driver connect anew by itself; a setting or direct write on that connection
// is not reported done until the instrument has answered "*OPC?" there: while
// the instrument is busy each such call fails with the lost connection, and
// once it is free the next one goes out after "*OPC?" and arrives.
TEST_F(ConnectionLoss, AMessageOnANewConnectionIsNotDoneUntilTheInstrumentAnsweredThere) {
  StartSimulator({.maxConnections = 1});
  const ViSession vi = OpenAtOnePointFive();
  SetTimeout(vi, 200);
  orx::sim::Faults late;
  late.replyDelay = 2s;
  server->SetFaults(late);
  ViReal64 level = kUntouched;
  EXPECT_EQ(tvorx4n_GetVoltageLevel(vi, "", &level), TVORX4N_ERROR_IO_TIMEOUT);
  (void)TakeSessionError(vi);
  server->SetFaults({});  // the reply held back keeps its delay

  const std::string lostPrefix =
      std::string(kLostText) + " (127.0.0.1 port " + std::to_string(server->Port()) + ": ";
  const struct {
    const char* what;
    std::function<ViStatus()> call;
  } calls[] = {
      {"a setting", [&] { return tvorx4n_SetVoltageLevel(vi, "", 2.25); }},
      {"a direct write", [&] { return WriteDirect(vi, ":VOLT 2.25\n"); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), TVORX4N_ERROR_IO_GENERAL);
    const ivictest::SessionError error = TakeSessionError(vi);
    EXPECT_EQ(error.code, TVORX4N_ERROR_IO_GENERAL);
    EXPECT_THAT(error.text, StartsWith(lostPrefix));
  }

  // The old connection ends once its reply has gone out.
  ASSERT_TRUE(WaitUntil([&] { return server->OpenConnections() == 0; }));
  const std::size_t from = Transcript().size();
  EXPECT_EQ(tvorx4n_SetVoltageLevel(vi, "", 2.5), VI_SUCCESS) << TakeSessionError(vi).text;
  SyncWith(vi);
  EXPECT_THAT(TranscriptFrom(from), ElementsAre("> *OPC?", "< 1", "> :VOLT 2.5", "> *OPC?", "< 1"));
  EXPECT_EQ(server->OpenConnections(), 1u);
}

}  // namespace
