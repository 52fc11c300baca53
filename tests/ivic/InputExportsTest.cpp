// The exported functions on a load input's main interface
// (include/tvorx4n_input.def) against the real driver: every function end to
// end over TCP against the instrument simulator with the exact messages it
// sends, the refusals that come before the input is asked (null results,
// ranges and unknown names for the readers, negative array sizes), the
// array rules of FetchAll, MeasureAll and ReadAll, and a writer's selector.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DriverSessionFixture.h"
#include "include/tvorx4n.h"

namespace {

using ivictest::DriverSession;
using ivictest::TakeSessionError;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using Values = std::vector<double>;
using Lines = std::vector<std::string>;

// What a result variable holds before a call that must not write it.
constexpr int kUntouched = 77;
// A handle that no session has.
constexpr ViSession kBogusSession = 12345;
// The size of the arrays given to FetchAll, MeasureAll and ReadAll.
constexpr ViInt32 kArraySize = 8;

// The refusals of a range where one input is read, and of a selector that names none.
const char* const kRangeForOne =
    "The repeated capability selector 'Input1-Input1' is badly-formed: this function reads one input and "
    "takes no range.";
const char* const kNoInput =
    "The repeated capability selector ' ' is badly-formed: it names no input, and this function needs one.";
// The refusal of a selector that names Input2, which the one-input driver does not have.
const char* const kUnknownInput =
    "Unknown physical repeated capability selector: the driver has no input named 'Input2'.";

// A function that delivers results, through two lambdas: one with locals
// that start at kUntouched (what they hold after the call), one with every
// result pointer null.
struct Reader {
  std::string name;
  std::function<ViStatus(ViSession, ViConstString, Values*)> read;
  std::function<ViStatus(ViSession)> readNull;
  std::string firstResult;  // the name of its first result parameter
};

template <class T>
Reader GetterOf(std::string name, ViStatus (*get)(ViSession, ViConstString, T*), std::string param) {
  return {std::move(name),
          [get](ViSession vi, ViConstString selector, Values* values) {
            T value = static_cast<T>(kUntouched);
            const ViStatus status = get(vi, selector, &value);
            *values = {static_cast<double>(value)};
            return status;
          },
          [get](ViSession vi) { return get(vi, "", nullptr); }, std::move(param)};
}

template <class T>
Reader QueryOf(std::string name, ViStatus (*query)(ViSession, ViConstString, ViInt32, T*), ViInt32 argument,
               std::string param) {
  return {std::move(name),
          [query, argument](ViSession vi, ViConstString selector, Values* values) {
            T value = static_cast<T>(kUntouched);
            const ViStatus status = query(vi, selector, argument, &value);
            *values = {static_cast<double>(value)};
            return status;
          },
          [query, argument](ViSession vi) { return query(vi, "", argument, nullptr); }, std::move(param)};
}

Reader MinMaxOf(std::string name, ViStatus (*query)(ViSession, ViConstString, ViReal64*, ViReal64*)) {
  return {std::move(name),
          [query](ViSession vi, ViConstString selector, Values* values) {
            ViReal64 min = kUntouched;
            ViReal64 max = kUntouched;
            const ViStatus status = query(vi, selector, &min, &max);
            *values = {min, max};
            return status;
          },
          // Min is named first, even with Max null too.
          [query](ViSession vi) { return query(vi, "", nullptr, nullptr); }, "Min"};
}

using ArrayQuery = ViStatus (*)(ViSession, ViConstString, ViInt32, ViReal64[], ViInt32*);

// The values copied; the whole array when the actual size was not written.
Reader ArrayOf(std::string name, ArrayQuery query) {
  return {std::move(name),
          [query](ViSession vi, ViConstString selector, Values* values) {
            Values array(kArraySize, kUntouched);
            ViInt32 actual = kUntouched;
            const ViStatus status = query(vi, selector, kArraySize, array.data(), &actual);
            if (actual != kUntouched) array.resize(static_cast<std::size_t>(actual));
            *values = array;
            return status;
          },
          // Neither the array nor its size is looked at before the null actual size.
          [query](ViSession vi) { return query(vi, "", -1, nullptr, nullptr); }, "ValueActualSize"};
}

#define ORX_GETTER(function, param) GetterOf(#function, &function, param)
#define ORX_QUERY(function, argument, param) QueryOf(#function, &function, argument, param)
#define ORX_MINMAX(function) MinMaxOf(#function, &function)
#define ORX_ARRAY(function) ArrayOf(#function, &function)

// The series of models that refuse a setting.
enum class Gate { None, Not4NRT, Not4N };

// A setting: its writer, given value, then its reader, which delivers read.
struct Setting {
  std::string property;  // also the C name of both functions' value parameter
  std::string setter;
  std::function<ViStatus(ViSession, ViConstString, double)> set;
  Reader get;
  double value;
  Lines sent;     // what the writer sends
  Lines queried;  // what the reader sends
  double read;    // what the reader delivers
  Gate gate = Gate::None;
};

template <class T>
Setting SettingOf(const char* property, const char* setter, ViStatus (*set)(ViSession, ViConstString, T),
                  const char* getter, ViStatus (*get)(ViSession, ViConstString, T*), double value, Lines sent,
                  Lines queried, double read, Gate gate = Gate::None) {
  return {
      property,
      setter,
      [set](ViSession vi, ViConstString selector, double v) { return set(vi, selector, static_cast<T>(v)); },
      GetterOf(getter, get, property),
      value,
      std::move(sent),
      std::move(queried),
      read,
      gate};
}

#define ORX_SETTING(Property, Setter, Getter, ...) \
  SettingOf(#Property, #Setter, &Setter, #Getter, &Getter, __VA_ARGS__)

// Every reader and writer pair of the input, in the interface's order. A
// ViBoolean writer is given 2 (any non-zero value is true) and its reader
// delivers exactly 1.
std::vector<Setting> Settings() {
  constexpr Gate k4NOnly = Gate::Not4NRT;
  constexpr Gate kNot4N = Gate::Not4N;
  return {
      ORX_SETTING(CurrentRange, tvorx4n_SetCurrentRange, tvorx4n_GetCurrentRange, 1, {":CURR:RANG MED"},
                  {":CURR:RANG?"}, 1, k4NOnly),
      ORX_SETTING(VoltageRange, tvorx4n_SetVoltageRange, tvorx4n_GetVoltageRange, 1, {":VOLT:RANG MED"},
                  {":VOLT:RANG?"}, 1, k4NOnly),
      ORX_SETTING(CurrentLimit, tvorx4n_SetCurrentLimit, tvorx4n_GetCurrentLimit, 5, {":CURR 5"}, {":CURR?"},
                  5),
      ORX_SETTING(OCP, tvorx4n_SetOCP, tvorx4n_GetOCP, 6, {":CURR:PROT 6"}, {":CURR:PROT?"}, 6),
      ORX_SETTING(OCPBehavior, tvorx4n_SetOCPBehavior, tvorx4n_GetOCPBehavior, 1, {":CURR:PROT:STAT 1"},
                  {":CURR:PROT:STAT?"}, 1),
      ORX_SETTING(OPP, tvorx4n_SetOPP, tvorx4n_GetOPP, 60, {":POW:PROT 60"}, {":POW:PROT?"}, 60),
      ORX_SETTING(OPPBehavior, tvorx4n_SetOPPBehavior, tvorx4n_GetOPPBehavior, 1, {":POW:PROT:STAT 1"},
                  {":POW:PROT:STAT?"}, 1),
      ORX_SETTING(VoltageLevel, tvorx4n_SetVoltageLevel, tvorx4n_GetVoltageLevel, 12, {":VOLT 12"},
                  {":VOLT?"}, 12),
      ORX_SETTING(UVP, tvorx4n_SetUVP, tvorx4n_GetUVP, 7.5, {":VOLT:PROT:LOW 7.5"}, {":VOLT:PROT:LOW?"}, 7.5),
      ORX_SETTING(UVPEnabled, tvorx4n_SetUVPEnabled, tvorx4n_GetUVPEnabled, 2, {":VOLT:PROT:STAT 1"},
                  {":VOLT:PROT:STAT?"}, 1),
      ORX_SETTING(ConductanceLevel, tvorx4n_SetConductanceLevel, tvorx4n_GetConductanceLevel, 2, {":COND 2"},
                  {":COND?"}, 2),
      ORX_SETTING(SlewRate, tvorx4n_SetSlewRate3, tvorx4n_GetSlewRate3, 0.5, {":CURR:SLEW 0.5"},
                  {":CURR:SLEW?"}, 0.5),
      ORX_SETTING(Enabled, tvorx4n_SetEnabled, tvorx4n_GetEnabled, 2, {"INP 1"}, {"INP?"}, 1),
      ORX_SETTING(Short, tvorx4n_SetShort, tvorx4n_GetShort, 2, {"INP:SHOR 1"}, {"INP:SHOR?"}, 1, k4NOnly),
      ORX_SETTING(Function, tvorx4n_SetFunction, tvorx4n_GetFunction, 2, {"FUNC CR;FUNC:CVOP 0"},
                  {"FUNC?;FUNC:CVOP?"}, 2),
      // The timer stays in the input; the next switch carries it (below).
      ORX_SETTING(CutoffTimer, tvorx4n_SetCutoffTimer, tvorx4n_GetCutoffTimer, 2500, {}, {}, 2500),
      ORX_SETTING(Response, tvorx4n_SetResponse2, tvorx4n_GetResponse2, 1, {":COND:RESP FAST"},
                  {"COND:RESP?"}, 1),
      ORX_SETTING(CutOffCapacity, tvorx4n_SetCutOffCapacity, tvorx4n_GetCutOffCapacity, 12.25,
                  {"INP:CUTO:CAP 12.25"}, {"INP:CUTO:CAP?"}, 12.25, kNot4N),
      ORX_SETTING(CutOffEnergy, tvorx4n_SetCutOffEnergy, tvorx4n_GetCutOffEnergy, 1e-7,
                  {"INP:CUTO:ENER 1e-07"}, {"INP:CUTO:ENER?"}, 1e-7, kNot4N),
      ORX_SETTING(CutOffElapsedTime, tvorx4n_SetCutOffElapsedTime, tvorx4n_GetCutOffElapsedTime, 3600,
                  {"INP:CUTO:ETIM 3600"}, {"INP:CUTO:ETIM?"}, 3600, kNot4N),
      ORX_SETTING(CutOffVoltage, tvorx4n_SetCutOffVoltage, tvorx4n_GetCutOffVoltage, 0.5,
                  {"INP:CUTO:VOLT 0.5"}, {"INP:CUTO:VOLT?"}, 0.5, kNot4N),
      ORX_SETTING(CutOffEnergyEnabled, tvorx4n_SetCutOffEnergyEnabled, tvorx4n_GetCutOffEnergyEnabled, 2,
                  {"INP:CUTO:ENER:STAT 1"}, {"INP:CUTO:ENER:STAT?"}, 1, kNot4N),
      ORX_SETTING(CutOffElapsedTimeEnabled, tvorx4n_SetCutOffElapsedTimeEnabled,
                  tvorx4n_GetCutOffElapsedTimeEnabled, 2, {"INP:CUTO:ETIM:STAT 1"}, {"INP:CUTO:ETIM:STAT?"},
                  1, kNot4N),
      ORX_SETTING(CutOffVoltageEnabled, tvorx4n_SetCutOffVoltageEnabled, tvorx4n_GetCutOffVoltageEnabled, 2,
                  {"INP:CUTO:VOLT:STAT 1"}, {"INP:CUTO:VOLT:STAT?"}, 1, kNot4N),
      ORX_SETTING(CutOffCapacityEnabled, tvorx4n_SetCutOffCapacityEnabled, tvorx4n_GetCutOffCapacityEnabled,
                  2, {"INP:CUTO:CAP:STAT 1"}, {"INP:CUTO:CAP:STAT?"}, 1, kNot4N),
      ORX_SETTING(FunctionCVOption, tvorx4n_SetFunctionCVOption, tvorx4n_GetFunctionCVOption, 2,
                  {":FUNC:CVOP 1"}, {":FUNC:CVOP?"}, 1),
  };
}

// A query or action: the call and what it sends. Its results are compared
// with the numbers of the simulator's replies unless expected is given.
struct Query {
  Reader reader;
  Lines sent;
  Values expected;
};

// The input's queries, in the interface's order, run with the input on in CC
// at 2.5 A on the simulator's 12 V source.
std::vector<Query> Queries() {
  return {
      {ORX_QUERY(tvorx4n_Measure, 0, "Value"), {"MEAS:CURR?"}, {2.5}},
      {ORX_QUERY(tvorx4n_QueryState, 1, "State"), {"STAT:OPER:COND?"}, {1}},
      {ORX_QUERY(tvorx4n_QueryState, 0, "State"), {"STAT:OPER:COND?"}, {0}},
      {ORX_MINMAX(tvorx4n_QueryCurrentLimitMinMax), {":CURR? MIN;CURR? MAX"}, {}},
      {ORX_MINMAX(tvorx4n_QueryPowerLimitMinMax), {":POW? MIN;POW? MAX"}, {}},
      {ORX_MINMAX(tvorx4n_QueryVoltageLevelMinMax), {":VOLT? MIN;VOLT? MAX"}, {}},
      {ORX_MINMAX(tvorx4n_QueryConductanceMinMax), {":COND? MIN;COND? MAX"}, {}},
      {ORX_MINMAX(tvorx4n_QuerySlewRateMinMax), {":CURR:SLEW? MIN;SLEW? MAX"}, {}},
      {ORX_MINMAX(tvorx4n_QueryInputCutoffCapacityMinMax), {"INP:CUTO:CAP? MIN;CAP? MAX"}, {}},
      {ORX_MINMAX(tvorx4n_QueryInputCutoffEnergyMinMax), {"INP:CUTO:ENER? MIN;ENER? MAX"}, {}},
      {ORX_MINMAX(tvorx4n_QueryInputCutoffVoltageMinMax), {"INP:CUTO:VOLT? MIN;VOLT? MAX"}, {}},
      {ORX_MINMAX(tvorx4n_QueryInputCutoffElapsedTimeMinMax), {"INP:CUTO:ETIM? MIN;ETIM? MAX"}, {}},
      // The simulator's data format starts as current, voltage, power.
      {ORX_ARRAY(tvorx4n_FetchAll), {"FETC?"}, {2.5, 12, 30}},
      {ORX_ARRAY(tvorx4n_MeasureAll), {"MEAS?"}, {2.5, 12, 30}},
      {ORX_ARRAY(tvorx4n_ReadAll), {"READ?"}, {2.5, 12, 30}},
      {ORX_QUERY(tvorx4n_Read, 1, "Value"), {"READ:VOLT?"}, {12}},
      {ORX_QUERY(tvorx4n_Fetch, 2, "Value"), {"FETC:POW?"}, {30}},
  };
}

// Every function that delivers results: the readers of the settings and the queries.
std::vector<Reader> Readers() {
  std::vector<Reader> readers;
  for (const Setting& s : Settings()) readers.push_back(s.get);
  for (const Query& q : Queries()) readers.push_back(q.reader);
  return readers;
}

// The numbers of replies such as "+1.0E+00;+2.0E+00" or "1,2,3".
Values Numbers(const Lines& replies) {
  Values numbers;
  for (const std::string& reply : replies) {
    const char* at = reply.c_str();
    while (*at != '\0') {
      char* end = nullptr;
      const double number = std::strtod(at, &end);
      if (end == at) {
        ++at;
        continue;
      }
      numbers.push_back(number);
      at = end;
    }
  }
  return numbers;
}

class InputExports : public DriverSession {
 protected:
  // A session on the simulator posing as the model.
  ViSession OpenOn(const char* model) {
    orx::sim::ServerOptions options;
    options.model = model;
    StartSimulator(options);
    return OpenOnSimulator();
  }

  // Switches the input on in CC at 2.5 A (it then draws 2.5 A from the
  // simulator's 12 V source), and waits until the simulator took it all.
  static void SwitchOnInCC(ViSession vi) {
    ASSERT_EQ(tvorx4n_SetFunction(vi, "", 1), VI_SUCCESS);
    ASSERT_EQ(tvorx4n_SetCurrentLimit(vi, "", 2.5), VI_SUCCESS);
    ASSERT_EQ(tvorx4n_SetEnabled(vi, "", VI_TRUE), VI_SUCCESS);
    ViBoolean on = VI_FALSE;
    ASSERT_EQ(tvorx4n_GetEnabled(vi, "", &on), VI_SUCCESS);
    ASSERT_EQ(on, VI_TRUE);
  }

  void Mark() {
    ForgetTranscript();
    m_mark = Transcript().size();
  }
  // What the simulator received since Mark, once at least count messages
  // arrived (a plain write may still be on its way when its call returns).
  Lines SentSince(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    Lines sent = Sent();
    while (sent.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      sent = Sent();
    }
    return sent;
  }
  // The replies the simulator sent since Mark.
  Lines Replies() const {
    Lines replies;
    const Lines lines = Transcript();
    for (std::size_t i = m_mark; i < lines.size(); ++i)
      if (lines[i].rfind("< ", 0) == 0) replies.push_back(lines[i].substr(2));
    return replies;
  }

  // Each setting's writer and reader on the model: the writer sends exactly
  // its message, the reader exactly its query and delivers the value;
  // where the model refuses the setting, both fail with the input's error
  // and text, nothing is sent and the reader's variable keeps its value.
  void RunSettings(const char* model, Gate refused) {
    const ViSession vi = OpenOn(model);
    const ViConstString selectors[] = {nullptr, "", "Input1", " input1 "};
    std::size_t row = 0;
    for (const Setting& s : Settings()) {
      const ViConstString selector = selectors[row++ % std::size(selectors)];
      SCOPED_TRACE(s.setter + " / " + s.get.name + " on " + model + " with selector " +
                   (selector ? "'" + std::string(selector) + "'" : "null"));
      Mark();
      Values read;
      if (s.gate == refused) {
        EXPECT_EQ(s.set(vi, selector, s.value), TVORX4N_ERROR_MODEL_NOT_SUPPORTED);
        EXPECT_EQ(TakeSessionError(vi).text,
                  "TorvaneOrx4n: Instrument model does not support this feature: put_" + s.property + ".");
        EXPECT_EQ(s.get.read(vi, selector, &read), TVORX4N_ERROR_MODEL_NOT_SUPPORTED);
        EXPECT_THAT(read, ElementsAre(kUntouched));
        // A query behind them: nothing came before it.
        ViReal64 level = 0;
        EXPECT_EQ(tvorx4n_GetVoltageLevel(vi, "", &level), VI_SUCCESS);
        EXPECT_THAT(Sent(), ElementsAre(":VOLT?"));
        continue;
      }
      EXPECT_EQ(s.set(vi, selector, s.value), VI_SUCCESS);
      EXPECT_EQ(s.get.read(vi, selector, &read), VI_SUCCESS);
      EXPECT_THAT(read, ElementsAre(s.read));
      Lines expected = s.sent;
      expected.insert(expected.end(), s.queried.begin(), s.queried.end());
      EXPECT_THAT(SentSince(expected.size()), ElementsAreArray(expected));
    }
    // The timer set above rides on the next switch.
    Mark();
    EXPECT_EQ(tvorx4n_SetEnabled(vi, "", VI_FALSE), VI_SUCCESS);
    EXPECT_THAT(SentSince(1), ElementsAre("INP 0,2500"));
  }

  std::size_t m_mark = 0;
};

// --- Every function on the wire ---

TEST_F(InputExports, EverySettingOfA4NModelTravelsToTheInstrumentAndBack) {
  RunSettings("ORX130N", Gate::Not4N);
}

TEST_F(InputExports, EverySettingOfA4NRModelTravelsToTheInstrumentAndBack) {
  RunSettings("ORX9100NR", Gate::Not4NRT);
}

TEST_F(InputExports, EveryQueryAndTheProtectionResetSendTheirMessagesAndDeliverTheReplies) {
  const ViSession vi = OpenOn("ORX130N");
  SwitchOnInCC(vi);
  for (const Query& q : Queries()) {
    SCOPED_TRACE(q.reader.name);
    Mark();
    Values values;
    EXPECT_EQ(q.reader.read(vi, "Input1", &values), VI_SUCCESS);
    EXPECT_THAT(Sent(), ElementsAreArray(q.sent));
    EXPECT_THAT(values, ElementsAreArray(q.expected.empty() ? Numbers(Replies()) : q.expected));
    if (q.expected.empty()) {
      EXPECT_EQ(values.size(), 2u);
    }
  }
  Mark();
  EXPECT_EQ(tvorx4n_ResetInputProtection(vi, "Input1"), VI_SUCCESS);
  EXPECT_THAT(SentSince(1), ElementsAre("INP:PROT:CLE"));
}

// --- What comes before the input is asked ---

TEST_F(InputExports, ANullResultIsRefusedFirstByItsName) {
  const ViSession vi = OpenOnSimulator();
  for (const Reader& r : Readers()) {
    SCOPED_TRACE(r.name);
    // Also for a handle that no session has.
    EXPECT_EQ(r.readNull(kBogusSession), IVI_ERROR_NULL_POINTER);
    Mark();
    EXPECT_EQ(r.readNull(vi), IVI_ERROR_NULL_POINTER);
    const ivictest::SessionError error = TakeSessionError(vi);
    EXPECT_EQ(error.code, IVI_ERROR_NULL_POINTER);
    EXPECT_EQ(error.text, "Parameter " + r.firstResult + " is VI_NULL.");
    EXPECT_THAT(Received(vi), IsEmpty());
  }
  // Max is named when Min is given.
  ViReal64 min = kUntouched;
  EXPECT_EQ(tvorx4n_QueryConductanceMinMax(vi, "", &min, nullptr), IVI_ERROR_NULL_POINTER);
  EXPECT_EQ(TakeSessionError(vi).text, "Parameter Max is VI_NULL.");
  EXPECT_EQ(min, kUntouched);
}

TEST_F(InputExports, ReadersRefuseRangesAndUnknownNamesWithNothingRead) {
  const ViSession vi = OpenOnSimulator();
  struct Case {
    ViConstString selector;
    ViStatus status;
    const char* text;
  };
  const Case cases[] = {
      {"Input1-Input1", IVI_ERROR_BADLY_FORMED_SELECTOR, kRangeForOne},
      // Every name is looked up before the first is used.
      {"Input1,Input2", IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER, kUnknownInput},
      // A selector that names no input.
      {" ", IVI_ERROR_BADLY_FORMED_SELECTOR, kNoInput},
  };
  for (const Reader& r : Readers()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(r.name + " with '" + c.selector + "'");
      Mark();
      Values values;
      EXPECT_EQ(r.read(vi, c.selector, &values), c.status);
      const ivictest::SessionError error = TakeSessionError(vi);
      EXPECT_EQ(error.code, c.status);
      EXPECT_EQ(error.text, c.text);
      EXPECT_THAT(values, ::testing::Each(kUntouched));
      EXPECT_THAT(Received(vi), IsEmpty());
    }
  }
}

// A writer and the action act on each input a selector names, ranges
// included; an unknown name among them stops all before anything is sent; a
// selector that names no input does nothing and succeeds.
TEST_F(InputExports, WritersTakeRangesAndActOnNothingWhenANameIsUnknown) {
  const ViSession vi = OpenOnSimulator();
  struct Writer {
    const char* name;
    std::function<ViStatus(ViSession, ViConstString)> call;
    const char* sent;
  };
  const Writer writers[] = {
      {"tvorx4n_SetUVP", [](ViSession v, ViConstString s) { return tvorx4n_SetUVP(v, s, 2.5); },
       ":VOLT:PROT:LOW 2.5"},
      {"tvorx4n_SetOCPBehavior", [](ViSession v, ViConstString s) { return tvorx4n_SetOCPBehavior(v, s, 0); },
       ":CURR:PROT:STAT 0"},
      {"tvorx4n_SetUVPEnabled", [](ViSession v, ViConstString s) { return tvorx4n_SetUVPEnabled(v, s, 3); },
       ":VOLT:PROT:STAT 1"},
      {"tvorx4n_ResetInputProtection",
       [](ViSession v, ViConstString s) { return tvorx4n_ResetInputProtection(v, s); }, "INP:PROT:CLE"},
  };
  struct Case {
    ViConstString selector;
    ViStatus status;
    bool acts;
  };
  const Case cases[] = {
      {"Input1-Input1", VI_SUCCESS, true},
      {"[Input1]", VI_SUCCESS, true},
      {"Input1-Input2", IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER, false},
      {"Input1,Input2", IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER, false},
      {"[]", VI_SUCCESS, false},
      {"Input1: ", VI_SUCCESS, false},
  };
  for (const Writer& w : writers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(w.name) + " with '" + c.selector + "'");
      Mark();
      EXPECT_EQ(w.call(vi, c.selector), c.status);
      if (c.status == IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER) {
        EXPECT_EQ(TakeSessionError(vi).text, kUnknownInput);
      }
      // A query behind it: whatever the writer sent came before.
      ViReal64 level = 0;
      EXPECT_EQ(tvorx4n_GetVoltageLevel(vi, "", &level), VI_SUCCESS);
      if (c.acts) {
        EXPECT_THAT(Sent(), ElementsAre(w.sent, ":VOLT?"));
      } else {
        EXPECT_THAT(Sent(), ElementsAre(":VOLT?"));
      }
    }
  }
}

