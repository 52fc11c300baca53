// The step count, loop, +CV level and end-of-sequence settings of the selected sequence program
// (ITorvaneOrx4nProgram): every row on the instrument simulator over TCP and in simulation on each model
// series, the step count's range, and the one instrument setting that LastBehavior and LastState write
// with different keywords.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "InputMembers.h"
#include "support/HResults.h"

namespace {

using orxtest::kUnexpectedResponse;

using I = ITorvaneOrx4nProgram;
using namespace inputtest;
using orxtest::FailsWith;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// These two commands create and select SEQ1, so that the program settings have a selected program
// to apply to.
const std::vector<std::string> kSelectProgram = {"PROG:CRE \"SEQ1\"", "PROG \"SEQ1\""};

}  // namespace

// clang-format off
const std::vector<inputtest::PropertyCase>& inputtest::ProgramSettings() {
  // LastBehavior and LastState query the same ":PROG:LAST:STAT?" setting. LastBehavior writes it
  // as a digit and is refused on the 4N and 4NR series, while LastState writes ON/OFF and is
  // allowed on every series. StepCount, LastEnabled and LastBehavior have no simulation branch.
  static const std::vector<PropertyCase> table = {
      {.key = "ITorvaneOrx4nProgram.StepCount",    .access = ORX_PROPERTY(I, StepCount),    .query = ":PROG:STEPS:COUN?", .puts = {{25, ":PROG:STEPS:COUN 25", "25"}},           .simulated = kNoSimulation},
      {.key = "ITorvaneOrx4nProgram.Loop",         .access = ORX_PROPERTY(I, Loop),         .query = ":PROG:LOOP?",       .puts = {{7, ":PROG:LOOP 7", "7"}},                   .simDefault = 0},
      {.key = "ITorvaneOrx4nProgram.PlusCVLevel",  .access = ORX_PROPERTY(I, PlusCVLevel),  .query = ":PROG:CVOP:LEV?",   .puts = {{4.75, ":PROG:CVOP:LEV 4.75", "+4.750000E+00"}},         .simDefault = 0.0},
      {.key = "ITorvaneOrx4nProgram.LastEnabled",  .access = ORX_PROPERTY(I, LastEnabled),  .refused = k4N | k4NR, .query = ":PROG:LAST:INP?",  .puts = {{VARIANT_TRUE, ":PROG:LAST:INP ON", "1"}},  .simulated = kNoSimulation},
      {.key = "ITorvaneOrx4nProgram.LastBehavior", .access = ORX_PROPERTY(I, LastBehavior), .refused = k4N | k4NR, .query = ":PROG:LAST:STAT?", .puts = {{VARIANT_TRUE, ":PROG:LAST:STAT 1", "1"}},  .simulated = kNoSimulation},
      {.key = "ITorvaneOrx4nProgram.LastLevel",    .access = ORX_PROPERTY(I, LastLevel),    .refused = k4N | k4NR, .query = ":PROG:LAST:LEV?",  .puts = {{3.5, ":PROG:LAST:LEV 3.5", "+3.500000E+00"}},          .simDefault = 0.0},
      {.key = "ITorvaneOrx4nProgram.LastSlewrate", .access = ORX_PROPERTY(I, LastSlewrate), .refused = k4N | k4NR, .query = ":PROG:LAST:SLEW?", .puts = {{0.5, ":PROG:LAST:SLEW 0.5", "+5.000000E-01"}},         .simDefault = 0.0},
      {.key = "ITorvaneOrx4nProgram.LastState",    .access = ORX_PROPERTY(I, LastState),    .query = ":PROG:LAST:STAT?",  .puts = {{VARIANT_FALSE, ":PROG:LAST:STAT OFF", "0"}}, .simDefault = VARIANT_TRUE},
  };
  return table;
}
// clang-format on

