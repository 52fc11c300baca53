// The input's measurements, state queries and min/max queries (ITorvaneOrx4nInput): the exact queries of
// every own hook on a recording device, which of them poll, the reply tables, the refusals before any I/O,
// simulation, and the main path against the instrument simulator over TCP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "InputFixture.h"
#include "WireInput.h"
#include "include/TorvaneOrx4n.h"
#include "platform/com/SafeArray.h"
#include "support/HResults.h"

namespace {

using orxtest::FailsWith;
using orxtest::HexHr;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using orxtest::kInstrumentError;
using orxtest::kInvalidValue;
using orxtest::kNotInitialized;
using orxtest::kNullPointer;

using Single = HRESULT (ITorvaneOrx4nInput::*)(TorvaneOrx4nMeasurementEnum, double*);
using All = HRESULT (ITorvaneOrx4nInput::*)(SAFEARRAY**);

// One measurement family: its member name as error texts quote it, its query prefix, and pointers
// to its single and array members. Every test below loops over all three rows, so a family added
// to kFamilies gets each single, array, refusal and simulator check at once.
struct Family {
  const char* member;
  // Joined with a quantity keyword, the prefix gives the single query: MEAS and CURR give
  // MEAS:CURR?. Alone with a question mark it is the array query, e.g. FETC?.
  const char* prefix;
  Single single;
  All all;
};
const Family kFamilies[] = {
    {"Measure", "MEAS", &ITorvaneOrx4nInput::Measure, &ITorvaneOrx4nInput::MeasureAll},
    {"Read", "READ", &ITorvaneOrx4nInput::Read, &ITorvaneOrx4nInput::ReadAll},
    {"Fetch", "FETC", &ITorvaneOrx4nInput::Fetch, &ITorvaneOrx4nInput::FetchAll},
};
// The quantity keywords in the order of TorvaneOrx4nMeasurementEnum.
const char* const kQuantities[] = {"CURR", "VOLT", "POW", "ETIM", "CAP", "ENER"};

// Builds a zero-based, one-dimensional VT_R8 array holding the values and hands it out owned by a
// SafeArrayPtr. An empty vector gives an empty array, and the copy is skipped because there are no
// elements to write.
com::SafeArrayPtr Doubles(const std::vector<double>& values) {
  com::SafeArrayPtr array(SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(values.size())));
  if (!values.empty()) {
    com::SafeArrayData data(array.Get());
    std::copy(values.begin(), values.end(), static_cast<double*>(data.Data()));
  }
  return array;
}

// Copies a one-dimensional array of doubles into a vector. It expects the members to return
// zero-based arrays, so any other lower bound fails the test. A null array reads as empty, so a
// call that created nothing compares as no values.
std::vector<double> Elements(SAFEARRAY* array) {
  if (!array) return {};
  LONG lower = -1;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  EXPECT_EQ(lower, 0);
  const ULONG count = com::ElementCount(array);
  com::SafeArrayData data(array);
  const auto* first = static_cast<const double*>(data.Data());
  return std::vector<double>(first, first + count);
}

// --- The single measurements ---

TEST(MeasurementHooks, EachSingleMeasurementAsksItsQueryAndReadsOneNumberWithoutPolling) {
  // One WireInput serves every case. Each case calls Forget first, so the device's messages and
  // the poll count hold only that case's call.
  inputtest::WireInput wire;
  for (const Family& f : kFamilies) {
    // Type runs over the six enum values and indexes kQuantities by the same number. For example,
    // type 3 with the Read family gives READ:ETIM?.
    for (int32_t type = 0; type < 6; ++type) {
      // The device records messages with their newline terminator. The simulator transcript in the
      // TCP tests lists them without it.
      const std::string query = std::string(f.prefix) + ":" + kQuantities[type] + "?\n";
      SCOPED_TRACE(query);
      wire.Forget();
      // Exactly one reply is queued for each call, and 1.25E+01 must come back as exactly 12.5.
      wire.device.QueueReply("1.25E+01\n");
      double value = 0;
      EXPECT_EQ(HexHr((wire.Input()->*f.single)(static_cast<TorvaneOrx4nMeasurementEnum>(type), &value)),
                HexHr(S_OK));
      EXPECT_EQ(value, 12.5);
      EXPECT_THAT(wire.device.Messages(), ElementsAre(query));
      // A single measurement reads its number without any status poll, unlike QueryState and the
      // min/max queries further down.
      EXPECT_EQ(wire.poller.polls, 0);
    }
  }
}