// Codes pass unchanged: the input itself refuses a Type or Function outside
// its table, naming the value it was given.
TEST_F(InputExports, CodesReachTheInputUnchanged) {
  const ViSession vi = OpenOnSimulator();
  Mark();
  EXPECT_EQ(tvorx4n_SetFunction(vi, "", 8), IVI_ERROR_INVALID_VALUE);
  EXPECT_EQ(TakeSessionError(vi).text,
            "TorvaneOrx4n: Invalid value '8' for method 'put_Function', parameter 'val'.");
  EXPECT_EQ(tvorx4n_SetFunction(vi, "", INT32_MIN), IVI_ERROR_INVALID_VALUE);
  EXPECT_EQ(TakeSessionError(vi).text,
            "TorvaneOrx4n: Invalid value '-2147483648' for method 'put_Function', parameter 'val'.");
  ViReal64 value = kUntouched;
  EXPECT_EQ(tvorx4n_Fetch(vi, "", 6, &value), IVI_ERROR_INVALID_VALUE);
  EXPECT_EQ(TakeSessionError(vi).text,
            "TorvaneOrx4n: Invalid value '6' for method 'Fetch', parameter 'Type'.");
  EXPECT_EQ(value, kUntouched);
  EXPECT_THAT(Received(vi), IsEmpty());
}

