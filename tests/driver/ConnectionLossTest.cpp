// The instrument drops the connection: in the middle of a reply, in the
// middle of a block, or between two calls. Over real TCP against the
// simulator, which cuts the connection after a number of reply bytes. The
// call that meets the loss fails with the transport's status and a text that
// names the peer; the next call goes out on a new connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "input/InputFixture.h"
#include "platform/com/SafeArray.h"
#include "support/HResults.h"
#include "support/WaitUntil.h"

namespace {

using orxtest::FailsWith;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// The transport's status for a connection that is gone, as VISA-COM has it.
using orxtest::kVisaConnectionLost;
constexpr const char* kConnectionLostText = "The connection for the given session has been lost.";

using orxtest::WaitUntil;

class ConnectionLossTest : public inputtest::InputFixture {
 protected:
  // Initialised against the simulator; the input's voltage level set to 1.5.
  void SetUp() override {
    InputFixture::SetUp();
    ASSERT_EQ(InitializeOnSimulator(), S_OK);
    ASSERT_EQ(Input()->put_VoltageLevel(1.5), S_OK);
    orxtest::SyncWithInstrument(driver);  // the put has arrived
  }
  // From now on the simulator closes the connection once it has sent `bytes`
  // more reply bytes (0: never).
  void DropAfter(std::uint64_t bytes) {
    orx::sim::Faults faults;
    faults.dropAfterBytes = bytes;
    server->SetFaults(faults);
  }
  // The text of a lost connection, with what the transport saw of it.
  std::string LostText(const std::string& saw) const {
    return std::string(kConnectionLostText) + " (127.0.0.1 port " + std::to_string(server->Port()) + ": " +
           saw + ")";
  }
  // The last line of the simulator's transcript.
  std::string LastLine() const {
    const std::vector<std::string> lines = Transcript();
    return lines.empty() ? "" : lines.back();
  }
  com::ComPtr<ITorvaneOrx4nInputArbitary> Arbitrary() {
    com::ComPtr<ITorvaneOrx4nInputArbitary> arbitrary;
    EXPECT_EQ(Input().As(&arbitrary), S_OK);
    return arbitrary;
  }
};

// The reply "+1.500000E+00" cut after three bytes, and the block reply
// "#216" + 16 data bytes cut in its header, after the header and two bytes
// short of its end: the call fails with the lost connection and its text, and
// leaves the caller's array as it was.
TEST_F(ConnectionLossTest, ALossInTheMiddleOfAReplyFailsTheCallWithTheLostConnection) {
  ForgetTranscript();
  DropAfter(3);
  double level = -1;
  EXPECT_THAT(Input()->get_VoltageLevel(&level),
              FailsWith(kVisaConnectionLost, LostText("the peer closed the connection")));
  EXPECT_EQ(level, 0);  // cleared before the exchange, as every get does
  EXPECT_THAT(Sent(), ElementsAre(":VOLT?"));
  EXPECT_EQ(LastLine(), "< +1.");
  DropAfter(0);
  // A write after it does not vanish into the closed connection: it goes out on a new one, once the
  // instrument has answered there.
  EXPECT_EQ(Input()->put_VoltageLevel(2.5), S_OK);
  EXPECT_THAT(Received(), ElementsAre(":VOLT?", "*OPC?", ":VOLT 2.5"));
  EXPECT_TRUE(WaitUntil([&] { return server->OpenConnections() == 1; }));  // the new one only

  struct Case {
    const char* what;
    std::uint64_t bytes;
    const char* sent;  // what the simulator's transcript shows of the reply
  };
  const Case cases[] = {
      {"in the header", 2, "< #2"},
      {"after the header", 4, "< #216"},
      {"two bytes short", 18, "< #216\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x80\\x96\\x98\\x00@B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // On a connection that works: the one that the call after a loss opens
    // (its "*OPC?" answered before the bytes counted).
    DropAfter(0);
    ASSERT_EQ(Input()->get_VoltageLevel(&level), S_OK);
    DropAfter(c.bytes);
    com::SafeArrayPtr caller(SafeArrayCreateVector(VT_R8, 0, 2));
    SAFEARRAY* data = caller.Get();
    EXPECT_THAT(Arbitrary()->GetData(&data),
                FailsWith(kVisaConnectionLost, LostText("the peer closed the connection")));
    EXPECT_EQ(data, caller.Get());
    EXPECT_EQ(LastLine(), c.sent);
  }
}

// The rest of a reply the loss cut off can never come: the next call drops
// the connection it was on and opens a new one, and is answered there.
TEST_F(ConnectionLossTest, AfterALossInTheMiddleOfAReplyTheNextCallIsAnsweredOnANewConnection) {
  DropAfter(3);
  double level = -1;
  ASSERT_EQ(Input()->get_VoltageLevel(&level), kVisaConnectionLost);
  DropAfter(0);
  ForgetTranscript();
  EXPECT_EQ(Input()->get_VoltageLevel(&level), S_OK);
  EXPECT_EQ(level, 1.5);
  EXPECT_EQ(Input()->put_VoltageLevel(2.5), S_OK);
  EXPECT_THAT(Received(), ElementsAre("*OPC?", ":VOLT?", ":VOLT 2.5"));
  EXPECT_TRUE(WaitUntil([&] { return server->OpenConnections() == 1; }));  // the new one only
}

// The instrument closes the connection after a whole reply: that call has
// its value. The next call sees the closed connection before it writes, and
// fails with the lost connection, having sent nothing; whether that call is
// a query or a setting, no setting is lost with success. The call after it
// goes out on a new connection, without Close and Initialize.
TEST_F(ConnectionLossTest, AConnectionClosedBetweenCallsFailsTheNextCallAndTheOneAfterReconnects) {
  using Call = HRESULT (*)(ITorvaneOrx4nInput*);
  const struct {
    const char* what;
    Call call;
  } cases[] = {
      {"a query",
       [](ITorvaneOrx4nInput* input) {
         double level = -1;
         return input->get_VoltageLevel(&level);
       }},
      {"a setting", [](ITorvaneOrx4nInput* input) { return input->put_VoltageLevel(2.25); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DropAfter(std::string("+1.500000E+00\n").size());
    double level = -1;
    ASSERT_EQ(Input()->get_VoltageLevel(&level), S_OK);
    EXPECT_EQ(level, 1.5);
    DropAfter(0);
    // The next call goes out once the simulator has closed its end.
    ASSERT_TRUE(WaitUntil([&] { return server->OpenConnections() == 0; }))
        << "the simulator kept the connection";
    ForgetTranscript();
    EXPECT_THAT(c.call(Input().Get()),
                FailsWith(kVisaConnectionLost, LostText("the peer closed the connection")));
    EXPECT_THAT(Sent(), ::testing::IsEmpty());
    // The next call opens a new connection, to an instrument that never had the failed setting.
    EXPECT_EQ(Input()->get_VoltageLevel(&level), S_OK);
    EXPECT_EQ(level, 1.5);
    EXPECT_THAT(Received(), ElementsAre("*OPC?", ":VOLT?"));
  }
  EXPECT_EQ(Input()->put_VoltageLevel(2.5), S_OK);
  double level = -1;
  EXPECT_EQ(Input()->get_VoltageLevel(&level), S_OK);
  EXPECT_EQ(level, 2.5);
}

// A block header that is no header, or that announces ten thousand million
// bytes, fails the read at once, with nothing allocated for it and the
// caller's array as it was. After a header that is no header the connection
// stays usable; after one that announces more than any reply the session
// reads, the rest of that block could still be coming and is not waited for:
// the next call goes out at once on a new connection.
TEST_F(ConnectionLossTest, ABrokenBlockHeaderFailsTheReadAndTheNextCallGetsItsOwnReply) {
  for (const orx::sim::BlockFault fault :
       {orx::sim::BlockFault::Oversized, orx::sim::BlockFault::Malformed}) {
    SCOPED_TRACE(fault == orx::sim::BlockFault::Oversized ? "oversized" : "malformed");
    orx::sim::Faults faults;
    faults.block = fault;
    server->SetFaults(faults);
    com::SafeArrayPtr caller(SafeArrayCreateVector(VT_R8, 0, 2));
    SAFEARRAY* data = caller.Get();
    EXPECT_THAT(Arbitrary()->GetData(&data),
                FailsWith(E_UNEXPECTED,
                          "TorvaneOrx4n: Method ITorvaneOrx4nInputArbitary.GetData could not read the binary "
                          "block of the instrument's reply to ARB:DATA?."));
    EXPECT_EQ(data, caller.Get());
    server->SetFaults({});
    ForgetTranscript();
    double level = -1;
    EXPECT_EQ(Input()->get_VoltageLevel(&level), S_OK);
    EXPECT_EQ(level, 1.5);
    if (fault == orx::sim::BlockFault::Oversized) {
      EXPECT_THAT(Received(), ElementsAre("*OPC?", ":VOLT?"));
    } else {
      EXPECT_THAT(Received(), ElementsAre(":VOLT?"));
    }
  }
}

}  // namespace