TEST(MeasurementHooks, AQuantityOutsideTheTableIsRefusedBeforeAnyIo) {
  inputtest::WireInput wire;
  for (const Family& f : kFamilies) {
    // 6 is one past the last of the six quantities, while -1 and INT32_MIN fall below the first.
    // The lowest int also checks that the whole value is printed in the error text.
    for (const int32_t type : {6, -1, INT32_MIN}) {
      SCOPED_TRACE(std::string(f.member) + " " + std::to_string(type));
      double value = 3.5;
      EXPECT_THAT((wire.Input()->*f.single)(static_cast<TorvaneOrx4nMeasurementEnum>(type), &value),
                  FailsWith(kInvalidValue, "TorvaneOrx4n: Invalid value '" + std::to_string(type) +
                                               "' for method '" + f.member + "', parameter 'Type'."));
      // A refused call leaves the caller's output as it was.
      EXPECT_EQ(value, 3.5);
    }
  }
  // This is checked once, after every refusal: none of them sent anything to the device.
  EXPECT_THAT(wire.device.Sent(), IsEmpty());
}

// --- The array measurements ---

TEST(MeasurementHooks, EachArrayMeasurementReplacesTheCallersArrayWithEveryNumberOfTheReply) {
  inputtest::WireInput wire;
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.member);
    struct Case {
      const char* reply;
      std::vector<double> values;
    };
    // The replies hold three, one and twelve numbers, and the caller passes five elements each
    // time. The result length must therefore follow the reply and not the array passed in.
    const Case cases[] = {
        {"1.5,2.5,-3E-1\n", {1.5, 2.5, -0.3}},
        {"4\n", {4}},
        {"1,2,3,4,5,6,7,8,9,10,11,12\n", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.reply);
      wire.Forget();
      wire.device.QueueReply(c.reply);
      com::SafeArrayPtr array = Doubles({9, 9, 9, 9, 9});
      // Detach hands the array to the call, which may replace it. Reset then takes back whatever
      // pointer came out, so the old or new array is freed either way.
      SAFEARRAY* raw = array.Detach();
      EXPECT_EQ(HexHr((wire.Input()->*f.all)(&raw)), HexHr(S_OK));
      array.Reset(raw);
      EXPECT_THAT(Elements(array.Get()), ElementsAreArray(c.values));
      // The array forms send only the prefix and a question mark, whichever quantity is asked for.
      EXPECT_THAT(wire.device.Messages(), ElementsAre(std::string(f.prefix) + "?\n"));
      EXPECT_EQ(wire.poller.polls, 0);
    }
    // No array of the caller's: a new one.
    wire.device.QueueReply("7,8\n");
    // A null input pointer makes the member create a fresh array, and created takes ownership of
    // it.
    SAFEARRAY* none = nullptr;
    EXPECT_EQ((wire.Input()->*f.all)(&none), S_OK);
    com::SafeArrayPtr created(none);
    EXPECT_THAT(Elements(created.Get()), ElementsAre(7, 8));
  }
}

TEST(MeasurementHooks, AFailedArrayMeasurementLeavesTheCallersArray) {
  inputtest::WireInput wire;
  // abc holds no number, so the call fails after its query has gone out. By then the caller's
  // array must still be untouched.
  wire.device.QueueReply("abc\n");
  com::SafeArrayPtr array = Doubles({1, 2});
  // raw only borrows the array: array keeps ownership, because on failure the member must hand
  // back the same pointer.
  SAFEARRAY* raw = array.Get();
  EXPECT_THAT(wire.Input()->MeasureAll(&raw),
              orxtest::FailsWith(E_UNEXPECTED,
                                 "TorvaneOrx4n: Method ITorvaneOrx4nInput.MeasureAll could not read "
                                 "the instrument's reply 'abc'."));  // no number
  EXPECT_EQ(raw, array.Get());
  EXPECT_THAT(Elements(array.Get()), ElementsAre(1, 2));
}