// A member that fails leaves the caller's variables as they were.
TEST_F(InputExports, AFailingMemberLeavesTheResultsAlone) {
  // While simulating no session is open: the measurements fail.
  const ViSession vi = OpenSimulated();
  for (const Reader& r : {ORX_QUERY(tvorx4n_Measure, 0, "Value"), ORX_QUERY(tvorx4n_QueryState, 1, "State"),
                          ORX_MINMAX(tvorx4n_QueryCurrentLimitMinMax), ORX_ARRAY(tvorx4n_MeasureAll)}) {
    SCOPED_TRACE(r.name);
    Values values;
    EXPECT_EQ(r.read(vi, "", &values), IVI_ERROR_NOT_INITIALIZED);
    EXPECT_THAT(values, ::testing::Each(kUntouched));
  }
}

// --- The array rules of FetchAll, MeasureAll and ReadAll ---

class InputArrayExports : public InputExports {
 protected:
  void SetUp() override {
    InputExports::SetUp();
    vi = OpenOn("ORX130N");
    SwitchOnInCC(vi);
  }

  struct Function {
    const char* name;
    ArrayQuery query;
    const char* sent;
  };
  static constexpr Function kFunctions[] = {
      {"tvorx4n_FetchAll", &tvorx4n_FetchAll, "FETC?"},
      {"tvorx4n_MeasureAll", &tvorx4n_MeasureAll, "MEAS?"},
      {"tvorx4n_ReadAll", &tvorx4n_ReadAll, "READ?"},
  };

