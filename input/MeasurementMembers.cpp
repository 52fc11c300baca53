// The own hooks of the input's measurements and state queries (rows in MeasurementMembers.h).
//
// Each is one query through the driver's session, its text taken whole from a fixed table: a Type or Item
// outside its table is refused with InvalidValue (8) before anything is sent. The measurements read without
// the status poll, so an error that a measurement query raises in the instrument is left for the next polled
// call or ErrorQuery; QueryState polls after its exchange.
#include <array>
#include <cstdint>

#include "framework/error/MessageTable.h"
#include "framework/member/MemberReply.h"
#include "input/TorvaneOrx4nInput.h"
#include "io/engine/IoInterfaces.h"

namespace {

// One family of measurement queries: a query per quantity, in the order of TorvaneOrx4nMeasurementEnum
// (current, voltage, power, elapsed time, capacity, energy), and the query of every quantity at once.
struct MeasurementFamily {
  const char* member;  // the method's name, for InvalidValue (8)
  std::array<const char*, 6> single;
  const char* all;
};

// clang-format off
constexpr MeasurementFamily kMeasure{"Measure", {"MEAS:CURR?", "MEAS:VOLT?", "MEAS:POW?", "MEAS:ETIM?", "MEAS:CAP?", "MEAS:ENER?"}, "MEAS?"};
constexpr MeasurementFamily kRead   {"Read",    {"READ:CURR?", "READ:VOLT?", "READ:POW?", "READ:ETIM?", "READ:CAP?", "READ:ENER?"}, "READ?"};
constexpr MeasurementFamily kFetch  {"Fetch",   {"FETC:CURR?", "FETC:VOLT?", "FETC:POW?", "FETC:ETIM?", "FETC:CAP?", "FETC:ENER?"}, "FETC?"};
// clang-format on

// One number; every number of the reply, in reply order, into a new array of doubles.
constexpr const char* kSingleFormat = "%le";
constexpr const char* kAllFormat = "%,$Sle";

// One state item: the condition register it reads and the test of its value R.
struct StateItem {
  const char* query;
  uint32_t mask;
  bool whenClear;  // true: the item holds when no bit of mask is set; false: when any is
};

// In the order of TorvaneOrx4nInputStateEnum. The operation condition register holds the regulation modes
// in the order CV (bit 0), CC, CR, CP; an unregulated input is in none of them.
constexpr const char* kOperation = "STAT:OPER:COND?";
constexpr const char* kQuestionable = "STAT:QUES:COND?";
// clang-format off
constexpr std::array kStateItems{
    StateItem{kOperation,    0x0F,  true},   // Unregulated
    StateItem{kOperation,    0x2,   false},  // ConstantCurrent
    StateItem{kOperation,    0x4,   false},  // ConstantResistance
    StateItem{kOperation,    0x1,   false},  // ConstantVoltage
    StateItem{kOperation,    0x8,   false},  // ConstantPower
    StateItem{kQuestionable, 0x2,   false},  // OverCurrent
    StateItem{kQuestionable, 0x1,   false},  // OverVoltage
    StateItem{kQuestionable, 0x200, false},  // UnderVoltage
    StateItem{kQuestionable, 0x8,   false},  // OverPower
    StateItem{kQuestionable, 0x10,  false},  // OverTemperature
    StateItem{kQuestionable, 0x800, false},  // ReverseVoltage
};
// clang-format on

// The session the hooks talk through; NotInitialized (12) when the input reaches none.
IIoSession* SessionOf(TorvaneOrx4nInput& input, HRESULT& hr) {
  IIoSession* session = input.GetVisaComSession();
  hr = session ? S_OK : input.ReportError(orx::kMsgNotInitialized);
  return session;
}

HRESULT QueryOne(TorvaneOrx4nInput& input, const MeasurementFamily& family, TorvaneOrx4nMeasurementEnum type,
                 double* value) {
  const auto index = static_cast<uint32_t>(type);
  if (index >= family.single.size())
    return input.ReportInvalidLong(family.member, "Type", static_cast<int32_t>(type));
  HRESULT hr = S_OK;
  IIoSession* session = SessionOf(input, hr);
  if (!session) return hr;
  // The caller's value changes only with a whole reply.
  double read = 0;
  hr = orx::QueryReply(input, *session, family.single[index], kSingleFormat, {&read}, false);
  if (SUCCEEDED(hr)) *value = read;
  return hr;
}

HRESULT QueryAll(TorvaneOrx4nInput& input, const MeasurementFamily& family, SAFEARRAY** value) {
  HRESULT hr = S_OK;
  IIoSession* session = SessionOf(input, hr);
  if (!session) return hr;
  return orx::QueryReply(input, *session, family.all, kAllFormat, {value}, false);
}

}  // namespace

HRESULT TorvaneOrx4nInput::Input_Measure(TorvaneOrx4nMeasurementEnum Type, double* Value) {
  return QueryOne(*this, kMeasure, Type, Value);
}

HRESULT TorvaneOrx4nInput::Input_Read(TorvaneOrx4nMeasurementEnum Type, double* Value) {
  return QueryOne(*this, kRead, Type, Value);
}

HRESULT TorvaneOrx4nInput::Input_Fetch(TorvaneOrx4nMeasurementEnum Type, double* Value) {
  return QueryOne(*this, kFetch, Type, Value);
}

HRESULT TorvaneOrx4nInput::Input_MeasureAll(SAFEARRAY** Value) {
  return QueryAll(*this, kMeasure, Value);
}

HRESULT TorvaneOrx4nInput::Input_ReadAll(SAFEARRAY** Value) {
  return QueryAll(*this, kRead, Value);
}

HRESULT TorvaneOrx4nInput::Input_FetchAll(SAFEARRAY** Value) {
  return QueryAll(*this, kFetch, Value);
}

HRESULT TorvaneOrx4nInput::Input_QueryState(TorvaneOrx4nInputStateEnum Item, VARIANT_BOOL* State) {
  const auto index = static_cast<uint32_t>(Item);
  if (index >= kStateItems.size()) return ReportInvalidLong("QueryState", "Item", static_cast<int32_t>(Item));
  const StateItem& item = kStateItems[index];
  HRESULT hr = S_OK;
  IIoSession* session = SessionOf(*this, hr);
  if (!session) return hr;
  int32_t reg = 0;
  hr = orx::QueryReply(*this, *session, item.query, "%d", {&reg}, true);
  if (FAILED(hr)) return hr;
  const bool any = (static_cast<uint32_t>(reg) & item.mask) != 0;
  *State = any != item.whenClear ? VARIANT_TRUE : VARIANT_FALSE;
  return hr;
}
