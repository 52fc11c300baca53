// The steps of the selected program (ITorvaneOrx4nStep): every setting written and read back
// through the instrument simulator with the status poll on, the step selection and its bounds, the
// bare refusals, replies the simulator never gives, and simulation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "ProgramStepFixture.h"
#include "include/TorvaneOrx4n.h"
#include "input/StepMembers.h"

namespace {

using namespace inputtest;
using orxtest::FailsWith;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class StepTest : public ProgramStepFixture {};

using Put = std::function<HRESULT(ITorvaneOrx4nStep*)>;
using Get = std::function<HRESULT(ITorvaneOrx4nStep*, double*)>;

// Each get as one that reads a number, into a variable that holds 7 before the call.
template <class T>
Get Reading(HRESULT (ITorvaneOrx4nStep::*get)(T*)) {
  // Wraps a typed getter so every table can hold one Get type. The value is widened to double
  // after the call, so a VARIANT_TRUE read becomes -1.0 and an enum read becomes its numeric
  // value.
  return [get](ITorvaneOrx4nStep* step, double* out) {
    // The 7 is a marker that is neither 0 nor VARIANT_TRUE. A read of 7 shows the getter never
    // wrote, and a read of 0 after a failure shows the getter cleared the value.
    T value = static_cast<T>(7);
    // The result is kept and the value converted even when the call fails, because the refusal and
    // reply tests check what a failing getter left behind.
    const HRESULT hr = (step->*get)(&value);
    *out = static_cast<double>(value);
    return hr;
  };
}
// Each adapter is built once and shared by the write-and-read table, the reply table and Settings.
const Get kGetEnabled = Reading(&ITorvaneOrx4nStep::get_Enabled);
const Get kGetRamp = Reading(&ITorvaneOrx4nStep::get_Ramp);
const Get kGetTime = Reading(&ITorvaneOrx4nStep::get_Time);
const Get kGetSlewRate = Reading(&ITorvaneOrx4nStep::get_SlewRate);
const Get kGetValue = Reading(&ITorvaneOrx4nStep::get_Value);
const Get kGetTransient = Reading(&ITorvaneOrx4nStep::get_Transient);

// Every setting member of the face.
struct Member {
  const char* name;
  std::function<HRESULT(ITorvaneOrx4nStep*, double*)> call;
};
// Each get and put is listed with a fixed argument, so the refusal tests can call all twelve
// through one signature. Only the gets write through the double pointer.
std::vector<Member> Settings() {
  const auto put = [](auto member, auto value) {
    // The put ignores the out pointer and calls the captured member with the captured value on
    // whichever step the test passes in.
    return [member, value](ITorvaneOrx4nStep* step, double*) { return (step->*member)(value); };
  };
  // Get and put of each setting sit side by side. InSimulationOnlyTransientAnswers skips the two
  // rows whose names end in Transient.
  return {
      {"get_Enabled", kGetEnabled},
      {"put_Enabled", put(&ITorvaneOrx4nStep::put_Enabled, VARIANT_TRUE)},
      {"get_Ramp", kGetRamp},
      {"put_Ramp", put(&ITorvaneOrx4nStep::put_Ramp, VARIANT_TRUE)},
      {"get_Time", kGetTime},
      {"put_Time", put(&ITorvaneOrx4nStep::put_Time, 1.0)},
      {"get_SlewRate", kGetSlewRate},
      {"put_SlewRate", put(&ITorvaneOrx4nStep::put_SlewRate, 0.01)},
      {"get_Value", kGetValue},
      {"put_Value", put(&ITorvaneOrx4nStep::put_Value, 0.5)},
      {"get_Transient", kGetTransient},
      {"put_Transient", put(&ITorvaneOrx4nStep::put_Transient, TorvaneOrx4nTransientRamp)},
  };
}

// Each setting written to step 3 and read back: the bytes of both, and the status poll only after
// the members that have one.
TEST_F(StepTest, EverySettingIsWrittenAndReadBackOverTcp) {
  // The option string turns on the status poll, which is what puts "*ESR?" after the Enabled, Ramp
  // and Transient commands below.
  ASSERT_EQ(InitializeOnSimulator(false, false, "QueryInstrStatus=true"), S_OK);
  // Step 3 is selected before the face is taken, so every command and query carries STEP3.
  SelectStep3();
  const auto step = Step();
  // A put with the messages it must produce, then a get with the messages it must send and the
  // number it must yield.
  struct Case {
    const char* what;
    Put put;
    std::vector<std::string> putSent;
    Get get;
    std::vector<std::string> getSent;
    double read;
  };
  const auto put = [](auto member, auto value) -> Put {
    return [member, value](ITorvaneOrx4nStep* s) { return (s->*member)(value); };
  };
  // Ramp and Transient share the TRAN keyword: true or ramp sends RAMP, and false or immediate
  // sends IMM. Time, SlewRate and Value expect no poll, and their numbers go out in exponent form
  // with six decimals, so 0.25 becomes 2.500000E-01.
  const Case cases[] = {
      {"Enabled true",
       put(&ITorvaneOrx4nStep::put_Enabled, VARIANT_TRUE),
       {"PROG:STEP3:INP 1", "*ESR?"},
       kGetEnabled,
       {"PROG:STEP3:INP?", "*ESR?"},
       VARIANT_TRUE},
      {"Enabled false",
       put(&ITorvaneOrx4nStep::put_Enabled, VARIANT_FALSE),
       {"PROG:STEP3:INP 0", "*ESR?"},
       kGetEnabled,
       {"PROG:STEP3:INP?", "*ESR?"},
       VARIANT_FALSE},
      // Any value other than 0 is true.
      {"Enabled 1",
       put(&ITorvaneOrx4nStep::put_Enabled, VARIANT_BOOL{1}),
       {"PROG:STEP3:INP 1", "*ESR?"},
       kGetEnabled,
       {"PROG:STEP3:INP?", "*ESR?"},
       VARIANT_TRUE},
      {"Ramp true",
       put(&ITorvaneOrx4nStep::put_Ramp, VARIANT_TRUE),
       {"PROG:STEP3:TRAN RAMP", "*ESR?"},
       kGetRamp,
       {"PROG:STEP3:TRAN?", "*ESR?"},
       VARIANT_TRUE},
      {"Ramp false",
       put(&ITorvaneOrx4nStep::put_Ramp, VARIANT_FALSE),
       {"PROG:STEP3:TRAN IMM", "*ESR?"},
       kGetRamp,
       {"PROG:STEP3:TRAN?", "*ESR?"},
       VARIANT_FALSE},
      {"Ramp 1",
       put(&ITorvaneOrx4nStep::put_Ramp, VARIANT_BOOL{1}),
       {"PROG:STEP3:TRAN RAMP", "*ESR?"},
       kGetRamp,
       {"PROG:STEP3:TRAN?", "*ESR?"},
       VARIANT_TRUE},
      {"Transient immediate",
       put(&ITorvaneOrx4nStep::put_Transient, TorvaneOrx4nTransientImmediate),
       {"PROG:STEP3:TRAN IMM", "*ESR?"},
       kGetTransient,
       {"PROG:STEP3:TRAN?", "*ESR?"},
       TorvaneOrx4nTransientImmediate},
      {"Transient ramp",
       put(&ITorvaneOrx4nStep::put_Transient, TorvaneOrx4nTransientRamp),
       {"PROG:STEP3:TRAN RAMP", "*ESR?"},
       kGetTransient,
       {"PROG:STEP3:TRAN?", "*ESR?"},
       TorvaneOrx4nTransientRamp},
      {"Time",
       put(&ITorvaneOrx4nStep::put_Time, 0.25),
       {"PROG:STEP3:DWEL 2.500000E-01"},
       kGetTime,
       {"PROG:STEP3:DWEL?"},
       0.25},
      {"SlewRate",
       put(&ITorvaneOrx4nStep::put_SlewRate, 0.0125),
       {"PROG:STEP3:SLEW 1.250000E-02"},
       kGetSlewRate,
       {"PROG:STEP3:SLEW?"},
       0.0125},
      {"Value",
       put(&ITorvaneOrx4nStep::put_Value, 0.75),
       {"PROG:STEP3:LEV 7.500000E-01"},
       kGetValue,
       {"PROG:STEP3:LEV?"},
       0.75},
  };
  // Each case starts from an emptied transcript, and the transcript is emptied again between put
  // and get, so each half is checked on its own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForgetTranscript();
    ASSERT_EQ(c.put(step.Get()), S_OK);
    EXPECT_THAT(Received(), ElementsAreArray(c.putSent));
    ForgetTranscript();
    // Reading always overwrites this, either with the getter's value or with its own marker 7, so
    // -99 can never pass by chance.
    double read = -99;
    ASSERT_EQ(c.get(step.Get(), &read), S_OK);
    EXPECT_THAT(Sent(), ElementsAreArray(c.getSent));
    // The tolerance of a few ulps lets 0.0125 pass after it has been formatted as 1.250000E-02 and
    // parsed back.
    EXPECT_DOUBLE_EQ(read, c.read);
  }
}