  ViSession vi = VI_NULL;
};

TEST_F(InputArrayExports, AShortBufferTakesTheFirstValuesAndALongOneKeepsItsRest) {
  struct Case {
    ViInt32 size;
    Values array;  // after the call
  };
  const Case cases[] = {
      {2, {2.5, 12, kUntouched, kUntouched}},
      {1, {2.5, kUntouched, kUntouched, kUntouched}},
      {3, {2.5, 12, 30, kUntouched}},
      {4, {2.5, 12, 30, kUntouched}},
  };
  for (const Function& f : kFunctions) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.name) + " size " + std::to_string(c.size));
      Mark();
      Values array(4, kUntouched);
      ViInt32 actual = kUntouched;
      EXPECT_EQ(f.query(vi, "", c.size, array.data(), &actual), VI_SUCCESS);
      EXPECT_EQ(actual, std::min<ViInt32>(c.size, 3));
      EXPECT_THAT(array, ElementsAreArray(c.array));
      EXPECT_THAT(Sent(), ElementsAre(f.sent));
    }
  }
}

TEST_F(InputArrayExports, ASizeOfZeroReadsAndCopiesNothing) {
  for (const Function& f : kFunctions) {
    SCOPED_TRACE(f.name);
    Mark();
    ViReal64 value = kUntouched;
    ViInt32 actual = kUntouched;
    EXPECT_EQ(f.query(vi, "", 0, &value, &actual), VI_SUCCESS);
    EXPECT_EQ(actual, 0);
    EXPECT_EQ(value, kUntouched);
    EXPECT_THAT(Sent(), ElementsAre(f.sent));
  }
}

