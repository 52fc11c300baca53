// The protection limits of the selected sequence program (ITorvaneOrx4nProgram): every row on the
// instrument simulator over TCP and in simulation on each model series, the keywords of the states and
// actions in both directions, and values that the keyword tables do not hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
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
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The settings of a program need one selected on the instrument.
const std::vector<std::string> kSelectProgram = {"PROG:CRE \"SEQ1\"", "PROG \"SEQ1\""};

}  // namespace

// clang-format off
const std::vector<inputtest::PropertyCase>& inputtest::ProgramProtectionSettings() {
  // The puts column holds plain numbers, so the trip constant is converted once here and used by
  // all three behaviour rows.
  constexpr double kTrip = TorvaneOrx4nProtectionTrip;
  // Built once and returned by reference. Each put gives the value, the exact command sent in
  // "%.15g" form (12.5 goes out as "12.5"), and the simulator's echo ("+1.250000E+01"). Rows
  // marked kNoSimulation have no simulation branch. The other rows give simDefault, which is the
  // value a simulated get returns before any put and again after the cache is invalidated. The
  // refused field lists the series that reject the member.
  static const std::vector<PropertyCase> table = {
      {.key = "ITorvaneOrx4nProgram.POCP",         .access = ORX_PROPERTY(I, POCP),                                 .query = ":PROG:CURR:PROT?",      .puts = {{12.5, ":PROG:CURR:PROT 12.5", "+1.250000E+01"}},           .simulated = kNoSimulation},
      {.key = "ITorvaneOrx4nProgram.POCPEnabled",  .access = ORX_PROPERTY(I, POCPEnabled),                          .query = ":PROG:CURR:PROT:STAT?", .puts = {{VARIANT_TRUE, ":PROG:CURR:PROT:STAT ON", "1"}}, .simulated = kNoSimulation},
      {.key = "ITorvaneOrx4nProgram.POPP",         .access = ORX_PROPERTY(I, POPP),                                 .query = ":PROG:POW:PROT?",       .puts = {{100.25, ":PROG:POW:PROT 100.25", "+1.002500E+02"}},        .simulated = kNoSimulation},
      {.key = "ITorvaneOrx4nProgram.POPPEnabled",  .access = ORX_PROPERTY(I, POPPEnabled),                          .query = ":PROG:POW:PROT:STAT?",  .puts = {{VARIANT_TRUE, ":PROG:POW:PROT:STAT ON", "1"}},  .simulated = kNoSimulation},
      {.key = "ITorvaneOrx4nProgram.PUVP",         .access = ORX_PROPERTY(I, PUVP),                                 .query = ":PROG:VOLT:PROT:LOW?",  .puts = {{2.5, ":PROG:VOLT:PROT:LOW 2.5", "+2.500000E+00"}},         .simDefault = 0.0},
      {.key = "ITorvaneOrx4nProgram.PUVPEnabled",  .access = ORX_PROPERTY(I, PUVPEnabled),                          .query = ":PROG:VOLT:PROT:STAT?", .puts = {{VARIANT_TRUE, ":PROG:VOLT:PROT:STAT ON", "1"}}, .simDefault = VARIANT_FALSE},
      {.key = "ITorvaneOrx4nProgram.POCPBehavior", .access = ORX_PROPERTY(I, POCPBehavior), .refused = k4N | k4NR, .query = ":PROG:CURR:PROT:ACT?",  .puts = {{kTrip, ":PROG:CURR:PROT:ACT TRIP", "TRIP"}},      .simDefault = TorvaneOrx4nProtectionLimit},
      {.key = "ITorvaneOrx4nProgram.POPPBehavior", .access = ORX_PROPERTY(I, POPPBehavior), .refused = k4N | k4NR, .query = ":PROG:POW:PROT:ACT?",   .puts = {{kTrip, ":PROG:POW:PROT:ACT TRIP", "TRIP"}},       .simDefault = TorvaneOrx4nProtectionLimit},
      {.key = "ITorvaneOrx4nProgram.PUVPBehavior", .access = ORX_PROPERTY(I, PUVPBehavior), .refused = k4N,        .query = ":PROG:VOLT:PROT:ACT?",  .puts = {{kTrip, ":PROG:VOLT:PROT:ACT TRIP", "TRIP"}},      .simDefault = TorvaneOrx4nProtectionLimit},
  };
  return table;
}
// clang-format on