// The three numbers are written at once, each as a message of its own, and nothing asks after them:
// an error they cause shows in the next poll.
TEST_F(StepTest, TheNumbersGoOutAtOnceWithoutAPoll) {
  ASSERT_EQ(InitializeOnSimulator(false, false, "QueryInstrStatus=true"), S_OK);
  SelectStep3();
  const auto step = Step();
  EXPECT_EQ(step->put_Value(0.5), S_OK);
  EXPECT_THAT(Received(), ElementsAre("PROG:STEP3:LEV 5.000000E-01"));
  // Clearing here leaves only the four messages of the second part for the final check.
  ForgetTranscript();
  // The driver sends 99999 unchecked as 9.999900E+04. The instrument's objection surfaces only at
  // the next poll.
  EXPECT_EQ(step->put_Time(99999), S_OK);  // beyond the instrument's longest step
  EXPECT_EQ(step->put_SlewRate(0.05), S_OK);
  // put_Enabled is the first member here with a poll. Its *ESR? picks up the error left by the
  // earlier DWEL, so Enabled is the member that fails with kInstrumentError.
  EXPECT_THAT(step->put_Enabled(VARIANT_TRUE),
              FailsWith(kInstrumentError, HasSubstr("Instrument error detected")));
  EXPECT_THAT(Sent(), ElementsAre("PROG:STEP3:DWEL 9.999900E+04", "PROG:STEP3:SLEW 5.000000E-02",
                                  "PROG:STEP3:INP 1", "*ESR?"));
}

