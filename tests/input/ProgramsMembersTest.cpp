// The sequence programs (ITorvaneOrx4nPrograms): a whole program against the instrument simulator
// over TCP, every member on the wire and in simulation, the trigger source's range, hostile names,
// and replies the simulator never gives from a scripted instrument.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ProgramStepFixture.h"
#include "include/TorvaneOrx4n.h"
#include "input/ProgramsMembers.h"
#include "platform/com/Bstr.h"

namespace {

using namespace inputtest;
using orxtest::FailsWith;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Adds nothing to ProgramStepFixture; it gives these tests their own group name and reaches the
// four program faces, the simulator transcript and the scripted peer through the fixture.
class ProgramsTest : public ProgramStepFixture {};

// Callers pass Name(...).Get() straight into a call; the temporary Bstr lives to the end of that
// full expression, so the BSTR stays valid for the whole call and is freed after it.
com::Bstr Name(std::string_view text) {
  return com::Bstr::FromUtf8(text);
}

// A program created, set up step by step, saved, read back, run, suspended, stopped, renamed,
// deselected and deleted, with the status poll on: every message the simulator received.
TEST_F(ProgramsTest, AProgramFromCreationToDeletionOverTcp) {
  // With QueryInstrStatus=true, most messages below are followed by an "*ESR?" status poll.
  // ForgetTranscript then drops the initialisation traffic, so Sent() starts at the first
  // "PROG:LIST?".
  ASSERT_EQ(InitializeOnSimulator(false, false, "QueryInstrStatus=true"), S_OK);
  ForgetTranscript();
  const auto programs = Programs();
  const auto program = Program();
  const auto step = Step();
  const auto trigger = Trigger();
  // This is the run-control face (InitiateProgram, TransientSuspend, AbortTransient), not the
  // per-step trigger face that Trigger() returns.
  const auto run = Face<ITorvaneOrx4nTrigger>();

  // The -1 sentinel makes a get that returns S_OK without writing its count fail the check.
  int32_t count = -1;
  ASSERT_EQ(programs->get_Count(&count), S_OK);
  EXPECT_EQ(count, 1);  // the simulator's PROG1
  ASSERT_EQ(programs->Create(Name("Burn in").Get()), S_OK);
  ASSERT_EQ(programs->Select(Name("Burn in").Get()), S_OK);
  // The count must be set before steps are selected: each step->Select below first sends
  // "PROG:STEPS:COUN?", so selecting step 3 depends on the count of 3 set here.
  ASSERT_EQ(program->put_StepCount(3), S_OK);

  // Step 1: a ramp to 0.5 over 2 s, generating the trigger output and the TA link.
  ASSERT_EQ(step->Select(1), S_OK);
  // Numbers go out in scientific form with six decimals: 0.5 becomes "5.000000E-01" and 2 becomes
  // "2.000000E+00".
  ASSERT_EQ(step->put_Value(0.5), S_OK);
  ASSERT_EQ(step->put_Time(2), S_OK);
  ASSERT_EQ(step->put_SlewRate(0.05), S_OK);
  // A ramp is sent as "TRAN RAMP", so get_Transient later reads TorvaneOrx4nTransientRamp even
  // though put_Transient was never called for step 1.
  ASSERT_EQ(step->put_Ramp(VARIANT_TRUE), S_OK);
  // Only the flags that are true are named, comma-separated and in argument order: the first flag
  // becomes TRIGOUT and the fifth becomes TAL, giving "TRIG:GEN TRIGOUT,TAL".
  ASSERT_EQ(
      trigger->ConfigureGenerate(VARIANT_TRUE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_TRUE),
      S_OK);
  // Step 2: the load off, waiting for the software trigger.
  ASSERT_EQ(step->Select(2), S_OK);
  // Turning the load off for a step is sent as "PROG:STEP2:INP 0".
  ASSERT_EQ(step->put_Enabled(VARIANT_FALSE), S_OK);
  ASSERT_EQ(trigger->ConfigureWaitSoftwareTrig(), S_OK);
  // Step 3: an immediate change, waiting for the trigger input or the mutual sync.
  ASSERT_EQ(step->Select(3), S_OK);
  ASSERT_EQ(step->put_Transient(TorvaneOrx4nTransientImmediate), S_OK);
  // The two true flags become "TRIGIN,MSYN". QueryWait at step 3 reports them as its third and
  // fifth flags.
  ASSERT_EQ(trigger->ConfigureWaitExternal(VARIANT_TRUE, VARIANT_FALSE, VARIANT_TRUE), S_OK);
  // The trigger source is not tied to a step, so no "PROG:STEPS:COUN?" goes before it; SwFunc is
  // sent as the keyword BUS.
  ASSERT_EQ(programs->put_TriggerSource(TorvaneOrx4nTriggerSourceSwFunc), S_OK);
  ASSERT_EQ(programs->Save(), S_OK);

  // Step 1 read back.
  ASSERT_EQ(step->Select(1), S_OK);
  double value = 0;
  double time = 0;
  double slewRate = 0;
  VARIANT_BOOL ramp = VARIANT_FALSE;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  TorvaneOrx4nTransientEnum transient = TorvaneOrx4nTransientImmediate;
  // The gets mirror the puts. Value, Time, SlewRate and Ramp send LEV?, DWEL?, SLEW? and TRAN?
  // with a single poll after them. Transient then asks TRAN? again and Enabled asks INP?, each
  // with its own poll.
  ASSERT_EQ(step->get_Value(&value), S_OK);
  ASSERT_EQ(step->get_Time(&time), S_OK);
  ASSERT_EQ(step->get_SlewRate(&slewRate), S_OK);
  ASSERT_EQ(step->get_Ramp(&ramp), S_OK);
  ASSERT_EQ(step->get_Transient(&transient), S_OK);
  ASSERT_EQ(step->get_Enabled(&enabled), S_OK);
  EXPECT_DOUBLE_EQ(value, 0.5);
  EXPECT_DOUBLE_EQ(time, 2);
  EXPECT_DOUBLE_EQ(slewRate, 0.05);
  EXPECT_EQ(ramp, VARIANT_TRUE);
  EXPECT_EQ(transient, TorvaneOrx4nTransientRamp);
  EXPECT_EQ(enabled, VARIANT_TRUE);
  // Each flag starts as the opposite of what is expected, so a flag that QueryGenerate leaves
  // unwritten fails the match.
  VARIANT_BOOL out[5] = {VARIANT_FALSE, VARIANT_TRUE, VARIANT_TRUE, VARIANT_TRUE, VARIANT_FALSE};
  ASSERT_EQ(trigger->QueryGenerate(&out[0], &out[1], &out[2], &out[3], &out[4]), S_OK);
  EXPECT_THAT(out, ElementsAre(VARIANT_TRUE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_TRUE));
  // Step 3's wait.
  ASSERT_EQ(step->Select(3), S_OK);
  // The array still holds step 1's generate flags, so the first flag must be overwritten from TRUE
  // to FALSE for the match to pass.
  ASSERT_EQ(trigger->QueryWait(&out[0], &out[1], &out[2], &out[3], &out[4]), S_OK);
  EXPECT_THAT(out, ElementsAre(VARIANT_FALSE, VARIANT_FALSE, VARIANT_TRUE, VARIANT_FALSE, VARIANT_TRUE));
  // This starts as Immediate, the simulator's default shown in the test below, so only a real read
  // of SwFunc can pass.
  TorvaneOrx4nTriggerSourceEnum source = TorvaneOrx4nTriggerSourceImmediate;
  ASSERT_EQ(programs->get_TriggerSource(&source), S_OK);
  EXPECT_EQ(source, TorvaneOrx4nTriggerSourceSwFunc);

  // Run, pause and stop.
  struct State {
    // The 7s and the Stop default let a field that QueryExecutionState never writes show up in the
    // checks.
    TorvaneOrx4nExecutionStateEnum state = TorvaneOrx4nExecutionStateStop;
    int32_t program = 7, step = 7, loop = 7;
  };
  // EXPECT is used rather than ASSERT because gtest's ASSERT macros can only be used in functions
  // that return void, and this lambda returns a State.
  const auto query = [&] {
    State s;
    EXPECT_EQ(programs->QueryExecutionState(&s.state, &s.program, &s.step, &s.loop), S_OK);
    return s;
  };
  // "INIT:TRAN:PROG" is followed by "TRIG:TRAN:EXEC?". The reply carries a state word, a step and
  // a loop count; the program number always comes back as -1 (see
  // TheExecutionStateWordIsComparedWithItsCase).
  ASSERT_EQ(run->InitiateProgram(), S_OK);
  State s = query();
  EXPECT_EQ(s.state, TorvaneOrx4nExecutionStateRun);
  EXPECT_EQ(s.program, -1);
  EXPECT_EQ(s.step, 1);
  EXPECT_EQ(s.loop, 0);
  ASSERT_EQ(run->TransientSuspend(), S_OK);
  EXPECT_EQ(query().state, TorvaneOrx4nExecutionStatePause);
  // After "ABOR:TRAN" the state is Stop and the step reads 0.
  ASSERT_EQ(run->AbortTransient(), S_OK);
  s = query();
  EXPECT_EQ(s.state, TorvaneOrx4nExecutionStateStop);
  EXPECT_EQ(s.step, 0);

  ASSERT_EQ(programs->get_Count(&count), S_OK);
  // Two programs: the simulator's PROG1 and "Burn in".
  EXPECT_EQ(count, 2);
  // Rename acts on the program that is selected, "Burn in", and sends only the new name.
  ASSERT_EQ(programs->Rename(Name("Burn-in 2").Get()), S_OK);
  // A null name is sent as the empty quoted string, which deselects; Delete then names the program
  // explicitly.
  ASSERT_EQ(programs->Select(nullptr), S_OK);  // deselects, so that the program can go
  ASSERT_EQ(programs->Delete(Name("Burn-in 2").Get()), S_OK);
  ASSERT_EQ(programs->get_Count(&count), S_OK);
  EXPECT_EQ(count, 1);

  // Sent() keeps the "*ESR?" polls, so this list pins down where each member polls and where it
  // does not.
  EXPECT_THAT(Sent(), ElementsAreArray(std::vector<std::string>{
                          "PROG:LIST?",
                          "*ESR?",
                          ":PROG:CRE \"Burn in\"",
                          "*ESR?",
                          ":PROG \"Burn in\"",
                          "*ESR?",
                          ":PROG:STEPS:COUN 3",
                          "*ESR?",
                          "PROG:STEPS:COUN?",
                          "*ESR?",
                          // The three numbers go out at once, each on its own, without a poll.
                          "PROG:STEP1:LEV 5.000000E-01",
                          "PROG:STEP1:DWEL 2.000000E+00",
                          "PROG:STEP1:SLEW 5.000000E-02",
                          "PROG:STEP1:TRAN RAMP",
                          "*ESR?",
                          "PROG:STEP1:TRIG:GEN TRIGOUT,TAL",
                          "*ESR?",
                          "PROG:STEPS:COUN?",
                          "*ESR?",
                          "PROG:STEP2:INP 0",
                          "*ESR?",
                          "PROG:STEP2:TRIG:WAIT BUS",
                          "*ESR?",
                          "PROG:STEPS:COUN?",
                          "*ESR?",
                          "PROG:STEP3:TRAN IMM",
                          "*ESR?",
                          "PROG:STEP3:TRIG:WAIT TRIGIN,MSYN",
                          "*ESR?",
                          "TRIG:TRAN:SOUR BUS",
                          "*ESR?",
                          ":PROG:SAVE",
                          "*ESR?",
                          "PROG:STEPS:COUN?",
                          "*ESR?",
                          "PROG:STEP1:LEV?",
                          "PROG:STEP1:DWEL?",
                          "PROG:STEP1:SLEW?",
                          "PROG:STEP1:TRAN?",
                          "*ESR?",
                          "PROG:STEP1:TRAN?",
                          "*ESR?",
                          "PROG:STEP1:INP?",
                          "*ESR?",
                          "PROG:STEP1:TRIG:GEN?",
                          "*ESR?",
                          "PROG:STEPS:COUN?",
                          "*ESR?",
                          "PROG:STEP3:TRIG:WAIT?",
                          "*ESR?",
                          "TRIG:TRAN:SOUR?",
                          "*ESR?",
                          "INIT:TRAN:PROG",
                          "*ESR?",
                          "TRIG:TRAN:EXEC?",
                          "*ESR?",
                          "TRIG:TRAN:SUSP",
                          "*ESR?",
                          "TRIG:TRAN:EXEC?",
                          "*ESR?",
                          "ABOR:TRAN",
                          "*ESR?",
                          "TRIG:TRAN:EXEC?",
                          "*ESR?",
                          "PROG:LIST?",
                          "*ESR?",
                          ":PROG:REN \"Burn-in 2\"",
                          "*ESR?",
                          ":PROG \"\"",
                          "*ESR?",
                          ":PROG:DEL \"Burn-in 2\"",
                          "*ESR?",
                          "PROG:LIST?",
                          "*ESR?",
                      }));
}

// Every member of the face, first against the simulator (the bytes sent and what a get makes of the
// reply), then in a driver initialised in simulation (what a get answers, and that the members
// without a simulation branch find no connection). No member is refused on a model of any series:
// the simulator and the simulated driver are both the 4N series' ORX130N.
TEST_F(ProgramsTest, EveryMemberOnTheWireAndInSimulation) {
  // One row per member, run twice in order: live against the simulator, then in simulation.
  struct Case {
    const char* member;
    // Members that are not gets ignore the pointer. Their value stays -99 and their live and
    // simulated zeros are never compared.
    std::function<HRESULT(ITorvaneOrx4nPrograms*, int32_t*)> call;  // a get stores what it read
    std::vector<std::string> sent;
    int32_t live;  // what a get read from the simulator
    HRESULT simulatedHr;
    int32_t simulated;  // what a get answers in simulation
  };
  // These Bstrs outlive the loops because the lambdas capture them by reference.
  const com::Bstr p2 = Name("P2");
  const com::Bstr p3 = Name("P3");
  const com::Bstr none = Name("");
  // State is prefilled with Run and only the state is stored, widened to int32. In simulation, the
  // unchanged Run is what the row's simulated column expects.
  const auto state = [](ITorvaneOrx4nPrograms* f, int32_t* out) {
    TorvaneOrx4nExecutionStateEnum value = TorvaneOrx4nExecutionStateRun;
    int32_t program = 5, step = 5, loop = 5;
    const HRESULT hr = f->QueryExecutionState(&value, &program, &step, &loop);
    *out = value;
    return hr;
  };
  // This is prefilled with MSync so that a default of Immediate can only come from a real read.
  const auto source = [](ITorvaneOrx4nPrograms* f, int32_t* out) {
    TorvaneOrx4nTriggerSourceEnum value = TorvaneOrx4nTriggerSourceMSync;
    const HRESULT hr = f->get_TriggerSource(&value);
    *out = value;
    return hr;
  };
  // The rows depend on their order, since they share one simulator. P2 is created, selected, saved
  // and renamed to P3; then the selection is cleared and P3 is deleted. The trigger source is
  // read, set and read again. The count of 1 is read after P3 is gone.
  const Case cases[] = {
      {"Create",
       [&](auto* f, auto*) { return f->Create(p2.Get()); },
       {":PROG:CRE \"P2\""},
       0,
       kNotInitialized,
       0},
      {"Select",
       [&](auto* f, auto*) { return f->Select(p2.Get()); },
       {":PROG \"P2\""},
       0,
       kNotInitialized,
       0},
      {"Save", [&](auto* f, auto*) { return f->Save(); }, {":PROG:SAVE"}, 0, kNotInitialized, 0},
      {"Rename",
       [&](auto* f, auto*) { return f->Rename(p3.Get()); },
       {":PROG:REN \"P3\""},
       0,
       kNotInitialized,
       0},
      {"Select ''",
       [&](auto* f, auto*) { return f->Select(none.Get()); },
       {":PROG \"\""},
       0,
       kNotInitialized,
       0},
      {"Delete",
       [&](auto* f, auto*) { return f->Delete(p3.Get()); },
       {":PROG:DEL \"P3\""},
       0,
       kNotInitialized,
       0},
      {"get_TriggerSource before a put",
       source,
       {"TRIG:TRAN:SOUR?"},
       TorvaneOrx4nTriggerSourceImmediate,
       S_OK,
       TorvaneOrx4nTriggerSourceImmediate},
      {"put_TriggerSource",
       [](auto* f, auto*) { return f->put_TriggerSource(TorvaneOrx4nTriggerSourceDigital2); },
       {"TRIG:TRAN:SOUR DIGITAL2"},
       0,
       S_OK,
       0},
      {"get_TriggerSource",
       source,
       {"TRIG:TRAN:SOUR?"},
       TorvaneOrx4nTriggerSourceDigital2,
       S_OK,
       TorvaneOrx4nTriggerSourceDigital2},
      {"get_Count", [](auto* f, int32_t* out) { return f->get_Count(out); }, {"PROG:LIST?"}, 1, S_OK, 0},
      {"QueryExecutionState",
       state,
       {"TRIG:TRAN:EXEC?"},
       TorvaneOrx4nExecutionStateStop,
       kNotInitialized,
       TorvaneOrx4nExecutionStateRun},
  };

  // This initialisation has no status poll, so a row's sent list holds only the member's own
  // message, and an instrument refusal would not fail the call.
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  auto programs = Programs();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("live ") + c.member);
    ForgetTranscript();
    int32_t value = -99;
    ASSERT_EQ(c.call(programs.Get(), &value), S_OK);
    EXPECT_THAT(Received(), ElementsAreArray(c.sent));
    // A value still at -99 means the row wrote nothing, so there is nothing to compare.
    if (value != -99) {
      EXPECT_EQ(value, c.live);
    }
  }

  ASSERT_EQ(driver->Close(), S_OK);
  // The same rows against a driver initialised in simulation. Here the trigger source and
  // get_Count answer from the driver, and the other members reach a connection that was never
  // established.
  ASSERT_EQ(InitializeSimulated(), S_OK);
  programs = Programs();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("simulated ") + c.member);
    int32_t value = -99;
    const HRESULT hr = c.call(programs.Get(), &value);
    // For the members without a simulation branch, both the code and the exact error text are
    // checked.
    if (c.simulatedHr == kNotInitialized) {
      EXPECT_THAT(hr, FailsWith(kNotInitialized,
                                "TorvaneOrx4n: A connection to the instrument has not been established."));
    } else {
      EXPECT_EQ(hr, c.simulatedHr);
    }
    // QueryExecutionState leaves the caller's state as it was.
    if (value != -99) {
      EXPECT_EQ(value, c.simulated);
    }
  }
}

