// A serial line cannot stop a reply that the instrument is still computing:
// after an exchange that did not settle, the session proves the line with a
// query whose answer carries a pair of nonces, drops every line before that
// answer, and sets the instrument's event status enable register back. The
// test is the instrument (PtyInstrument) and lets a late reply come only once
// it has seen the next call's first line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "PtyInstrument.h"
#include "VisaComFixture.h"
#include "support/HResults.h"
#include "support/JoiningThreads.h"
#include "support/Matchers.h"

namespace {

using orxtest::kVisaTimeout;
using orxtest::PtyInstrument;
using ::testing::HasSubstr;
using ::testing::Not;

// Long enough for the test to answer a proof on a starved machine; each
// case waits it out once or twice where a reply is to be missed.
constexpr int32_t kTimeoutMs = 1000;
constexpr const char* kLateCurrent = "+2.500000E+00\n";
constexpr const char* kLevelQuery = ":VOLT? MIN;VOLT? MAX";
constexpr const char* kLevelReply = "+0.000000E+00;+1.500000E+02";

class SerialProofTest : public orxtest::VisaComFixture {
 protected:
  void SetUp() override {
    VisaComFixture::SetUp();
    ASSERT_TRUE(m_line.Usable());
    ASSERT_EQ(::pipe2(m_done, O_CLOEXEC), 0);
    ASSERT_EQ(Open(m_line.Resource()), S_OK);
    ASSERT_EQ(m_session->SetTimeout(kTimeoutMs), S_OK);
  }
  void TearDown() override {
    VisaComFixture::TearDown();
    for (int fd : m_done) ::close(fd);
  }
  // Tells the instrument that the calls under test have ended.
  void Done() const { (void)!::write(m_done[1], "x", 1); }

  // The calls of the cases whose late reply looks like a proof's answer: the
  // current that times out (after lateTimeoutMs, 0 for the session's), the
  // level's minimum and maximum (two whole numbers), then the voltage.
  struct LateThenLevel {
    HRESULT late = S_OK;
    HRESULT next = E_FAIL;
    HRESULT after = E_FAIL;
    double current = -1;
    std::string level;
    double voltage = -1;
  };
  void StartLateThenLevel(orxtest::JoiningThreads& caller, LateThenLevel& calls, int32_t lateTimeoutMs) {
    caller.Start([this, &calls, lateTimeoutMs] {
      calls.late = m_session->QueryNumber("MEAS:CURR?", &calls.current, true,
                                          lateTimeoutMs ? lateTimeoutMs : kIoKeepTimeout);
      calls.next = m_session->QueryString(kLevelQuery, &calls.level, kIoKeepTimeout);
      calls.after = m_session->QueryNumber("MEAS:VOLT?", &calls.voltage, true, kIoKeepTimeout);
      Done();
    });
  }
  // Only the current timed out; the level and the voltage are the
  // instrument's, and the line heard one proof, its restore and the calls.
  void ExpectOnlyTheLateCallFailed(const LateThenLevel& calls, const std::string& proof) {
    EXPECT_EQ(calls.late, kVisaTimeout);
    EXPECT_EQ(calls.next, S_OK);
    EXPECT_EQ(calls.level, kLevelReply);
    EXPECT_EQ(calls.after, S_OK);
    EXPECT_EQ(calls.voltage, 12);
    const int pair = PtyInstrument::ProofPair(proof);
    EXPECT_EQ(m_line.Heard(), "MEAS:CURR?\n" + PtyInstrument::ProofQuery(pair) +
                                  PtyInstrument::Restore(0, pair) + kLevelQuery + "\nMEAS:VOLT?\n");
  }