TEST(MeasurementHooks, AnArrayOfAnotherShapeOrTypeIsRefusedBeforeAnyIo) {
  inputtest::WireInput wire;
  com::SafeArrayPtr longs(SafeArrayCreateVector(VT_I4, 0, 3));
  // Two bounds of two elements, each from index zero, make a 2x2 matrix: the right type but the
  // wrong shape.
  SAFEARRAYBOUND square[] = {{2, 0}, {2, 0}};
  com::SafeArrayPtr matrix(SafeArrayCreate(VT_R8, 2, square));
  for (SAFEARRAY* array : {longs.Get(), matrix.Get()}) {
    for (const Family& f : kFamilies) {
      SCOPED_TRACE(f.member);
      SAFEARRAY* raw = array;
      // Both the VT_I4 vector and the two-dimensional double array are refused with E_INVALIDARG,
      // and the caller's pointer is left unchanged.
      EXPECT_EQ(HexHr((wire.Input()->*f.all)(&raw)), HexHr(E_INVALIDARG));
      EXPECT_EQ(raw, array);
    }
  }
  // A null out-pointer is refused with a message that names the parameter.
  EXPECT_THAT(
      (wire.Input()->FetchAll(nullptr)),
      FailsWith(kNullPointer, "TorvaneOrx4n: Null pointer passed for method 'FetchAll', parameter 'Value'."));
  // No refusal, whether for type, shape or null, reaches the device.
  EXPECT_THAT(wire.device.Sent(), IsEmpty());
}

// --- QueryState ---

TEST(MeasurementHooks, QueryStateTestsTheBitsOfItsConditionRegisterAndPolls) {
  struct Case {
    int32_t item;
    const char* reply;
    VARIANT_BOOL state;
  };
  const char* kOperation = "STAT:OPER:COND?\n";
  const char* kQuestionable = "STAT:QUES:COND?\n";
  // Each item tests bits of the decimal register reply. Unregulated is true only when bits 0 to 3
  // are all clear: 0 and 16 give true, 1 and 8 give false. UnderVoltage is true for 512 but false
  // for 511, which has every lower bit set, so it tests bit 9 alone. ReverseVoltage tests bit 11
  // in the same way. ConstantResistance is true for 4 but false for 11, which sets bits 0, 1 and 3
  // only. -1 sets every bit.
  const Case cases[] = {
      {TorvaneOrx4nInputStateUnregulated, "0\n", VARIANT_TRUE},
      {TorvaneOrx4nInputStateUnregulated, "16\n", VARIANT_TRUE},  // bit 4 is no regulation mode
      {TorvaneOrx4nInputStateUnregulated, "1\n", VARIANT_FALSE},
      {TorvaneOrx4nInputStateUnregulated, "8\n", VARIANT_FALSE},
      {TorvaneOrx4nInputStateConstantVoltage, "2\n", VARIANT_FALSE},
      {TorvaneOrx4nInputStateConstantCurrent, "2\n", VARIANT_TRUE},
      {TorvaneOrx4nInputStateConstantVoltage, "1\n", VARIANT_TRUE},
      {TorvaneOrx4nInputStateConstantResistance, "4\n", VARIANT_TRUE},
      {TorvaneOrx4nInputStateConstantResistance, "11\n", VARIANT_FALSE},
      {TorvaneOrx4nInputStateConstantPower, "8\n", VARIANT_TRUE},
      {TorvaneOrx4nInputStateOverCurrent, "2\n", VARIANT_TRUE},
      {TorvaneOrx4nInputStateOverVoltage, "1\n", VARIANT_TRUE},
      {TorvaneOrx4nInputStateOverVoltage, "2\n", VARIANT_FALSE},
      {TorvaneOrx4nInputStateUnderVoltage, "512\n", VARIANT_TRUE},
      {TorvaneOrx4nInputStateUnderVoltage, "511\n", VARIANT_FALSE},
      {TorvaneOrx4nInputStateOverPower, "8\n", VARIANT_TRUE},
      {TorvaneOrx4nInputStateOverTemperature, "16\n", VARIANT_TRUE},
      {TorvaneOrx4nInputStateOverTemperature, "-1\n", VARIANT_TRUE},
      {TorvaneOrx4nInputStateReverseVoltage, "2048\n", VARIANT_TRUE},
      {TorvaneOrx4nInputStateReverseVoltage, "2047\n", VARIANT_FALSE},
  };
  inputtest::WireInput wire;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.item) + " " + c.reply);
    wire.Forget();
    wire.device.QueueReply(c.reply);
    // 5 is neither VARIANT_TRUE nor VARIANT_FALSE, so a value left from before can never pass for
    // a result.
    VARIANT_BOOL state = 5;
    EXPECT_EQ(HexHr(wire.Input()->QueryState(static_cast<TorvaneOrx4nInputStateEnum>(c.item), &state)),
              HexHr(S_OK));
    EXPECT_EQ(state, c.state);
    // Items numbered 4 or less read the operation condition register, and higher items read the
    // questionable one.
    EXPECT_THAT(wire.device.Messages(), ElementsAre(c.item <= 4 ? kOperation : kQuestionable));
    // Unlike a measurement, QueryState polls the instrument status once per call.
    EXPECT_EQ(wire.poller.polls, 1);
  }
}