// A null array is found only once the member has run: VI_ERROR, recorded
// with its own (empty) text so that no older error stands as the current
// one; the actual size is not written.
TEST_F(InputArrayExports, ANullArrayIsAnErrorAfterTheReading) {
  for (const Function& f : kFunctions) {
    SCOPED_TRACE(f.name);
    ASSERT_EQ(tvorx4n_SetFunction(vi, "", 8), IVI_ERROR_INVALID_VALUE);  // an older error
    Mark();
    ViInt32 actual = kUntouched;
    EXPECT_EQ(f.query(vi, "", kArraySize, nullptr, &actual), VI_ERROR);
    EXPECT_EQ(actual, kUntouched);
    EXPECT_THAT(Sent(), ElementsAre(f.sent));
    const ivictest::SessionError error = TakeSessionError(vi);
    EXPECT_EQ(error.code, VI_ERROR);
    EXPECT_EQ(error.text, "");
  }
}

TEST_F(InputArrayExports, ANegativeSizeIsRefusedBeforeTheInputIsAsked) {
  for (const Function& f : kFunctions) {
    for (const ViInt32 size : {-1, INT32_MIN}) {
      SCOPED_TRACE(std::string(f.name) + " size " + std::to_string(size));
      Mark();
      ViReal64 value = kUntouched;
      ViInt32 actual = kUntouched;
      EXPECT_EQ(f.query(vi, "", size, &value, &actual), IVI_ERROR_INVALID_VALUE);
      const ivictest::SessionError error = TakeSessionError(vi);
      EXPECT_EQ(error.code, IVI_ERROR_INVALID_VALUE);
      EXPECT_EQ(error.text, "Invalid value '" + std::to_string(size) + "' for function '" + f.name +
                                "', parameter 'ValueBufferSize'.");
      EXPECT_EQ(actual, kUntouched);
      EXPECT_EQ(value, kUntouched);
      // Also with a bad selector or a handle that no session has: the size comes first.
      EXPECT_EQ(f.query(vi, "Input1,Input1", size, &value, &actual), IVI_ERROR_INVALID_VALUE);
      EXPECT_EQ(f.query(kBogusSession, "", size, &value, &actual), IVI_ERROR_INVALID_VALUE);
      EXPECT_THAT(Received(vi), IsEmpty());
    }
  }
}

}  // namespace
