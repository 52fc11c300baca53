// The trigger outputs and wait conditions of the selected step (ITorvaneOrx4nStepTrigger): every
// configuration sent and read back through the instrument simulator, replies the simulator never
// gives, the bare refusals and the null pointers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "ProgramStepFixture.h"
#include "include/TorvaneOrx4n.h"

namespace {

using namespace inputtest;
using orxtest::FailsWith;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class StepTriggerTest : public ProgramStepFixture {};

// The one-letter names keep the flag tables lined up in columns.
constexpr VARIANT_BOOL T = VARIANT_TRUE;
constexpr VARIANT_BOOL F = VARIANT_FALSE;
using Flags = std::array<VARIANT_BOOL, 5>;

// The slots follow the out parameters in order: TriggerOutput, Digital0, Digital1, Digital2,
// TALink, as the null-pointer test names them.
HRESULT QueryGenerate(ITorvaneOrx4nStepTrigger* trigger, Flags& flags) {
  return trigger->QueryGenerate(&flags[0], &flags[1], &flags[2], &flags[3], &flags[4]);
}
// The slots follow the order Immediate, SoftwareTrigger, TriggerInput, Digital2, MutualSync.
HRESULT QueryWait(ITorvaneOrx4nStepTrigger* trigger, Flags& flags) {
  return trigger->QueryWait(&flags[0], &flags[1], &flags[2], &flags[3], &flags[4]);
}

// The outputs of step 3: the list sent (a flag is set when it is not 0), and the flags read back.
TEST_F(StepTriggerTest, TheOutputsOfAStepAreSentAndReadBackOverTcp) {
  // With the status poll on, both the configure and the query below are followed by "*ESR?".
  ASSERT_EQ(InitializeOnSimulator(false, false, "QueryInstrStatus=true"), S_OK);
  SelectStep3();
  const auto trigger = Trigger();
  struct Case {
    Flags set;
    const char* sent;
    Flags read;
  };
  // Each set flag adds its keyword in the fixed order TRIGOUT, DIGITAL0, DIGITAL1, DIGITAL2, TAL,
  // joined by commas, and no flag set sends NONE. Any nonzero value counts as set, so 1 and 2 read
  // back as VARIANT_TRUE.
  const Case cases[] = {
      {{T, F, F, F, T}, "PROG:STEP3:TRIG:GEN TRIGOUT,TAL", {T, F, F, F, T}},
      {{F, T, F, F, T}, "PROG:STEP3:TRIG:GEN DIGITAL0,TAL", {F, T, F, F, T}},
      {{F, F, F, F, F}, "PROG:STEP3:TRIG:GEN NONE", {F, F, F, F, F}},
      {{T, T, T, T, T}, "PROG:STEP3:TRIG:GEN TRIGOUT,DIGITAL0,DIGITAL1,DIGITAL2,TAL", {T, T, T, T, T}},
      {{F, F, 1, F, F}, "PROG:STEP3:TRIG:GEN DIGITAL1", {F, F, T, F, F}},
      {{F, F, F, 2, F}, "PROG:STEP3:TRIG:GEN DIGITAL2", {F, F, F, T, F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    ForgetTranscript();
    ASSERT_EQ(trigger->ConfigureGenerate(c.set[0], c.set[1], c.set[2], c.set[3], c.set[4]), S_OK);
    // A 7 in every slot shows that the query writes all five flags, not only the set ones.
    Flags read{7, 7, 7, 7, 7};
    ASSERT_EQ(QueryGenerate(trigger.Get(), read), S_OK);
    EXPECT_EQ(read, c.read);
    EXPECT_THAT(Sent(), ElementsAre(c.sent, "*ESR?", "PROG:STEP3:TRIG:GEN?", "*ESR?"));
  }
}

// The wait condition of step 3: alone (immediate, software trigger) or external, combined.
TEST_F(StepTriggerTest, TheWaitOfAStepIsSentAndReadBackOverTcp) {
  ASSERT_EQ(InitializeOnSimulator(false, false, "QueryInstrStatus=true"), S_OK);
  SelectStep3();
  const auto trigger = Trigger();
  struct Case {
    const char* what;
    std::function<HRESULT(ITorvaneOrx4nStepTrigger*)> configure;
    const char* sent;
    Flags read;  // Immediate, SoftwareTrigger, TriggerInput, Digital2, MutualSync
  };
  // Immediate and software trigger each replace the whole condition. ConfigureWaitExternal joins
  // TRIGIN, DIGITAL2 and MSYN in that order, whichever of its arguments are set.
  const Case cases[] = {
      {"software trigger",
       [](auto* t) { return t->ConfigureWaitSoftwareTrig(); },
       "PROG:STEP3:TRIG:WAIT BUS",
       {F, T, F, F, F}},
      {"immediate",
       [](auto* t) { return t->ConfigureWaitImmediate(); },
       "PROG:STEP3:TRIG:WAIT IMM",
       {T, F, F, F, F}},
      {"trigger input and sync",
       [](auto* t) { return t->ConfigureWaitExternal(T, F, T); },
       "PROG:STEP3:TRIG:WAIT TRIGIN,MSYN",
       {F, F, T, F, T}},
      {"digital 2 and sync",
       [](auto* t) { return t->ConfigureWaitExternal(F, T, T); },
       "PROG:STEP3:TRIG:WAIT DIGITAL2,MSYN",
       {F, F, F, T, T}},
      {"all three",
       [](auto* t) { return t->ConfigureWaitExternal(T, T, T); },
       "PROG:STEP3:TRIG:WAIT TRIGIN,DIGITAL2,MSYN",
       {F, F, T, T, T}},
      {"1 counts as set",
       [](auto* t) { return t->ConfigureWaitExternal(1, F, F); },
       "PROG:STEP3:TRIG:WAIT TRIGIN",
       {F, F, T, F, F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForgetTranscript();
    ASSERT_EQ(c.configure(trigger.Get()), S_OK);
    Flags read{7, 7, 7, 7, 7};
    ASSERT_EQ(QueryWait(trigger.Get(), read), S_OK);
    EXPECT_EQ(read, c.read);
    EXPECT_THAT(Sent(), ElementsAre(c.sent, "*ESR?", "PROG:STEP3:TRIG:WAIT?", "*ESR?"));
  }
  // Nothing to wait for: refused with its text, nothing sent.
  ForgetTranscript();
  // With all three false there is nothing to send, so the call refuses with E_INVALIDARG before
  // any message.
  EXPECT_THAT(trigger->ConfigureWaitExternal(F, F, F),
              FailsWith(E_INVALIDARG,
                        "TorvaneOrx4n: ConfigureWaitExternal was given no condition to wait "
                        "for: set at least one of TriggerInput, Digital2 and MutualSync."));
  EXPECT_THAT(Received(), IsEmpty());
}

// Replies the simulator never gives: whole words with their case, the scan of a wait ending at a
// condition that stands alone.
TEST_F(StepTriggerTest, ReplyWordsSetTheirFlagsAndNothingElse) {
  ASSERT_EQ(InitializeOnPeer(), S_OK);
  SelectStep3OnPeer();
  const auto trigger = Trigger();
  struct Case {
    bool wait;
    const char* reply;
    Flags read;
  };
  // A keyword counts only when it is whole and uppercase, and spaces around it are dropped, as in
  // "TRIGOUT, TAL". Unknown words such as "msyn" or "TRIGOUTS" set nothing and do not fail. In a
  // wait reply, BUS or IMM ends the scan: "BUS,TRIGIN" sets only SoftwareTrigger, and in
  // "TRIGIN,MSYN,IMM,DIGITAL2" the DIGITAL2 after IMM is ignored.
  const Case cases[] = {
      {false, "DIGITAL1,TAL", {F, F, T, F, T}},
      {false, "NONE", {F, F, F, F, F}},
      {false, "DIGITAL0,TAL", {F, T, F, F, T}},
      {false, "trigout", {F, F, F, F, F}},
      {false, "TRIGOUT, TAL", {T, F, F, F, T}},
      {false, "TRIGOUTS,TA", {F, F, F, F, F}},
      {true, "TRIGIN,DIGITAL2", {F, F, T, T, F}},
      {true, "BUS,TRIGIN", {F, T, F, F, F}},
      {true, "IMM,TRIGIN", {T, F, F, F, F}},
      {true, "TRIGIN,MSYN,IMM,DIGITAL2", {T, F, T, F, T}},
      {true, "msyn", {F, F, F, F, F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const char* query = c.wait ? "PROG:STEP3:TRIG:WAIT?" : "PROG:STEP3:TRIG:GEN?";
    Reply(query, c.reply);
    ForgetPeer();
    // Every slot starts true, so each false in the expected row shows that the query cleared it.
    Flags read{T, T, T, T, T};
    ASSERT_EQ(c.wait ? QueryWait(trigger.Get(), read) : QueryGenerate(trigger.Get(), read), S_OK);
    EXPECT_EQ(read, c.read);
    EXPECT_THAT(PeerReceived(), ElementsAre(query));
  }
}

// A query that fails (here the status poll after it) leaves every flag false.
TEST_F(StepTriggerTest, AFailedQueryClearsEveryFlag) {
  // A clean status reply is scripted before initialising so the setup succeeds. The 16 scripted
  // afterwards is what the query's poll then sees.
  Reply("*ESR?", "0");
  ASSERT_EQ(InitializeOnPeer("QueryInstrStatus=true"), S_OK);
  SelectStep3OnPeer();
  const auto trigger = Trigger();
  Reply("PROG:STEP3:TRIG:GEN?", "TRIGOUT");
  Reply("*ESR?", "16");  // an execution error
  Flags read{T, T, T, T, T};
  EXPECT_THAT(QueryGenerate(trigger.Get(), read), FailsWith(kInstrumentError, HasSubstr("Instrument error")));
  // Even TriggerOutput, which the reply TRIGOUT would set, ends false once the poll fails.
  EXPECT_EQ(read, (Flags{F, F, F, F, F}));
}

using Call = std::function<HRESULT(ITorvaneOrx4nStepTrigger*, Flags&)>;

// Each member of the face is called with fixed arguments. The queries write into the given Flags,
// and the configures ignore them.
std::vector<std::pair<const char*, Call>> Members() {
  return {
      {"QueryWait", [](auto* t, Flags& f) { return QueryWait(t, f); }},
      {"QueryGenerate", [](auto* t, Flags& f) { return QueryGenerate(t, f); }},
      {"ConfigureGenerate", [](auto* t, Flags&) { return t->ConfigureGenerate(T, F, F, F, F); }},
      {"ConfigureWaitImmediate", [](auto* t, Flags&) { return t->ConfigureWaitImmediate(); }},
      {"ConfigureWaitSoftwareTrig", [](auto* t, Flags&) { return t->ConfigureWaitSoftwareTrig(); }},
      {"ConfigureWaitExternal", [](auto* t, Flags&) { return t->ConfigureWaitExternal(T, F, F); }},
      // Without a flag too: the checks of every member come first.
      {"ConfigureWaitExternal without a flag",
       [](auto* t, Flags&) { return t->ConfigureWaitExternal(F, F, F); }},
  };
}

TEST_F(StepTriggerTest, EveryMemberRefusesWithItsTextWhileNoStepIsSelected) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  const auto trigger = Trigger();
  ForgetTranscript();
  for (const auto& [name, call] : Members()) {
    SCOPED_TRACE(name);
    // Mixed values, including 1 and 5, would reveal any partial overwrite. The row must come back
    // unchanged because the refusal comes before any write.
    Flags flags{T, 1, F, 5, T};
    EXPECT_THAT(
        call(trigger.Get(), flags),
        FailsWith(kNoStepSelected,
                  "TorvaneOrx4n: No step is selected: select one with ITorvaneOrx4nStep::Select first."));
    EXPECT_EQ(flags, (Flags{T, 1, F, 5, T}));
  }
  EXPECT_THAT(Received(), IsEmpty());
}

// The simulation check comes before the step's: a simulating driver that had selected a step on the
// instrument refuses as well.
TEST_F(StepTriggerTest, EveryMemberRefusesBareWhileSimulating) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  SelectStep3();
  // Simulation is switched on after a step has been selected, to show that a held step does not
  // let the members through.
  ASSERT_EQ(Face<IIviDriverOperation>()->put_Simulate(VARIANT_TRUE), S_OK);
  const auto trigger = Trigger();
  for (const auto& [name, call] : Members()) {
    SCOPED_TRACE(name);
    Flags flags{T, 1, F, 5, T};
    // Each member fails with kMethodNotSupported and no text, ahead of the step check.
    EXPECT_THAT(call(trigger.Get(), flags), FailsBare(kMethodNotSupported));
    EXPECT_EQ(flags, (Flags{T, 1, F, 5, T}));
  }
  EXPECT_THAT(Received(), IsEmpty());

  // The same refusals are checked again with a driver that starts in simulation.
  ASSERT_EQ(driver->Close(), S_OK);
  ASSERT_EQ(InitializeSimulated(), S_OK);
  const auto simulated = Trigger();
  for (const auto& [name, call] : Members()) {
    SCOPED_TRACE(std::string("initialised in simulation: ") + name);
    Flags flags{};
    EXPECT_THAT(call(simulated.Get(), flags), FailsBare(kMethodNotSupported));
  }
}

TEST_F(StepTriggerTest, TheQueriesNameTheirFirstNullPointer) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  SelectStep3();
  const auto trigger = Trigger();
  const char* const waitNames[] = {"Immediate", "SoftwareTrigger", "TriggerInput", "Digital2", "MutualSync"};
  const char* const generateNames[] = {"TriggerOutput", "Digital0", "Digital1", "Digital2", "TALink"};
  // Each pass nulls one of the five pointers in turn. Each parameter must be named, and no flag
  // may be written.
  for (int missing = 0; missing < 5; ++missing) {
    Flags flags{T, T, T, T, T};
    VARIANT_BOOL* p[5] = {&flags[0], &flags[1], &flags[2], &flags[3], &flags[4]};
    p[missing] = nullptr;
    SCOPED_TRACE(missing);
    EXPECT_THAT(
        trigger->QueryWait(p[0], p[1], p[2], p[3], p[4]),
        FailsWith(kNullPointer, "TorvaneOrx4n: Null pointer passed for method 'QueryWait', parameter '" +
                                    std::string(waitNames[missing]) + "'."));
    EXPECT_THAT(
        trigger->QueryGenerate(p[0], p[1], p[2], p[3], p[4]),
        FailsWith(kNullPointer, "TorvaneOrx4n: Null pointer passed for method 'QueryGenerate', parameter '" +
                                    std::string(generateNames[missing]) + "'."));
    EXPECT_EQ(flags, (Flags{T, T, T, T, T}));
  }
  // The first null one is named.
  Flags flags{};
  // Slots 1 and 4 are both null, so the message names SoftwareTrigger, the earlier of the two.
  EXPECT_THAT(trigger->QueryWait(&flags[0], nullptr, &flags[2], &flags[3], nullptr),
              FailsWith(kNullPointer, HasSubstr("parameter 'SoftwareTrigger'")));
  // The pointer checks come before any message, so the instrument receives nothing.
  EXPECT_THAT(Received(), IsEmpty());
}

}  // namespace