TEST_F(ProgramsTest, TheTriggerSourceRangeRefusesTheTaLinkOnlyWhileRangeCheckIsOn) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  // Not const: the face is fetched again after the driver is reinitialised.
  auto operation = Face<IIviDriverOperation>();
  const auto programs = Programs();
  struct Case {
    TorvaneOrx4nTriggerSourceEnum value;
    bool rangeCheck;
    HRESULT hr;
    const char* sent;  // null: nothing
  };
  // TALink (value 2) is refused only while range checking is on. Value 5 is refused either way:
  // first by the range check, then by the keyword conversion.
  const Case cases[] = {
      {TorvaneOrx4nTriggerSourceImmediate, true, S_OK, "TRIG:TRAN:SOUR IMM"},
      {TorvaneOrx4nTriggerSourceSwFunc, true, S_OK, "TRIG:TRAN:SOUR BUS"},
      {TorvaneOrx4nTriggerSourceTALink, true, kInvalidValue, nullptr},
      {TorvaneOrx4nTriggerSourceDigital2, true, S_OK, "TRIG:TRAN:SOUR DIGITAL2"},
      {TorvaneOrx4nTriggerSourceMSync, true, S_OK, "TRIG:TRAN:SOUR MSYN"},
      {static_cast<TorvaneOrx4nTriggerSourceEnum>(5), true, kInvalidValue, nullptr},
      {TorvaneOrx4nTriggerSourceTALink, false, S_OK, "TRIG:TRAN:SOUR TAL"},
      // Without the range, the keyword conversion refuses a value it has no keyword for.
      {static_cast<TorvaneOrx4nTriggerSourceEnum>(5), false, kInvalidValue, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << (c.rangeCheck ? " checked" : " unchecked"));
    // The range check is set before ForgetTranscript, so anything sent by setting it does not
    // count against the case.
    ASSERT_EQ(operation->put_RangeCheck(c.rangeCheck ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    ForgetTranscript();
    const HRESULT hr = programs->put_TriggerSource(c.value);
    if (c.sent) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_THAT(Received(), ElementsAre(c.sent));
    } else {
      // A refusal quotes the numeric value and sends nothing.
      EXPECT_THAT(hr, FailsWith(c.hr, HasSubstr("Invalid value '" + std::to_string(c.value) + "'")));
      EXPECT_THAT(Received(), IsEmpty());
    }
  }

  // In simulation the range refuses before the value is stored; without it any value is stored.
  ASSERT_EQ(driver->Close(), S_OK);
  // This is a new driver session. The TALink refusal below shows the range check is on again,
  // although it was last set off on the closed driver.
  ASSERT_EQ(InitializeSimulated(), S_OK);
  operation = Face<IIviDriverOperation>();
  const auto simulated = Programs();
  TorvaneOrx4nTriggerSourceEnum source = TorvaneOrx4nTriggerSourceSwFunc;
  ASSERT_EQ(simulated->get_TriggerSource(&source), S_OK);
  EXPECT_EQ(source, TorvaneOrx4nTriggerSourceImmediate);
  ASSERT_EQ(simulated->put_TriggerSource(TorvaneOrx4nTriggerSourceMSync), S_OK);
  EXPECT_THAT(simulated->put_TriggerSource(TorvaneOrx4nTriggerSourceTALink),
              FailsWith(kInvalidValue,
                        "TorvaneOrx4n: Invalid value '2' for method 'put_TriggerSource', parameter 'val'."));
  // The refused TALink did not overwrite the MSync stored before it.
  ASSERT_EQ(simulated->get_TriggerSource(&source), S_OK);
  EXPECT_EQ(source, TorvaneOrx4nTriggerSourceMSync);
  ASSERT_EQ(operation->put_RangeCheck(VARIANT_FALSE), S_OK);
  // With range checking off, the simulated store keeps even 9, and the get returns it unchanged;
  // no keyword conversion takes place in simulation.
  ASSERT_EQ(simulated->put_TriggerSource(static_cast<TorvaneOrx4nTriggerSourceEnum>(9)), S_OK);
  ASSERT_EQ(simulated->get_TriggerSource(&source), S_OK);
  EXPECT_EQ(source, 9);
}