  PtyInstrument m_line;
  int m_done[2] = {-1, -1};
};

// One process: the current's reply comes after the query timed out, while
// the next call is under way. The voltage is the voltage, and the register
// is set back to what it held, whatever value that was: one of the proof's
// own nonces too.
TEST_F(SerialProofTest, ALateReplyNeverAnswersTheNextQuery) {
  struct Case {
    const char* held;
    int (*value)(int pair);
  };
  for (const Case& c : {
           Case{"0", [](int) { return 0; }},
           Case{"the proof's first nonce", [](int pair) { return pair >> 8; }},
           Case{"the proof's second nonce", [](int pair) { return pair & 0xFF; }},
       }) {
    SCOPED_TRACE(c.held);
    const size_t start = m_line.Heard().size();
    HRESULT late = S_OK;
    HRESULT next = E_FAIL;
    double current = -1;
    double voltage = -1;
    orxtest::JoiningThreads caller([&] { m_line.Hangup(); });
    caller.Start([&] {
      // The late reply is held until the next call is heard: a tenth of a second is enough.
      late = m_session->QueryNumber("MEAS:CURR?", &current, true, 100);
      next = m_session->QueryNumber("MEAS:VOLT?", &voltage, true, kIoKeepTimeout);
      Done();
    });
    ASSERT_EQ(m_line.NextLine(), "MEAS:CURR?\n");
    const std::string proof = m_line.NextLine();
    const int pair = PtyInstrument::ProofPair(proof);
    m_line.enable = c.value(pair);
    const int held = m_line.enable;
    m_line.Send(kLateCurrent + m_line.Respond(proof));
    m_line.Serve("", m_done[0]);
    caller.Join();
    char done = 0;
    ASSERT_EQ(::read(m_done[0], &done, 1), 1);

    EXPECT_EQ(late, kVisaTimeout);
    EXPECT_EQ(next, S_OK);
    EXPECT_EQ(voltage, 12);
    EXPECT_EQ(m_line.Heard().substr(start),
              "MEAS:CURR?\n" + proof + PtyInstrument::Restore(held, pair) + "MEAS:VOLT?\n");
    EXPECT_EQ(m_line.enable, held);
  }
}

// The proof's answer does not come either: the setting that waited for it
// fails with the timeout and is never sent. The next call proves again with
// another pair, and hears only the late current and the first proof's answer:
// that answer ends no proof but its own, so that call fails too, sending
// nothing more than its proof. The call after it proves a third time, drops
// the second proof's answer with the rest, and sets the register back to what
// the first proof found there.
TEST_F(SerialProofTest, AnUnansweredProofFailsTheCallAndTheNextCallProvesAgain) {
  // The calls that fail wait out a short timeout; the last one has all the time it needs.
  ASSERT_EQ(m_session->SetTimeout(200), S_OK);
  HRESULT late = S_OK;
  HRESULT setting = S_OK;
  std::string settingText;
  HRESULT second = S_OK;
  HRESULT next = E_FAIL;
  double current = -1;
  double voltage = -1;
  orxtest::JoiningThreads caller([&] { m_line.Hangup(); });
  caller.Start([&] {
    late = m_session->QueryNumber("MEAS:CURR?", &current, true, kIoKeepTimeout);
    setting = m_session->WriteString("VOLT 5", true, kIoKeepTimeout);
    settingText = com::PeekErrorDescription();
    second = m_session->QueryNumber("MEAS:VOLT?", &voltage, true, kIoKeepTimeout);
    (void)m_session->SetTimeout(PtyInstrument::kHangBoundMs);
    next = m_session->QueryNumber("MEAS:VOLT?", &voltage, true, kIoKeepTimeout);
    Done();
  });
  m_line.enable = 3;
  ASSERT_EQ(m_line.NextLine(), "MEAS:CURR?\n");
  const std::string firstProof = m_line.NextLine();
  const std::string firstAnswer = m_line.Respond(firstProof);
  // Unanswered: the setting's call fails; the next call's proof is the next
  // line, and the first proof's answer comes before its own, which is held
  // until the session has sent its next line (a third proof).
  const std::string secondProof = m_line.NextLine();
  const std::string secondAnswer = m_line.Respond(secondProof);
  m_line.Send(kLateCurrent + firstAnswer);
  const std::string thirdProof = m_line.NextLine();
  ASSERT_GE(PtyInstrument::ProofPair(thirdProof), 0) << thirdProof;
  m_line.Send(secondAnswer + m_line.Respond(thirdProof));
  m_line.Serve("", m_done[0]);
  caller.Join();

  EXPECT_EQ(late, kVisaTimeout);
  EXPECT_EQ(setting, kVisaTimeout);
  EXPECT_THAT(settingText, HasSubstr("Timeout expired before operation completed."));
  EXPECT_EQ(second, kVisaTimeout);
  EXPECT_EQ(next, S_OK);
  EXPECT_EQ(voltage, 12);
  const int first = PtyInstrument::ProofPair(firstProof);
  const int third = PtyInstrument::ProofPair(thirdProof);
  EXPECT_NE(PtyInstrument::ProofPair(secondProof), first);
  EXPECT_EQ(m_line.Heard(), "MEAS:CURR?\n" + firstProof + secondProof + thirdProof +
                                PtyInstrument::Restore(3, third) + "MEAS:VOLT?\n");
  EXPECT_EQ(m_line.enable, 3);
}

// Seventeen calls in a row prove the line and time out (the instrument stops
// answering), one more than the latest proofs whose pairs are kept; then the
// instrument does all it was sent. The register is set back to the client's
// value, which the first proof's answer told, never to a proof's nonce.
TEST_F(SerialProofTest, AfterSeventeenSilentProofsTheClientsRegisterValueIsSetBack) {
  constexpr int kSilent = 17;
  ASSERT_EQ(m_session->SetTimeout(100), S_OK);
  HRESULT setting = E_FAIL;
  HRESULT late = S_OK;
  int failed = 0;
  HRESULT next = E_FAIL;
  double current = -1;
  double voltage = -1;
  orxtest::JoiningThreads caller([&] { m_line.Hangup(); });
  caller.Start([&] {
    setting = m_session->WriteString("*ESE 32", true, kIoKeepTimeout);
    late = m_session->QueryNumber("MEAS:CURR?", &current, true, kIoKeepTimeout);
    for (int i = 0; i < kSilent; ++i)
      if (m_session->WriteString("VOLT 5", true, kIoKeepTimeout) == kVisaTimeout) ++failed;
    (void)m_session->SetTimeout(PtyInstrument::kHangBoundMs);
    next = m_session->QueryNumber("MEAS:VOLT?", &voltage, true, kIoKeepTimeout);
    Done();
  });
  ASSERT_EQ(m_line.NextLine(), "*ESE 32\n");
  (void)m_line.Respond("*ESE 32\n");
  ASSERT_EQ(m_line.NextLine(), "MEAS:CURR?\n");
  std::string answers = kLateCurrent;
  std::string proofs;
  for (int i = 0; i <= kSilent; ++i) {
    const std::string proof = m_line.NextLine();
    ASSERT_GE(PtyInstrument::ProofPair(proof), 0) << i << ": " << proof;
    proofs += proof;
    answers += m_line.Respond(proof);
  }
  m_line.Send(answers);
  m_line.Serve("", m_done[0]);
  caller.Join();

  EXPECT_EQ(setting, S_OK);
  EXPECT_EQ(late, kVisaTimeout);
  EXPECT_EQ(failed, kSilent);
  EXPECT_EQ(next, S_OK);
  EXPECT_EQ(voltage, 12);
  const int last = PtyInstrument::ProofPair(PtyInstrument::LineOf(proofs, kSilent));
  EXPECT_EQ(m_line.Heard(),
            "*ESE 32\nMEAS:CURR?\n" + proofs + PtyInstrument::Restore(32, last) + "MEAS:VOLT?\n");
  EXPECT_EQ(m_line.enable, 32);
}

// While the proof runs, the instrument sends 256 late replies of two whole
// numbers, "0;0" to "0;255" (what a client's "*STB?;*ESR?" or the voltage
// level's minimum and maximum look like), each once the session has taken
// the one before and a millisecond has passed (faster than a line at 9600
// baud, slow enough that a reply after a false answer comes after the
// session emptied the line before its query), and only then the proof's
// answer. None of them ends the proof: the level's query reads the
// instrument's own minimum and maximum. The pace serves only to show a false
// answer: a setting's proof, which the instrument leaves unanswered, fails
// first, so that the level's call proves at once (no wait for the late
// current), with all the time a starved machine may need for the 256 lines.
TEST_F(SerialProofTest, LateTwoValueRepliesNeverEndTheProof) {
  LateThenLevel calls;
  HRESULT unproved = S_OK;
  orxtest::JoiningThreads caller([&] { m_line.Hangup(); });
  caller.Start([&] {
    calls.late = m_session->QueryNumber("MEAS:CURR?", &calls.current, true, 100);
    unproved = m_session->WriteString("VOLT 5", true, 100);
    calls.next = m_session->QueryString(kLevelQuery, &calls.level, PtyInstrument::kHangBoundMs);
    calls.after = m_session->QueryNumber("MEAS:VOLT?", &calls.voltage, true, kIoKeepTimeout);
    Done();
  });
  ASSERT_EQ(m_line.NextLine(), "MEAS:CURR?\n");
  const std::string unanswered = m_line.NextLine();
  const std::string proof = m_line.NextLine();
  m_line.Send(kLateCurrent + m_line.Respond(unanswered));
  for (int x = 0; x < 256; ++x) {
    m_line.Send("0;" + std::to_string(x) + "\n");
    if (!m_line.WaitTaken(m_done[0])) break;
    ::usleep(1000);
  }
  m_line.Send(m_line.Respond(proof));
  m_line.Serve("", m_done[0]);
  caller.Join();

  EXPECT_EQ(unproved, kVisaTimeout);
  EXPECT_EQ(calls.late, kVisaTimeout);
  EXPECT_EQ(calls.next, S_OK);
  EXPECT_EQ(calls.level, kLevelReply);
  EXPECT_EQ(calls.after, S_OK);
  EXPECT_EQ(calls.voltage, 12);
  const int pair = PtyInstrument::ProofPair(proof);
  EXPECT_EQ(m_line.Heard(), "MEAS:CURR?\n" + unanswered + proof + PtyInstrument::Restore(0, pair) +
                                kLevelQuery + "\nMEAS:VOLT?\n");
}

// The instrument sends the proof's answer twice, the second time once it has
// heard the next query: that line is no reply, and no later reply is read
// one behind.
TEST_F(SerialProofTest, AProofsAnswerSentTwiceAnswersNoLaterQuery) {
  LateThenLevel calls;
  orxtest::JoiningThreads caller([&] { m_line.Hangup(); });
  StartLateThenLevel(caller, calls, 0);
  ASSERT_EQ(m_line.NextLine(), "MEAS:CURR?\n");
  const std::string proof = m_line.NextLine();
  const std::string answer = m_line.Respond(proof);
  m_line.Send(kLateCurrent + answer);
  while (m_line.WaitReadable(m_done[0])) {
    const std::string line = m_line.NextLine();
    if (line.empty()) break;
    if (line == std::string(kLevelQuery) + "\n") m_line.Send(answer);
    m_line.Send(m_line.Respond(line));
  }
  caller.Join();

  ExpectOnlyTheLateCallFailed(calls, proof);
}

// The client set the register to 32. The first proof's answer comes in two
// pieces, its first byte before that proof's deadline and its rest once the
// next proof is heard: the two are one answer, which tells 32, and the
// second proof puts 32 back.
TEST_F(SerialProofTest, AFirstAnswerThatStraddlesItsDeadlineStillTellsTheValueToPutBack) {
  HRESULT setting = E_FAIL;
  HRESULT late = S_OK;
  HRESULT unproved = S_OK;
  HRESULT next = E_FAIL;
  double current = -1;
  double voltage = -1;
  orxtest::JoiningThreads caller([&] { m_line.Hangup(); });
  caller.Start([&] {
    setting = m_session->WriteString("*ESE 32", true, kIoKeepTimeout);
    late = m_session->QueryNumber("MEAS:CURR?", &current, true, kIoKeepTimeout);
    unproved = m_session->WriteString("VOLT 5", true, kIoKeepTimeout);
    next = m_session->QueryNumber("MEAS:VOLT?", &voltage, true, kIoKeepTimeout);
    Done();
  });
  ASSERT_EQ(m_line.NextLine(), "*ESE 32\n");
  (void)m_line.Respond("*ESE 32\n");
  ASSERT_EQ(m_line.NextLine(), "MEAS:CURR?\n");
  const std::string firstProof = m_line.NextLine();
  const std::string firstAnswer = m_line.Respond(firstProof);
  m_line.Send(kLateCurrent + firstAnswer.substr(0, 1));
  const std::string secondProof = m_line.NextLine();
  m_line.Send(firstAnswer.substr(1) + m_line.Respond(secondProof));
  m_line.Serve("", m_done[0]);
  caller.Join();

  EXPECT_EQ(setting, S_OK);
  EXPECT_EQ(late, kVisaTimeout);
  EXPECT_EQ(unproved, kVisaTimeout);
  EXPECT_EQ(next, S_OK);
  EXPECT_EQ(voltage, 12);
  EXPECT_EQ(firstAnswer.substr(0, 3), "32;");
  const int first = PtyInstrument::ProofPair(firstProof);
  const int second = PtyInstrument::ProofPair(secondProof);
  EXPECT_EQ(m_line.Heard(), "*ESE 32\nMEAS:CURR?\n" + PtyInstrument::ProofQuery(first) +
                                PtyInstrument::ProofQuery(second) + PtyInstrument::Restore(32, second) +
                                "MEAS:VOLT?\n");
  EXPECT_EQ(m_line.enable, 32);
}

// An instrument whose *ESE? does not read back what *ESE sets never answers
// a proof: every call that proves the line fails with the timeout status,
// and its text says why, on each call (the line that answers a proof, once
// the late reply is dropped, can be nothing but that proof's answer).
TEST_F(SerialProofTest, AnInstrumentThatDoesNotReadTheRegisterBackFailsEachCallWithTheReason) {
  constexpr size_t kCalls = 5;
  HRESULT late = S_OK;
  std::vector<HRESULT> results;
  std::vector<std::string> texts;
  std::vector<std::string> reasons;
  double current = -1;
  double voltage = -1;
  orxtest::JoiningThreads caller([&] { m_line.Hangup(); });
  caller.Start([&] {
    // The late reply is held until the next call is heard: a tenth of a second is enough.
    late = m_session->QueryNumber("MEAS:CURR?", &current, true, 100);
    for (size_t i = 0; i < kCalls; ++i) {
      const size_t reported = m_reporter.Reports().size();
      results.push_back(m_session->QueryNumber("MEAS:VOLT?", &voltage, true, kIoKeepTimeout));
      texts.push_back(com::PeekErrorDescription());
      reasons.push_back(m_reporter.Reports().size() > reported ? m_reporter.Last().extra : "");
    }
    Done();
  });
  m_line.echoes = false;
  ASSERT_EQ(m_line.NextLine(), "MEAS:CURR?\n");
  m_line.Serve(kLateCurrent, m_done[0]);
  caller.Join();

  EXPECT_EQ(late, kVisaTimeout);
  EXPECT_EQ(voltage, -1);
  ASSERT_EQ(results.size(), kCalls);
  std::string proofs;
  for (size_t i = 0; i < kCalls; ++i) {
    SCOPED_TRACE(i);
    const std::string proof = PtyInstrument::LineOf(m_line.Heard(), i + 1);
    const int pair = PtyInstrument::ProofPair(proof);
    ASSERT_GE(pair, 0) << proof;
    proofs += proof;
    EXPECT_EQ(results[i], kVisaTimeout);
    // The driver's reporter sets the text as the call's error information;
    // this one records it.
    EXPECT_THAT(texts[i], HasSubstr("Timeout expired before operation completed."));
    EXPECT_EQ(reasons[i], texts[i] + " The instrument did not echo the proof's register value: to " +
                              proof.substr(0, proof.size() - 1) + " it answered '0;0;0', not <value>;" +
                              std::to_string(pair >> 8) + ";" + std::to_string(pair & 0xFF) +
                              ". Its event status enable register does not read back what *ESE sets, so "
                              "this serial line cannot be proved after an exchange that did not settle.");
  }
  EXPECT_EQ(m_line.Heard(), "MEAS:CURR?\n" + proofs);
}

// A client's own late reply of three small whole numbers comes while the
// proof waits, and the proof's answer only after its time ran out: the reply
// is the one owed, so the call fails with the timeout and nothing blames the
// instrument's *ESE?, which reads back what *ESE sets.
TEST_F(SerialProofTest, AClientsLateThreeNumberReplyIsNotBlamedOnTheRegister) {
  HRESULT late = S_OK;
  HRESULT next = S_OK;
  std::string status;
  double voltage = -1;
  orxtest::JoiningThreads caller([&] { m_line.Hangup(); });
  caller.Start([&] {
    late = m_session->QueryString("*ESR?;*STB?;*ESE?", &status, kIoKeepTimeout);
    next = m_session->QueryNumber("MEAS:VOLT?", &voltage, true, kIoKeepTimeout);
    Done();
  });
  ASSERT_EQ(m_line.NextLine(), "*ESR?;*STB?;*ESE?\n");
  const std::string proof = m_line.NextLine();
  ASSERT_GE(PtyInstrument::ProofPair(proof), 0) << proof;
  // The proof's answer would come after the reply: it is held past the proof's time.
  m_line.Send("0;16;0\n");
  m_line.Serve("", m_done[0]);
  caller.Join();

  EXPECT_EQ(late, kVisaTimeout);
  EXPECT_EQ(next, kVisaTimeout);
  // The proof took the reply, and nothing else was left on the line.
  EXPECT_EQ(m_line.Unread(), "");
  for (const orxtest::FakeErrorReporter::Entry& report : m_reporter.Reports())
    EXPECT_THAT(report.extra, Not(HasSubstr("did not echo"))) << report.extra;
}

// A child of fork() takes the session over with a message half written in
// the write buffer, and nothing under way: its first message is its own.
TEST_F(SerialProofTest, AChildNeverSendsTheMessageItsParentLeftUnsent) {
  ASSERT_EQ(m_session->WriteString("VOLT 5", false, kIoKeepTimeout), S_OK);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(30);
    double voltage = -1;
    const HRESULT hr = m_session->QueryNumber("MEAS:VOLT?", &voltage, true, kIoKeepTimeout);
    ::_exit(hr == S_OK && voltage == 12 ? 0 : 1);
  }
  ::close(m_done[1]);  // the child's end, and with it its copy, closes the pipe
  m_done[1] = -1;
  m_line.Serve("", m_done[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(m_line.Heard(), "MEAS:VOLT?\n");
}

}  // namespace
