// The data-only members of the root: the integrator of ITorvaneOrx4nDataIntegral and every member
// of ITorvaneOrx4nProtection, ITorvaneOrx4nSense and ITorvaneOrx4nTrigger, as one table of
// properties and one of plain methods. Each property is put and read back against the instrument
// simulator over TCP (exact wire text), answered from the cache while simulating, and refused when
// its value has no keyword; each method sends its command, and only AbortSine is refused on a
// series. The members with hooks of their own are in DataMembersTest and SystemMembersTest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "MemberFixture.h"
#include "include/TorvaneOrx4n.h"
#include "support/HResults.h"
#include "support/MemberCases.h"
#include "support/MemberHarness.h"

// The harness on the root is instantiated once, in RootMembers.cpp.
extern template class orxtest::MemberHarness<orxtest::MemberFixture>;

namespace {

using orxtest::FailsWith;
using orxtest::PropertyCase;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using orxtest::kModelNotSupported;
using orxtest::kNotInitialized;
using orxtest::kNullPointer;
// The exact text that every member returns before Initialize. FailsWith compares it with the
// reply's text in full, so changing a single character fails each of the not-initialised checks
// below.
constexpr const char* kNotInitializedText =
    "TorvaneOrx4n: A connection to the instrument has not been established.";

// Runs the member harness with the driver itself as the owner. The tests below hand the harness's
// helpers (AgainstTheSimulator, WithoutKeyword, Replies, WhileSimulating, GateMatrix) the tables
// defined in this file.
class RootMembersTest : public orxtest::MemberHarness<orxtest::MemberFixture> {
 protected:
  // The root object under test is also the owner of every face these tables reach, since each
  // interface here is one of its own faces.
  com::ComPtr<IUnknown> Owner() override { return com::ComPtr<IUnknown>(driver); }
};

// A plain method called on the driver's face of its interface.
using Call = std::function<HRESULT(RootMembersTest&)>;

template <class I>
Call Method(HRESULT (I::*method)()) {
  return [method](RootMembersTest& t) { return (t.Face<I>().Get()->*method)(); };
}

using IP = ITorvaneOrx4nProtection;
using IS = ITorvaneOrx4nSense;
using IT = ITorvaneOrx4nTrigger;
using ID = ITorvaneOrx4nDataIntegral;

// Each put with a representative value; every one also runs against the simulator.
// clang-format off
const std::vector<PropertyCase>& Properties() {
  // Built once, on the first call; Find and the tests keep references into it. Each put holds the
  // value, the exact wire text and the simulator's reply to the query. Short decimals go out as
  // written ("2.5"), but AcquireIntervalTime and TransientDelay go out in full exponent form: 0.5
  // becomes "5.000000000000000E-01". The three VARIANT_BOOL properties set simDefault to -1, the
  // value of VARIANT_TRUE; the rest leave the struct's default.
  static const std::vector<PropertyCase> cases = {
      {.key = "ITorvaneOrx4nProtection.WatchdogEnabled",    .access = ORX_PROPERTY(IP, WatchdogEnabled),      .query = "OUTP:PROT:WDOG?",     .puts = {{VARIANT_TRUE, "OUTP:PROT:WDOG ON", "1"}, {VARIANT_FALSE, "OUTP:PROT:WDOG OFF", "0"}},                                                  .simDefault = -1},
      {.key = "ITorvaneOrx4nProtection.WatchdogDelay",      .access = ORX_PROPERTY(IP, WatchdogDelay),        .query = "INP:PROT:WDOG:DEL?",  .puts = {{2.5, "INP:PROT:WDOG:DEL 2.5", "+2.500000E+00"}}},
      {.key = "ITorvaneOrx4nSense.Aperture",                .access = ORX_PROPERTY(IS, Aperture),             .query = "SENS:APER?",          .puts = {{0.05, "SENS:APER 0.05", "+5.000000E-02"}}},
      {.key = "ITorvaneOrx4nTrigger.AcquireCount",          .access = ORX_PROPERTY(IT, AcquireCount),         .query = "TRIG:ACQ:COUN?",      .puts = {{5, "TRIG:ACQ:COUN 5", "5"}}},
      {.key = "ITorvaneOrx4nTrigger.AcquireDelay",          .access = ORX_PROPERTY(IT, AcquireDelay),         .query = "TRIG:ACQ:DEL?",       .puts = {{0.25, "TRIG:ACQ:DEL 0.25", "+2.500000E-01"}}},
      {.key = "ITorvaneOrx4nTrigger.AcquireIntervalState",  .access = ORX_PROPERTY(IT, AcquireIntervalState), .query = "TRIG:ACQ:INT:STAT?",  .puts = {{VARIANT_TRUE, "TRIG:ACQ:INT:STAT ON", "1"}},                                                                           .simDefault = -1},
      {.key = "ITorvaneOrx4nTrigger.AcquireIntervalTime",   .access = ORX_PROPERTY(IT, AcquireIntervalTime),  .query = "TRIG:ACQ:INT:TIME?",  .puts = {{0.5, "TRIG:ACQ:INT:TIME 5.000000000000000E-01", "+5.000000E-01"}}},
      {.key = "ITorvaneOrx4nTrigger.AcquireSource",         .access = ORX_PROPERTY(IT, AcquireSource),        .query = "TRIG:ACQ:SOUR?",      .puts = {{TorvaneOrx4nTriggerAcquireSourceTALink, "TRIG:ACQ:SOUR TAL", "TAL"},
                                                                                                                                                           {TorvaneOrx4nTriggerAcquireSourceSwFunc, "TRIG:ACQ:SOUR BUS", "BUS"},
                                                                                                                                                           {TorvaneOrx4nTriggerAcquireSourceDigital2, "TRIG:ACQ:SOUR DIGITAL2", "DIGITAL2"},
                                                                                                                                                           {TorvaneOrx4nTriggerAcquireSourceMSync, "TRIG:ACQ:SOUR MSYN", "MSYN"},
                                                                                                                                                           {TorvaneOrx4nTriggerAcquireSourceLoadOff, "TRIG:ACQ:SOUR LOADOFF", "LOADOFF"}}},
      {.key = "ITorvaneOrx4nTrigger.TransientDelay",        .access = ORX_PROPERTY(IT, TransientDelay),       .query = "TRIG:TRAN:DEL?",      .puts = {{0.001, "TRIG:TRAN:DEL 1.000000000000000E-03", "+1.000000E-03"}}},
      {.key = "ITorvaneOrx4nTrigger.TransientSource",       .access = ORX_PROPERTY(IT, TransientSource),      .query = "TRIG:TRAN:SOUR?",     .puts = {{TorvaneOrx4nTriggerTransientSourceBus, "TRIG:TRAN:SOUR BUS", "BUS"}, {TorvaneOrx4nTriggerTransientSourceMSync, "TRIG:TRAN:SOUR MSYN", "MSYN"}}},
      {.key = "ITorvaneOrx4nDataIntegral.Gate",             .access = ORX_PROPERTY(ID, Gate),                 .query = "DATA:INT:GATE?",      .puts = {{TorvaneOrx4nGateLoadOn, "DATA:INT:GATE LOAD_ON", "LOAD_ON"}, {TorvaneOrx4nGateProgramRun, "DATA:INT:GATE PROG_RUN", "PROG_RUN"}}},
      {.key = "ITorvaneOrx4nDataIntegral.AutoReset",        .access = ORX_PROPERTY(ID, AutoReset),            .query = "DATA:INT:GATE:ARES?", .puts = {{VARIANT_FALSE, "DATA:INT:GATE:ARES OFF", "0"}},                                                                        .simDefault = -1},
  };
  return cases;
}

// A linear search by key. On an unknown key it records a non-fatal failure and still returns a
// valid reference (the first case), so the test goes on but is marked failed.
const PropertyCase& Find(const std::string& key) {
  for (const PropertyCase& c : Properties())
    if (c.key == key) return c;
  ADD_FAILURE() << "no property " << key;
  return Properties().front();
}

// A plain method: its name for SCOPED_TRACE, the call, and the single command the instrument must
// receive for it.
struct MethodCase {
  const char* name;
  Call call;
  std::string sent;
};

// The in-simulation test spots AbortSine by its sent text "ABOR:SINE", not by its name. Renaming
// the entry is harmless, but changing its command breaks that check.
const std::vector<MethodCase>& Methods() {
  static const std::vector<MethodCase> cases = {
      {"Protection Clear",       Method(&IP::Clear),            "INP:PROT:CLE"},
      {"Integral Reset",         Method(&ID::Reset),            "DATA:INT:RES"},
      {"Integral Start",         Method(&ID::Start),            "DATA:INT:STAR"},
      {"Integral Stop",          Method(&ID::Stop),             "DATA:INT:STOP"},
      {"Abort",                  Method(&IT::Abort),            "ABOR"},
      {"AbortAcquire",           Method(&IT::AbortAcquire),     "ABOR:ACQ"},
      {"AbortPulse",             Method(&IT::AbortPulse),       "ABOR:PULS"},
      {"AbortSine",              Method(&IT::AbortSine),        "ABOR:SINE"},
      {"AbortTransient",         Method(&IT::AbortTransient),   "ABOR:TRAN"},
      {"AcquireMSync",           Method(&IT::AcquireMSync),     "TRIG:ACQ:MSYN"},
      {"InitiateAcquire",        Method(&IT::InitiateAcquire),  "INIT:ACQ"},
      {"InitiateProgram",        Method(&IT::InitiateProgram),  "INIT:TRAN:PROG"},
      {"InitiatePulse",          Method(&IT::InitiatePulse),    "INIT:PULS"},
      {"InitiateSine",           Method(&IT::InitiateSine),     "INIT:SINE"},
      {"TransientMsync",         Method(&IT::TransientMsync),   "TRIG:TRAN:MSYN"},
      {"TransientResume",        Method(&IT::TransientResume),  "TRIG:TRAN:RES"},
      {"TransientSuspend",       Method(&IT::TransientSuspend), "TRIG:TRAN:SUSP"},
  };
  return cases;
}
// clang-format on

// --- Against the instrument simulator ---

TEST_F(RootMembersTest, EachPutSendsItsValueAndItsGetReadsTheInstrumentsReply) {
  // Every property is put and read against the simulator, with orxtest::k4NTModel given as the
  // model.
  AgainstTheSimulator(Properties(), {.model = &orxtest::k4NTModel});
}

TEST_F(RootMembersTest, EachPlainMethodSendsItsCommand) {
  // ORX650NT is chosen because AbortSine is sent on it, as the next test shows, so all seventeen
  // methods are expected to succeed.
  StartSimulator({.model = "ORX650NT"});
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  for (const MethodCase& c : Methods()) {
    SCOPED_TRACE(c.name);
    // Forgets the transcript before each method, so that the check below sees only the messages of
    // this call.
    ForgetTranscript();
    EXPECT_EQ(c.call(*this), S_OK);
    // ElementsAre with one element demands exactly one message, the method's command, with no
    // status poll or anything else after it.
    EXPECT_THAT(SentAtLeast(1), ElementsAre(c.sent));
  }
}

// Only AbortSine is refused, and only on 4NSeries; InitiateSine runs on every series.
TEST_F(RootMembersTest, AbortSineIsRefusedOn4NSeriesAndSentOnTheOthers) {
  // A model, and whether AbortSine is refused on it.
  struct Case {
    const char* model;
    bool refused;
  };
  // The first two models are 4NSeries. For example, ORX130N refuses AbortSine, so the instrument
  // sees only "*IDN?" and "INIT:SINE"; ORX650NT also sees "ABOR:SINE" between them.
  const Case cases[] = {{"ORX130N", true}, {"ORX880N", true}, {"ORX9100NR", false}, {"ORX650NT", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    // A server of this case's own, apart from the fixture's server, with no idle timeout and a
    // 64-line transcript, which is ample for three messages.
    orx::sim::Server other(
        {.model = c.model, .idleTimeout = std::chrono::milliseconds(0), .transcriptLines = 64});
    std::string error;
    ASSERT_TRUE(other.Start(error)) << error;
    // idQuery is true, so the driver sends "*IDN?" and takes the model from the reply. That is why
    // "*IDN?" leads both expected transcripts.
    ASSERT_EQ(Initialize("TCPIP::127.0.0.1::" + std::to_string(other.Port()) + "::SOCKET", true, false, ""),
              S_OK);
    const auto trigger = Face<ITorvaneOrx4nTrigger>();
    if (c.refused) {
      EXPECT_THAT(trigger->AbortSine(),
                  FailsWith(kModelNotSupported, orxtest::NotSupportedText("AbortSine")));
    } else {
      EXPECT_EQ(trigger->AbortSine(), S_OK);
    }
    EXPECT_EQ(trigger->InitiateSine(), S_OK);
    // Closes before reading the transcript and before the next case initialises the same driver
    // against a new server.
    ASSERT_EQ(driver->Close(), S_OK);
    if (c.refused)
      EXPECT_THAT(ReceivedAtLeast(other, 2), ElementsAre("*IDN?", "INIT:SINE"));
    else
      EXPECT_THAT(ReceivedAtLeast(other, 3), ElementsAre("*IDN?", "ABOR:SINE", "INIT:SINE"));
  }
}

// Whatever the range check says, a value without a keyword never reaches the instrument; a simulating
// driver stores it as it is and reads it back.
TEST_F(RootMembersTest, AValueWithoutAKeywordIsRefusedWhatEverTheRangeCheck) {
  // Each entry pairs a property with a value that has no keyword in its table, and the text of
  // that value. AcquireSource's keywords reach 5 (LOADOFF), so 6 has none. AutoReset's -2 is
  // neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0).
  const std::vector<orxtest::Unlisted> cases = {
      {&Find("ITorvaneOrx4nTrigger.AcquireSource"), 6, "6"},
      {&Find("ITorvaneOrx4nTrigger.TransientSource"), 4, "4"},
      {&Find("ITorvaneOrx4nDataIntegral.Gate"), 3, "3"},
      {&Find("ITorvaneOrx4nProtection.WatchdogEnabled"), 2, "2"},
      {&Find("ITorvaneOrx4nTrigger.AcquireIntervalState"), 5, "5"},
      {&Find("ITorvaneOrx4nDataIntegral.AutoReset"), -2, "-2"},
  };
  // Both settings of RangeCheck must give the same outcome: the keyword lookup refuses these
  // values whether or not the range check runs.
  for (const char* options : {"RangeCheck=true", "RangeCheck=false"}) {
    SCOPED_TRACE(options);
    WithoutKeyword(cases, options);
  }
}

// A reply is trimmed and compared with the keywords of the property's table,
// case and all; "ON" and "1" both read as VARIANT_TRUE.
TEST_F(RootMembersTest, AGetReadsOnlyTheKeywordsOfItsTable) {
  // Each entry below pairs a property with a raw reply and the value it must read as, where
  // nullopt means the get fails. " IMM \r" trims to IMM, which is 0. "loadoff" fails because the
  // match keeps case, and "LOADOFFSET" fails because the whole reply must equal a keyword. "TAL"
  // is a keyword of AcquireSource but not of TransientSource.
  const PropertyCase& acquireSource = Find("ITorvaneOrx4nTrigger.AcquireSource");
  const PropertyCase& transientSource = Find("ITorvaneOrx4nTrigger.TransientSource");
  const PropertyCase& watchdog = Find("ITorvaneOrx4nProtection.WatchdogEnabled");
  const PropertyCase& intervalState = Find("ITorvaneOrx4nTrigger.AcquireIntervalState");
  const PropertyCase& gate = Find("ITorvaneOrx4nDataIntegral.Gate");
  const PropertyCase& autoReset = Find("ITorvaneOrx4nDataIntegral.AutoReset");
  Replies({
      {&acquireSource, "LOADOFF", 5},
      {&acquireSource, " IMM \r", 0},
      {&acquireSource, "loadoff", std::nullopt},
      {&acquireSource, "LOADOFFSET", std::nullopt},
      {&transientSource, "MSYN", 3},
      {&transientSource, "TAL", std::nullopt},
      {&watchdog, "1", -1},
      {&watchdog, "ON", -1},
      {&watchdog, "0", 0},
      {&watchdog, "2", std::nullopt},
      {&intervalState, "OFF", 0},
      {&intervalState, "on", std::nullopt},
      {&gate, "PROG_RUN", 2},
      {&gate, "PROG RUN", std::nullopt},
      {&autoReset, "1", -1},
      {&autoReset, "TRUE", std::nullopt},
  });
}

// --- In simulation ---

TEST_F(RootMembersTest, InSimulationAGetAnswersItsDefaultUntilAPutStoresAValue) {
  // The simulator is started only so that its empty transcript can prove that nothing reached it
  // while simulating.
  StartSimulator();
  WhileSimulating(Properties());
  EXPECT_THAT(Transcript(), IsEmpty());
}

// The plain methods have no simulation branch: they reach the session a
// simulating driver never opened. AbortSine is refused before that on
// 4NSeries, the default model.
TEST_F(RootMembersTest, InSimulationThePlainMethodsFailAndAbortSineIsGatedFirst) {
  // The first options leave the model at its default, a 4NSeries model. The second sets ORX650NT
  // through DriverSetup.
  for (const char* options : {"Simulate=true", "Simulate=true, DriverSetup=Model=ORX650NT"}) {
    ASSERT_EQ(InitializeSimulated(options), S_OK);
    // A 4NSeries model is in use exactly when the options do not name ORX650NT.
    const bool series4N = std::string(options).find("ORX650NT") == std::string::npos;
    for (const MethodCase& c : Methods()) {
      SCOPED_TRACE(std::string(c.name) + " with " + options);
      // On 4NSeries the model check answers first, so AbortSine never gets as far as the session
      // it lacks.
      if (series4N && c.sent == "ABOR:SINE")
        EXPECT_THAT(c.call(*this), FailsWith(kModelNotSupported, ::testing::EndsWith(": AbortSine.")));
      else
        EXPECT_THAT(c.call(*this), orxtest::FailsWithCode(kNotInitialized));
    }
    // Closes the driver so that the next option string initialises it afresh.
    ASSERT_EQ(driver->Close(), S_OK);
  }
}

// Before Initialize, even a null val is answered with the not-initialised text, as is every put
// and every method call.
TEST_F(RootMembersTest, ANullValIsRefusedBeforeAnythingElseAndAClosedDriverAnswersNothing) {
  for (const PropertyCase& c : Properties()) {
    SCOPED_TRACE(std::string(c.key) + " not initialised");
    EXPECT_THAT(Get(c, nullptr), FailsWith(kNotInitialized, kNotInitializedText));
    for (const orxtest::PutCase& p : c.puts)
      EXPECT_THAT(Put(c, p.value), FailsWith(kNotInitialized, kNotInitializedText));
  }
  for (const MethodCase& c : Methods()) {
    SCOPED_TRACE(std::string(c.name) + " not initialised");
    EXPECT_THAT(c.call(*this), FailsWith(kNotInitialized, kNotInitializedText));
  }
  // Once simulating, a null val is refused with the null-pointer text, which names the getter as
  // "get_" followed by the member's name.
  ASSERT_EQ(InitializeSimulated(), S_OK);
  for (const PropertyCase& c : Properties()) {
    SCOPED_TRACE(std::string(c.key) + " simulated");
    EXPECT_THAT(Get(c, nullptr),
                FailsWith(kNullPointer, orxtest::NullPointerText(orxtest::Member(c, "get_"))));
  }
  // Closes the simulated driver before the harness runs its checks on a model of each series.
  Close();
  // And on a model of each series.
  GateMatrix(Properties());
}

}  // namespace