// Names are IEEE 488.2 string data: sent as given between double quotes, an inner double quote
// doubled. A name that would end or split the message, or that runs away, is refused before
// anything is sent.
TEST_F(ProgramsTest, NamesAreSentAsStringDataAndHostileOnesAreRefusedBeforeAnyIo) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  const auto programs = Programs();
  using Member = HRESULT (ITorvaneOrx4nPrograms::*)(BSTR);
  struct Case {
    const char* what;
    std::u16string name;
    const char* sent;  // null: refused with message 8
  };
  // The name is all 'x', so its length in characters equals its length in UTF-8 bytes, which makes
  // one more 'x' exactly one byte too many.
  const std::u16string longest(orx::input::programs::kMaxProgramNameBytes, u'x');
  // That is 1 << 20 = 1,048,576 characters.
  const std::u16string megabyte(std::size_t{1} << 20, u'x');
  const Case cases[] = {
      {"blanks and case", u" My Prog ", "\" My Prog \""},
      {"an inner double quote", u"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a single quote", u"it's", "\"it's\""},
      {"a semicolon", u"A;*RST", "\"A;*RST\""},
      {"non-ASCII text", u"Pr\u00fcfung", R"("Pr\xc3\xbcfung")"},
      {"a line feed", u"A\nB", nullptr},
      {"a carriage return", u"A\rB", nullptr},
      {"a tab", u"A\tB", nullptr},
      {"a delete", u"A\x7f", nullptr},
      {"an embedded NUL", std::u16string(u"AB\0CD", 5), nullptr},
      {"1 MiB", megabyte, nullptr},
      {"one past the longest", longest + u"x", nullptr},
  };
  const struct {
    Member member;
    const char* name;
    const char* prefix;
    const char* parameter;
  } members[] = {
      {&ITorvaneOrx4nPrograms::Create, "Create", ":PROG:CRE ", "Name"},
      {&ITorvaneOrx4nPrograms::Delete, "Delete", ":PROG:DEL ", "Name"},
      {&ITorvaneOrx4nPrograms::Select, "Select", ":PROG ", "Name"},
      {&ITorvaneOrx4nPrograms::Rename, "Rename", ":PROG:REN ", "NewName"},
  };
  for (const auto& m : members) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(m.name) + ": " + c.what);
      // The explicit length keeps all of each name's code units in the BSTR, including the NUL
      // inside "AB\0CD".
      com::Bstr name(SysAllocStringLen(c.name.data(), static_cast<UINT>(c.name.size())));
      ASSERT_NE(name.Get(), nullptr);
      ForgetTranscript();
      // The call goes through the member pointer on the raw interface.
      const HRESULT hr = (programs.Get()->*m.member)(name.Get());
      if (c.sent) {
        // The simulator may refuse the program; without the status poll the call succeeds.
        EXPECT_EQ(hr, S_OK);
        EXPECT_THAT(Received(), ElementsAre(std::string(m.prefix) + c.sent));
      } else {
        // The message names both the member and its parameter; Rename's parameter is NewName, the
        // others' is Name.
        EXPECT_THAT(hr, FailsWith(kInvalidValue, HasSubstr("for method '" + std::string(m.name) +
                                                           "', parameter '" + m.parameter + "'")));
        EXPECT_THAT(Received(), IsEmpty());
      }
    }
  }
  // The longest name goes out whole (the transcript shows a message's first 1024 bytes and its
  // length); the text of a refused one shows its start only.
  com::Bstr name(SysAllocStringLen(longest.data(), static_cast<UINT>(longest.size())));
  ForgetTranscript();
  EXPECT_EQ(programs->Create(name.Get()), S_OK);
  // For N name characters the message is N + 12 bytes: ":PROG:CRE " is 10 and the two quotes add
  // 2.
  const std::string message = ":PROG:CRE \"" + std::string(longest.size(), 'x') + "\"";
  EXPECT_THAT(Received(),
              ElementsAre(message.substr(0, 1024) + "...(" + std::to_string(message.size()) + " bytes)"));
  // In the error text the line feed shows as '?', and only the first 32 characters are quoted,
  // followed by "...". That is "line one?" (9) plus "line two is longer than" (23).
  com::Bstr broken = Name("line one\nline two is longer than what the text shows");
  EXPECT_THAT(programs->Create(broken.Get()),
              FailsWith(kInvalidValue,
                        "TorvaneOrx4n: Invalid value 'line one?line two is longer than...' for "
                        "method 'Create', parameter 'Name'."));
}

