// What a session keeps between the proofs of a serial line (LineProofState)
// and the shape of a proof's answer (ReadProofAnswer).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "io/session/LineProof.h"
#include "support/FakeCallbacks.h"

namespace {

using orx::LineProofState;

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Only three whole numbers 0 to 255, in any numeric form, are an answer:
// the two values of the driver's own replies and of a client's "*STB?;*ESR?"
// never are.
TEST(ReadProofAnswerTest, OnlyThreeWholeNumbersAreAnAnswer) {
  orxtest::FakeEnumFormatter enums{{}};
  struct Case {
    const char* line;
    bool answer;
    int value;
    uint16_t pair;
  };
  for (const Case& c : {
           Case{"0;1;2", true, 0, 0x0102},
           Case{"32;17;200", true, 32, 0x11C8},
           Case{"+32;+17;+200", true, 32, 0x11C8},
           Case{"+3.20000000E+01;1.7E+01;200.0", true, 32, 0x11C8},
           Case{" 255;255;0 \r\n", true, 255, 0xFF00},
           Case{"0;148", false, 0, 0},
           Case{"+0.000000E+00;+1.500000E+02", false, 0, 0},
           Case{"0;1;2;3", false, 0, 0},
           Case{"256;1;2", false, 0, 0},
           Case{"1;-1;2", false, 0, 0},
           Case{"1;2;3.5", false, 0, 0},
           Case{"1;2;x", false, 0, 0},
           Case{"1,2,3", false, 0, 0},
           Case{"", false, 0, 0},
       }) {
    SCOPED_TRACE(c.line);
    orx::ProofAnswer answer;
    ASSERT_EQ(orx::ReadProofAnswer(c.line, &enums, answer), c.answer);
    if (!c.answer) continue;
    EXPECT_EQ(answer.value, c.value);
    EXPECT_EQ(answer.pair, c.pair);
  }
}

// A pair is never picked while an answer carrying it may still come (the
// first proof's since the register was last set back, and the latest
// sixteen, the oldest of them given up first) nor while a kept answer
// carries it.
TEST(LineProofStateTest, PairsNeverRepeatWhileTheirAnswersMayStillCome) {
  LineProofState state;
  std::set<uint16_t> picked;
  // Every draw lands on the pair picked first: each pick takes the next free one.
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(picked.insert(state.NextPair(0x1234)).second) << i;
  for (uint16_t pair : picked) EXPECT_TRUE(state.IsPending(pair)) << pair;
  // A seventeenth and an eighteenth proof give up the second only: the
  // first's answer is the one that tells what the register held.
  const uint16_t first = 0x1234;
  const uint16_t second = 0x1235;
  EXPECT_EQ(state.NextPair(0xFFFF), 0xFFFF);
  for (uint16_t pair : picked) EXPECT_TRUE(state.IsPending(pair)) << pair;
  // A draw that wraps past 0xFFFF goes on at 0.
  EXPECT_EQ(state.NextPair(0xFFFF), 0x0000);
  EXPECT_TRUE(state.IsPending(first));
  for (uint16_t pair : picked) EXPECT_EQ(state.IsPending(pair), pair != second) << pair;
  // However many proofs follow, the first's pair is never picked again.
  for (int i = 0; i < 40; ++i) EXPECT_NE(state.NextPair(first), first) << i;
  EXPECT_TRUE(state.IsPending(first));

  // Set back: nothing pending; a kept answer's pair is still never picked.
  state.Restored();
  EXPECT_FALSE(state.IsPending(first));
  EXPECT_FALSE(state.IsPending(0x1236));
  state.NoteAnswered(0x4242, "5;66;66\n");
  EXPECT_EQ(state.NextPair(0x4242), 0x4243);
}

// A forked child shares the session's line with its parent: from the same
// state, none of the pairs it picks is one that its parent picks.
TEST(LineProofStateTest, AForkedChildPicksOtherPairsThanItsParent) {
  constexpr int kPicks = 4;
  LineProofState state;
  (void)state.NextPair();
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    uint16_t pairs[kPicks];
    for (uint16_t& pair : pairs) pair = state.NextPair();
    const bool sent = ::write(pipe[1], pairs, sizeof pairs) == static_cast<ssize_t>(sizeof pairs);
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipe[1]);
  uint16_t parent[kPicks];
  for (uint16_t& pair : parent) pair = state.NextPair();
  uint16_t fromChild[kPicks] = {};
  const ssize_t got = ::read(pipe[0], fromChild, sizeof fromChild);
  ::close(pipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof fromChild));
  std::set<uint16_t> all(parent, parent + kPicks);
  all.insert(fromChild, fromChild + kPicks);
  EXPECT_EQ(all.size(), 2u * kPicks) << ::testing::PrintToString(parent) << " "
                                     << ::testing::PrintToString(fromChild);
}