TEST(MeasurementHooks, QueryStateRefusesAnItemOutsideTheTableAndAFailureLeavesTheState) {
  inputtest::WireInput wire;
  // 11 and -1 lie outside the state table, so both are refused before any I/O, with the value
  // quoted in the text.
  for (const int32_t item : {11, -1}) {
    SCOPED_TRACE(item);
    VARIANT_BOOL state = 5;
    EXPECT_THAT(wire.Input()->QueryState(static_cast<TorvaneOrx4nInputStateEnum>(item), &state),
                FailsWith(kInvalidValue, "TorvaneOrx4n: Invalid value '" + std::to_string(item) +
                                             "' for method 'QueryState', parameter 'Item'."));
    EXPECT_EQ(state, 5);
  }
  EXPECT_THAT(wire.device.Sent(), IsEmpty());

  // ON parses as no number, so the call fails after its query was sent, and state keeps its 5.
  wire.device.QueueReply("ON\n");
  VARIANT_BOOL state = 5;
  EXPECT_THAT(wire.Input()->QueryState(TorvaneOrx4nInputStateOverPower, &state),
              orxtest::FailsWith(E_UNEXPECTED,
                                 "TorvaneOrx4n: Method ITorvaneOrx4nInput.QueryState could not read "
                                 "the instrument's reply 'ON'."));  // no number
  EXPECT_EQ(state, 5);
}

// --- The rows with default hooks ---

