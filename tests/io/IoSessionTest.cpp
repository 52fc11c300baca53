/*
 * Tests the buffered I/O session (CIoSession, driven through orxtest::RecordingSession) against a
 * RecordingTransport that logs every write, read and timeout change, and can queue replies, early
 * arrivals, silences and failures. Fixture tests start from a SessionRig whose session works
 * through a counting poller, a fake error reporter and an enum formatter. Each test makes calls
 * and then checks the transport log, the poll count and the reporter. The rules checked are that
 * closed sessions refuse, polls follow only complete messages, per-call timeouts are restored,
 * stale replies are dropped, reconnections are proved and block headers are parsed. Table-driven
 * tests name each case with SCOPED_TRACE and reset both buffers between cases, so one case's
 * leftovers cannot answer the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "io/session/IoSession.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "support/FakeCallbacks.h"
#include "support/HResults.h"
#include "support/Matchers.h"
#include "support/RecordingTransport.h"

namespace {

using orxtest::FakeErrorReporter;
using orxtest::RecordingTransport;
using orxtest::SessionRig;
using orxtest::Succeeds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using orxtest::kInstrumentError;
using orxtest::kNotInitialized;

// Fixture whose session, device, poller, reporter and enums come from SessionRig as protected
// members. Messages gives the transport's list of whole messages sent, each with its write
// terminator, as the tests below compare them.
class BufferedSession : public ::testing::Test, protected SessionRig {
 protected:
  std::vector<std::string> Messages() const { return device.Messages(); }
};

// ---------------------------------------------------------------------------
// Opening and closing

TEST(BufferedSessionLifecycle, InitializeNeedsAllThreeCallBacks) {
  // A plain TEST with its own parts, so the session starts never initialized rather than set up by
  // a rig.
  RecordingTransport device;
  orxtest::RecordingSession session(device);
  FakeErrorReporter reporter;
  orxtest::FakeEnumFormatter enums({});
  orxtest::CountingPoller poller;
  // Each of the three callbacks is checked on its own: a null one in any position gives E_POINTER.
  EXPECT_EQ(session.Initialize("x", nullptr, &reporter, &enums), E_POINTER);
  EXPECT_EQ(session.Initialize("x", &poller, nullptr, &enums), E_POINTER);
  EXPECT_EQ(session.Initialize("x", &poller, &reporter, nullptr), E_POINTER);
  // The three refused Initialize calls leave the session unusable, so a write still gets
  // kNotInitialized.
  EXPECT_EQ(session.WriteString("*CLS", true, kIoKeepTimeout), kNotInitialized);
  // Once every pointer is given, the same session initializes after the failed attempts.
  EXPECT_THAT(session.Initialize("x", &poller, &reporter, &enums), Succeeds());
}

// Every buffered operation of a closed session fails with message 12 and
// touches neither the device nor the poller: before the first Initialize
// (no reporter yet) and after Close.
TEST(BufferedSessionLifecycle, ClosedSessionRefusesEveryBufferedOperation) {
  // Each case pairs a name for the trace with one buffered call. The lambdas capture the locals
  // below by reference, so those locals only give each call valid targets; no check reads them
  // afterwards.
  struct Case {
    const char* name;
    std::function<HRESULT(CIoSession&)> call;
  };
  BYTE b = 0;
  int32_t l = 0;
  double d = 0;
  int n = 0;
  std::string text;
  BSTR bstr = nullptr;
  SAFEARRAY* psa = nullptr;
  const double values[] = {1.0};
  // The arguments are ordinary (timeouts -2 or 100, one element), so a refusal can come only from
  // the closed state, not from bad input.
  const Case cases[] = {
      {"SetBufferSize", [&](CIoSession& s) { return s.SetBufferSize(2, 100); }},
      {"GetReadBufferSize", [&](CIoSession& s) { return s.GetReadBufferSize(&n); }},
      {"FlushWrite", [&](CIoSession& s) { return s.FlushWrite(true, 100); }},
      {"FlushRead", [&](CIoSession& s) { return s.FlushRead(100); }},
      {"PollInstrumentErrors", [&](CIoSession& s) { return s.PollInstrumentErrors(); }},
      {"LowLevelWriteString", [&](CIoSession& s) { return s.LowLevelWriteString(std::string("x"), &n, -2); }},
      {"Printf", [&](CIoSession& s) { return s.Printf("*RST", {}); }},
      {"Scanf", [&](CIoSession& s) { return s.Scanf("%ld", {&l}); }},
      {"QueryfWithTimeout", [&](CIoSession& s) { return s.QueryfWithTimeout("A?", "%ld", 100, {&l}); }},
      {"QueryString", [&](CIoSession& s) { return s.QueryString("*IDN?", &text, -2); }},
      {"QueryNumber", [&](CIoSession& s) { return s.QueryNumber("X?", &d, true, -2); }},
      {"WriteBytes", [&](CIoSession& s) { return s.WriteBytes(BYTE{1}, true, -2); }},
      {"WriteNumber", [&](CIoSession& s) { return s.WriteNumber("X ", 1.0, true, -2); }},
      {"WriteList", [&](CIoSession& s) { return s.WriteList(values, 1, ",", true, -2); }},
      {"WriteBinaryBlock", [&](CIoSession& s) { return s.WriteBinaryBlock(values, 1, true, -2); }},
      {"ReadBytes", [&](CIoSession& s) { return s.ReadBytes(&b, -2); }},
      {"ReadString", [&](CIoSession& s) { return s.ReadString(&bstr, -2); }},
      {"ReadList", [&](CIoSession& s) { return s.ReadList(&psa, IoElementType::Double, ",", -2); }},
      {"ReadBinaryBlock", [&](CIoSession& s) { return s.ReadBinaryBlock(&l, 1, &n, false, true, -2); }},
      {"ReadBlockHeader", [&](CIoSession& s) { return s.ReadBlockHeader(true, &l); }},
  };
  // A session never opened has no reporter to report through; a closed one
  // has forgotten its reporter too.
  RecordingTransport neverOpenedDevice;
  // Constructed but never given Initialize, unlike the rig below, which is opened and then closed.
  orxtest::RecordingSession neverOpened(neverOpenedDevice);
  SessionRig closed;
  ASSERT_THAT(closed.session.Close(), Succeeds());
  struct Subject {
    const char* name;
    CIoSession& session;
    RecordingTransport& device;
  };
  // Every case runs against both subjects, and the transport checks come after all of a subject's
  // cases, so any single stray call would show.
  for (const Subject& subject : {Subject{"never opened", neverOpened, neverOpenedDevice},
                                 Subject{"closed", closed.session, closed.device}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(subject.name) + ": " + c.name);
      EXPECT_EQ(c.call(subject.session), kNotInitialized);
    }
    // No write, no read and no timeout change: the refusal comes before any transport work.
    EXPECT_THAT(subject.device.Writes(), IsEmpty());
    EXPECT_EQ(subject.device.ReadCalls(), 0);
    EXPECT_TRUE(subject.device.TimeoutSets().empty());
  }
  // Only the closed rig has a poller to check; the never-opened session was given none.
  EXPECT_EQ(closed.poller.polls, 0);
}

// Terminators set between Close and Initialize are kept. The reply "ORX4N,1\r\n" comes back as
// "ORX4N,1" because the read terminator "\r\n" is stripped, and the query goes out ending in
// "\r\n".
TEST_F(BufferedSession, TerminatorsSurviveCloseAndReachTheNextBuffer) {
  ASSERT_THAT(session.Close(), Succeeds());
  ASSERT_THAT(session.SetReadTerminator("\r\n"), Succeeds());
  ASSERT_THAT(session.SetWriteTerminator("\r\n"), Succeeds());
  EXPECT_EQ(session.GetReadTerminator(), "\r\n");
  ASSERT_THAT(session.Initialize("x", &poller, &reporter, &enums), Succeeds());

  device.QueueReply("ORX4N,1\r\n");
  std::string reply;
  ASSERT_THAT(session.QueryString("*IDN?", &reply, kIoKeepTimeout), Succeeds());
  EXPECT_EQ(reply, "ORX4N,1");
  EXPECT_THAT(Messages(), ElementsAre("*IDN?\r\n"));
}

// With flush false the bytes stay in the session's buffer. FlushWrite(true) then sends them as one
// write with the end flag set and the default terminator "\n" appended.
TEST_F(BufferedSession, WriteWithoutFlushWaitsForFlushWrite) {
  ASSERT_THAT(session.WriteString("VOLT 1", false, kIoKeepTimeout), Succeeds());
  EXPECT_THAT(device.Writes(), IsEmpty());
  EXPECT_EQ(poller.polls, 0);
  ASSERT_THAT(session.FlushWrite(true, kIoKeepTimeout), Succeeds());
  ASSERT_EQ(device.Writes().size(), 1u);
  EXPECT_EQ(device.Writes()[0].bytes, "VOLT 1\n");
  EXPECT_TRUE(device.Writes()[0].end);
  // FlushWrite itself does not poll.
  EXPECT_EQ(poller.polls, 0);
}

// ---------------------------------------------------------------------------
// The poll rule: one poll after a completed message, none otherwise, and the
// poll comes after the bytes went out.

TEST_F(BufferedSession, PollingFormsPollOnceAfterACompleteMessage) {
  // reply is queued to answer the next message the device gets, while arrived is input already
  // waiting before the call. polls is the number of polls expected from this one call, and
  // messages is what the transport must have received.
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    std::string reply;    // queued as the answer to the next message
    std::string arrived;  // already waiting at the transport
    int polls;
    std::vector<std::string> messages;
  };
  int32_t l = 0;
  double d = 0;
  BYTE b = 0;
  int n = 0;
  std::string text;
  const int16_t shorts[] = {1, 2};
  // Worked cases: WriteBinaryBlock with 0 elements sends "#10", meaning one length digit and
  // length 0. ReadNumber on "1,2\n" with flushRead false keeps ",2\n" and does not poll, while
  // with true it drops the rest and polls once. ReadBinaryBlock on "#14abcd" reads four bytes but
  // polls only when told the block is finished.
  const Case cases[] = {
      {"WriteString no flush", [&] { return session.WriteString("A", false, -2); }, "", "", 0, {}},
      {"WriteString flush", [&] { return session.WriteString("A", true, -2); }, "", "", 1, {"A\n"}},
      {"WriteNumber with command",
       [&] { return session.WriteNumber("CURR ", 2.5, true, -2); },
       "",
       "",
       1,
       {"CURR 2.5\n"}},
      {"WriteList no flush",
       [&] { return session.WriteList("L ", shorts, 2, ",", false, -2); },
       "",
       "",
       0,
       {}},
      {"WriteBinaryBlock empty",
       [&] { return session.WriteBinaryBlock("ARB ", shorts, 0, true, -2); },
       "",
       "",
       1,
       {"ARB #10\n"}},
      {"ReadNumber keeps the rest", [&] { return session.ReadNumber(&d, false, -2); }, "", "1,2\n", 0, {}},
      {"ReadNumber flushRead", [&] { return session.ReadNumber(&d, true, -2); }, "", "1,2\n", 1, {}},
      {"ReadBytes one byte", [&] { return session.ReadBytes(&b, -2); }, "", "X\n", 1, {}},
      {"ReadBinaryBlock unfinished",
       [&] { return session.ReadBinaryBlock(&l, 1, &n, false, false, -2); },
       "",
       "#14abcd\n",
       0,
       {}},
      {"ReadBinaryBlock finished",
       [&] { return session.ReadBinaryBlock(&l, 1, &n, false, true, -2); },
       "",
       "#14abcd\n",
       1,
       {}},
      {"ReadString", [&] { return session.ReadString(&text, -2); }, "", "hello\n", 1, {}},
      {"QueryString", [&] { return session.QueryString("*IDN?", &text, -2); }, "ID\n", "", 1, {"*IDN?\n"}},
      {"QueryNumber no flushRead",
       [&] { return session.QueryNumber("X?", &l, false, -2); },
       "5\n",
       "",
       0,
       {"X?\n"}},
      {"QueryNumber flushRead",
       [&] { return session.QueryNumber("X?", &l, true, -2); },
       "5\n",
       "",
       1,
       {"X?\n"}},
      {"Printf", [&] { return session.Printf("VOLT %ld", {int32_t{3}}); }, "", "", 1, {"VOLT 3\n"}},
      {"PrintfNoFlush", [&] { return session.PrintfNoFlush("VOLT %ld", {int32_t{3}}); }, "", "", 0, {}},
      {"Scanf", [&] { return session.Scanf("%ld", {&l}); }, "", "7\n", 1, {}},
      {"Queryf", [&] { return session.Queryf("X?", "%ld", {&l}); }, "7\n", "", 1, {"X?\n"}},
      {"QueryfNoPoll", [&] { return session.QueryfNoPoll("X?", "%ld", {&l}); }, "7\n", "", 0, {"X?\n"}},
      {"LowLevelWriteString",
       [&] { return session.LowLevelWriteString(std::string("RAW"), &n, -2); },
       "",
       "",
       1,
       {"RAW"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the log makes Messages and Sent show only this case.
    device.ClearLog();
    if (!c.arrived.empty()) device.Arrive(c.arrived);
    if (!c.reply.empty()) device.QueueReply(c.reply);
    // Counters taken before the call, so the check counts only this case's polls and finds this
    // case's entry in sentAtPoll.
    const int before = poller.polls;
    const size_t pollsSeen = poller.sentAtPoll.size();
    EXPECT_THAT(c.call(), Succeeds());
    EXPECT_EQ(poller.polls - before, c.polls);
    EXPECT_EQ(Messages(), c.messages);
    // sentAtPoll records the transport's sent bytes at each poll. Equality with Sent() now means
    // the poll ran after the whole message went out.
    if (c.polls == 1) {
      // The poll saw every byte of the message already sent.
      EXPECT_EQ(poller.sentAtPoll.at(pollsSeen), device.Sent());
    }
    // Leave nothing for the next case.
    ASSERT_THAT(session.FlushWrite(false, -2), Succeeds());
    device.Discard();
    ASSERT_THAT(session.FlushRead(-2), Succeeds());
    device.ClearLog();
  }
}

TEST_F(BufferedSession, PollFailureIsTheResultAndAFailedTwinIsNotPolled) {
  // The poll's failure becomes the call's result even though the write itself succeeded.
  poller.result = kInstrumentError;
  EXPECT_EQ(session.WriteString("*RST", true, kIoKeepTimeout), kInstrumentError);
  EXPECT_EQ(poller.polls, 1);

  // Here the write fails, so the call returns E_FAIL and the poll count stays at 1: a failed write
  // is not polled.
  device.FailNextWrite(E_FAIL);
  EXPECT_EQ(session.WriteString("*RST", true, kIoKeepTimeout), E_FAIL);
  EXPECT_EQ(poller.polls, 1);

  // A read that fails in the engine neither flushes nor polls: the rest of
  // the response stays readable.
  device.Arrive("abc\n");
  int32_t l = 0;
  // "abc" has no number for %ld, so the scan fails with E_UNEXPECTED inside the engine.
  EXPECT_EQ(orxtest::HexHr(session.Scanf("%ld", {&l})), orxtest::HexHr(E_UNEXPECTED));  // no number
  EXPECT_EQ(poller.polls, 1);
  std::string rest;
  ASSERT_THAT(session.ReadStringNoPoll(&rest, kIoKeepTimeout), Succeeds());
  EXPECT_EQ(rest, "abc");
}

// ---------------------------------------------------------------------------
// The timeout rule

TEST_F(BufferedSession, TimeoutArgumentHoldsForTheCallAndIsRestoredOnEveryPath) {
  // timeout is the argument to the call; expectedAtRead is the timeout the transport held during
  // the read and the write; expectedSets lists every timeout set, in order.
  struct Case {
    int32_t timeout;
    bool fail;
    int32_t expectedAtRead;
    std::vector<int32_t> expectedSets;
  };
  const int32_t kSession = RecordingTransport::kDefaultTimeout;
  // kIoKeepTimeout and -3 both leave the session timeout untouched, with no sets. -1 and 500 are
  // set for the call and then put back to kSession, even when the read fails.
  const Case cases[] = {
      {kIoKeepTimeout, false, kSession, {}},
      {-1, false, -1, {-1, kSession}},
      {500, false, 500, {500, kSession}},
      {500, true, 500, {500, kSession}},
      {-3, false, kSession, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "timeout " << c.timeout << (c.fail ? " failing" : ""));
    device.ClearLog();
    if (c.fail) {
      // A failing read times out, which checks that the restore also happens on the error path.
      device.FailNextRead(RecordingTransport::kTimeout);
    } else {
      device.QueueReply("42\n");
    }
    int32_t value = 0;
    const HRESULT hr = session.QueryNumberNoPoll("X?", &value, true, c.timeout);
    if (c.fail) {
      EXPECT_EQ(hr, RecordingTransport::kTimeout);
    } else {
      EXPECT_THAT(hr, Succeeds());
      EXPECT_EQ(value, 42);
    }
    // The first read and the first write both saw the expected timeout, so it was in force for the
    // whole query.
    ASSERT_FALSE(device.ReadTimeouts().empty());
    EXPECT_EQ(device.ReadTimeouts().front(), c.expectedAtRead);
    ASSERT_FALSE(device.Writes().empty());
    EXPECT_EQ(device.Writes().front().timeout, c.expectedAtRead);
    EXPECT_EQ(device.TimeoutSets(), c.expectedSets);
    // Whatever the path, the transport ends at the session's own timeout.
    EXPECT_EQ(device.Timeout(), kSession);
    device.Discard();
  }
}

// When the current timeout cannot be read there is nothing to restore, so the 500 is ignored and
// the write runs at the default.
TEST_F(BufferedSession, TimeoutThatCannotBeReadIsNeitherSetNorRestored) {
  device.FailGetTimeout(true);
  ASSERT_THAT(session.WriteString("A", true, 500), Succeeds());
  EXPECT_TRUE(device.TimeoutSets().empty());
  EXPECT_EQ(device.Writes().at(0).timeout, RecordingTransport::kDefaultTimeout);
}

// Worked sequence: 500 is set for formatting and restored, then set again for the flush and
// restored, giving four sets. The one write goes out under 500.
TEST_F(BufferedSession, VPrintfSetsTheTimeoutForFormattingAndAgainForTheFlush) {
  orx::IoArgList args{int32_t{5}};
  ASSERT_THAT(session.VPrintf("CURR %ld", args, 500), Succeeds());
  const int32_t kSession = RecordingTransport::kDefaultTimeout;
  EXPECT_EQ(device.TimeoutSets(), (std::vector<int32_t>{500, kSession, 500, kSession}));
  EXPECT_EQ(device.Writes().at(0).timeout, 500);
  EXPECT_THAT(Messages(), ElementsAre("CURR 5\n"));
}

TEST_F(BufferedSession, QueryfWithTimeoutPollsUnderTheTimeoutToo) {
  int32_t seen = 0;
  // Poller that records the transport's timeout at the moment it is polled.
  struct TimeoutPoller : IInstrErrorPoller {
    RecordingTransport* device;
    int32_t* seen;
    HRESULT PollInstrumentStatus() override {
      *seen = device->Timeout();
      return S_OK;
    }
  } timedPoller;
  timedPoller.device = &device;
  timedPoller.seen = &seen;
  // Initializing again puts this poller in place of the rig's counting one.
  ASSERT_THAT(session.Initialize("x", &timedPoller, &reporter, &enums), Succeeds());
  device.QueueReply("1\n");
  int32_t l = 0;
  ASSERT_THAT(session.QueryfWithTimeout("X?", "%ld", 750, {&l}), Succeeds());
  // The poll saw 750, so it ran before the timeout was restored; afterwards the default is back.
  EXPECT_EQ(seen, 750);
  EXPECT_EQ(device.Timeout(), RecordingTransport::kDefaultTimeout);
}

// ---------------------------------------------------------------------------
// Formatted operations and reply pairing

TEST_F(BufferedSession, PrintfWithNoOutputSendsNothingButStillPolls) {
  // An empty format produces no bytes, so nothing is written, yet the call still counts as a
  // complete message and polls once.
  ASSERT_THAT(session.Printf("", {}), Succeeds());
  EXPECT_THAT(device.Writes(), IsEmpty());
  EXPECT_EQ(poller.polls, 1);
}

// ReadNumberNoPoll takes "1" and leaves ",2,3\n" buffered. Queryf must drop that leftover before
// writing X?, or the query would read it instead of "9".
TEST_F(BufferedSession, QueryfDiscardsAResponseLeftUnreadBeforeItWrites) {
  device.Arrive("1,2,3\n");
  double first = 0;
  ASSERT_THAT(session.ReadNumberNoPoll(&first, false, kIoKeepTimeout), Succeeds());
  EXPECT_EQ(first, 1.0);
  device.QueueReply("9\n");
  int32_t value = 0;
  ASSERT_THAT(session.Queryf("X?", "%ld", {&value}), Succeeds());
  EXPECT_EQ(value, 9);
  EXPECT_THAT(Messages(), ElementsAre("X?\n"));
}

// A reply that arrives after its query timed out never answers the next
// query, in every query form.
TEST_F(BufferedSession, LateReplyDoesNotAnswerTheNextQuery) {
  // Each form gets an int32_t target. QueryString converts its text with stoi so that all forms
  // compare the same way.
  struct Case {
    const char* name;
    std::function<HRESULT(int32_t*)> query;
  };
  const Case cases[] = {
      {"QueryNumber", [&](int32_t* v) { return session.QueryNumber("X?", v, true, 100); }},
      {"Queryf", [&](int32_t* v) { return session.QueryfWithTimeout("X?", "%ld", 100, {v}); }},
      {"QueryList",
       [&](int32_t* v) {
         int read = 0;
         return session.QueryList("X?", v, 1, &read, ",", 100);
       }},
      {"QueryString",
       [&](int32_t* v) {
         std::string s;
         HRESULT hr = session.QueryString("X?", &s, 100);
         if (SUCCEEDED(hr)) *v = std::stoi(s);
         return hr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device.ClearLog();
    // The next message gets no reply, so the first query times out after 100.
    device.QueueSilence();
    int32_t value = 0;
    EXPECT_EQ(c.query(&value), RecordingTransport::kTimeout);
    // "111" arrives after the timeout, and the second query's real reply "222" is queued behind
    // it.
    device.Arrive("111\n");  // the late answer to the first query
    device.QueueReply("222\n");
    ASSERT_THAT(c.query(&value), Succeeds());
    // The second query gets 222, not the late 111. Both queries were sent, and no input is left
    // pending at the transport.
    EXPECT_EQ(value, 222);
    EXPECT_THAT(Messages(), ElementsAre("X?\n", "X?\n"));
    EXPECT_EQ(device.PendingInput(), 0u);
  }
}

// Clear must drop both the session's buffered ",2,3\n" and the "stale\n" waiting at the transport,
// so the next read sees only "fresh".
TEST_F(BufferedSession, ClearDropsBufferedAndPendingInput) {
  device.Arrive("1,2,3\n");
  double first = 0;
  ASSERT_THAT(session.ReadNumberNoPoll(&first, false, kIoKeepTimeout), Succeeds());
  device.Arrive("stale\n");
  ASSERT_THAT(session.Clear(), Succeeds());
  device.Arrive("fresh\n");
  std::string text;
  ASSERT_THAT(session.ReadStringNoPoll(&text, kIoKeepTimeout), Succeeds());
  EXPECT_EQ(text, "fresh");
}

// A session whose connection is replaced when owed replies do not come, as
// a socket's is; `connect` puts what the instrument sends first on each new
// connection.
class ReconnectingSession : public orxtest::RecordingSession {
 public:
  explicit ReconnectingSession(RecordingTransport& device) : RecordingSession(device) {}
  // Counts a new connection, clears the session, then lets connect place the instrument's first
  // bytes on it; returns Clear's result.
  [[nodiscard]] HRESULT AbandonReplies(bool& newConnection) override {
    newConnection = true;
    ++connections;
    const HRESULT hr = Clear();
    if (connect) connect();
    return hr;
  }
  // Set by each test case; empty means a new connection brings nothing.
  std::function<void()> connect;
  // Starts at 1 for the first connection, so two means one replacement.
  int connections = 1;
};

// The proof of a new connection reads its reply as every reply is read: to
// its end however many pieces it comes in, and no further than the cap of a
// reply, past which it fails with the usual text; a reply that stops short
// fails with the transport's status. A failed proof sends nothing of the
// message that waited, and the next message goes out on another new
// connection, proved there.
TEST(ProvedConnection, TheProofReadsItsReplyAsEveryReplyIsRead) {
  // 64 << 20 = 67108864 bytes, the cap that the expected report text states.
  constexpr size_t kMaxReplyBytes = size_t{64} << 20;
  struct Arrival {
    std::string bytes;
    bool end;
  };
  struct Case {
    const char* what;
    std::vector<Arrival> proof;  // what the first new connection sends
    HRESULT hr;                  // of the message that waits for it
    const char* text;            // the reported text, when one is
  };
  // "1 in pieces" arrives as "+1.0000" then "0000E+00\r\n" and ends. "Past the cap" is 67108864 +
  // 12288 ones with no end. "Stopped short" is "+1.0" with no end, so the read times out.
  const Case cases[] = {
      {"1 in pieces", {{"+1.0000", false}, {"0000E+00\r\n", true}}, S_OK, nullptr},
      {"past the cap",
       {{std::string(kMaxReplyBytes + 3 * 4096, '1'), false}},
       orxtest::kUnexpectedResponse,
       "The response is longer than 67108864 bytes."},
      {"stopped short", {{"+1.0", false}}, RecordingTransport::kTimeout, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingTransport device;
    ReconnectingSession session(device);
    FakeErrorReporter reporter;
    orxtest::FakeEnumFormatter enums({});
    orxtest::CountingPoller poller;
    ASSERT_THAT(session.Initialize("x", &poller, &reporter, &enums), Succeeds());
    device.QueueSilence();
    std::string text;
    // X? gets no reply, so a reply is owed when the next message is written, and that write
    // replaces the connection.
    ASSERT_EQ(session.QueryStringNoPoll("X?", &text, kIoKeepTimeout), RecordingTransport::kTimeout);
    // Captures the case by reference; the proof is placed on the new connection when
    // AbandonReplies runs.
    session.connect = [&] {
      for (const Arrival& a : c.proof) device.Arrive(a.bytes, a.end);
    };
    EXPECT_EQ(session.WriteStringNoPoll(":VOLT 2", true, kIoKeepTimeout), c.hr);
    // Only the cap case reports text, under id 23; the timeout case passes back the transport
    // status.
    if (c.text) {
      ASSERT_FALSE(reporter.Reports().empty());
      EXPECT_EQ(reporter.Last().id, 23);
      EXPECT_EQ(reporter.Last().extra, c.text);
    }
    // From here the new connection answers its proof at once, so the next message is sent.
    session.connect = [&] { device.Arrive("1\n"); };
    EXPECT_THAT(session.WriteStringNoPoll(":VOLT 2.5", true, kIoKeepTimeout), Succeeds());
    if (SUCCEEDED(c.hr)) {
      // Success: the *OPC? proof goes out, then the waiting ":VOLT 2", all on connection 2.
      EXPECT_THAT(device.Messages(), ElementsAre("X?\n", "*OPC?\n", ":VOLT 2\n", ":VOLT 2.5\n"));
      EXPECT_EQ(session.connections, 2);
    } else {
      // Failure: ":VOLT 2" is never sent, and ":VOLT 2.5" goes out after a second *OPC? on
      // connection 3.
      EXPECT_THAT(device.Messages(), ElementsAre("X?\n", "*OPC?\n", "*OPC?\n", ":VOLT 2.5\n"));
      EXPECT_EQ(session.connections, 3);
    }
  }
}

// The first read returns the 2 bytes waiting out of 4 asked for and polls. The second finds
// nothing, times out and does not poll.
TEST_F(BufferedSession, LowLevelFormsPollAfterEverySuccess) {
  device.Arrive("AB");
  BYTE buf[4] = {};
  int read = 0;
  ASSERT_THAT(session.LowLevelRead(buf, 4, &read, kIoKeepTimeout), Succeeds());
  EXPECT_EQ(read, 2);
  EXPECT_EQ(poller.polls, 1);
  EXPECT_EQ(session.LowLevelRead(buf, 4, &read, kIoKeepTimeout), RecordingTransport::kTimeout);
  EXPECT_EQ(poller.polls, 1);
}

// ---------------------------------------------------------------------------
// Block header

TEST_F(BufferedSession, ReadBlockHeaderTakesOnlyAWellFormedDefiniteHeader) {
  // length -1 means the header must be refused; otherwise it is the expected block length.
  struct Case {
    const char* reply;
    bool seek;
    int32_t length;  // -1: reported as not found
  };
  // "#3100" means 3 digits giving 100. "#9067108864" gives exactly 67108864 and is accepted, while
  // "#9100000000" gives 100000000, above that cap, and is refused.
  const Case cases[] = {
      {"#3100", false, 100},
      {"ABC#3100", true, 100},
      {"#0abc\n", false, -1},      // indefinite length
      {"#5123", false, -1},        // cut short by the end of the response
      {"#", false, -1},            // ... right after the '#'
      {"AB#", true, -1},           // ... once the '#' is found
      {"ABC#3100", false, -1},     // no seeking: the first byte must be '#'
      {"#A12", false, -1},         // no digit count
      {"#3+10", false, -1},        // a sign is not a digit
      {"#3 10", false, -1},        // nor is a blank
      {"#9100000000", false, -1},  // more than a reply may hold
      {"#9067108864", false, 67108864},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // Cleared each case so that Last is this case's report.
    reporter.Clear();
    device.Arrive(c.reply);
    // -7 is a sentinel: a refused header must leave length untouched.
    int32_t length = -7;
    const HRESULT hr = session.ReadBlockHeader(c.seek, &length);
    if (c.length >= 0) {
      EXPECT_THAT(hr, Succeeds());
      EXPECT_EQ(length, c.length);
    } else {
      EXPECT_EQ(hr, FakeErrorReporter::HResultOf(23));
      ASSERT_FALSE(reporter.Reports().empty());
      EXPECT_EQ(reporter.Last().id, 23);
      // The over-cap header is refused under the same id, but its text is not checked.
      if (std::string(c.reply) != "#9100000000") {
        EXPECT_EQ(reporter.Last().extra, "Binary block header not found.");
      }
      EXPECT_EQ(length, -7);
    }
    device.Discard();
    ASSERT_THAT(session.FlushRead(kIoKeepTimeout), Succeeds());
  }
}

// With nothing arriving the header read times out, and that status comes back in place of report
// 23.
TEST_F(BufferedSession, ReadBlockHeaderPassesATimeoutOn) {
  int32_t length = 0;
  EXPECT_EQ(session.ReadBlockHeader(true, &length), RecordingTransport::kTimeout);
}

}  // namespace

namespace {

// A message whose formatting fails part-way leaves nothing behind: the next
// message goes out alone.
TEST_F(BufferedSession, AFailedFormatSendsNothingOfItsMessage) {
  // Both forms must drop the partial text, including the one that would not send it yet.
  for (const bool flush : {true, false}) {
    SCOPED_TRACE(flush ? "Printf" : "PrintfNoFlush");
    device.ClearLog();
    // "OUTP 1;SW " is already formatted when %{Switch}s fails on 7.
    const HRESULT failed = flush ? session.Printf("OUTP %ld;SW %{Switch}s", {int32_t{1}, int32_t{7}})
                                 : session.PrintfNoFlush("OUTP %ld;SW %{Switch}s", {int32_t{1}, int32_t{7}});
    // 7 has no keyword: the enum formatter refuses it as an invalid value
    EXPECT_EQ(orxtest::HexHr(failed), orxtest::HexHr(static_cast<HRESULT>(0x80047010)));
    ASSERT_THAT(session.Printf("VOLT %ld", {int32_t{3}}), Succeeds());
    // Only one write, holding just "VOLT 3\n": the partial "OUTP 1;SW " was removed from the
    // buffer, not sent ahead of it.
    ASSERT_EQ(device.Writes().size(), 1u);
    EXPECT_EQ(device.Writes()[0].bytes, "VOLT 3\n");
  }
}

// A closed session reports through the reporter its owner gave it.
TEST_F(BufferedSession, AClosedSessionReportsThroughItsOwnersReporter) {
  // After Close, calls still report (id 12) through the reporter given earlier.
  ASSERT_THAT(session.Close(), Succeeds());
  reporter.Clear();
  EXPECT_EQ(session.Printf("VOLT 1", {}), static_cast<HRESULT>(0x8004701D));
  ASSERT_EQ(reporter.Reports().size(), 1u);
  EXPECT_EQ(reporter.Last().id, 12);
  FakeErrorReporter other;
  // Setting a reporter on a closed session redirects its reports: the second refusal lands in
  // other.
  session.SetErrorReporter(&other);
  EXPECT_EQ(session.Printf("VOLT 1", {}), static_cast<HRESULT>(0x8004701D));
  EXPECT_EQ(other.Reports().size(), 1u);
}

}  // namespace