TEST_F(StepTest, EverySettingRefusesWithItsTextWhileNoStepIsSelected) {
  // No step is selected in this test, so the step face starts with none.
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  const auto step = Step();
  ForgetTranscript();
  const std::string text(orx::input::step::kNoStepText);
  // The text is pinned once here. Every member below must fail with exactly this text.
  EXPECT_EQ(text, "TorvaneOrx4n: No step is selected: select one with ITorvaneOrx4nStep::Select first.");
  for (const Member& m : Settings()) {
    SCOPED_TRACE(m.name);
    double value = 7;
    EXPECT_THAT(m.call(step.Get(), &value), FailsWith(kNoStepSelected, text));
    // Only the gets write through the pointer. The puts leave the 7 alone, so they are not
    // checked.
    if (std::string(m.name).starts_with("get_")) {
      EXPECT_EQ(value, 0);  // the body cleared it
    }
  }
  // Outside the table too: the step comes first.
  EXPECT_THAT(step->put_Transient(static_cast<TorvaneOrx4nTransientEnum>(5)),
              FailsWith(kNoStepSelected, text));
  // While no step is selected, nothing reaches the instrument.
  EXPECT_THAT(Received(), IsEmpty());
}

TEST_F(StepTest, SelectKeepsOnlyAStepOfTheSelectedProgram) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  SelectStep3();
  const auto step = Step();
  // Below 1: refused without asking, naming the number.
  for (const int32_t number : {0, -1, -3, INT32_MIN}) {
    SCOPED_TRACE(number);
    // INT32_MIN shows that the number is printed exactly as given, through std::to_string.
    EXPECT_THAT(step->Select(number),
                FailsWith(E_INVALIDARG, "TorvaneOrx4n: Step number " + std::to_string(number) +
                                            " is out of range: steps are numbered from 1 to the step count "
                                            "of the selected program."));
  }
  // Numbers below 1 need no step count from the instrument, so nothing is received.
  EXPECT_THAT(Received(), IsEmpty());
  ForgetTranscript();
  // Above the count (5): refused after asking, with the number and the range; step 3 stays selected.
  EXPECT_THAT(step->Select(6), FailsWith(E_INVALIDARG,
                                         "TorvaneOrx4n: Step number 6 is out of range: the "
                                         "selected program has steps 1 to 5."));
  // INT32_MAX takes the same path as 6: one count query, then a refusal that names the range.
  EXPECT_THAT(step->Select(INT32_MAX),
              FailsWith(E_INVALIDARG,
                        "TorvaneOrx4n: Step number 2147483647 is out of range: the selected "
                        "program has steps 1 to 5."));
  double value = 0;
  EXPECT_EQ(step->get_Value(&value), S_OK);
  // The transcript shows two count queries, one for each refused Select, then a LEV? on STEP3.
  // This proves that both refusals left step 3 selected.
  EXPECT_THAT(Sent(), ElementsAre("PROG:STEPS:COUN?", "PROG:STEPS:COUN?", "PROG:STEP3:LEV?"));
  // The count itself is accepted.
  ForgetTranscript();
  // Select(5) asks for the count once and keeps 5, because it equals the count.
  EXPECT_EQ(step->Select(5), S_OK);
  EXPECT_EQ(step->get_Value(&value), S_OK);
  EXPECT_THAT(Sent(), ElementsAre("PROG:STEPS:COUN?", "PROG:STEP5:LEV?"));
  // Another program keeps the step number: the instrument judges it.
  const com::Bstr other = com::Bstr::FromUtf8("OTHER");
  ForgetTranscript();
  ASSERT_EQ(Programs()->Create(other.Get()), S_OK);
  ASSERT_EQ(Programs()->Select(other.Get()), S_OK);
  // After another program is created and selected, step 5 is still used and goes out without a new
  // count query.
  EXPECT_EQ(step->put_Enabled(VARIANT_FALSE), S_OK);
  EXPECT_THAT(Received(), ElementsAre(":PROG:CRE \"OTHER\"", ":PROG \"OTHER\"", "PROG:STEP5:INP 0"));
}