TEST(MeasurementMembers, EachMinMaxQueryAsksBothLimitsInOneMessage) {
  using I = ITorvaneOrx4nInput;
  struct Case {
    HRESULT (I::*query)(double*, double*);
    const char* message;
  };
  // Each query asks both limits in one compound message. The second half repeats only the last
  // keyword: :CURR:SLEW? MIN is followed by SLEW? MAX, not CURR:SLEW? MAX.
  const Case cases[] = {
      {&I::QueryCurrentLimitMinMax, ":CURR? MIN;CURR? MAX\n"},
      {&I::QueryPowerLimitMinMax, ":POW? MIN;POW? MAX\n"},
      {&I::QueryVoltageLevelMinMax, ":VOLT? MIN;VOLT? MAX\n"},
      {&I::QueryConductanceMinMax, ":COND? MIN;COND? MAX\n"},
      {&I::QuerySlewRateMinMax, ":CURR:SLEW? MIN;SLEW? MAX\n"},
      {&I::QueryInputCutoffCapacityMinMax, "INP:CUTO:CAP? MIN;CAP? MAX\n"},
      {&I::QueryInputCutoffEnergyMinMax, "INP:CUTO:ENER? MIN;ENER? MAX\n"},
      {&I::QueryInputCutoffVoltageMinMax, "INP:CUTO:VOLT? MIN;VOLT? MAX\n"},
      {&I::QueryInputCutoffElapsedTimeMinMax, "INP:CUTO:ETIM? MIN;ETIM? MAX\n"},
  };
  inputtest::WireInput wire;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    wire.Forget();
    // The reply splits at the semicolon: 1.5E-03 goes to min and 2.6E+01 to max, in that order.
    wire.device.QueueReply("1.5E-03;2.6E+01\n");
    double min = 0;
    double max = 0;
    EXPECT_EQ(HexHr((wire.Input()->*c.query)(&min, &max)), HexHr(S_OK));
    EXPECT_EQ(min, 1.5e-3);
    EXPECT_EQ(max, 26);
    EXPECT_THAT(wire.device.Messages(), ElementsAre(c.message));
    // Each min/max query is followed by exactly one status poll.
    EXPECT_EQ(wire.poller.polls, 1);
  }
  wire.Forget();
  // ResetInputProtection is a plain command with no reply. It is sent and then polled once, just
  // like the queries.
  EXPECT_EQ(wire.Input()->ResetInputProtection(), S_OK);
  EXPECT_THAT(wire.device.Messages(), ElementsAre("INP:PROT:CLE\n"));
  EXPECT_EQ(wire.poller.polls, 1);
}

// Null outputs are checked in declaration order, before any I/O. With both null, Min is named; Max
// is named only once Min is valid.
TEST(MeasurementMembers, ANullPointerIsReportedByItsNameInDeclarationOrder) {
  inputtest::WireInput wire;
  double value = 0;
  const std::string prefix = "TorvaneOrx4n: Null pointer passed for method ";
  EXPECT_THAT(wire.Input()->Measure(TorvaneOrx4nMeasurementCurrent, nullptr),
              FailsWith(kNullPointer, prefix + "'Measure', parameter 'Value'."));
  EXPECT_THAT(wire.Input()->QueryState(TorvaneOrx4nInputStateUnregulated, nullptr),
              FailsWith(kNullPointer, prefix + "'QueryState', parameter 'State'."));
  EXPECT_THAT(wire.Input()->QueryVoltageLevelMinMax(nullptr, nullptr),
              FailsWith(kNullPointer, prefix + "'QueryVoltageLevelMinMax', parameter 'Min'."));
  EXPECT_THAT(wire.Input()->QueryVoltageLevelMinMax(&value, nullptr),
              FailsWith(kNullPointer, prefix + "'QueryVoltageLevelMinMax', parameter 'Max'."));
  EXPECT_THAT(wire.device.Sent(), IsEmpty());
}

// --- Against the instrument simulator over TCP ---

class MeasurementMembersTest : public inputtest::InputFixture {};

