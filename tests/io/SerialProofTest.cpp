// A serial line cannot stop a reply that the instrument is still computing:
// after an exchange that did not settle, the session proves the line with a
// query whose answer carries a nonce, drops every line before that answer,
// and sets the instrument's event status enable register back. The test is
// the instrument (PtyInstrument) and lets a late reply come only once it has
// seen the next call's first line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "PtyInstrument.h"
#include "VisaComFixture.h"
#include "io/session/LineProof.h"
#include "support/HResults.h"
#include "support/JoiningThreads.h"
#include "support/Matchers.h"

namespace {

using orxtest::kVisaTimeout;
using orxtest::PtyInstrument;
using ::testing::HasSubstr;

// Long enough for the test to answer a proof on a starved machine; each
// case waits it out once or twice where a reply is to be missed.
constexpr int32_t kTimeoutMs = 1000;
constexpr const char* kLateCurrent = "+2.500000E+00\n";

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

  PtyInstrument m_line;
  int m_done[2] = {-1, -1};
};

// One process: the current's reply comes after the query timed out, while
// the next call is under way. The voltage is the voltage.
TEST_F(SerialProofTest, ALateReplyNeverAnswersTheNextQuery) {
  HRESULT late = S_OK;
  HRESULT next = E_FAIL;
  double current = -1;
  double voltage = -1;
  orxtest::JoiningThreads caller([&] { m_line.Hangup(); });
  caller.Start([&] {
    late = m_session->QueryNumber("MEAS:CURR?", &current, true, kIoKeepTimeout);
    next = m_session->QueryNumber("MEAS:VOLT?", &voltage, true, kIoKeepTimeout);
    Done();
  });
  ASSERT_EQ(m_line.NextLine(), "MEAS:CURR?\n");
  m_line.Serve(kLateCurrent, 0, m_done[0]);
  caller.Join();

  EXPECT_EQ(late, kVisaTimeout);
  EXPECT_EQ(next, S_OK);
  EXPECT_EQ(voltage, 12);
  const std::string& heard = m_line.Heard();
  const size_t proof = heard.find('\n') + 1;
  const int nonce = PtyInstrument::ProofNonce(heard.substr(proof, heard.find('\n', proof) + 1 - proof));
  EXPECT_EQ(heard, "MEAS:CURR?\n" + PtyInstrument::ProofQuery(nonce) + "*ESE 0\nMEAS:VOLT?\n");
}

// The proof's answer does not come either: the setting that waited for it
// fails with the timeout and is never sent; the next call proves again with
// another nonce, drops the late current and the first proof's answer, and
// sets the register back to what the first proof found there.
TEST_F(SerialProofTest, AnUnansweredProofFailsTheCallAndTheNextCallProvesAgain) {
  HRESULT late = S_OK;
  HRESULT setting = S_OK;
  std::string settingText;
  HRESULT next = E_FAIL;
  double current = -1;
  double voltage = -1;
  orxtest::JoiningThreads caller([&] { m_line.Hangup(); });
  caller.Start([&] {
    late = m_session->QueryNumber("MEAS:CURR?", &current, true, kIoKeepTimeout);
    setting = m_session->WriteString("VOLT 5", true, kIoKeepTimeout);
    settingText = com::PeekErrorDescription();
    next = m_session->QueryNumber("MEAS:VOLT?", &voltage, true, kIoKeepTimeout);
    Done();
  });
  ASSERT_EQ(m_line.NextLine(), "MEAS:CURR?\n");
  const std::string firstProof = m_line.NextLine();
  const int first = PtyInstrument::ProofNonce(firstProof);
  ASSERT_GE(first, 0) << firstProof;
  // Unanswered: the setting's call fails; the next call's proof is the next line.
  const std::string owed = kLateCurrent + std::to_string(3) + ";" + std::to_string(first) + "\n";
  m_line.Serve(owed, first, m_done[0]);
  caller.Join();

  EXPECT_EQ(late, kVisaTimeout);
  EXPECT_EQ(setting, kVisaTimeout);
  EXPECT_THAT(settingText, HasSubstr("Timeout expired before operation completed."));
  EXPECT_EQ(next, S_OK);
  EXPECT_EQ(voltage, 12);
  const std::string& heard = m_line.Heard();
  const size_t second = heard.find('\n', heard.find('\n') + 1) + 1;
  const int nonce = PtyInstrument::ProofNonce(heard.substr(second, heard.find('\n', second) + 1 - second));
  EXPECT_NE(nonce, first);
  EXPECT_EQ(heard, "MEAS:CURR?\n" + PtyInstrument::ProofQuery(first) + PtyInstrument::ProofQuery(nonce) +
                       "*ESE 3\nMEAS:VOLT?\n");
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
  m_line.Serve("", 0, m_done[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(m_line.Heard(), "MEAS:VOLT?\n");
}

// The nonces a session picks: none of those whose proof may still answer,
// also in a child that took over its parent's proof; and the register is set
// back to what it held before the first of the proofs.
TEST(LineProofStateTest, NoncesNeverRepeatWhileTheirAnswersMayStillCome) {
  orx::LineProofState state;
  std::set<int> set;
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(set.insert(state.NextNonce()).second) << i;
  for (int nonce : set) EXPECT_TRUE(state.IsOwnNonce(nonce));

  struct Case {
    const char* name;
    bool lateAnswerSeen;  // the first proof's answer, 7 and its nonce, was dropped by a later one
    int expected;         // what the register is set back to when a later proof finds the first nonce there
  };
  for (const Case& c :
       {Case{"the first answer told the value", true, 7}, Case{"nothing told it", false, 0}}) {
    SCOPED_TRACE(c.name);
    orx::LineProofState proofs;
    const int first = proofs.NextNonce();
    orx::LineProofState child = proofs;  // a fork while the first proof was under way
    const int childs = child.NextNonce();
    EXPECT_NE(childs, first);
    if (c.lateAnswerSeen) proofs.NoteEarlierAnswer(7, first);
    (void)proofs.NextNonce();
    EXPECT_EQ(proofs.ValueToRestore(first), c.expected);
    EXPECT_EQ(proofs.ValueToRestore(42 == first ? 43 : 42), 42 == first ? 43 : 42);
    proofs.Restored();
    EXPECT_FALSE(proofs.IsOwnNonce(first));
  }
}

}  // namespace