namespace {

// All the helpers come from InputMembers; the fixture adds nothing of its own.
class ProgramProtectionTest : public InputMembers {};

TEST_F(ProgramProtectionTest, EveryRowSendsItsCommandAndReadsItsReplyOverTcp) {
  // The model is the 4NT because the refused series exclude other models for some rows. The setup
  // commands create and select SEQ1 before the rows run, since every setting here applies to the
  // selected program.
  AgainstTheSimulator(ProgramProtectionSettings(),
                      {.model = &k4NTModel, .queryStatus = true, .setup = kSelectProgram});
}

TEST_F(ProgramProtectionTest, EveryRowIsGatedAndSimulatedAsItsSeriesSays) {
  // WhileSimulating checks the simulated values and defaults per series; GateMatrix checks which
  // series refuse each row.
  WhileSimulating(ProgramProtectionSettings());
  GateMatrix(ProgramProtectionSettings());
}

// A state goes through its keyword table: 1 is sent as VARIANT_TRUE is, a
// value the table lacks fails in the formatting and sends nothing, whatever
// RangeCheck says.
TEST_F(ProgramProtectionTest, AStateIsSentAsOnOrOffAndAnotherValueSendsNothing) {
  orxtest::ReplyPeer peer("TORVANE,ORX650NT,SIM000001,1.00");
  // Initialization asks the peer for its identity, which is why the transcript starts with
  // "*IDN?".
  ASSERT_EQ(Initialize(peer.Resource(), false, false, ""), S_OK);
  const com::ComPtr<I> program = InputFace<I>();
  ASSERT_TRUE(program);
  std::vector<std::string> expected = {"*IDN?"};
  // Both passes must produce the same two messages, showing that state formatting ignores
  // RangeCheck. The expected list grows by two per pass and is compared whole, so after both
  // passes it holds five messages.
  for (const VARIANT_BOOL rangeCheck : {VARIANT_TRUE, VARIANT_FALSE}) {
    SCOPED_TRACE(rangeCheck);
    ASSERT_EQ(Face<IIviDriverOperation>()->put_RangeCheck(rangeCheck), S_OK);
    // 1 goes out as ON, like VARIANT_TRUE (-1).
    EXPECT_EQ(program->put_POCPEnabled(1), S_OK);
    EXPECT_EQ(program->put_POCPEnabled(VARIANT_FALSE), S_OK);
    // 2 is not in the keyword table, so the put fails before anything is sent, and the message
    // quotes the value.
    EXPECT_THAT(program->put_POCPEnabled(2), FailsWith(orxtest::kInvalidValue, HasSubstr("'2'")));
    EXPECT_THAT(program->put_POPPBehavior(static_cast<TorvaneOrx4nProtectionEnum>(7)),
                FailsWith(orxtest::kInvalidValue, HasSubstr("'7'")));
    expected.insert(expected.end(), {":PROG:CURR:PROT:STAT ON", ":PROG:CURR:PROT:STAT OFF"});
    // Because failed puts send nothing, this comparison would also catch a stray message sent by
    // either failing put.
    EXPECT_THAT(peer.Messages(expected.size()), ElementsAreArray(expected));
  }
}

// Levels are sent as given, in the "%.15g" form; nothing is checked.
TEST_F(ProgramProtectionTest, ALevelIsSentUncheckedInItsShortestForm) {
  orxtest::ReplyPeer peer("TORVANE,ORX650NT,SIM000001,1.00");
  // RangeCheck is on here, yet none of the values below is refused; a negative or huge level still
  // goes out.
  ASSERT_EQ(Initialize(peer.Resource(), false, false, "RangeCheck=true"), S_OK);
  const com::ComPtr<I> program = InputFace<I>();
  ASSERT_TRUE(program);
  EXPECT_EQ(program->put_POCP(-2.5), S_OK);
  EXPECT_EQ(program->put_POPP(1e-7), S_OK);
  EXPECT_EQ(program->put_PUVP(0.1), S_OK);
  EXPECT_EQ(program->put_POCP(123456789012345678.0), S_OK);
  // The "%.15g" form drops trailing zeros and keeps 15 significant digits: 1e-7 prints as "1e-07"
  // with a two-digit exponent, and 123456789012345678 rounds to 1.23456789012346e+17.
  EXPECT_THAT(peer.Messages(5),
              ElementsAre("*IDN?", ":PROG:CURR:PROT -2.5", ":PROG:POW:PROT 1e-07", ":PROG:VOLT:PROT:LOW 0.1",
                          ":PROG:CURR:PROT 1.23456789012346e+17"));
}

TEST_F(ProgramProtectionTest, RepliesAreReadThroughTheKeywordTables) {
  orxtest::ReplyPeer peer("TORVANE,ORX650NT,SIM000001,1.00");
  ASSERT_EQ(Initialize(peer.Resource(), false, false, ""), S_OK);
  const com::ComPtr<I> program = InputFace<I>();
  ASSERT_TRUE(program);
  struct Case {
    const char* reply;
    std::optional<VARIANT_BOOL> state;                 // none: the read fails
    std::optional<TorvaneOrx4nProtectionEnum> action;  // none: the read fails
  };
  // Both parsers match whole words by case: "on" and "trip" fail, and "ONE" and "TRIPPED" show
  // there is no prefix match. The digits are read only as states, and LIM/TRIP only as actions.
  const Case cases[] = {
      {"1", VARIANT_TRUE, std::nullopt},
      {"ON", VARIANT_TRUE, std::nullopt},
      {"0", VARIANT_FALSE, std::nullopt},
      {"OFF", VARIANT_FALSE, std::nullopt},
      {"on", std::nullopt, std::nullopt},
      {"ONE", std::nullopt, std::nullopt},
      {"LIM", std::nullopt, TorvaneOrx4nProtectionLimit},
      {"TRIP", std::nullopt, TorvaneOrx4nProtectionTrip},
      {"TRIPPED", std::nullopt, std::nullopt},
      {"trip", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // Every query after this receives this reply, so the state read and the action read both parse
    // the same text.
    peer.SetReply(c.reply);
    // The sentinel 5 is in neither table. A failed read must overwrite it, so the checks below
    // show that a failure leaves VARIANT_FALSE or TorvaneOrx4nProtectionLimit rather than the old
    // contents.
    VARIANT_BOOL state = 5;
    const HRESULT stateHr = program->get_PUVPEnabled(&state);
    if (c.state) {
      EXPECT_EQ(stateHr, S_OK);
      EXPECT_EQ(state, *c.state);
    } else {
      EXPECT_THAT(stateHr,
                  FailsWith(kUnexpectedResponse,
                            "TorvaneOrx4n: Unexpected response from the instrument.\r\nUnexpected value '" +
                                std::string(c.reply) + "' for enum 'VARIANT_BOOL'."));
      EXPECT_EQ(state, VARIANT_FALSE);
    }
    auto action = static_cast<TorvaneOrx4nProtectionEnum>(5);
    const HRESULT actionHr = program->get_POCPBehavior(&action);
    if (c.action) {
      EXPECT_EQ(actionHr, S_OK);
      EXPECT_EQ(action, *c.action);
    } else {
      EXPECT_THAT(actionHr,
                  FailsWith(kUnexpectedResponse,
                            "TorvaneOrx4n: Unexpected response from the instrument.\r\nUnexpected value '" +
                                std::string(c.reply) + "' for enum 'TorvaneOrx4nProtectionEnum'."));
      EXPECT_EQ(action, TorvaneOrx4nProtectionLimit);
    }
  }
  double level = 0;
  // A level reply in the simulator's scientific form parses to the plain number, including its
  // sign.
  peer.SetReply("-1.500000E+00");
  EXPECT_EQ(program->get_POCP(&level), S_OK);
  EXPECT_EQ(level, -1.5);
}

// While simulating, a put stores any value as it is (also one that the
// keyword table lacks), and invalidating the cache brings the defaults back.
TEST_F(ProgramProtectionTest, SimulatedValuesAreStoredAsTheyAreUntilTheCacheIsInvalidated) {
  // The model is given in DriverSetup because simulation has no instrument to identify.
  ASSERT_EQ(InitializeSimulated("Simulate=true, DriverSetup=Model=ORX650NT"), S_OK);
  const com::ComPtr<I> program = InputFace<I>();
  ASSERT_TRUE(program);
  auto action = TorvaneOrx4nProtectionLimit;
  // Simulated puts skip the keyword table, so enum value 7 is stored and read back unchanged.
  EXPECT_EQ(program->put_PUVPBehavior(static_cast<TorvaneOrx4nProtectionEnum>(7)), S_OK);
  EXPECT_EQ(program->get_PUVPBehavior(&action), S_OK);
  EXPECT_EQ(action, 7);
  VARIANT_BOOL state = VARIANT_FALSE;
  // The same holds for states: 2 is stored and returned as 2, not folded into VARIANT_TRUE.
  EXPECT_EQ(program->put_PUVPEnabled(2), S_OK);
  EXPECT_EQ(program->get_PUVPEnabled(&state), S_OK);
  EXPECT_EQ(state, 2);

  // Invalidating the cache drops the stored values, so the next gets return the rows' simDefault
  // values again.
  ASSERT_EQ(Face<IIviDriverOperation>()->InvalidateAllAttributes(), S_OK);
  EXPECT_EQ(program->get_PUVPBehavior(&action), S_OK);
  EXPECT_EQ(action, TorvaneOrx4nProtectionLimit);
  EXPECT_EQ(program->get_PUVPEnabled(&state), S_OK);
  EXPECT_EQ(state, VARIANT_FALSE);
}

}  // namespace
