/*
 * Checks the default send, query and min/max hooks that a member uses to reach its instrument. It
 * runs them first against a FakeIoSession that logs each session call, message, poll, scan format
 * and reply framing, and then against a SessionRig whose recording device shows the bytes written
 * and whose poller counts its runs. Each test pushes a command with CCommandScope and often a
 * response format, calls a hook or a member, and then compares the log. Formats pushed by hand in
 * a loop are popped before the next case, so each case starts from the stacks the previous one
 * left.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestNodes.h"
#include "framework/member/CallScope.h"
#include "framework/member/DefaultHooks.h"
#include "framework/member/MemberReply.h"
#include "io/engine/ParsedFormat.h"
#include "support/FakeIoSession.h"
#include "support/Matchers.h"
#include "support/RecordingTransport.h"

namespace {

using namespace orxtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class DefaultHooksTest : public ::testing::Test {
 protected:
  // Every test in this fixture runs with the driver already marked initialized.
  void SetUp() override { tree.driver->SetInitialized(true); }
  CNode& Input() { return *tree.input; }
  FakeIoSession& Session() { return tree.driver->session; }

  TestTree tree;
};

TEST_F(DefaultHooksTest, SendHookWritesThePendingCommandAsOneMessageAndPolls) {
  CCommandScope command(Input(), "INP:VOLT 1.5");
  // The value and the string argument are passed but appear nowhere in the log, so the sender
  // writes only what the command stack holds.
  EXPECT_EQ(DefaultSendHook(Input(), 1.5, std::string("ignored")), S_OK);
  EXPECT_THAT(Session().calls, ElementsAre("WriteString(\"INP:VOLT 1.5\",1,-2)"));
  EXPECT_THAT(Session().messages, ElementsAre("INP:VOLT 1.5"));
  EXPECT_EQ(Session().polls, 1);
  EXPECT_EQ(Input().GetCommandStack().Size(), 1u);  // the sender leaves the stack alone
}

TEST_F(DefaultHooksTest, AnEmptyCommandStackSendsTheEmptyString) {
  // With nothing pushed on the command stack, the sender still writes one message, with empty
  // text.
  EXPECT_EQ(DefaultSendHook(Input()), S_OK);
  EXPECT_THAT(Session().calls, ElementsAre("WriteString(\"\",1,-2)"));
}

TEST_F(DefaultHooksTest, SendersUseTheirSessionOperations) {
  struct Case {
    const char* name;
    std::function<HRESULT(CNode&)> send;
    std::vector<std::string> calls;
    int polls;
  };
  // Each case gives the session calls and poll count expected from one sender. SendPendingCommand
  // and SendPendingCommandf poll once. WritePendingCommand and SendPendingCommandfEx do not poll.
  const Case cases[] = {
      {"SendPendingCommand",
       [](CNode& n) { return n.SendPendingCommand(); },
       {"WriteString(\"CMD %d\",1,-2)"},
       1},
      {"WritePendingCommand",
       [](CNode& n) { return n.WritePendingCommand(); },
       {"WriteStringNoPoll(\"CMD %d\",1,-2)"},
       0},
      {"SendPendingCommandf",
       [](CNode& n) { return n.SendPendingCommandf(0, {int32_t{7}}); },
       {"VPrintf(\"CMD %d\",-2)", "FlushWrite(1,-2)"},
       1},
      {"SendPendingCommandfEx",
       [](CNode& n) { return n.SendPendingCommandfEx(0, {int32_t{7}}); },
       {"VPrintfNoFlush(\"CMD %d\",-2)", "FlushWrite(1,-2)"},
       0},
  };
  // The formatted senders run the pending command through the format engine.
  Session().printfHandler = [](const std::string& format, orx::IoArgList& args, std::string& text) {
    // Takes one 32-bit integer from the arguments and writes the format up to its first '%'
    // followed by that value, so "CMD %d" with 7 gives "CMD 7".
    int64_t value = 0;
    const HRESULT hr = args.TakeInteger(32, &value);
    // An argument list that cannot give an integer ends the format with its error, and nothing is
    // appended.
    if (FAILED(hr)) return hr;
    text = format.substr(0, format.find('%')) + std::to_string(value);
    return S_OK;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is cleared so each case is compared only with its own calls.
    Session().ClearLog();
    CCommandScope command(Input(), "CMD %d");
    EXPECT_EQ(c.send(Input()), S_OK);
    EXPECT_EQ(Session().calls, c.calls);
    // All four senders end in exactly one message, whether by a single WriteString or by a format
    // followed by FlushWrite.
    ASSERT_EQ(Session().messages.size(), 1u);
    EXPECT_EQ(Session().polls, c.polls);
  }
}

TEST_F(DefaultHooksTest, AFailedFormatSendsNothing) {
  // This handler refuses every format, standing for an engine that fails.
  Session().printfHandler = [](const std::string&, orx::IoArgList&, std::string&) { return E_INVALIDARG; };
  CCommandScope command(Input(), "CMD %d");
  // The argument list is empty, and the handler's E_INVALIDARG comes back unchanged.
  EXPECT_EQ(Input().SendPendingCommandf(0, {}), E_INVALIDARG);
  // Only the VPrintf call is logged, with no FlushWrite after it, so no message is written.
  EXPECT_THAT(Session().calls, ElementsAre("VPrintf(\"CMD %d\",-2)"));
  EXPECT_THAT(Session().messages, IsEmpty());
}

TEST_F(DefaultHooksTest, QueryWithEmptyStacksScansWithTheEmptyFormat) {
  // The scan succeeds only when exactly one argument remains, which is the single out pointer
  // handed to the hook.
  Session().QueueScan(
      [](const std::string&, orx::IoArgList& args) { return args.Remaining() == 1 ? S_OK : E_UNEXPECTED; });
  int16_t value = 0;
  EXPECT_EQ(DefaultQueryHook(Input(), &value), S_OK);
  // With no response format pushed, the scan is still run, with the empty format.
  EXPECT_THAT(Session().scanFormats, ElementsAre(""));
}

// A member's query goes out framed by the format that reads its reply, as a
// row keeps it parsed or as a hook pushes it as text: text where the format
// reads no block (whatever "#" the reply holds), blocks where it reads one.
// A message written after it is framed as before.
TEST_F(DefaultHooksTest, TheQueryIsFramedByTheFormatThatReadsItsReply) {
  using orx::ReplyFraming;
  // Both parsed forms are held for the whole loop, so the raw pointers in the cases stay valid.
  const auto parsedReal = orx::ParsedReadFormat::Get("%lf");
  const auto parsedBlock = orx::ParsedReadFormat::Get("%#b");
  const struct {
    const char* name;
    const orx::ParsedReadFormat* parsed;  // pushed with its parsed form, or none
    const char* text;                     // else pushed as text
    ReplyFraming framing;
  } cases[] = {
      {"a number, parsed", parsedReal.get(), nullptr, ReplyFraming::Text},
      {"a number, as text", nullptr, "%lf", ReplyFraming::Text},
      {"two numbers and a string", nullptr, "%lf,%lf;%t", ReplyFraming::Text},
      {"a block, parsed", parsedBlock.get(), nullptr, ReplyFraming::Blocks},
      {"a block, as text", nullptr, "%#b", ReplyFraming::Blocks},
      {"raw bytes", nullptr, "%#y", ReplyFraming::Blocks},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session().ClearLog();
    // The reply starts with '#', so the text cases show that text framing is chosen from the
    // format and not from the reply.
    Session().replies = {"#211\n"};
    CResponseFormatStack& formats = Input().GetResponseFormatStack();
    if (c.parsed) {
      formats.Push(*c.parsed);
    } else {
      // The text is checked to parse before it is pushed, so a case cannot pass on a format that
      // fails.
      ASSERT_EQ(orx::ParsedReadFormat::Get(c.text)->Status(), S_OK);
      formats.Push(c.text);
    }
    CCommandScope command(Input(), "Q?");
    // The count of 4 and the four-byte buffer give the block formats a place to store what they
    // read.
    int32_t count = 4;
    BYTE bytes[4] = {};
    (void)orx::QueryPendingReply(Input(), kIoKeepTimeout, {&count, bytes});
    // Popped before the checks so the stack is back to its earlier depth for the next case; the
    // command scope pops at the end of the iteration.
    formats.PopNoThrow();
    EXPECT_THAT(Session().messages, ElementsAre("Q?"));
    // Exactly one framing is recorded, the one chosen for the single query message.
    EXPECT_THAT(Session().framings, ElementsAre(c.framing));
  }
  // After the cases, a plain send with no response format pushed is recorded with Blocks framing.
  Session().ClearLog();
  CCommandScope command(Input(), "INP:VOLT 1.5");
  EXPECT_EQ(DefaultSendHook(Input(), 1.5, std::string("ignored")), S_OK);
  EXPECT_THAT(Session().framings, ElementsAre(ReplyFraming::Blocks));
}

// The query hook over a real session: what the instrument receives.
class DefaultHooksWireTest : public ::testing::Test {
 protected:
  // Pointing wireSession at the rig's session sends the hooks through a real session to the
  // recording device.
  void SetUp() override {
    tree.driver->SetInitialized(true);
    tree.driver->wireSession = &rig.session;
  }
  CNode& Input() { return *tree.input; }

  // The rig is declared before the tree, so it is built first and destroyed last and outlives the
  // tree's pointer to its session.
  SessionRig rig;
  TestTree tree;
};

TEST_F(DefaultHooksWireTest, QueryHookWritesTheQueryLiterallyThenScansTheReply) {
  // The '%' is written as it stands and not run as a format, and a line feed is appended to the
  // message.
  CCommandScope command(Input(), "MEAS:VOLT? 100%");
  CResponseFormatScope format(Input(), "%lf");
  rig.device.QueueReply("12.25\n");
  double value = 0;
  EXPECT_EQ(DefaultQueryHook(Input(), &value), S_OK);
  EXPECT_EQ(value, 12.25);
  EXPECT_THAT(rig.device.Messages(), ElementsAre("MEAS:VOLT? 100%\n"));
  EXPECT_EQ(rig.poller.polls, 1);
  // The poller saw the full query already sent when it ran, so the poll follows the write.
  EXPECT_THAT(rig.poller.sentAtPoll, ElementsAre("MEAS:VOLT? 100%\n"));
}

// A row's format pushed with its parsed form is read as parsed; a format that
// a hook pushes as text over it is read as that text.
TEST_F(DefaultHooksWireTest, TheReplyIsScannedWithTheFormatAtTheHeadParsedOrNot) {
  const auto parsedInt = orx::ParsedReadFormat::Get("%d");
  const auto parsedReal = orx::ParsedReadFormat::Get("%lf");
  struct Case {
    const char* name;
    const orx::ParsedReadFormat* under;  // pushed with its parsed form, or none
    const char* own;                     // pushed as text over it, or none
  };
  // The second case pushes "%lf" as text over a parsed "%d"; the reply still reads as 12.25, so
  // the format at the head wins.
  const Case cases[] = {
      {"parsed", parsedReal.get(), nullptr},
      {"text over a parsed one", parsedInt.get(), "%lf"},
      {"text alone", nullptr, "%lf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CResponseFormatStack& formats = Input().GetResponseFormatStack();
    CCommandScope command(Input(), "MEAS:VOLT?");
    if (c.under) formats.Push(*c.under);
    if (c.own) formats.Push(c.own);
    rig.device.QueueReply("12.25\n");
    double value = 0;
    EXPECT_EQ(DefaultQueryHook(Input(), &value), S_OK);
    EXPECT_EQ(value, 12.25);
    // Pops in the reverse order of the pushes, leaving both stacks as they were before the case.
    if (c.own) formats.PopNoThrow();
    if (c.under) formats.PopNoThrow();
  }
  // Three cases give three identical query messages, one per DefaultQueryHook call.
  EXPECT_THAT(rig.device.Messages(), ElementsAre("MEAS:VOLT?\n", "MEAS:VOLT?\n", "MEAS:VOLT?\n"));
}

TEST_F(DefaultHooksWireTest, ALineFeedInTheQueryEndsAMessageThere) {
  // The line feed splits this command into two messages on the wire.
  CCommandScope command(Input(), "*CLS\nSYST:ERR?");
  CResponseFormatScope format(Input(), "%d");
  rig.device.QueueSilence();
  rig.device.QueueReply("0\n");
  int32_t code = -1;
  // QueryPendingCommand takes the 5000 timeout, which reaches both writes.
  EXPECT_EQ(Input().QueryPendingCommand(5000, {&code}), S_OK);
  EXPECT_THAT(rig.device.Messages(), ElementsAre("*CLS\n", "SYST:ERR?\n"));
  // Both messages went out under the caller's timeout.
  ASSERT_EQ(rig.device.Writes().size(), 2u);
  EXPECT_EQ(rig.device.Writes()[0].timeout, 5000);
  EXPECT_EQ(rig.device.Writes()[1].timeout, 5000);
  EXPECT_EQ(code, 0);
}

// Each block pushes its own command and format scopes, so the second block starts with clean
// stacks.
TEST_F(DefaultHooksWireTest, QueryStopsAtTheFirstFailingStep) {
  // The write fails: nothing is read.
  {
    CCommandScope command(Input(), "LEV?");
    CResponseFormatScope format(Input(), "%lf");
    // The next write fails with kTimeout. The hook returns that code, never reads, and leaves
    // value at 3.
    rig.device.FailNextWrite(RecordingTransport::kTimeout);
    double value = 3;
    EXPECT_EQ(DefaultQueryHook(Input(), &value), RecordingTransport::kTimeout);
    EXPECT_EQ(rig.device.ReadCalls(), 0);
    EXPECT_EQ(value, 3);
  }
  // The reply does not come: the value stays, and no poll runs.
  {
    CCommandScope command(Input(), "LEV?");
    CResponseFormatScope format(Input(), "%lf");
    // Here the write succeeds but no reply comes. The read's timeout is returned, the value is
    // kept, and the poller never runs, so polling follows only a completed read.
    rig.device.QueueSilence();
    double value = 3;
    EXPECT_EQ(DefaultQueryHook(Input(), &value), RecordingTransport::kTimeout);
    EXPECT_THAT(rig.device.Messages(), ElementsAre("LEV?\n"));
    EXPECT_EQ(value, 3);
    EXPECT_EQ(rig.poller.polls, 0);
  }
}

// With both stacks empty, the hook returns S_OK without writing or reading and leaves value at 7.
// The empty-format scan seen in the fake-session test therefore needs no bytes.
TEST_F(DefaultHooksWireTest, QueryWithEmptyStacksSendsNothingAndScansWithTheEmptyFormat) {
  int16_t value = 7;
  EXPECT_EQ(DefaultQueryHook(Input(), &value), S_OK);
  EXPECT_THAT(rig.device.Messages(), IsEmpty());
  EXPECT_EQ(rig.device.ReadCalls(), 0);
  EXPECT_EQ(value, 7);
}

TEST_F(DefaultHooksTest, MinMaxHookPassesMinimumThenMaximum) {
  CCommandScope command(Input(), "VOLT? MIN;VOLT? MAX");
  // One command carries both queries, and the two-field format fills min from "0.5" and max from
  // "80" in argument order.
  CResponseFormatScope format(Input(), "%lf;%lf");
  Session().replies.push_back("0.5;80");
  double min = 0;
  double max = 0;
  EXPECT_EQ(DefaultQueryMinMaxHook(Input(), &min, &max), S_OK);
  EXPECT_EQ(min, 0.5);
  EXPECT_EQ(max, 80);
  EXPECT_THAT(Session().messages, ElementsAre("VOLT? MIN;VOLT? MAX"));
}

TEST_F(DefaultHooksTest, EnumValuesAreScannedAsTheir32BitValue) {
  CCommandScope command(Input(), "CURR:RANG?");
  // The braced RangeType field reads a keyword up to the line end and converts it through a
  // keyword table.
  CResponseFormatScope format(Input(), "%{RangeType}[^\n]");
  // The keyword table is the one of the call's property key.
  static const CCallContext context(ITorvaneOrx4nInput::kIid, "ITorvaneOrx4nInput", "get_CurrentRange");
  // The call-context scope makes get_CurrentRange the current call, and its property key selects
  // the table that maps "HIGH".
  CCallContextScope call(*tree.driver, context);
  Session().replies.push_back("HIGH");
  // Starting at Low shows that the scan wrote the enum through its 32-bit value.
  TorvaneOrx4nRangeTypeEnum range = TorvaneOrx4nRangeTypeLow;
  EXPECT_EQ(DefaultQueryHook(Input(), &range), S_OK);
  EXPECT_EQ(range, TorvaneOrx4nRangeTypeHigh);
}

TEST_F(DefaultHooksTest, BodiesPushAndPopAroundTheHook) {
  double value = 0;
  Session().replies.push_back("2.5");
  // get_Level reads 2.5 from the queued reply; put_Level(9) sends the second message.
  EXPECT_EQ(tree.input->get_Level(&value), S_OK);
  EXPECT_EQ(tree.input->put_Level(9), S_OK);
  EXPECT_EQ(value, 2.5);
  EXPECT_THAT(Session().messages, ElementsAre("INP:LEV?", "INP:LEV 9"));
  // After both members return, the command, response-format and call-context stacks are all empty
  // again.
  EXPECT_EQ(Input().GetCommandStack().Size(), 0u);
  EXPECT_EQ(Input().GetResponseFormatStack().Size(), 0u);
  EXPECT_EQ(tree.driver->GetCallContextStack().Size(), 0u);
}

}  // namespace