// What the register is set back to, by what the latest proof's answer read
// and what answers of earlier proofs (that did not come in time) told.
TEST(LineProofStateTest, TheRegisterIsSetBackToWhatItHeldBeforeTheFirstProof) {
  constexpr uint16_t kFirst = 0x1107;   // left 7 in the register
  constexpr uint16_t kSecond = 0x2209;  // left 9
  constexpr uint16_t kLatest = 0x3300;
  struct Case {
    const char* name;
    int earlierValue;  // the first proof's late answer told this; -1: it never came
    int secondValue;   // the second proof's late answer told this; -1: it never came
    int read;          // the latest proof's answer read this
    int expected;
  };
  for (const Case& c : {
           Case{"the register's own value", -1, -1, 42, 42},
           Case{"the first proof's nonce, its answer told the value", 32, -1, 7, 32},
           Case{"the second proof's nonce, the first answer told the value", 32, 7, 9, 32},
           Case{"a nonce, only the second answer came, which read the first nonce", -1, 7, 9, 0},
           Case{"a nonce, no answer came", -1, -1, 9, 0},
       }) {
    SCOPED_TRACE(c.name);
    LineProofState state;
    ASSERT_EQ(state.NextPair(kFirst), kFirst);
    ASSERT_EQ(state.NextPair(kSecond), kSecond);
    ASSERT_EQ(state.NextPair(kLatest), kLatest);
    if (c.earlierValue >= 0) state.NoteEarlierAnswer({c.earlierValue, kFirst});
    if (c.secondValue >= 0) state.NoteEarlierAnswer({c.secondValue, kSecond});
    state.NoteEarlierAnswer({99, 0x4444});  // no proof's: tells nothing
    EXPECT_EQ(state.ValueToRestore(c.read), c.expected);
  }
}

// Once the register was set back, none of the proofs' nonces is in it: a
// client's later value equal to one of them is its own, and a later proof
// that reads it sets it back as it is, never as 0.
TEST(LineProofStateTest, OnceSetBackTheOldNoncesAreTheClientsValues) {
  constexpr uint16_t kRun[] = {0x1107, 0x2209, 0x3300};  // the first two failed, the third set back 42
  constexpr uint16_t kLater = 0x4444;
  for (const int nonce : {0x11, 0x07, 0x22, 0x09, 0x33, 0x00}) {
    SCOPED_TRACE(nonce);
    LineProofState state;
    for (const uint16_t pair : kRun) ASSERT_EQ(state.NextPair(pair), pair);
    ASSERT_EQ(state.ValueToRestore(42), 42);
    state.NoteOriginal(42);
    state.Restored();
    for (const uint16_t pair : kRun) EXPECT_FALSE(state.IsPending(pair)) << pair;
    // The client sets the register to the nonce; an exchange does not
    // settle, and the next proof reads the client's value.
    ASSERT_EQ(state.NextPair(kLater), kLater);
    EXPECT_EQ(state.ValueToRestore(nonce), nonce);
  }
}

// A run of failed proofs longer than the latest pairs kept: the first
// proof's answer still tells the value to set back, whichever earlier nonce
// the latest proof reads, and without it the value is 0, never a nonce.
TEST(LineProofStateTest, ARunLongerThanThePairsKeptSetsBackWhatTheFirstAnswerTold) {
  constexpr size_t kRun = LineProofState::kPending + 8;
  struct Case {
    const char* name;
    bool firstCame;
    size_t readLeftBy;  // the latest proof reads the second nonce of this proof of the run
    int expected;
  };
  for (const Case& c : {
           Case{"the first answer came, the latest read the last nonce", true, kRun - 1, 32},
           Case{"the first answer came, the latest read a nonce given up", true, 1, 32},
           Case{"no first answer, the latest read the last nonce", false, kRun - 1, 0},
           Case{"no first answer, the latest read a nonce given up", false, 1, 0},
       }) {
    SCOPED_TRACE(c.name);
    LineProofState state;
    std::vector<uint16_t> run;
    // Second nonces 100, 101 ...: none is 32.
    for (size_t i = 0; i < kRun; ++i)
      run.push_back(state.NextPair(static_cast<uint32_t>(0x0164 + i * 0x0101)));
    (void)state.NextPair(0x0000);
    // The answers come in order: each read what the proof before it left.
    for (size_t i = c.firstCame ? 0 : 1; i < kRun; ++i)
      state.NoteEarlierAnswer({i == 0 ? 32 : run[i - 1] & 0xFF, run[i]});
    EXPECT_EQ(state.ValueToRestore(run[c.readLeftBy] & 0xFF), c.expected);
  }
}

// The answers that came are kept, the latest eight, byte for byte.
TEST(LineProofStateTest, TheLatestAnswersAreKeptByteForByte) {
  LineProofState state;
  EXPECT_FALSE(state.IsAnswered(Bytes("0;1;2\n")));
  for (int i = 0; i < 9; ++i) state.NoteAnswered(static_cast<uint16_t>(i), "0;0;" + std::to_string(i) + "\n");
  EXPECT_FALSE(state.IsAnswered(Bytes("0;0;0\n")));  // the oldest, given up
  for (int i = 1; i < 9; ++i) EXPECT_TRUE(state.IsAnswered(Bytes("0;0;" + std::to_string(i) + "\n"))) << i;
  EXPECT_FALSE(state.IsAnswered(Bytes("0;0;1")));
  EXPECT_FALSE(state.IsAnswered(Bytes("+0;0;1\n")));
  EXPECT_FALSE(state.IsAnswered(Bytes("0;0;1\n\n")));
  // An answer longer than any kept is not kept.
  state.NoteAnswered(0x0909, std::string(LineProofState::kAnswerMax + 1, '1'));
  EXPECT_FALSE(state.IsAnswered(Bytes(std::string(LineProofState::kAnswerMax + 1, '1'))));

  // The start of a line a failed proof read is handed to the next once.
  state.KeepPartial("32;1");
  EXPECT_EQ(state.TakePartial(), "32;1");
  EXPECT_EQ(state.TakePartial(), "");
  state.KeepPartial(std::string(LineProofState::kAnswerMax + 1, '2'));
  EXPECT_EQ(state.TakePartial(), "");
}

}  // namespace