TEST_F(StepTest, ATransientOutsideItsTableIsRefusedBeforeAnythingIsSent) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  SelectStep3();
  // None of these integers is in the enumeration's table. The error text quotes each one as
  // std::to_string writes it.
  for (const int32_t value : {2, 5, -1}) {
    SCOPED_TRACE(value);
    EXPECT_THAT(Step()->put_Transient(static_cast<TorvaneOrx4nTransientEnum>(value)),
                FailsWith(kInvalidValue, "TorvaneOrx4n: Invalid value '" + std::to_string(value) +
                                             "' for method 'put_Transient', parameter 'val'."));
  }
  // The value is refused before any command is formatted, so the instrument receives nothing.
  EXPECT_THAT(Received(), IsEmpty());
}

// Replies the simulator never gives, from a scripted instrument.
TEST_F(StepTest, RepliesAreReadAsTheirMembersSay) {
  // The peer answers each query with the reply scripted through Reply, which allows answers the
  // simulator never produces.
  ASSERT_EQ(InitializeOnPeer(), S_OK);
  SelectStep3OnPeer();
  const auto step = Step();
  struct Case {
    const char* query;
    const char* reply;
    Get get;
    HRESULT hr;
    double read;
  };
  // Enabled reads any nonzero number as true (2 and -1) and refuses a non-number such as ON. Ramp
  // is true only for the exact word RAMP, so "ramp" reads false. Transient ignores surrounding
  // spaces but refuses lowercase, longer or empty words. A failed read leaves VARIANT_FALSE or the
  // Immediate value, never the marker 7. "+1.0E-02" shows that a leading plus sign parses.
  const Case cases[] = {
      {"PROG:STEP3:INP?", "2", kGetEnabled, S_OK, VARIANT_TRUE},
      {"PROG:STEP3:INP?", "-1", kGetEnabled, S_OK, VARIANT_TRUE},
      {"PROG:STEP3:INP?", "0", kGetEnabled, S_OK, VARIANT_FALSE},
      {"PROG:STEP3:INP?", "ON", kGetEnabled, E_UNEXPECTED, VARIANT_FALSE},  // no number
      {"PROG:STEP3:TRAN?", "RAMP", kGetRamp, S_OK, VARIANT_TRUE},
      {"PROG:STEP3:TRAN?", "IMM", kGetRamp, S_OK, VARIANT_FALSE},
      {"PROG:STEP3:TRAN?", "ramp", kGetRamp, S_OK, VARIANT_FALSE},
      {"PROG:STEP3:TRAN?", "RAMP", kGetTransient, S_OK, TorvaneOrx4nTransientRamp},
      {"PROG:STEP3:TRAN?", "IMM", kGetTransient, S_OK, TorvaneOrx4nTransientImmediate},
      {"PROG:STEP3:TRAN?", " RAMP ", kGetTransient, S_OK, TorvaneOrx4nTransientRamp},
      // A word that is neither keyword is an unexpected response.
      {"PROG:STEP3:TRAN?", "ramp", kGetTransient, kUnexpectedResponse, TorvaneOrx4nTransientImmediate},
      {"PROG:STEP3:TRAN?", "RAMPS", kGetTransient, kUnexpectedResponse, TorvaneOrx4nTransientImmediate},
      {"PROG:STEP3:TRAN?", "", kGetTransient, kUnexpectedResponse, TorvaneOrx4nTransientImmediate},
      {"PROG:STEP3:DWEL?", "2.5E+00", kGetTime, S_OK, 2.5},
      {"PROG:STEP3:SLEW?", "+1.0E-02", kGetSlewRate, S_OK, 0.01},
      {"PROG:STEP3:LEV?", "7.5E-01", kGetValue, S_OK, 0.75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " " + c.reply);
    Reply(c.query, c.reply);
    // The peer's record is cleared after scripting, so PeerReceived below holds only this get's
    // query.
    ForgetPeer();
    double read = -99;
    const HRESULT hr = c.get(step.Get(), &read);
    // Only the end of the E_UNEXPECTED text is fixed, and it quotes the reply exactly as received.
    // kUnexpectedResponse carries one fixed text whatever the reply.
    if (c.hr == E_UNEXPECTED) {
      EXPECT_THAT(hr, FailsWith(E_UNEXPECTED, ::testing::EndsWith(" could not read the instrument's reply '" +
                                                                  std::string(c.reply) + "'.")));
    } else if (c.hr == kUnexpectedResponse) {
      EXPECT_THAT(hr,
                  FailsWith(kUnexpectedResponse, "TorvaneOrx4n: Unexpected response from the instrument."));
    } else {
      EXPECT_EQ(hr, c.hr);
    }
    EXPECT_DOUBLE_EQ(read, c.read);
    // Each get sends its single query and nothing more.
    EXPECT_THAT(PeerReceived(), ElementsAre(c.query));
  }
}

