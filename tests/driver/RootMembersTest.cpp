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

namespace {

using orxtest::FailsWith;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using orxtest::kInvalidValue;
using orxtest::kModelNotSupported;
using orxtest::kNotInitialized;
using orxtest::kNullPointer;
using orxtest::kUnexpectedResponse;
constexpr const char* kNotInitializedText =
    "TorvaneOrx4n: A connection to the instrument has not been established.";

class RootMembersTest;
// A member called on the driver's face of its interface: a plain method, a
// put with its value, or a get whose value is read as a double (a null
// pointer passes a null Val).
using Call = std::function<HRESULT(RootMembersTest&)>;
using Read = std::function<HRESULT(RootMembersTest&, double*)>;

class RootMembersTest : public orxtest::MemberFixture {
 protected:
  void InvalidateCache() { ASSERT_EQ(Face<IIviDriverOperation>()->InvalidateAllAttributes(), S_OK); }
};

template <class I>
Call Method(HRESULT (I::*method)()) {
  return [method](RootMembersTest& t) { return (t.Face<I>().Get()->*method)(); };
}
template <class I, class T>
Call Put(HRESULT (I::*put)(T), std::type_identity_t<T> value) {
  return [put, value](RootMembersTest& t) { return (t.Face<I>().Get()->*put)(value); };
}
template <class I, class T>
Read Get(HRESULT (I::*get)(T*)) {
  return [get](RootMembersTest& t, double* out) { return orxtest::GetAsDouble(t.Face<I>().Get(), get, out); };
}

using IP = ITorvaneOrx4nProtection;
using IS = ITorvaneOrx4nSense;
using IT = ITorvaneOrx4nTrigger;
using ID = ITorvaneOrx4nDataIntegral;

struct PropertyCase {
  const char* name;
  Call put;             // with a representative value
  std::string putSent;  // the message the put sends
  std::string query;    // the message the get sends
  Read get;
  double value;             // what the get reads once the put is done (the put's value)
  double simulatedDefault;  // what a simulated get answers before any put
};

// clang-format off
const std::vector<PropertyCase>& Properties() {
  static const std::vector<PropertyCase> cases = {
      {"WatchdogEnabled on",      Put(&IP::put_WatchdogEnabled, VARIANT_TRUE),                           "OUTP:PROT:WDOG ON",                       "OUTP:PROT:WDOG?",     Get(&IP::get_WatchdogEnabled),      -1,    -1},
      {"WatchdogEnabled off",     Put(&IP::put_WatchdogEnabled, VARIANT_FALSE),                          "OUTP:PROT:WDOG OFF",                      "OUTP:PROT:WDOG?",     Get(&IP::get_WatchdogEnabled),      0,     -1},
      {"WatchdogDelay",           Put(&IP::put_WatchdogDelay, 2.5),                                      "INP:PROT:WDOG:DEL 2.5",                   "INP:PROT:WDOG:DEL?",  Get(&IP::get_WatchdogDelay),        2.5,   0},
      {"Aperture",                Put(&IS::put_Aperture, 0.05),                                          "SENS:APER 0.05",                          "SENS:APER?",          Get(&IS::get_Aperture),             0.05,  0},
      {"AcquireCount",            Put(&IT::put_AcquireCount, 5),                                         "TRIG:ACQ:COUN 5",                         "TRIG:ACQ:COUN?",      Get(&IT::get_AcquireCount),         5,     0},
      {"AcquireDelay",            Put(&IT::put_AcquireDelay, 0.25),                                      "TRIG:ACQ:DEL 0.25",                       "TRIG:ACQ:DEL?",       Get(&IT::get_AcquireDelay),         0.25,  0},
      {"AcquireIntervalState on", Put(&IT::put_AcquireIntervalState, VARIANT_TRUE),                      "TRIG:ACQ:INT:STAT ON",                    "TRIG:ACQ:INT:STAT?",  Get(&IT::get_AcquireIntervalState), -1,    -1},
      {"AcquireIntervalTime",     Put(&IT::put_AcquireIntervalTime, 0.5),                                "TRIG:ACQ:INT:TIME 5.000000000000000E-01", "TRIG:ACQ:INT:TIME?",  Get(&IT::get_AcquireIntervalTime),  0.5,   0},
      {"AcquireSource TALink",    Put(&IT::put_AcquireSource, TorvaneOrx4nTriggerAcquireSourceTALink),   "TRIG:ACQ:SOUR TAL",                       "TRIG:ACQ:SOUR?",      Get(&IT::get_AcquireSource),        3,     0},
      {"AcquireSource SwFunc",    Put(&IT::put_AcquireSource, TorvaneOrx4nTriggerAcquireSourceSwFunc),   "TRIG:ACQ:SOUR BUS",                       "TRIG:ACQ:SOUR?",      Get(&IT::get_AcquireSource),        1,     0},
      {"AcquireSource Digital2",  Put(&IT::put_AcquireSource, TorvaneOrx4nTriggerAcquireSourceDigital2), "TRIG:ACQ:SOUR DIGITAL2",                  "TRIG:ACQ:SOUR?",      Get(&IT::get_AcquireSource),        2,     0},
      {"AcquireSource MSync",     Put(&IT::put_AcquireSource, TorvaneOrx4nTriggerAcquireSourceMSync),    "TRIG:ACQ:SOUR MSYN",                      "TRIG:ACQ:SOUR?",      Get(&IT::get_AcquireSource),        4,     0},
      {"AcquireSource LoadOff",   Put(&IT::put_AcquireSource, TorvaneOrx4nTriggerAcquireSourceLoadOff),  "TRIG:ACQ:SOUR LOADOFF",                   "TRIG:ACQ:SOUR?",      Get(&IT::get_AcquireSource),        5,     0},
      {"TransientDelay",          Put(&IT::put_TransientDelay, 0.001),                                   "TRIG:TRAN:DEL 1.000000000000000E-03",     "TRIG:TRAN:DEL?",      Get(&IT::get_TransientDelay),       0.001, 0},
      {"TransientSource Bus",     Put(&IT::put_TransientSource, TorvaneOrx4nTriggerTransientSourceBus),  "TRIG:TRAN:SOUR BUS",                      "TRIG:TRAN:SOUR?",     Get(&IT::get_TransientSource),      1,     0},
      {"TransientSource MSync",   Put(&IT::put_TransientSource, TorvaneOrx4nTriggerTransientSourceMSync),"TRIG:TRAN:SOUR MSYN",                     "TRIG:TRAN:SOUR?",     Get(&IT::get_TransientSource),      3,     0},
      {"Gate LoadOn",             Put(&ID::put_Gate, TorvaneOrx4nGateLoadOn),                            "DATA:INT:GATE LOAD_ON",                   "DATA:INT:GATE?",      Get(&ID::get_Gate),                 1,     0},
      {"Gate ProgramRun",         Put(&ID::put_Gate, TorvaneOrx4nGateProgramRun),                        "DATA:INT:GATE PROG_RUN",                  "DATA:INT:GATE?",      Get(&ID::get_Gate),                 2,     0},
      {"AutoReset off",           Put(&ID::put_AutoReset, VARIANT_FALSE),                                "DATA:INT:GATE:ARES OFF",                  "DATA:INT:GATE:ARES?", Get(&ID::get_AutoReset),            0,     -1},
  };
  return cases;
}

struct MethodCase {
  const char* name;
  Call call;
  std::string sent;
};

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
  StartSimulator({.model = "ORX650NT"});
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  for (const PropertyCase& c : Properties()) {
    SCOPED_TRACE(c.name);
    ForgetTranscript();
    EXPECT_EQ(c.put(*this), S_OK);
    double value = 99;
    EXPECT_EQ(c.get(*this, &value), S_OK);
    EXPECT_EQ(value, c.value);
    EXPECT_THAT(Sent(), ElementsAre(c.putSent, c.query));
  }
}