TEST_F(MeasurementMembersTest, MeasurementsSkipTheStatusPollWhileQueryStateAndTheCommandsPoll) {
  // With QueryInstrStatus=true, the transcript shows the status poll as *ESR? after each polled
  // call.
  ASSERT_EQ(InitializeOnSimulator(false, false, "QueryInstrStatus=true"), S_OK);
  com::ComPtr<ITorvaneOrx4nInput> input = Input();
  ASSERT_TRUE(input);
  // CC mode with the input on, so the ConstantCurrent state must read true and Unregulated false.
  ASSERT_EQ(input->put_Function(TorvaneOrx4nFunctionModeCC), S_OK);
  ASSERT_EQ(input->put_Enabled(VARIANT_TRUE), S_OK);

  // Setup traffic is dropped so that the expected list starts at the first measurement.
  ForgetTranscript();
  double current = -1;
  ASSERT_EQ(HexHr(input->Measure(TorvaneOrx4nMeasurementCurrent, &current)), HexHr(S_OK));
  double voltage = -1;
  ASSERT_EQ(HexHr(input->Fetch(TorvaneOrx4nMeasurementVoltage, &voltage)), HexHr(S_OK));
  VARIANT_BOOL cc = VARIANT_FALSE;
  ASSERT_EQ(HexHr(input->QueryState(TorvaneOrx4nInputStateConstantCurrent, &cc)), HexHr(S_OK));
  EXPECT_EQ(cc, VARIANT_TRUE);
  VARIANT_BOOL unregulated = VARIANT_TRUE;
  ASSERT_EQ(HexHr(input->QueryState(TorvaneOrx4nInputStateUnregulated, &unregulated)), HexHr(S_OK));
  EXPECT_EQ(unregulated, VARIANT_FALSE);
  SAFEARRAY* all = nullptr;
  ASSERT_EQ(HexHr(input->ReadAll(&all)), HexHr(S_OK));
  com::SafeArrayPtr values(all);
  // The simulator's record format starts as current, voltage, power.
  EXPECT_EQ(com::ElementCount(values.Get()), 3u);
  double min = 0;
  double max = 0;
  ASSERT_EQ(HexHr(input->QueryVoltageLevelMinMax(&min, &max)), HexHr(S_OK));
  EXPECT_LT(min, max);
  // Measure, Fetch and ReadAll send only their query. Each QueryState sends STAT:OPER:COND?
  // followed by *ESR?, and the min/max query is followed by *ESR? too.
  EXPECT_THAT(Sent(), ElementsAre("MEAS:CURR?", "FETC:VOLT?", "STAT:OPER:COND?", "*ESR?", "STAT:OPER:COND?",
                                  "*ESR?", "READ?", ":VOLT? MIN;VOLT? MAX", "*ESR?"));
}

// The array forms take the numbers as the instrument lists them: in the order of the data format.
TEST_F(MeasurementMembersTest, TheArrayFormsListTheQuantitiesInTheOrderOfTheDataFormat) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  com::ComPtr<ITorvaneOrx4nInput> input = Input();
  ASSERT_TRUE(input);
  ASSERT_EQ(input->put_Function(TorvaneOrx4nFunctionModeCC), S_OK);
  ASSERT_EQ(input->put_CurrentLimit(2.5), S_OK);
  ASSERT_EQ(input->put_Enabled(VARIANT_TRUE), S_OK);
  // Power, voltage, current reverses the simulator's starting order, so the arrays below prove
  // that the members follow the data format.
  com::SafeArrayPtr format(SafeArrayCreateVector(VT_I4, 0, 3));
  {
    com::SafeArrayData data(format.Get());
    auto* items = static_cast<int32_t*>(data.Data());
    items[0] = TorvaneOrx4nDataFormatPower;
    items[1] = TorvaneOrx4nDataFormatVoltage;
    items[2] = TorvaneOrx4nDataFormatCurrent;
  }
  SAFEARRAY* rawFormat = format.Get();
  // SetDataFormat takes the array by reference, while format still owns it and frees it at the end
  // of the test.
  ASSERT_EQ(Face<ITorvaneOrx4nData>()->SetDataFormat(&rawFormat), S_OK);
  // A query answered: the simulator has taken every message before it into its transcript.
  double current = 0;
  ASSERT_EQ(input->Fetch(TorvaneOrx4nMeasurementCurrent, &current), S_OK);
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.member);
    // Clearing the transcript per family keeps only that family's one array query.
    ForgetTranscript();
    SAFEARRAY* raw = nullptr;
    ASSERT_EQ(HexHr((input.Get()->*f.all)(&raw)), HexHr(S_OK));
    com::SafeArrayPtr values(raw);
    // The simulated source holds 12 V; the load draws its CC level.
    EXPECT_THAT(Elements(values.Get()), ElementsAre(30, 12, 2.5));
    EXPECT_THAT(Sent(), ElementsAre(std::string(f.prefix) + "?"));
  }
}