namespace {

class ProgramSettingsTest : public InputMembers {};

TEST_F(ProgramSettingsTest, EveryRowSendsItsCommandAndReadsItsReplyOverTcp) {
  // The selection setup runs before the rows, so every program setting has a selected program to
  // act on.
  AgainstTheSimulator(ProgramSettings(), {.model = &k4NTModel, .queryStatus = true, .setup = kSelectProgram});
}

TEST_F(ProgramSettingsTest, EveryRowIsGatedAndSimulatedAsItsSeriesSays) {
  // Simulation per series first, then the refusal gate per series.
  WhileSimulating(ProgramSettings());
  GateMatrix(ProgramSettings());
}

TEST_F(ProgramSettingsTest, TheStepCountIsCheckedAgainstOneTo10000OnlyWhileRangeCheckingIsOn) {
  orxtest::ReplyPeer peer("TORVANE,ORX650NT,SIM000001,1.00");
  ASSERT_EQ(Initialize(peer.Resource(), false, false, ""), S_OK);
  const com::ComPtr<I> program = InputFace<I>();
  ASSERT_TRUE(program);
  const auto operation = Face<IIviDriverOperation>();
  struct Case {
    int32_t count;
    bool inRange;
  };
  // The bounds 1 and 10000 must pass. 0, 10001 and -5 test each side of the range, and INT32_MAX
  // tests the top of the type.
  const Case cases[] = {{1, true},      {10000, true}, {0, false},
                        {10001, false}, {-5, false},   {INT32_MAX, false}};
  std::vector<std::string> expected = {"*IDN?"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const std::string sent = ":PROG:STEPS:COUN " + std::to_string(c.count);
    // RangeCheck is switched on again for every case, because the previous case ends with it
    // switched off.
    ASSERT_EQ(operation->put_RangeCheck(VARIANT_TRUE), S_OK);
    if (c.inRange) {
      EXPECT_EQ(program->put_StepCount(c.count), S_OK);
      expected.push_back(sent);
    } else {
      // A refused count sends nothing, so an out-of-range case adds only the unchecked put below.
      // For example, 0 fails here, and then ":PROG:STEPS:COUN 0" goes out.
      EXPECT_THAT(
          program->put_StepCount(c.count),
          FailsWith(orxtest::kInvalidValue, "TorvaneOrx4n: Invalid value '" + std::to_string(c.count) +
                                                "' for method 'put_StepCount', parameter 'val'."));
    }
    ASSERT_EQ(operation->put_RangeCheck(VARIANT_FALSE), S_OK);
    EXPECT_EQ(program->put_StepCount(c.count), S_OK);
    expected.push_back(sent);
    // The peer keeps every message, so the whole growing list is compared each time.
    EXPECT_THAT(peer.Messages(expected.size()), ElementsAreArray(expected));
  }
}

// LastBehavior and LastState write one setting: "1"/"0" and "ON"/"OFF".
TEST_F(ProgramSettingsTest, LastBehaviorAndLastStateWriteAndReadOneSettingWithTheirOwnKeywords) {
  orxtest::ReplyPeer peer("TORVANE,ORX650NT,SIM000001,1.00");
  ASSERT_EQ(Initialize(peer.Resource(), false, false, ""), S_OK);
  const com::ComPtr<I> program = InputFace<I>();
  ASSERT_TRUE(program);
  EXPECT_EQ(program->put_LastBehavior(VARIANT_TRUE), S_OK);
  EXPECT_EQ(program->put_LastBehavior(1), S_OK);
  EXPECT_EQ(program->put_LastBehavior(VARIANT_FALSE), S_OK);
  EXPECT_EQ(program->put_LastState(VARIANT_TRUE), S_OK);
  EXPECT_EQ(program->put_LastState(VARIANT_FALSE), S_OK);
  EXPECT_EQ(program->put_LastEnabled(1), S_OK);
  EXPECT_EQ(program->put_LastEnabled(VARIANT_FALSE), S_OK);
  // 2 has no keyword, so the put fails before sending anything. That is why exactly eight messages
  // arrive.
  EXPECT_THAT(program->put_LastState(2), FailsWith(orxtest::kInvalidValue, ::testing::HasSubstr("'2'")));
  // VARIANT_TRUE and 1 both give "1" for LastBehavior, while LastState writes the same header with
  // ON/OFF. LastEnabled uses its own INP header.
  EXPECT_THAT(peer.Messages(8), ElementsAre("*IDN?", ":PROG:LAST:STAT 1", ":PROG:LAST:STAT 1",
                                            ":PROG:LAST:STAT 0", ":PROG:LAST:STAT ON", ":PROG:LAST:STAT OFF",
                                            ":PROG:LAST:INP ON", ":PROG:LAST:INP OFF"));

  struct Case {
    const char* reply;
    std::optional<VARIANT_BOOL> behavior;  // none: the read fails
    std::optional<VARIANT_BOOL> state;
  };
  // A digit reply satisfies both getters, but ON/OFF only satisfies LastState, and "2" satisfies
  // neither.
  const Case cases[] = {
      {"1", VARIANT_TRUE, VARIANT_TRUE},  {"0", VARIANT_FALSE, VARIANT_FALSE},
      {"ON", std::nullopt, VARIANT_TRUE}, {"OFF", std::nullopt, VARIANT_FALSE},
      {"2", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    peer.SetReply(c.reply);
    // Each getter is paired with its expectation through a member pointer, so one reply is checked
    // against both members.
    const std::pair<std::optional<VARIANT_BOOL>, HRESULT (I::*)(VARIANT_BOOL*)> reads[] = {
        {c.behavior, &I::get_LastBehavior},
        {c.state, &I::get_LastState},
    };
    for (const auto& [expected, get] : reads) {
      // The sentinel 5 is in neither table. A failed read must still overwrite it with
      // VARIANT_FALSE.
      VARIANT_BOOL value = 5;
      const HRESULT hr = (program.Get()->*get)(&value);
      if (expected) {
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(value, *expected);
      } else {
        EXPECT_THAT(hr,
                    FailsWith(kUnexpectedResponse,
                              "TorvaneOrx4n: Unexpected response from the instrument.\r\nUnexpected value '" +
                                  std::string(c.reply) + "' for enum 'VARIANT_BOOL'."));
        EXPECT_EQ(value, VARIANT_FALSE);
      }
    }
  }
}

// Switched to simulation after an initialisation on the instrument, a member
// without a simulation branch still talks to the instrument, while one with a
// cache entry only stores its value.
TEST_F(ProgramSettingsTest, MembersWithoutASimulationBranchStillReachTheInstrumentWhenSimulateIsSwitchedOn) {
  InitializeOn4NT(kSelectProgram);
  const com::ComPtr<I> program = InputFace<I>();
  ASSERT_TRUE(program);
  // Simulate is switched on only after initializing on the instrument, so the connection stays
  // open for members without a simulation branch.
  ASSERT_EQ(Face<IIviDriverOperation>()->put_Simulate(VARIANT_TRUE), S_OK);
  ForgetTranscript();
  EXPECT_EQ(program->put_StepCount(3), S_OK);
  // Loop has a cache entry, so the put only stores 4 and the get below reads it back without
  // sending anything.
  EXPECT_EQ(program->put_Loop(4), S_OK);
  // LastBehavior has no simulation branch and still sends ":PROG:LAST:STAT 0". LastState, however,
  // reads its own cache entry.
  EXPECT_EQ(program->put_LastBehavior(VARIANT_FALSE), S_OK);
  int32_t count = 0;
  int32_t loops = 0;
  VARIANT_BOOL state = VARIANT_FALSE;
  EXPECT_EQ(program->get_StepCount(&count), S_OK);
  EXPECT_EQ(program->get_Loop(&loops), S_OK);
  EXPECT_EQ(program->get_LastState(&state), S_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(loops, 4);
  EXPECT_EQ(state, VARIANT_TRUE);  // the cache's default, not the instrument's setting
  // Only the members without a simulation branch reach the wire: the StepCount put, the
  // LastBehavior put and the StepCount query.
  EXPECT_THAT(Wire(), ElementsAre(":PROG:STEPS:COUN 3", ":PROG:LAST:STAT 0", ":PROG:STEPS:COUN?"));
}

}  // namespace