TEST_F(RootMembersTest, EachPlainMethodSendsItsCommand) {
  StartSimulator({.model = "ORX650NT"});
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  for (const MethodCase& c : Methods()) {
    SCOPED_TRACE(c.name);
    ForgetTranscript();
    EXPECT_EQ(c.call(*this), S_OK);
    EXPECT_THAT(SentAtLeast(1), ElementsAre(c.sent));
  }
}

// Only AbortSine is refused, and only on 4NSeries; InitiateSine runs on every series.
TEST_F(RootMembersTest, AbortSineIsRefusedOn4NSeriesAndSentOnTheOthers) {
  struct Case {
    const char* model;
    bool refused;
  };
  const Case cases[] = {{"ORX130N", true}, {"ORX880N", true}, {"ORX9100NR", false}, {"ORX650NT", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    orx::sim::Server other(
        {.model = c.model, .idleTimeout = std::chrono::milliseconds(0), .transcriptLines = 64});
    std::string error;
    ASSERT_TRUE(other.Start(error)) << error;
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
    ASSERT_EQ(driver->Close(), S_OK);
    if (c.refused)
      EXPECT_THAT(ReceivedAtLeast(other, 2), ElementsAre("*IDN?", "INIT:SINE"));
    else
      EXPECT_THAT(ReceivedAtLeast(other, 3), ElementsAre("*IDN?", "ABOR:SINE", "INIT:SINE"));
  }
}

TEST_F(RootMembersTest, AValueWithoutAKeywordIsRefusedWhatEverTheRangeCheck) {
  struct Case {
    const char* name;
    Call put;
    Read get;
    int32_t value;
  };
  // clang-format off
  const Case cases[] = {
      {"put_AcquireSource",        Put(&IT::put_AcquireSource, static_cast<TorvaneOrx4nTriggerAcquireSourceEnum>(6)),     Get(&IT::get_AcquireSource),        6},
      {"put_TransientSource",      Put(&IT::put_TransientSource, static_cast<TorvaneOrx4nTriggerTransientSourceEnum>(4)), Get(&IT::get_TransientSource),      4},
      {"put_Gate",                 Put(&ID::put_Gate, static_cast<TorvaneOrx4nGateEnum>(3)),                              Get(&ID::get_Gate),                 3},
      {"put_WatchdogEnabled",      Put(&IP::put_WatchdogEnabled, 2),                                                      Get(&IP::get_WatchdogEnabled),      2},
      {"put_AcquireIntervalState", Put(&IT::put_AcquireIntervalState, 5),                                                 Get(&IT::get_AcquireIntervalState), 5},
      {"put_AutoReset",            Put(&ID::put_AutoReset, -2),                                                           Get(&ID::get_AutoReset),            -2},
  };
  // clang-format on
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  ForgetTranscript();
  for (const VARIANT_BOOL rangeCheck : {VARIANT_TRUE, VARIANT_FALSE}) {
    ASSERT_EQ(Face<IIviDriverOperation>()->put_RangeCheck(rangeCheck), S_OK);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (rangeCheck ? " range checked" : " unchecked"));
      const std::string text = orxtest::InvalidValueText(std::to_string(c.value), c.name, "nVal");
      EXPECT_THAT(c.put(*this), FailsWith(kInvalidValue, text));
    }
  }
  // Nothing went out before the query that follows.
  int32_t count = 0;
  ASSERT_EQ(Face<ITorvaneOrx4nTrigger>()->get_AcquireCount(&count), S_OK);
  EXPECT_THAT(Sent(), ElementsAre("TRIG:ACQ:COUN?"));
  // A simulating driver stores the value as it is and reads it back.
  ASSERT_EQ(driver->Close(), S_OK);
  ASSERT_EQ(InitializeSimulated(), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " simulated");
    EXPECT_EQ(c.put(*this), S_OK);
    double value = 0;
    EXPECT_EQ(c.get(*this, &value), S_OK);
    EXPECT_EQ(value, c.value);
  }
}