// An error the instrument holds is not reported by a measurement, which does not poll; the next polled
// call reports it.
TEST_F(MeasurementMembersTest, AnInstrumentErrorIsLeftForThePolledCalls) {
  ASSERT_EQ(InitializeOnSimulator(false, false, "QueryInstrStatus=true"), S_OK);
  com::ComPtr<ITorvaneOrx4nInput> input = Input();
  ASSERT_TRUE(input);
  com::ComPtr<ITorvaneOrx4nSystem> system = Face<ITorvaneOrx4nSystem>();
  const com::Bstr bogus = com::Bstr::FromUtf8("VOLT:BOGUS 1\n");
  // VOLT:BOGUS is no command the instrument knows, so it leaves an error in the instrument for the
  // next status check.
  ASSERT_EQ(system->WriteString(bogus.Get()), S_OK);
  double value = -1;
  // Measure succeeds because it does not poll, so the held error is not seen here.
  EXPECT_EQ(HexHr(input->Measure(TorvaneOrx4nMeasurementPower, &value)), HexHr(S_OK));
  // ResetInputProtection polls, so it is the first call to report the held error.
  EXPECT_THAT(input->ResetInputProtection(),
              FailsWith(kInstrumentError,
                        "TorvaneOrx4n: Instrument error detected.  Use ErrorQuery() to determine error(s)."));
}

// While simulating, no session is open: each of the seventeen members fails with message 12, and nothing
// is sent or stored.
TEST_F(MeasurementMembersTest, WhileSimulatingEveryMemberFailsWithMessage12) {
  // Simulating opens no session, so every member is refused before it can send anything or touch
  // its outputs.
  ASSERT_EQ(InitializeSimulated(), S_OK);
  com::ComPtr<ITorvaneOrx4nInput> input = Input();
  ASSERT_TRUE(input);
  double value = 7;
  double other = 8;
  VARIANT_BOOL state = 5;
  // raw borrows this array and array keeps ownership. The checks at the end confirm no call
  // replaced the pointer.
  com::SafeArrayPtr array = Doubles({1});
  SAFEARRAY* raw = array.Get();
  const std::vector<std::pair<const char*, std::function<HRESULT()>>> calls = {
      {"Measure", [&] { return input->Measure(TorvaneOrx4nMeasurementCurrent, &value); }},
      {"Read", [&] { return input->Read(TorvaneOrx4nMeasurementVoltage, &value); }},
      {"Fetch", [&] { return input->Fetch(TorvaneOrx4nMeasurementEnergy, &value); }},
      {"MeasureAll", [&] { return input->MeasureAll(&raw); }},
      {"ReadAll", [&] { return input->ReadAll(&raw); }},
      {"FetchAll", [&] { return input->FetchAll(&raw); }},
      {"QueryState", [&] { return input->QueryState(TorvaneOrx4nInputStateOverPower, &state); }},
      {"ResetInputProtection", [&] { return input->ResetInputProtection(); }},
      {"QueryCurrentLimitMinMax", [&] { return input->QueryCurrentLimitMinMax(&value, &other); }},
      {"QueryPowerLimitMinMax", [&] { return input->QueryPowerLimitMinMax(&value, &other); }},
      {"QueryVoltageLevelMinMax", [&] { return input->QueryVoltageLevelMinMax(&value, &other); }},
      {"QueryConductanceMinMax", [&] { return input->QueryConductanceMinMax(&value, &other); }},
      {"QuerySlewRateMinMax", [&] { return input->QuerySlewRateMinMax(&value, &other); }},
      {"QueryInputCutoffCapacityMinMax",
       [&] { return input->QueryInputCutoffCapacityMinMax(&value, &other); }},
      {"QueryInputCutoffEnergyMinMax", [&] { return input->QueryInputCutoffEnergyMinMax(&value, &other); }},
      {"QueryInputCutoffVoltageMinMax", [&] { return input->QueryInputCutoffVoltageMinMax(&value, &other); }},
      {"QueryInputCutoffElapsedTimeMinMax",
       [&] { return input->QueryInputCutoffElapsedTimeMinMax(&value, &other); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    // Only the code is compared here, since the seventeen messages differ by member name.
    EXPECT_THAT(call(), orxtest::FailsWithCode(kNotInitialized));
  }
  // value, other and state keep their starting numbers, so no call wrote an output before failing.
  EXPECT_EQ(value, 7);
  EXPECT_EQ(other, 8);
  EXPECT_EQ(state, 5);
  // The array pointer is unchanged, so no array member freed or replaced the caller's array.
  EXPECT_EQ(raw, array.Get());
}

}  // namespace
