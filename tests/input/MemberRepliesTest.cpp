// How the driver's members read their replies, over TCP against a scripted instrument: what is left after
// the last value (white space, a CR, a field more) is dropped and the call succeeds with S_OK; a reply that
// ends before a value is an unexpected response that hands out nothing; a reply that cannot be read fails
// with a text that quotes it; NaN and infinities never reach the wire.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ProgramStepFixture.h"
#include "driver/TorvaneOrx4n.h"
#include "framework/member/CallScope.h"
#include "framework/member/DefaultHooks.h"
#include "input/TorvaneOrx4nInput.h"
#include "io/engine/ParsedFormat.h"
#include "support/Matchers.h"

namespace {

using inputtest::kInvalidValue;
using inputtest::kUnexpectedResponse;
using orxtest::FailsWith;
using orxtest::HexHr;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr double kUntouched = -777;

// What a response format made only of numbers and literals reads: a reply that fills it, the values in
// order, and every start of that reply that ends before one of the values. Where the format reads
// integers: the same reply with each integer in NR3 form, as instruments send them, and replies whose
// first integer is a number that an integer cannot take.
struct NumericReply {
  std::string reply;
  std::vector<double> values;
  std::vector<std::string> cutShort;
  std::string nr3;
  std::vector<std::string> notWhole;
};

std::optional<NumericReply> NumericReplyOf(std::string_view format) {
  const auto parsed = orx::ParsedReadFormat::Get(format);
  if (FAILED(parsed->Status())) return std::nullopt;
  NumericReply n;
  double real = 1.5;
  int integer = 7;
  bool anyInteger = false;
  for (const orx::fmt::ReadSpec& spec : parsed->Specs()) {
    switch (spec.kind) {
      case orx::fmt::ReadKind::Literal:
        n.reply += spec.literal;
        n.nr3 += spec.literal;
        for (std::string& refused : n.notWhole) refused += spec.literal;
        break;
      case orx::fmt::ReadKind::Integer:
      case orx::fmt::ReadKind::Real: {
        if (spec.suppress) return std::nullopt;
        n.cutShort.push_back(n.reply);
        const bool isReal = spec.kind == orx::fmt::ReadKind::Real;
        const std::string text = isReal ? std::to_string(real).substr(0, 3) : std::to_string(integer);
        if (!isReal && !anyInteger) {
          for (const char* refused : {"7.5", "9.91E+37", "2147483648", "-7.000001E+00"})
            n.notWhole.push_back(n.reply + refused);
        } else {
          for (std::string& refused : n.notWhole) refused += text;
        }
        n.reply += text;
        n.nr3 += isReal ? text : "+" + text + ".000000E+00";
        n.values.push_back(isReal ? real : integer);
        anyInteger = anyInteger || !isReal;
        isReal ? real += 1 : ++integer;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  if (n.values.empty()) return std::nullopt;
  if (!anyInteger) n.nr3.clear();
  return n;
}

class MemberReplies : public inputtest::ProgramStepFixture {
 protected:
  // The face I of the input.
  template <class I>
  com::ComPtr<I> InputFace() {
    com::ComPtr<I> face;
    EXPECT_EQ(Input()->QueryInterface(I::kIid, reinterpret_cast<void**>(face.ReleaseAndGetAddressOf())),
              S_OK);
    return face;
  }
  // The value that a walked row's hook gets for each of its out pointers, by the row's type.
  struct Outcome {
    HRESULT hr = S_OK;
    std::vector<double> values;
  };
  // Runs the default hook of a query row on node, with the row's command and response format pushed and
  // the row's call context current, as the member's body runs it.
  Outcome RunRow(CNode& node, const orx::MemberRow& row) {
    const CCallContext context(row.iid, row.interfaceName, row.memberName);
    CCallContextScope call(*static_cast<TorvaneOrx4n*>(driver), context);
    std::string command;
    EXPECT_EQ(CFormattedIo::FormatToString(command, static_cast<TorvaneOrx4n*>(driver), row.command, {}),
              S_OK);
    CCommandScope pushedCommand(node, command);
    CResponseFormatScope pushedFormat(node, std::string(row.response));
    const bool integral = row.params[0].type.vt == VT_I4;
    Outcome o;
    if (row.hook == orx::HookKind::QueryMinMax) {
      double min = kUntouched;
      double max = kUntouched;
      o.hr = DefaultQueryMinMaxHook(node, &min, &max);
      o.values = {min, max};
    } else if (integral) {
      int32_t value = static_cast<int32_t>(kUntouched);
      o.hr = DefaultQueryHook(node, &value);
      o.values = {static_cast<double>(value)};
    } else {
      double value = kUntouched;
      o.hr = DefaultQueryHook(node, &value);
      o.values = {value};
    }
    return o;
  }
};

// Every shipped row of both classes whose response format is made of numbers: a reply
// followed by white space succeeds with S_OK and its values; a reply that ends before a value fails with
// message 23, quoting it, and hands out nothing; a reply the engine cannot read fails with its code and a
// text that quotes it. Each call sends exactly the row's query.
TEST_F(MemberReplies, EveryQueryRowThatReadsNumbersFollowsTheReplyRules) {
  ASSERT_EQ(InitializeOnPeer(), S_OK);
  CNode& root = *static_cast<TorvaneOrx4n*>(driver);
  CNode& input = *Object(Input().Get());
  struct Walked {
    CNode* node;
    std::span<const orx::RowTable> tables;
  };
  std::set<std::string> minMaxWalked;
  std::size_t walked = 0;
  for (const Walked& w :
       {Walked{&root, TorvaneOrx4n::RowTables()}, Walked{&input, TorvaneOrx4nInput::RowTables()}}) {
    for (const orx::RowTable& table : w.tables) {
      for (const orx::MemberRow* row : table.rows) {
        // The default query hooks, and the own hooks that read the row's response format with them.
        if (row->response.empty() || row->kind == orx::MemberKind::Put) continue;
        const std::optional<NumericReply> numeric = NumericReplyOf(row->response);
        if (!numeric) continue;
        const std::string name = std::string(row->interfaceName) + "::" + std::string(row->memberName);
        const std::string key =
            std::string(row->interfaceName) + "." +
            std::string(row->memberName.substr(row->memberName.rfind("get_", 0) == 0 ? 4 : 0));
        SCOPED_TRACE(name + " " + std::string(row->command));
        ++walked;
        if (row->hook == orx::HookKind::QueryMinMax) minMaxWalked.insert(std::string(row->memberName));
        const std::string query(row->command);

        for (const char* rest : {"", " ", "\r", " \t\r", "  "}) {
          SCOPED_TRACE(numeric->reply + rest);
          Reply(query, numeric->reply + rest);
          ForgetPeer();
          const Outcome o = RunRow(*w.node, *row);
          EXPECT_EQ(HexHr(o.hr), HexHr(S_OK));
          EXPECT_EQ(o.values, numeric->values);
          EXPECT_THAT(PeerReceived(), ElementsAre(query));
        }
        for (const std::string& cut : numeric->cutShort) {
          if (cut.empty()) continue;  // an empty reply cannot be read at all: below
          // White space after the data does not make up for a value.
          for (const auto& [sent, quoted] : {std::pair{cut, cut}, std::pair{cut + " \r", cut + " \\r"}}) {
            SCOPED_TRACE("cut short: " + quoted);
            Reply(query, sent);
            const Outcome o = RunRow(*w.node, *row);
            EXPECT_THAT(o.hr, FailsWith(kUnexpectedResponse,
                                        "TorvaneOrx4n: Unexpected response from the instrument.\r\nMethod " +
                                            key + " received the reply '" + quoted +
                                            "', which ends before its last value."));
            EXPECT_EQ(o.values, std::vector<double>(numeric->values.size(), kUntouched));
          }
        }
        if (!numeric->nr3.empty()) {
          // An integer in NR3 form is read as its whole number.
          SCOPED_TRACE(numeric->nr3);
          Reply(query, numeric->nr3);
          const Outcome o = RunRow(*w.node, *row);
          EXPECT_EQ(HexHr(o.hr), HexHr(S_OK));
          EXPECT_EQ(o.values, numeric->values);
        }
        for (const std::string& refused : numeric->notWhole) {
          SCOPED_TRACE("not whole: " + refused);
          Reply(query, refused);
          const Outcome o = RunRow(*w.node, *row);
          EXPECT_THAT(o.hr, FailsWith(kUnexpectedResponse,
                                      "TorvaneOrx4n: Unexpected response from the instrument.\r\nMethod " +
                                          key + " received the reply '" + refused +
                                          "', which holds no whole number within range."));
          EXPECT_EQ(o.values, std::vector<double>(numeric->values.size(), kUntouched));
        }
        for (const char* unreadable : {"", "nan", "--5", "x1"}) {
          SCOPED_TRACE(std::string("unreadable: ") + unreadable);
          Reply(query, unreadable);
          const Outcome o = RunRow(*w.node, *row);
          EXPECT_THAT(o.hr, FailsWith(E_UNEXPECTED, "TorvaneOrx4n: Method " + key +
                                                        " could not read the instrument's reply '" +
                                                        unreadable + "'."));
          EXPECT_EQ(o.values, std::vector<double>(numeric->values.size(), kUntouched));
        }
      }
    }
  }
  EXPECT_GT(walked, 0u);
  // The nine min/max queries of the input are among the rows walked.
  EXPECT_THAT(minMaxWalked, ::testing::IsSupersetOf(
                                {"QueryCurrentLimitMinMax", "QueryPowerLimitMinMax",
                                 "QueryVoltageLevelMinMax", "QueryConductanceMinMax", "QuerySlewRateMinMax",
                                 "QueryInputCutoffCapacityMinMax", "QueryInputCutoffEnergyMinMax",
                                 "QueryInputCutoffVoltageMinMax", "QueryInputCutoffElapsedTimeMinMax"}));
}

// The own hooks that read a reply with a format of their own, through their faces: a reply followed by
// white space or a CR succeeds with S_OK (the measurements once returned the engine's "more data" status);
// a reply the engine cannot read fails with a text that quotes it.
TEST_F(MemberReplies, OwnHooksDropWhatFollowsTheLastValueAndQuoteAReplyTheyCannotRead) {
  ASSERT_EQ(InitializeOnPeer(), S_OK);
  SelectStep3OnPeer();
  const auto in = Input();
  const auto pulse = InputFace<ITorvaneOrx4nPulse>();
  const auto sine = InputFace<ITorvaneOrx4nSine>();
  const auto step = Step();
  struct Case {
    const char* member;  // the call context's key
    const char* query;
    const char* reply;  // before what follows it
    std::function<HRESULT(double*)> call;
    double value;
  };
  auto single = [&](HRESULT (ITorvaneOrx4nInput::*m)(TorvaneOrx4nMeasurementEnum, double*),
                    TorvaneOrx4nMeasurementEnum type) {
    return [&in, m, type](double* v) { return (in.Get()->*m)(type, v); };
  };
  auto flag = [](std::function<HRESULT(VARIANT_BOOL*)> get) {
    return [get](double* v) {
      VARIANT_BOOL b = 5;
      const HRESULT hr = get(&b);
      *v = b;
      return hr;
    };
  };
  const Case cases[] = {
      {"ITorvaneOrx4nInput.Measure", "MEAS:CURR?", "1.5",
       single(&ITorvaneOrx4nInput::Measure, TorvaneOrx4nMeasurementCurrent), 1.5},
      {"ITorvaneOrx4nInput.Read", "READ:VOLT?", "+2.5E+01",
       single(&ITorvaneOrx4nInput::Read, TorvaneOrx4nMeasurementVoltage), 25},
      {"ITorvaneOrx4nInput.Fetch", "FETC:ENER?", "-3",
       single(&ITorvaneOrx4nInput::Fetch, TorvaneOrx4nMeasurementEnergy), -3},
      {"ITorvaneOrx4nInput.QueryState", "STAT:QUES:COND?", "512",
       flag([&](VARIANT_BOOL* b) { return in->QueryState(TorvaneOrx4nInputStateUnderVoltage, b); }),
       VARIANT_TRUE},
      {"ITorvaneOrx4nInput.Enabled", "INP?", "1", flag([&](VARIANT_BOOL* b) { return in->get_Enabled(b); }),
       VARIANT_TRUE},
      {"ITorvaneOrx4nPulse.Enabled", "TRIG:TRAN:EXEC?", "PULS,3,10",
       flag([&](VARIANT_BOOL* b) { return pulse->get_Enabled(b); }), VARIANT_TRUE},
      {"ITorvaneOrx4nSine.Enabled", "TRIG:TRAN:EXEC?", "SINE,0,0",
       flag([&](VARIANT_BOOL* b) { return sine->get_Enabled(b); }), VARIANT_TRUE},
      {"ITorvaneOrx4nStep.Value", "PROG:STEP3:LEV?", "2.5E+00", [&](double* v) { return step->get_Value(v); },
       2.5},
      {"ITorvaneOrx4nStep.Time", "PROG:STEP3:DWEL?", "4", [&](double* v) { return step->get_Time(v); }, 4},
      {"ITorvaneOrx4nStep.Enabled", "PROG:STEP3:INP?", "1",
       flag([&](VARIANT_BOOL* b) { return step->get_Enabled(b); }), VARIANT_TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    for (const char* rest : {"", " ", "\r", " \t\r"}) {
      SCOPED_TRACE(std::string(c.reply) + rest);
      Reply(c.query, std::string(c.reply) + rest);
      ForgetPeer();
      double value = kUntouched;
      EXPECT_EQ(HexHr(c.call(&value)), HexHr(S_OK));
      EXPECT_EQ(value, c.value);
      EXPECT_THAT(PeerReceived(), ElementsAre(c.query));
    }
  }
  // A number the engine cannot read, in each of the measurements: the engine's code and a quoting text;
  // the caller's value stays.
  for (const Case& c : {cases[0], cases[1], cases[2]}) {
    for (const char* unreadable : {"1e999", "nan", "--5", ""}) {
      SCOPED_TRACE(std::string(c.member) + " <- " + unreadable);
      Reply(c.query, unreadable);
      double value = kUntouched;
      EXPECT_THAT(c.call(&value), FailsWith(E_UNEXPECTED, std::string("TorvaneOrx4n: Method ") + c.member +
                                                              " could not read the instrument's reply '" +
                                                              unreadable + "'."));
      EXPECT_EQ(value, kUntouched);
    }
  }
}

// The own hooks that read an integer take it in every form an instrument sends ("+5.120000E+02" is 512)
// and refuse a number that is no whole number with message 23, quoting the reply and handing out nothing.
TEST_F(MemberReplies, OwnHooksReadIntegersInEveryFormAndRefuseFractions) {
  ASSERT_EQ(InitializeOnPeer(), S_OK);
  SelectStep3OnPeer();
  const auto in = Input();
  const auto step = Step();
  const auto programs = Programs();
  struct Case {
    const char* member;  // the call context's key
    const char* query;
    const char* reply;                          // its integers in NR3 form
    const char* refused;                        // the same with a fraction
    std::function<HRESULT(std::string*)> call;  // the values handed out, as text
    const char* value;                          // what the reply gives
    const char* untouched;                      // what the caller has after a refusal
  };
  auto flag = [](std::function<HRESULT(VARIANT_BOOL*)> get) {
    return [get](std::string* text) {
      VARIANT_BOOL b = 5;
      const HRESULT hr = get(&b);
      *text = std::to_string(b);
      return hr;
    };
  };
  const Case cases[] = {
      {"ITorvaneOrx4nInput.QueryState", "STAT:QUES:COND?", "+5.120000E+02", "512.5",
       flag([&](VARIANT_BOOL* b) { return in->QueryState(TorvaneOrx4nInputStateUnderVoltage, b); }), "-1",
       "5"},
      {"ITorvaneOrx4nInput.Enabled", "INP?", "+1.000000E+00", "0.5",
       flag([&](VARIANT_BOOL* b) { return in->get_Enabled(b); }), "-1", "0"},
      {"ITorvaneOrx4nInput.Function", "FUNC?;FUNC:CVOP?", "CC;+1.000000E+00", "CC;0.5",
       [&](std::string* text) {
         TorvaneOrx4nFunctionEnum mode = TorvaneOrx4nFunctionModeARB;
         const HRESULT hr = in->get_Function(&mode);
         *text = std::to_string(mode);
         return hr;
       },
       "5", "0"},
      {"ITorvaneOrx4nPrograms.QueryExecutionState", "TRIG:TRAN:EXEC?",
       "RUN,+3.000000E+00,+1.000000E+01,+0.000000E+00", "RUN,3.5,10",
       [&](std::string* text) {
         TorvaneOrx4nExecutionStateEnum state = TorvaneOrx4nExecutionStatePause;
         int32_t program = 9, stepNo = 9, loop = 9;
         const HRESULT hr = programs->QueryExecutionState(&state, &program, &stepNo, &loop);
         *text = std::to_string(state) + "|" + std::to_string(stepNo) + "|" + std::to_string(loop);
         return hr;
       },
       "1|3|10", "3|9|9"},
      {"ITorvaneOrx4nStep.Enabled", "PROG:STEP3:INP?", "+1.000000E+00", "1.5",
       flag([&](VARIANT_BOOL* b) { return step->get_Enabled(b); }), "-1", "0"},
      {"ITorvaneOrx4nStep.Select", "PROG:STEPS:COUN?", "+5.000000E+00", "4.5",
       [&](std::string* text) {
         *text = "";
         return step->Select(3);
       },
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    Reply(c.query, c.reply);
    ForgetPeer();
    std::string values;
    EXPECT_EQ(HexHr(c.call(&values)), HexHr(S_OK));
    EXPECT_EQ(values, c.value);
    EXPECT_THAT(PeerReceived(), ElementsAre(c.query));
    Reply(c.query, c.refused);
    EXPECT_THAT(
        c.call(&values),
        FailsWith(kUnexpectedResponse, "TorvaneOrx4n: Unexpected response from the instrument.\r\nMethod " +
                                           std::string(c.member) + " received the reply '" + c.refused +
                                           "', which holds no whole number within range."));
    EXPECT_EQ(values, c.untouched);
  }
}

// QueryExecutionState and the Enabled getters of pulse and sine read the same reply with the same format
// and follow one rule: a field more than the three read is dropped, a reply that ends before the loop
// count hands out nothing.
TEST_F(MemberReplies, TheExecutionStateReadersAgreeOnEveryReply) {
  ASSERT_EQ(InitializeOnPeer(), S_OK);
  const auto pulse = InputFace<ITorvaneOrx4nPulse>();
  const auto sine = InputFace<ITorvaneOrx4nSine>();
  const auto programs = Programs();
  const struct {
    const char* reply;
    bool read;
  } cases[] = {
      {"PULS,3,10", true}, {"PULS,3,10,1", true}, {"PULS,3,10 \r", true},
      {"PULS,3", false},   {"PULS,3,", false},    {"PULS", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    Reply("TRIG:TRAN:EXEC?", c.reply);
    VARIANT_BOOL pulseOn = 5;
    VARIANT_BOOL sineOn = 5;
    TorvaneOrx4nExecutionStateEnum state = TorvaneOrx4nExecutionStatePause;
    int32_t program = 9, step = 9, loop = 9;
    const HRESULT pulseHr = pulse->get_Enabled(&pulseOn);
    const HRESULT sineHr = sine->get_Enabled(&sineOn);
    const HRESULT stateHr = programs->QueryExecutionState(&state, &program, &step, &loop);
    if (c.read) {
      EXPECT_EQ(HexHr(pulseHr), HexHr(S_OK));
      EXPECT_EQ(HexHr(sineHr), HexHr(S_OK));
      EXPECT_EQ(HexHr(stateHr), HexHr(S_OK));
      EXPECT_EQ(pulseOn, VARIANT_TRUE);
      EXPECT_EQ(sineOn, VARIANT_FALSE);
      EXPECT_EQ(state, TorvaneOrx4nExecutionStateStop);
      EXPECT_EQ(step, 3);
      EXPECT_EQ(loop, 10);
    } else {
      const std::string tail =
          " received the reply '" + std::string(c.reply) + "', which ends before its last value.";
      const std::string head = "TorvaneOrx4n: Unexpected response from the instrument.\r\nMethod ";
      EXPECT_EQ(HexHr(pulseHr), HexHr(kUnexpectedResponse));
      EXPECT_EQ(HexHr(sineHr), HexHr(kUnexpectedResponse));
      EXPECT_THAT(stateHr,
                  FailsWith(kUnexpectedResponse, head + "ITorvaneOrx4nPrograms.QueryExecutionState" + tail));
      EXPECT_EQ(pulseOn, VARIANT_FALSE);  // the body's zero of an [out, retval]
      EXPECT_EQ(sineOn, VARIANT_FALSE);
      EXPECT_EQ(state, TorvaneOrx4nExecutionStatePause);
      EXPECT_EQ(step, 9);
      EXPECT_EQ(loop, 9);
    }
  }
}

// NaN and infinities given to a double parameter are refused with message 8 before anything is sent,
// with range checking on and off, by members of the generic body and by own hooks alike.
TEST_F(MemberReplies, NonFiniteValuesAreRefusedBeforeAnythingIsSent) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const char* options : {"", "RangeCheck=false"}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(InitializeOnPeer(options), S_OK);
    const auto in = Input();
    const auto pulse = InputFace<ITorvaneOrx4nPulse>();
    const auto sine = InputFace<ITorvaneOrx4nSine>();
    const struct {
      const char* text;
      const char* method;
      const char* parameter;
      std::function<HRESULT()> call;
    } cases[] = {
        {"nan", "put_CurrentLimit", "val", [&] { return in->put_CurrentLimit(nan); }},
        {"-inf", "put_VoltageLevel", "val", [&] { return in->put_VoltageLevel(-inf); }},
        {"inf", "ConfigureCurrentPulse", "Frequency",
         [&] { return pulse->ConfigureCurrentPulse(1, 2, inf, 50); }},
        {"-inf", "ConfigureCurrentSine", "Amplitude",
         [&] { return sine->ConfigureCurrentSine(1, 10, -inf); }},
        {"nan", "ConfigureCurrentSine", "Value1", [&] { return sine->ConfigureCurrentSine(nan, 10, 1); }},
    };
    ForgetPeer();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.method);
      EXPECT_THAT(c.call(), FailsWith(kInvalidValue, std::string("TorvaneOrx4n: Invalid value '") + c.text +
                                                         "' for method '" + c.method + "', parameter '" +
                                                         c.parameter + "'."));
    }
    // A finite value still goes out, after nothing else.
    EXPECT_EQ(in->put_CurrentLimit(1.5), S_OK);
    Reply("SENS:APER?", "1");
    double aperture = 0;
    EXPECT_EQ(Face<ITorvaneOrx4nSense>()->get_Aperture(&aperture), S_OK);
    EXPECT_THAT(PeerReceived(), ElementsAre(":CURR 1.5", "SENS:APER?"));
    ASSERT_EQ(driver->Close(), S_OK);
  }
}

// Every own-hook row of both classes that hands out a value, found from the row tables, says how it gets
// it; a new one fails here until it is placed. The rows whose response format the walk above reads are
// left out.
TEST(MemberReplyRows, EveryOwnRowThatHandsOutAValueSaysHowItReadsIt) {
  const std::map<std::string, std::set<std::string>> kinds = {
      // Through orx::QueryReply, under the reply rules.
      {"scans its reply with a format",
       {"ITorvaneOrx4nInput::Measure", "ITorvaneOrx4nInput::Read", "ITorvaneOrx4nInput::Fetch",
        "ITorvaneOrx4nInput::MeasureAll", "ITorvaneOrx4nInput::ReadAll", "ITorvaneOrx4nInput::FetchAll",
        "ITorvaneOrx4nInput::QueryState", "ITorvaneOrx4nInput::get_Enabled",
        "ITorvaneOrx4nInput::get_Function", "ITorvaneOrx4nPrograms::QueryExecutionState",
        "ITorvaneOrx4nPulse::get_Enabled", "ITorvaneOrx4nSine::get_Enabled", "ITorvaneOrx4nStep::get_Enabled",
        "ITorvaneOrx4nStep::get_Ramp", "ITorvaneOrx4nStep::get_Time", "ITorvaneOrx4nStep::get_SlewRate",
        "ITorvaneOrx4nStep::get_Value", "ITorvaneOrx4nData::Remove"}},
      // The whole reply as a string, taken apart by the hook (a list, a keyword).
      {"parses the reply text itself",
       {"ITorvaneOrx4nPrograms::get_Count", "ITorvaneOrx4nStep::get_Transient",
        "ITorvaneOrx4nStepTrigger::QueryWait", "ITorvaneOrx4nStepTrigger::QueryGenerate"}},
      // The session's own reads: direct I/O, a binary block, the inherent instrument operations.
      {"reads through the session's own reads",
       {"ITorvaneOrx4nSystem::ReadBytes", "ITorvaneOrx4nSystem::ReadString",
        "ITorvaneOrx4nSystem::WriteBytes", "ITorvaneOrx4nSystem::get_IOTimeout",
        "ITorvaneOrx4nInputArbitary::GetData", "IIviDriverUtility::SelfTest",
        "IIviDriverUtility::ErrorQuery"}},
      // No reply at all: a child face, a stored value, an option, a name, the identity read at
      // initialisation.
      {"reads nothing from the instrument",
       {"IIviDriver::get_DriverOperation",
        "IIviDriver::get_Identity",
        "IIviDriver::get_Utility",
        "IIviDriver::get_Initialized",
        "IIviDriverOperation::get_LogicalName",
        "IIviDriverOperation::get_IoResourceDescriptor",
        "IIviDriverOperation::get_Cache",
        "IIviDriverOperation::get_InterchangeCheck",
        "IIviDriverOperation::get_QueryInstrumentStatus",
        "IIviDriverOperation::get_RangeCheck",
        "IIviDriverOperation::get_RecordCoercions",
        "IIviDriverOperation::get_Simulate",
        "IIviDriverOperation::get_DriverSetup",
        "IIviDriverOperation::GetNextInterchangeWarning",
        "IIviDriverOperation::GetNextCoercionRecord",
        "IIviComponentIdentity::get_Description",
        "IIviComponentIdentity::get_Revision",
        "IIviComponentIdentity::get_Vendor",
        "IIviDriverIdentity::get_InstrumentManufacturer",
        "IIviDriverIdentity::get_InstrumentModel",
        "IIviDriverIdentity::get_InstrumentFirmwareRevision",
        "IIviDriverIdentity::get_Identifier",
        "IIviDriverIdentity::get_SupportedInstrumentModels",
        "IIviDriverIdentity::get_SpecificationMajorVersion",
        "IIviDriverIdentity::get_SpecificationMinorVersion",
        "IIviDriverIdentity::get_GroupCapabilities",
        "ITorvaneOrx4n::get_System",
        "ITorvaneOrx4n::get_Inputs",
        "ITorvaneOrx4n::get_Data",
        "ITorvaneOrx4n::get_Protection",
        "ITorvaneOrx4n::get_Sense",
        "ITorvaneOrx4n::get_Trigger",
        "ITorvaneOrx4nInputs::get_Count",
        "ITorvaneOrx4nInputs::get_Name",
        "ITorvaneOrx4nInputs::get_Item",
        "ITorvaneOrx4nData::get_Integral",
        "ITorvaneOrx4nSystem::get_DirectIO",
        "ITorvaneOrx4nInput::get_Pulse",
        "ITorvaneOrx4nInput::get_Memory",
        "ITorvaneOrx4nInput::get_Programs",
        "ITorvaneOrx4nInput::get_Sine",
        "ITorvaneOrx4nInput::get_Conductance",
        "ITorvaneOrx4nInput::get_Current",
        "ITorvaneOrx4nInput::get_Power",
        "ITorvaneOrx4nInput::get_Voltage",
        "ITorvaneOrx4nInput::get_Arbitary",
        "ITorvaneOrx4nPrograms::get_Program",
        "ITorvaneOrx4nProgram::get_Step",
        "ITorvaneOrx4nStep::get_StepTrigger",
        "ITorvaneOrx4nInput::get_CutoffTimer"}},
  };
  std::map<std::string, std::string> kindOf;
  for (const auto& [kind, members] : kinds)
    for (const std::string& member : members) kindOf[member] = kind;
  std::vector<std::string> unplaced;
  for (const std::span<const orx::RowTable> tables :
       {TorvaneOrx4n::RowTables(), TorvaneOrx4nInput::RowTables()}) {
    for (const orx::RowTable& table : tables) {
      for (const orx::MemberRow* row : table.rows) {
        if (row->hook != orx::HookKind::Own || !row->response.empty()) continue;
        bool handsOut = false;
        for (const orx::ParamRow& p : row->params) handsOut = handsOut || p.dir != orx::ParamDir::In;
        if (!handsOut) continue;
        const std::string name = std::string(row->interfaceName) + "::" + std::string(row->memberName);
        if (!kindOf.contains(name)) unplaced.push_back(name);
      }
    }
  }
  EXPECT_THAT(unplaced, IsEmpty());
}

// A binary block whose header the driver cannot read (the simulator's malformed "#Z" and oversized
// "#9999999999" headers) fails with the engine's code and a text that says what could not be read.
TEST_F(MemberReplies, ABlockHeaderThatCannotBeReadFailsWithAText) {
  for (const orx::sim::BlockFault fault :
       {orx::sim::BlockFault::Malformed, orx::sim::BlockFault::Oversized}) {
    SCOPED_TRACE(static_cast<int>(fault));
    server.reset();
    StartSimulator({.faults = orx::sim::Faults{.block = fault}});
    ASSERT_EQ(Initialize(Resource(), false, false, ""), S_OK);
    const auto arbitrary = InputFace<ITorvaneOrx4nInputArbitary>();
    SAFEARRAY* data = nullptr;
    EXPECT_THAT(arbitrary->GetData(&data),
                FailsWith(E_UNEXPECTED,
                          "TorvaneOrx4n: Method ITorvaneOrx4nInputArbitary.GetData could not read the "
                          "binary block of the instrument's reply to ARB:DATA?."));
    EXPECT_EQ(data, nullptr);
    ForgetTranscript();
    // The rest of that reply never answers a later query.
    double aperture = 0;
    EXPECT_EQ(Face<ITorvaneOrx4nSense>()->get_Aperture(&aperture), S_OK);
    ASSERT_EQ(driver->Close(), S_OK);
  }
}

}  // namespace