TEST_F(ProgramsTest, ANullNameIsTheEmptyName) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  const auto programs = Programs();
  ForgetTranscript();
  // A null BSTR goes out exactly as an empty name does.
  EXPECT_EQ(programs->Select(nullptr), S_OK);
  EXPECT_EQ(programs->Delete(nullptr), S_OK);  // the simulator refuses it; no poll asks
  EXPECT_THAT(Received(), ElementsAre(":PROG \"\"", ":PROG:DEL \"\""));
}

// A test of the order of pointer checks: the first null pointer is the one reported, nothing is
// written and nothing is sent.
TEST_F(ProgramsTest, QueryExecutionStateChecksItsFourPointersInOrderAndWritesNone) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  const auto programs = Programs();
  TorvaneOrx4nExecutionStateEnum state = TorvaneOrx4nExecutionStatePause;
  int32_t program = 4, step = 4, loop = 4;
  struct Case {
    TorvaneOrx4nExecutionStateEnum* state;
    int32_t* program;
    int32_t* step;
    int32_t* loop;
    const char* named;
  };
  // The second row has both State and LoopCount null and reports State, so State is checked before
  // the loop count.
  const Case cases[] = {
      {nullptr, &program, &step, &loop, "State"},      {nullptr, &program, &step, nullptr, "State"},
      {&state, nullptr, &step, &loop, "ProgramNo"},    {&state, &program, nullptr, &loop, "StepNo"},
      {&state, &program, &step, nullptr, "LoopCount"},
  };
  ForgetTranscript();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    EXPECT_THAT(programs->QueryExecutionState(c.state, c.program, c.step, c.loop),
                FailsWith(kNullPointer,
                          "TorvaneOrx4n: Null pointer passed for method 'QueryExecutionState', "
                          "parameter '" +
                              std::string(c.named) + "'."));
  }
  // The values set before the loop are unchanged, so no failing call wrote through the pointers it
  // was given.
  EXPECT_EQ(state, TorvaneOrx4nExecutionStatePause);
  EXPECT_EQ(program, 4);
  EXPECT_EQ(step, 4);
  EXPECT_EQ(loop, 4);
  EXPECT_THAT(Received(), IsEmpty());
  // get_Count is checked the same way: its message names the out parameter 'val'.
  int32_t* const nullCount = nullptr;
  EXPECT_THAT(
      programs->get_Count(nullCount),
      FailsWith(kNullPointer, "TorvaneOrx4n: Null pointer passed for method 'get_Count', parameter 'val'."));
}