// In a driver initialised in simulation Select keeps nothing, so every setting but Transient stays
// refused; Transient lives in the input's cache, any value included.
TEST_F(StepTest, InSimulationOnlyTransientAnswers) {
  ASSERT_EQ(InitializeSimulated(), S_OK);
  const auto step = Step();
  // Both selections return S_OK, including 0, yet neither one is kept.
  EXPECT_EQ(step->Select(2), S_OK);
  EXPECT_EQ(step->Select(0), S_OK);  // not even checked
  for (const Member& m : Settings()) {
    // Transient is skipped because it answers from the input's cache instead of refusing.
    if (std::string(m.name).ends_with("Transient")) continue;
    SCOPED_TRACE(m.name);
    double value = 7;
    // This text differs from kNoStepText: it names simulation as the reason.
    EXPECT_THAT(m.call(step.Get(), &value),
                FailsWith(kNoStepSelected,
                          "TorvaneOrx4n: No step is selected: ITorvaneOrx4nStep::Select "
                          "keeps no step while the driver simulates."));
  }
  // Starting at Ramp makes the read prove that the cache begins at Immediate.
  TorvaneOrx4nTransientEnum transient = TorvaneOrx4nTransientRamp;
  ASSERT_EQ(step->get_Transient(&transient), S_OK);
  EXPECT_EQ(transient, TorvaneOrx4nTransientImmediate);
  ASSERT_EQ(step->put_Transient(TorvaneOrx4nTransientRamp), S_OK);
  ASSERT_EQ(step->get_Transient(&transient), S_OK);
  EXPECT_EQ(transient, TorvaneOrx4nTransientRamp);
  // 9 is outside the table, yet here it is stored and read back. The same value is refused when
  // the session has an instrument.
  ASSERT_EQ(step->put_Transient(static_cast<TorvaneOrx4nTransientEnum>(9)), S_OK);
  ASSERT_EQ(step->get_Transient(&transient), S_OK);
  EXPECT_EQ(transient, 9);
  com::ComPtr<ITorvaneOrx4nStepTrigger> trigger;
  // The trigger face is still handed out in simulation, even though its members refuse there.
  EXPECT_EQ(step->get_StepTrigger(trigger.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_NE(trigger.Get(), nullptr);
}

TEST_F(StepTest, ANullValuePointerIsNamed) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  SelectStep3();
  const auto step = Step();
  // Null out pointers are named by method and by parameter 'val', and they are refused before
  // anything goes out.
  EXPECT_THAT(
      step->get_Time(nullptr),
      FailsWith(kNullPointer, "TorvaneOrx4n: Null pointer passed for method 'get_Time', parameter 'val'."));
  EXPECT_THAT(step->get_Transient(nullptr),
              FailsWith(kNullPointer,
                        "TorvaneOrx4n: Null pointer passed for method 'get_Transient', parameter 'val'."));
  EXPECT_THAT(Received(), IsEmpty());
}

}  // namespace