// A reply is trimmed and compared with the keywords of the property's table,
// case and all; "ON" and "1" both read as VARIANT_TRUE.
TEST_F(RootMembersTest, AGetReadsOnlyTheKeywordsOfItsTable) {
  orxtest::ReplyPeer peer;
  ASSERT_EQ(Initialize(peer.Resource(), false, false, ""), S_OK);
  struct Case {
    Read get;
    const char* reply;
    std::optional<double> value;  // none: message 23
  };
  const Case cases[] = {
      {Get(&IT::get_AcquireSource), "LOADOFF", 5},
      {Get(&IT::get_AcquireSource), " IMM \r", 0},
      {Get(&IT::get_AcquireSource), "loadoff", std::nullopt},
      {Get(&IT::get_AcquireSource), "LOADOFFSET", std::nullopt},
      {Get(&IT::get_TransientSource), "MSYN", 3},
      {Get(&IT::get_TransientSource), "TAL", std::nullopt},
      {Get(&IP::get_WatchdogEnabled), "1", -1},
      {Get(&IP::get_WatchdogEnabled), "ON", -1},
      {Get(&IP::get_WatchdogEnabled), "0", 0},
      {Get(&IP::get_WatchdogEnabled), "2", std::nullopt},
      {Get(&IT::get_AcquireIntervalState), "OFF", 0},
      {Get(&IT::get_AcquireIntervalState), "on", std::nullopt},
      {Get(&ID::get_Gate), "PROG_RUN", 2},
      {Get(&ID::get_Gate), "PROG RUN", std::nullopt},
      {Get(&ID::get_AutoReset), "1", -1},
      {Get(&ID::get_AutoReset), "TRUE", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    peer.SetReply(c.reply);
    double value = 77;
    if (c.value) {
      EXPECT_EQ(c.get(*this, &value), S_OK);
      EXPECT_EQ(value, *c.value);
    } else {
      EXPECT_THAT(c.get(*this, &value),
                  FailsWith(kUnexpectedResponse, ::testing::HasSubstr("Unexpected value")));
    }
  }
}

// --- In simulation ---

TEST_F(RootMembersTest, InSimulationAGetAnswersItsDefaultUntilAPutStoresAValue) {
  StartSimulator();
  ASSERT_EQ(InitializeSimulated(), S_OK);
  for (const PropertyCase& c : Properties()) {
    SCOPED_TRACE(c.name);
    InvalidateCache();
    double value = 99;
    EXPECT_EQ(c.get(*this, &value), S_OK);
    EXPECT_EQ(value, c.simulatedDefault);
    EXPECT_EQ(c.put(*this), S_OK);
    EXPECT_EQ(c.get(*this, &value), S_OK);
    EXPECT_EQ(value, c.value);
  }
  EXPECT_THAT(Transcript(), IsEmpty());
}

// The plain methods have no simulation branch: they reach the session a
// simulating driver never opened. AbortSine is refused before that on
// 4NSeries, the default model.
TEST_F(RootMembersTest, InSimulationThePlainMethodsFailAndAbortSineIsGatedFirst) {
  for (const char* options : {"Simulate=true", "Simulate=true, DriverSetup=Model=ORX650NT"}) {
    ASSERT_EQ(InitializeSimulated(options), S_OK);
    const bool series4N = std::string(options).find("ORX650NT") == std::string::npos;
    for (const MethodCase& c : Methods()) {
      SCOPED_TRACE(std::string(c.name) + " with " + options);
      if (series4N && c.sent == "ABOR:SINE")
        EXPECT_THAT(c.call(*this), FailsWith(kModelNotSupported, ::testing::EndsWith(": AbortSine.")));
      else
        EXPECT_THAT(c.call(*this), orxtest::FailsWithCode(kNotInitialized));
    }
    ASSERT_EQ(driver->Close(), S_OK);
  }
}

TEST_F(RootMembersTest, ANullValIsRefusedBeforeAnythingElseAndAClosedDriverAnswersNothing) {
  for (const PropertyCase& c : Properties()) {
    SCOPED_TRACE(std::string(c.name) + " not initialised");
    EXPECT_THAT(c.get(*this, nullptr), FailsWith(kNotInitialized, kNotInitializedText));
    EXPECT_THAT(c.put(*this), FailsWith(kNotInitialized, kNotInitializedText));
  }
  for (const MethodCase& c : Methods()) {
    SCOPED_TRACE(std::string(c.name) + " not initialised");
    EXPECT_THAT(c.call(*this), FailsWith(kNotInitialized, kNotInitializedText));
  }
  ASSERT_EQ(InitializeSimulated(), S_OK);
  for (const PropertyCase& c : Properties()) {
    SCOPED_TRACE(std::string(c.name) + " simulated");
    const std::string name = c.name;
    const std::string property = name.substr(0, name.find(' '));
    EXPECT_THAT(c.get(*this, nullptr), FailsWith(kNullPointer, orxtest::NullPointerText("get_" + property)));
  }
}

}  // namespace