// Replies the simulator never gives.
TEST_F(ProgramsTest, TheExecutionStateWordIsComparedWithItsCase) {
  // The peer answers "TRIG:TRAN:EXEC?" with whatever Reply last set, so each case can pose a reply
  // the simulator never sends.
  ASSERT_EQ(InitializeOnPeer(), S_OK);
  const auto programs = Programs();
  struct Case {
    const char* reply;
    TorvaneOrx4nExecutionStateEnum state;
    int32_t step, loop;
  };
  // Only the exact words RUN and SUSP are recognised. Any other word, including PULS, SINE, STOP
  // and lowercase "run", is Stop. Numbers may carry blanks around them and a plus sign.
  const Case cases[] = {
      {"RUN,4,2", TorvaneOrx4nExecutionStateRun, 4, 2},
      {"RUN,3,10", TorvaneOrx4nExecutionStateRun, 3, 10},
      {"SUSP,1,0", TorvaneOrx4nExecutionStatePause, 1, 0},
      {"PULS,0,0", TorvaneOrx4nExecutionStateStop, 0, 0},
      {"SINE,0,0", TorvaneOrx4nExecutionStateStop, 0, 0},
      {"STOP,0,0", TorvaneOrx4nExecutionStateStop, 0, 0},
      {"run,2,1", TorvaneOrx4nExecutionStateStop, 2, 1},
      {" RUN , +7 , 3 ", TorvaneOrx4nExecutionStateRun, 7, 3},
      // A field more than the three read, and what is left after them, are not read.
      {"RUN,4,2,1", TorvaneOrx4nExecutionStateRun, 4, 2},
      {"SUSP,5,6\r\t ", TorvaneOrx4nExecutionStatePause, 5, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Reply("TRIG:TRAN:EXEC?", c.reply);
    // The program number is prefilled with 9 and must come back as -1, so it is written on every
    // success.
    TorvaneOrx4nExecutionStateEnum state = static_cast<TorvaneOrx4nExecutionStateEnum>(0);
    int32_t program = 9, step = 9, loop = 9;
    ASSERT_EQ(programs->QueryExecutionState(&state, &program, &step, &loop), S_OK);
    EXPECT_EQ(state, c.state);
    // The program is always -1 because the reply carries no program number.
    EXPECT_EQ(program, -1);
    EXPECT_EQ(step, c.step);
    EXPECT_EQ(loop, c.loop);
  }
  // A reply that ends before the loop count, or that the three fields cannot be read from, is an
  // unexpected response that quotes it, and the caller's four values stay as they were.
  const std::string member = "Method ITorvaneOrx4nPrograms.QueryExecutionState ";
  // The refusals cover a field that is not a number, 99999999999 (beyond int32's 2,147,483,647),
  // replies that are too short, and semicolons, which do not separate fields, so "RUN;4;2" has no
  // second field.
  const struct {
    const char* reply;
    std::string extra;
  } refused[] = {
      {"RUN,x,1", member + "could not read the instrument's reply 'RUN,x,1'."},
      {"RUN,99999999999,0",
       member + "received the reply 'RUN,99999999999,0', which holds no whole number within range."},
      {"RUN", member + "received the reply 'RUN', which ends before its last value."},
      {"RUN,4", member + "received the reply 'RUN,4', which ends before its last value."},
      {"RUN,4,", member + "received the reply 'RUN,4,', which ends before its last value."},
      {"", member + "received the reply '', which ends before its last value."},
      {"RUN;4;2", member + "received the reply 'RUN;4;2', which ends before its last value."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.reply);
    Reply("TRIG:TRAN:EXEC?", c.reply);
    TorvaneOrx4nExecutionStateEnum state = TorvaneOrx4nExecutionStatePause;
    int32_t program = 9, step = 9, loop = 9;
    EXPECT_THAT(programs->QueryExecutionState(&state, &program, &step, &loop),
                FailsWith(kUnexpectedResponse,
                          "TorvaneOrx4n: Unexpected response from the instrument.\r\n" + c.extra));
    // On a refused reply, all four outputs keep the values the caller set.
    EXPECT_EQ(state, TorvaneOrx4nExecutionStatePause);
    EXPECT_EQ(program, 9);
    EXPECT_EQ(step, 9);
    EXPECT_EQ(loop, 9);
  }
}

// The count is the number of names listed. A list that is empty or one empty string names none; a
// quoted name may hold a comma or a doubled quote.
TEST_F(ProgramsTest, TheCountIsTheNumberOfNamesListed) {
  // Without options the peer session sends no status polls, so each get_Count is a single
  // "PROG:LIST?".
  ASSERT_EQ(InitializeOnPeer(), S_OK);
  const auto programs = Programs();
  struct Case {
    const char* reply;
    int32_t count;
  };
  // Only a reply that is empty, or one empty string with blanks around it, counts 0. An empty name
  // next to another name counts. Commas and doubled quotes inside a quoted name do not split it,
  // and unquoted names are split at commas.
  const Case cases[] = {
      {"\"PROG1\",\"PROG2\",\"PROG3\"", 3},
      {"\"PROG1\"", 1},
      {"\"\"", 0},
      {"", 0},
      {" \"\" ", 0},
      {"\"A\"", 1},
      {"\"A,B\",\"C\"", 2},
      {"\"say \"\"hi\"\"\",\"x\"", 2},
      {"\"\",\"P2\"", 2},
      {"PROG1,PROG2", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Reply("PROG:LIST?", c.reply);
    int32_t count = -1;
    ASSERT_EQ(programs->get_Count(&count), S_OK);
    EXPECT_EQ(count, c.count);
  }
  // ForgetPeer marks where the next get's traffic begins. PeerReceived skips "*IDN?", so exactly
  // one "PROG:LIST?" shows that get_Count sends nothing else.
  ForgetPeer();
  int32_t count = -1;
  ASSERT_EQ(programs->get_Count(&count), S_OK);
  EXPECT_THAT(PeerReceived(), ElementsAre("PROG:LIST?"));
}

}  // namespace
