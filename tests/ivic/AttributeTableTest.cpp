// The attribute functions over the whole table: every attribute ID reaches
// its property with its type and access (the driver's own properties
// against the instrument simulator over TCP, with the exact messages they
// send; the inherent ones against the driver object's own properties), and
// every other type and every write of a read-only attribute is refused
// before anything is touched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DriverSessionFixture.h"
#include "include/TorvaneOrx4n.h"
#include "include/tvorx4n.h"
#include "ivic/AttributeTable.h"
#include "ivic/Session.h"
#include "ivic/Status.h"
#include "platform/com/Bstr.h"

namespace {

using ivictest::DriverSession;
using ivictest::SessionError;
using ivictest::TakeSessionError;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The value types of the attribute functions.
enum class Type { Int32, Real64, Boolean, Session, String };
// Lists every value type once, so the refusal test below can try each attribute with all five Get
// and Set variants and skip only the one that matches.
constexpr Type kTypes[] = {Type::Int32, Type::Real64, Type::Boolean, Type::Session, Type::String};

// Gives the VISA type name that appears in the driver's refusal texts, so the expected text built
// from it must spell each name exactly as the driver does; the trailing "?" only covers a value
// outside the five enumerators.
const char* NameOf(Type type) {
  switch (type) {
    case Type::Int32:
      return "ViInt32";
    case Type::Real64:
      return "ViReal64";
    case Type::Boolean:
      return "ViBoolean";
    case Type::Session:
      return "ViSession";
    case Type::String:
      return "ViString";
  }
  return "?";
}

// The constant of an ID, for traces.
std::string ConstantOf(ViAttr id) {
  // A linear scan of the driver's attribute table, used only for traces and expected texts; an ID
  // the table lacks falls back to its number, e.g. 1150020 gives "attribute 1150020".
  for (const AttributeRow& row : ivic::AttributeRows())
    if (row.id == id) return std::string(row.constant);
  return "attribute " + std::to_string(id);
}

// What a Get function gave.
struct Read {
  // The status of the Get call; number and text keep the kUntouched start values or "untouched"
  // when the call wrote nothing.
  ViStatus status = VI_SUCCESS;
  // Holds any numeric result widened to double, whether ViInt32, ViReal64, ViBoolean or ViSession,
  // so one comparison serves all four types.
  double number = 0;
  std::string text;
};

// The caller's variables start at this, to show what a call wrote.
constexpr double kUntouched = 77;

// Takes the value as a double and narrows it to the attribute's type; a text write ignores the
// value and always writes "text". VI_ERROR is returned only for an enum value outside the five
// types.
ViStatus SetAs(Type type, ViSession vi, ViConstString selector, ViAttr id, double value) {
  switch (type) {
    case Type::Int32:
      // The cast truncates, e.g. 2.5 becomes 2; every Int32 case writes a whole number, so nothing
      // is lost.
      return tvorx4n_SetAttributeViInt32(vi, selector, id, static_cast<ViInt32>(value));
    case Type::Real64:
      return tvorx4n_SetAttributeViReal64(vi, selector, id, value);
    case Type::Boolean:
      // The value goes to the driver as written, so a case writing 2 checks that any nonzero
      // ViBoolean counts as true: QUERY_INSTRUMENT_STATUS written as 2 reads back 1.
      return tvorx4n_SetAttributeViBoolean(vi, selector, id, static_cast<ViBoolean>(value));
    case Type::Session:
      return tvorx4n_SetAttributeViSession(vi, selector, id, static_cast<ViSession>(value));
    case Type::String:
      return tvorx4n_SetAttributeViString(vi, selector, id, "text");
  }
  return VI_ERROR;
}

// Every variable starts at kUntouched (77), or "untouched" for text, so a refused call shows
// because the number or text comes back unchanged.
Read GetAs(Type type, ViSession vi, ViConstString selector, ViAttr id) {
  Read read;
  switch (type) {
    case Type::Int32: {
      // 77 fits exactly in each numeric type, so a refused call reads back exactly kUntouched
      // whatever the type.
      ViInt32 value = static_cast<ViInt32>(kUntouched);
      read.status = tvorx4n_GetAttributeViInt32(vi, selector, id, &value);
      read.number = value;
      break;
    }
    case Type::Real64: {
      ViReal64 value = kUntouched;
      read.status = tvorx4n_GetAttributeViReal64(vi, selector, id, &value);
      read.number = value;
      break;
    }
    case Type::Boolean: {
      ViBoolean value = static_cast<ViBoolean>(kUntouched);
      read.status = tvorx4n_GetAttributeViBoolean(vi, selector, id, &value);
      read.number = value;
      break;
    }
    case Type::Session: {
      ViSession value = static_cast<ViSession>(kUntouched);
      read.status = tvorx4n_GetAttributeViSession(vi, selector, id, &value);
      read.number = value;
      break;
    }
    case Type::String: {
      // 512 bytes exceed every text in the table, so a successful read is never cut short by the
      // buffer rule.
      ViChar text[512] = "untouched";
      // Passing the full buffer size means the status is the driver's own and not the size-needed
      // count of a short buffer.
      read.status = tvorx4n_GetAttributeViString(vi, selector, id, static_cast<ViInt32>(sizeof text), text);
      read.text = text;
      break;
    }
  }
  return read;
}

// A property of the driver object read through COM, as text.
using Probe = std::function<std::string(ViSession)>;

// Get is a VARIANT_BOOL getter of IIviDriverOperation; the value starts at 7 so a getter that
// succeeds without writing reports "other" and not a valid flag.
template <auto Get>
Probe OperationFlag() {
  return [](ViSession vi) -> std::string {
    com::ComPtr<IIviDriverOperation> operation;
    if (GetSessionInterface(vi, operation.ReleaseAndGetAddressOf()) != VI_SUCCESS) return "no interface";
    VARIANT_BOOL value = 7;
    if ((operation.Get()->*Get)(&value) != S_OK) return "failed";
    // VARIANT_TRUE is -1 but maps to "1", the same text std::to_string gives for a VI_TRUE read
    // through the C function, so the two sides compare equal.
    return value == VARIANT_TRUE ? "1" : value == VARIANT_FALSE ? "0" : "other";
  };
}
template <class I, auto Get>
Probe Text() {
  return [](ViSession vi) -> std::string {
    com::ComPtr<I> face;
    if (GetSessionInterface(vi, face.ReleaseAndGetAddressOf()) != VI_SUCCESS) return "no interface";
    com::Bstr text;
    // Binding Get to this typed member pointer makes the template fail to compile unless Get is a
    // BSTR getter of I.
    HRESULT (I::*get)(BSTR*) = Get;
    if ((face.Get()->*get)(text.ReleaseAndGetAddressOf()) != S_OK) return "failed";
    return text.ToUtf8();
  };
}
// Reads a 32-bit identity number; it starts at -1 so a getter that writes nothing shows up as
// "-1".
template <auto Get>
Probe IdentityNumber() {
  return [](ViSession vi) -> std::string {
    com::ComPtr<IIviDriverIdentity> identity;
    if (GetSessionInterface(vi, identity.ReleaseAndGetAddressOf()) != VI_SUCCESS) return "no interface";
    int32_t value = -1;
    if ((identity.Get()->*Get)(&value) != S_OK) return "failed";
    return std::to_string(value);
  };
}

// Where a case runs: a session on the simulator posing as a 4N model (the
// models that refuse some members of the 4NR and 4NT series), one posing as
// a 4NT model (which refuses some of the 4N series), and a third session on
// the 4N simulator for the driver-operation settings, so that switching
// them (status checking, simulation) changes no other case.
enum class On { Model4N, Model4NT, Operation };

// One attribute: the value written (when writable), the exact messages of
// the write and of the read that follows it, and what the read gives.
struct Case {
  // Each ID appears once in Cases(), which the first test checks against the driver's table.
  ViAttr id;
  Type type;
  // Decides whether the case writes before reading; it also selects which refusal the type test
  // expects for the matching type.
  bool writable;
  On on;
  // For a read-only case this value is never written; SetAs is called only when writable is true.
  double value;                   // written; a ViBoolean or ViInt32 as a double
  // Compared element by element with what the simulator received, so both order and exact text
  // matter, e.g. "TRIG:ACQ:INT:TIME 5.000000000000000E-01" for 0.5.
  std::vector<std::string> sent;  // the write's messages, then the read's
  // Compared only for numbers without a probe and for writable numbers with one; a read-only
  // probed case such as the spec versions is judged by its probe alone.
  double read;                    // a number read back
  // An empty text means the string read must equal the probe's text instead; a nonempty one is
  // checked against the probe as well when there is a probe.
  std::string text{};             // a text read back ("": the probe's)
  // Left empty for properties with no COM counterpart to compare, such as the prefix and every
  // instrument property.
  Probe probe{};                  // the property through COM, as text, for the inherent ones
};

// Named flags keep the writable column readable in the table.
constexpr bool RW = true;
constexpr bool RO = false;

// Built once as a function-local static and shared by every test. Cases on the same session run in
// table order, so one case can leave state for a later one: the cut-off timer written as 2500
// sends nothing and only appears in the "INP 1,2500" of the next INPUT_ENABLED write.
const std::vector<Case>& Cases() {
  using IO = IIviDriverOperation;
  using ID = IIviDriverIdentity;
  // clang-format off
  static const std::vector<Case> cases = {
      // The driver-operation settings and the identity, on a session of their own.
      {TVORX4N_ATTR_RANGE_CHECK,             Type::Boolean, RW, On::Operation, 0, {}, 0, "0", OperationFlag<&IO::get_RangeCheck>()},
      {TVORX4N_ATTR_QUERY_INSTRUMENT_STATUS, Type::Boolean, RW, On::Operation, 2, {"*CLS", "*ESR?"}, 1, "1", OperationFlag<&IO::get_QueryInstrumentStatus>()},
      {TVORX4N_ATTR_CACHE,                   Type::Boolean, RW, On::Operation, 0, {}, 0, "0", OperationFlag<&IO::get_Cache>()},
      {TVORX4N_ATTR_RECORD_COERCIONS,        Type::Boolean, RW, On::Operation, 1, {}, 1, "1", OperationFlag<&IO::get_RecordCoercions>()},
      {TVORX4N_ATTR_INTERCHANGE_CHECK,       Type::Boolean, RW, On::Operation, 0, {}, 0, "0", OperationFlag<&IO::get_InterchangeCheck>()},
      {TVORX4N_ATTR_DRIVER_SETUP,            Type::String,  RO, On::Operation, 0, {}, 0, "TraceSizeMax=1000", Text<IO, &IO::get_DriverSetup>()},
      {TVORX4N_ATTR_SPECIFIC_DRIVER_PREFIX,  Type::String,  RO, On::Operation, 0, {}, 0, "tvorx4n", nullptr},
      {TVORX4N_ATTR_IO_RESOURCE_DESCRIPTOR,  Type::String,  RO, On::Operation, 0, {}, 0, "", Text<IO, &IO::get_IoResourceDescriptor>()},
      {TVORX4N_ATTR_LOGICAL_NAME,            Type::String,  RO, On::Operation, 0, {}, 0, "", Text<IO, &IO::get_LogicalName>()},
      {TVORX4N_ATTR_SUPPORTED_INSTRUMENT_MODELS, Type::String, RO, On::Operation, 0, {}, 0, "", Text<ID, &ID::get_SupportedInstrumentModels>()},
      {TVORX4N_ATTR_GROUP_CAPABILITIES,      Type::String,  RO, On::Operation, 0, {}, 0, "", Text<ID, &ID::get_GroupCapabilities>()},
      {TVORX4N_ATTR_INSTRUMENT_FIRMWARE_REVISION, Type::String, RO, On::Operation, 0, {}, 0, "1.00", Text<ID, &ID::get_InstrumentFirmwareRevision>()},
      {TVORX4N_ATTR_INSTRUMENT_MANUFACTURER, Type::String,  RO, On::Operation, 0, {}, 0, "Torvane", Text<ID, &ID::get_InstrumentManufacturer>()},
      {TVORX4N_ATTR_INSTRUMENT_MODEL,        Type::String,  RO, On::Operation, 0, {}, 0, "ORX130N", Text<ID, &ID::get_InstrumentModel>()},
      {TVORX4N_ATTR_SPECIFIC_DRIVER_VENDOR,  Type::String,  RO, On::Operation, 0, {}, 0, "", Text<ID, &ID::get_Vendor>()},
      {TVORX4N_ATTR_SPECIFIC_DRIVER_DESCRIPTION, Type::String, RO, On::Operation, 0, {}, 0, "", Text<ID, &ID::get_Description>()},
      {TVORX4N_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION, Type::Int32, RO, On::Operation, 0, {}, -1, "", IdentityNumber<&ID::get_SpecificationMajorVersion>()},
      {TVORX4N_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION, Type::Int32, RO, On::Operation, 0, {}, -1, "", IdentityNumber<&ID::get_SpecificationMinorVersion>()},
      {TVORX4N_ATTR_SPECIFIC_DRIVER_REVISION, Type::String, RO, On::Operation, 0, {}, 0, "", Text<ID, &ID::get_Revision>()},
      {TVORX4N_ATTR_SIMULATE,        Type::Boolean, RW, On::Operation, 1, {}, 1, "1", OperationFlag<&IO::get_Simulate>()},

      // The driver-wide properties of the root interfaces.
      {TVORX4N_ATTR_SYSTEM_IO_TIMEOUT,       Type::Int32,   RW, On::Model4N, 4000,  {}, 4000},
      {TVORX4N_ATTR_INPUTS_COUNT,            Type::Int32,   RO, On::Model4N, 0,     {}, 1},
      {TVORX4N_ATTR_DATA_POINT,              Type::Int32,   RO, On::Model4N, 0,     {"DATA:POIN?"}, 0},
      {TVORX4N_ATTR_INTEGRAL_GATE,           Type::Int32,   RW, On::Model4N, 2,     {"DATA:INT:GATE PROG_RUN", "DATA:INT:GATE?"}, 2},
      {TVORX4N_ATTR_INTEGRAL_AUTO_RESET,     Type::Boolean, RW, On::Model4N, 0,     {"DATA:INT:GATE:ARES OFF", "DATA:INT:GATE:ARES?"}, 0},
      {TVORX4N_ATTR_PROTECTION_WATCHDOG_ENABLED, Type::Boolean, RW, On::Model4N, 2, {"OUTP:PROT:WDOG ON", "OUTP:PROT:WDOG?"}, 1},
      {TVORX4N_ATTR_PROTECTION_WATCHDOG_DELAY, Type::Real64, RW, On::Model4N, 2.5,  {"INP:PROT:WDOG:DEL 2.5", "INP:PROT:WDOG:DEL?"}, 2.5},
      {TVORX4N_ATTR_SENSE_APERTURE,          Type::Real64,  RW, On::Model4N, 0.05,  {"SENS:APER 0.05", "SENS:APER?"}, 0.05},
      {TVORX4N_ATTR_TRIGGER_ACQUIRE_COUNT,   Type::Int32,   RW, On::Model4N, 5,     {"TRIG:ACQ:COUN 5", "TRIG:ACQ:COUN?"}, 5},
      {TVORX4N_ATTR_TRIGGER_ACQUIRE_DELAY,   Type::Real64,  RW, On::Model4N, 0.25,  {"TRIG:ACQ:DEL 0.25", "TRIG:ACQ:DEL?"}, 0.25},
      {TVORX4N_ATTR_TRIGGER_ACQUIRE_SOURCE,  Type::Int32,   RW, On::Model4N, 3,     {"TRIG:ACQ:SOUR TAL", "TRIG:ACQ:SOUR?"}, 3},
      {TVORX4N_ATTR_TRIGGER_ACQUIRE_INTERVAL_STATE, Type::Boolean, RW, On::Model4N, 1, {"TRIG:ACQ:INT:STAT ON", "TRIG:ACQ:INT:STAT?"}, 1},
      {TVORX4N_ATTR_TRIGGER_ACQUIRE_INTERVAL_TIME, Type::Real64, RW, On::Model4N, 0.5, {"TRIG:ACQ:INT:TIME 5.000000000000000E-01", "TRIG:ACQ:INT:TIME?"}, 0.5},
      {TVORX4N_ATTR_TRIGGER_TRANSIENT_DELAY, Type::Real64,  RW, On::Model4N, 0.001, {"TRIG:TRAN:DEL 1.000000000000000E-03", "TRIG:TRAN:DEL?"}, 0.001},
      {TVORX4N_ATTR_TRIGGER_TRANSIENT_SOURCE, Type::Int32,  RW, On::Model4N, 3,     {"TRIG:TRAN:SOUR MSYN", "TRIG:TRAN:SOUR?"}, 3},

      // ITorvaneOrx4nInput. The cut-off timer is kept in the input and goes out with the next switch.
      {TVORX4N_ATTR_INPUT_CURRENT_RANGE,     Type::Int32,   RW, On::Model4N, 1,     {":CURR:RANG MED", ":CURR:RANG?"}, 1},
      {TVORX4N_ATTR_INPUT_VOLTAGE_RANGE,     Type::Int32,   RW, On::Model4N, 2,     {":VOLT:RANG HIGH", ":VOLT:RANG?"}, 2},
      {TVORX4N_ATTR_INPUT_CURRENT_LIMIT,     Type::Real64,  RW, On::Model4N, 5,     {":CURR 5", ":CURR?"}, 5},
      {TVORX4N_ATTR_INPUT_OCP,               Type::Real64,  RW, On::Model4N, 6,     {":CURR:PROT 6", ":CURR:PROT?"}, 6},
      {TVORX4N_ATTR_INPUT_OCP_BEHAVIOR,      Type::Int32,   RW, On::Model4N, 1,     {":CURR:PROT:STAT 1", ":CURR:PROT:STAT?"}, 1},
      {TVORX4N_ATTR_INPUT_POWER_LIMIT,       Type::Real64,  RW, On::Model4N, 50,    {":POW 5.000000000000000E+01", ":POW?"}, 50},
      {TVORX4N_ATTR_INPUT_OPP,               Type::Real64,  RW, On::Model4N, 60,    {":POW:PROT 60", ":POW:PROT?"}, 60},
      {TVORX4N_ATTR_INPUT_OPP_BEHAVIOR,      Type::Int32,   RW, On::Model4N, 1,     {":POW:PROT:STAT 1", ":POW:PROT:STAT?"}, 1},
      {TVORX4N_ATTR_INPUT_VOLTAGE_LEVEL,     Type::Real64,  RW, On::Model4N, 12,    {":VOLT 12", ":VOLT?"}, 12},
      {TVORX4N_ATTR_INPUT_UVP,               Type::Real64,  RW, On::Model4N, 7.5,   {":VOLT:PROT:LOW 7.5", ":VOLT:PROT:LOW?"}, 7.5},
      {TVORX4N_ATTR_INPUT_UVP_ENABLED,       Type::Boolean, RW, On::Model4N, 1,     {":VOLT:PROT:STAT 1", ":VOLT:PROT:STAT?"}, 1},
      {TVORX4N_ATTR_INPUT_CONDUCTANCE_LEVEL, Type::Real64,  RW, On::Model4N, 2,     {":COND 2", ":COND?"}, 2},
      {TVORX4N_ATTR_INPUT_SLEW_RATE,         Type::Real64,  RW, On::Model4N, 0.5,   {":CURR:SLEW 0.5", ":CURR:SLEW?"}, 0.5},
      {TVORX4N_ATTR_INPUT_CUTOFF_TIMER,      Type::Int32,   RW, On::Model4N, 2500,  {}, 2500},
      {TVORX4N_ATTR_INPUT_ENABLED,           Type::Boolean, RW, On::Model4N, 2,     {"INP 1,2500", "INP?"}, 1},
      {TVORX4N_ATTR_INPUT_SHORT,             Type::Boolean, RW, On::Model4N, 1,     {"INP:SHOR 1", "INP:SHOR?"}, 1},
      {TVORX4N_ATTR_INPUT_FUNCTION,          Type::Int32,   RW, On::Model4N, 3,     {"FUNC CV", "FUNC?;FUNC:CVOP?"}, 3},
      {TVORX4N_ATTR_INPUT_RESPONSE,          Type::Int32,   RW, On::Model4N, 1,     {":COND:RESP FAST", "COND:RESP?"}, 1},
      {TVORX4N_ATTR_INPUT_CUT_OFF_CAPACITY,  Type::Real64,  RW, On::Model4NT,10,    {"INP:CUTO:CAP 10", "INP:CUTO:CAP?"}, 10},
      {TVORX4N_ATTR_INPUT_CUT_OFF_ENERGY,    Type::Real64,  RW, On::Model4NT,20,    {"INP:CUTO:ENER 20", "INP:CUTO:ENER?"}, 20},
      {TVORX4N_ATTR_INPUT_CUT_OFF_ELAPSED_TIME, Type::Real64, RW, On::Model4NT,30,  {"INP:CUTO:ETIM 30", "INP:CUTO:ETIM?"}, 30},
      {TVORX4N_ATTR_INPUT_CUT_OFF_VOLTAGE,   Type::Real64,  RW, On::Model4NT,1.5,   {"INP:CUTO:VOLT 1.5", "INP:CUTO:VOLT?"}, 1.5},
      {TVORX4N_ATTR_INPUT_CUT_OFF_ENERGY_ENABLED, Type::Boolean, RW, On::Model4NT,1, {"INP:CUTO:ENER:STAT 1", "INP:CUTO:ENER:STAT?"}, 1},
      {TVORX4N_ATTR_INPUT_CUT_OFF_ELAPSED_TIME_ENABLED, Type::Boolean, RW, On::Model4NT,1, {"INP:CUTO:ETIM:STAT 1", "INP:CUTO:ETIM:STAT?"}, 1},
      {TVORX4N_ATTR_INPUT_CUT_OFF_VOLTAGE_ENABLED, Type::Boolean, RW, On::Model4NT,1, {"INP:CUTO:VOLT:STAT 1", "INP:CUTO:VOLT:STAT?"}, 1},
      {TVORX4N_ATTR_INPUT_CUT_OFF_CAPACITY_ENABLED, Type::Boolean, RW, On::Model4NT,1, {"INP:CUTO:CAP:STAT 1", "INP:CUTO:CAP:STAT?"}, 1},
      {TVORX4N_ATTR_INPUT_FUNCTION_CV_OPTION, Type::Boolean, RW, On::Model4N, 1,    {":FUNC:CVOP 1", ":FUNC:CVOP?"}, 1},

      // Pulse and sine.
      {TVORX4N_ATTR_PULSE_ENABLED,           Type::Boolean, RW, On::Model4N, 1,     {"INIT:PULS", "TRIG:TRAN:EXEC?"}, 1},
      {TVORX4N_ATTR_SINE_ENABLED,            Type::Boolean, RW, On::Model4NT, 0,    {"ABOR:SINE", "TRIG:TRAN:EXEC?"}, 0},

      // The programs, the selected program (PROG1 with five steps) and its selected step (3).
      {TVORX4N_ATTR_PROGRAMS_COUNT,          Type::Int32,   RO, On::Model4N, 0,     {"PROG:LIST?"}, 1},
      {TVORX4N_ATTR_PROGRAMS_TRIGGER_SOURCE, Type::Int32,   RW, On::Model4N, 3,     {"TRIG:TRAN:SOUR DIGITAL2", "TRIG:TRAN:SOUR?"}, 3},
      {TVORX4N_ATTR_PROGRAM_STEP_COUNT,      Type::Int32,   RW, On::Model4N, 25,    {":PROG:STEPS:COUN 25", ":PROG:STEPS:COUN?"}, 25},
      {TVORX4N_ATTR_PROGRAM_LOOP,            Type::Int32,   RW, On::Model4N, 7,     {":PROG:LOOP 7", ":PROG:LOOP?"}, 7},
      {TVORX4N_ATTR_PROGRAM_PLUS_CV_LEVEL,   Type::Real64,  RW, On::Model4N, 4.75,  {":PROG:CVOP:LEV 4.75", ":PROG:CVOP:LEV?"}, 4.75},
      {TVORX4N_ATTR_PROGRAM_POCP,            Type::Real64,  RW, On::Model4N, 12.5,  {":PROG:CURR:PROT 12.5", ":PROG:CURR:PROT?"}, 12.5},
      {TVORX4N_ATTR_PROGRAM_POCP_ENABLED,    Type::Boolean, RW, On::Model4N, 1,     {":PROG:CURR:PROT:STAT ON", ":PROG:CURR:PROT:STAT?"}, 1},
      {TVORX4N_ATTR_PROGRAM_POPP,            Type::Real64,  RW, On::Model4N, 100.25, {":PROG:POW:PROT 100.25", ":PROG:POW:PROT?"}, 100.25},
      {TVORX4N_ATTR_PROGRAM_POPP_ENABLED,    Type::Boolean, RW, On::Model4N, 1,     {":PROG:POW:PROT:STAT ON", ":PROG:POW:PROT:STAT?"}, 1},
      {TVORX4N_ATTR_PROGRAM_PUVP,            Type::Real64,  RW, On::Model4N, 2.5,   {":PROG:VOLT:PROT:LOW 2.5", ":PROG:VOLT:PROT:LOW?"}, 2.5},
      {TVORX4N_ATTR_PROGRAM_PUVP_ENABLED,    Type::Boolean, RW, On::Model4N, 1,     {":PROG:VOLT:PROT:STAT ON", ":PROG:VOLT:PROT:STAT?"}, 1},
      {TVORX4N_ATTR_PROGRAM_POCP_BEHAVIOR,   Type::Int32,   RW, On::Model4NT, 1,    {":PROG:CURR:PROT:ACT TRIP", ":PROG:CURR:PROT:ACT?"}, 1},
      {TVORX4N_ATTR_PROGRAM_POPP_BEHAVIOR,   Type::Int32,   RW, On::Model4NT, 1,    {":PROG:POW:PROT:ACT TRIP", ":PROG:POW:PROT:ACT?"}, 1},
      {TVORX4N_ATTR_PROGRAM_PUVP_BEHAVIOR,   Type::Int32,   RW, On::Model4NT, 1,    {":PROG:VOLT:PROT:ACT TRIP", ":PROG:VOLT:PROT:ACT?"}, 1},
      {TVORX4N_ATTR_PROGRAM_LAST_ENABLED,    Type::Boolean, RW, On::Model4NT, 1,    {":PROG:LAST:INP ON", ":PROG:LAST:INP?"}, 1},
      {TVORX4N_ATTR_PROGRAM_LAST_BEHAVIOR,   Type::Boolean, RW, On::Model4NT, 1,    {":PROG:LAST:STAT 1", ":PROG:LAST:STAT?"}, 1},
      {TVORX4N_ATTR_PROGRAM_LAST_LEVEL,      Type::Real64,  RW, On::Model4NT, 3.5,  {":PROG:LAST:LEV 3.5", ":PROG:LAST:LEV?"}, 3.5},
      {TVORX4N_ATTR_PROGRAM_LAST_SLEWRATE,   Type::Real64,  RW, On::Model4NT, 0.5,  {":PROG:LAST:SLEW 0.5", ":PROG:LAST:SLEW?"}, 0.5},
      {TVORX4N_ATTR_PROGRAM_LAST_STATE,      Type::Boolean, RW, On::Model4N, 0,     {":PROG:LAST:STAT OFF", ":PROG:LAST:STAT?"}, 0},
      {TVORX4N_ATTR_STEP_ENABLED,            Type::Boolean, RW, On::Model4N, 1,     {"PROG:STEP3:INP 1", "PROG:STEP3:INP?"}, 1},
      {TVORX4N_ATTR_STEP_RAMP,               Type::Boolean, RW, On::Model4N, 1,     {"PROG:STEP3:TRAN RAMP", "PROG:STEP3:TRAN?"}, 1},
      {TVORX4N_ATTR_STEP_TIME,               Type::Real64,  RW, On::Model4N, 0.25,  {"PROG:STEP3:DWEL 2.500000E-01", "PROG:STEP3:DWEL?"}, 0.25},
      {TVORX4N_ATTR_STEP_SLEW_RATE,          Type::Real64,  RW, On::Model4N, 0.0125, {"PROG:STEP3:SLEW 1.250000E-02", "PROG:STEP3:SLEW?"}, 0.0125},
      {TVORX4N_ATTR_STEP_VALUE,              Type::Real64,  RW, On::Model4N, 0.75,  {"PROG:STEP3:LEV 7.500000E-01", "PROG:STEP3:LEV?"}, 0.75},
      {TVORX4N_ATTR_STEP_TRANSIENT,          Type::Int32,   RW, On::Model4N, 0,     {"PROG:STEP3:TRAN IMM", "PROG:STEP3:TRAN?"}, 0},

      // The sub-interfaces of the input.
      {TVORX4N_ATTR_CONDUCTANCE_LEVEL,       Type::Real64,  RW, On::Model4N, 3,     {":COND 3.000000000000000E+00", ":COND?"}, 3},
      {TVORX4N_ATTR_CONDUCTANCE_RESPONSE,    Type::Int32,   RW, On::Model4N, 0,     {":COND:RESP NORM", ":COND:RESP?"}, 0},
      {TVORX4N_ATTR_CONDUCTANCE_PULSE_LEVEL, Type::Real64,  RW, On::Model4N, 3,     {":COND:PULS:LEV 3.000000000000000E+00", ":COND:PULS:LEV?"}, 3},
      {TVORX4N_ATTR_CONDUCTANCE_PULSE_FREQUENCY, Type::Real64, RW, On::Model4N, 500, {":COND:PULS:FREQ 5.000000000000000E+02", ":COND:PULS:FREQ?"}, 500},
      {TVORX4N_ATTR_CONDUCTANCE_PULSE_DUTY_CYCLE, Type::Real64, RW, On::Model4N, 25, {":COND:PULS:DCYC 2.500000000000000E+01", ":COND:PULS:DCYC?"}, 25},
      {TVORX4N_ATTR_CONDUCTANCE_RANGE,       Type::Int32,   RW, On::Model4N, 1,     {":COND:RANG MED", ":COND:RANG?"}, 1},
      {TVORX4N_ATTR_CURRENT_LIMIT,           Type::Real64,  RW, On::Model4N, 4,     {":CURR 4", ":CURR?"}, 4},
      {TVORX4N_ATTR_CURRENT_RANGE,           Type::Int32,   RW, On::Model4N, 2,     {":CURR:RANG HIGH", ":CURR:RANG?"}, 2},
      {TVORX4N_ATTR_CURRENT_PROTECTION,      Type::Real64,  RW, On::Model4N, 6.5,   {":CURR:PROT 6.5", ":CURR:PROT?"}, 6.5},
      {TVORX4N_ATTR_CURRENT_PROTECTION_BEHAVIOR, Type::Int32, RW, On::Model4N, 0,   {":CURR:PROT:STAT 0", ":CURR:PROT:STAT?"}, 0},
      {TVORX4N_ATTR_CURRENT_SLEW_RATE,       Type::Real64,  RW, On::Model4N, 0.25,  {":CURR:SLEW 0.25", ":CURR:SLEW?"}, 0.25},
      {TVORX4N_ATTR_CURRENT_SOFT_START_TIME, Type::Real64,  RW, On::Model4N, 0.05,  {"CURR:SST 0.05", "CURR:SST?"}, 0.05},
      {TVORX4N_ATTR_CURRENT_PULSE_LIMIT,     Type::Real64,  RW, On::Model4N, 3,     {":CURR:PULS:LEV 3.000000000000000E+00", ":CURR:PULS:LEV?"}, 3},
      {TVORX4N_ATTR_CURRENT_PULSE_FREQUENCY, Type::Real64,  RW, On::Model4N, 400,   {":CURR:PULS:FREQ 4.000000000000000E+02", ":CURR:PULS:FREQ?"}, 400},
      {TVORX4N_ATTR_CURRENT_PULSE_DUTY_CYCLE, Type::Real64, RW, On::Model4N, 30,    {":CURR:PULS:DCYC 3.000000000000000E+01", ":CURR:PULS:DCYC?"}, 30},
      {TVORX4N_ATTR_CURRENT_SINE_AMPLITUDE,  Type::Real64,  RW, On::Model4NT, 2.5,  {":CURR:SINE:AMPL 2.5", ":CURR:SINE:AMPL?"}, 2.5},
      {TVORX4N_ATTR_CURRENT_SINE_FREQUENCY,  Type::Real64,  RW, On::Model4NT, 200,  {":CURR:SINE:FREQ 2.000000000000000E+02", ":CURR:SINE:FREQ?"}, 200},
      {TVORX4N_ATTR_POWER_LIMIT,             Type::Real64,  RW, On::Model4N, 40,    {":POW 4.000000000000000E+01", ":POW?"}, 40},
      {TVORX4N_ATTR_POWER_PROTECTION,        Type::Real64,  RW, On::Model4N, 70,    {":POW:PROT 7.000000000000000E+01", ":POW:PROT?"}, 70},
      {TVORX4N_ATTR_POWER_PROTECTION_BEHAVIOR, Type::Int32, RW, On::Model4N, 0,     {":POW:PROT:STAT OFF", ":POWER:PROT:STATE?"}, 0},
      {TVORX4N_ATTR_POWER_RANGE,             Type::Int32,   RW, On::Model4N, 1,     {":POW:RANG MED", ":POW:RANG?"}, 1},
      {TVORX4N_ATTR_VOLTAGE_LEVEL,           Type::Real64,  RW, On::Model4N, 11,    {":VOLT 1.100000000000000E+01", ":VOLT?"}, 11},
      {TVORX4N_ATTR_VOLTAGE_PROTECTION_BEHAVIOR, Type::Int32, RW, On::Model4NT, 1,  {":VOLT:PROT:ACT TRIP", ":VOLT:PROT:ACT?"}, 1},
      {TVORX4N_ATTR_VOLTAGE_UNDER_PROTECTION, Type::Real64, RW, On::Model4N, 2.5,   {":VOLT:PROT:LOW 2.500000000000000E+00", ":VOLT:PROT:LOW?"}, 2.5},
      {TVORX4N_ATTR_VOLTAGE_RESPONSE,        Type::Int32,   RW, On::Model4N, 1,     {":VOLT:RESP FAST", ":VOLT:RESP?"}, 1},
      {TVORX4N_ATTR_VOLTAGE_PROTECTION_STATE, Type::Boolean, RW, On::Model4N, 0,    {":VOLT:PROT:STAT 0", ":VOLT:PROT:STAT?"}, 0},
      {TVORX4N_ATTR_VOLTAGE_RANGE,           Type::Int32,   RW, On::Model4N, 0,     {":VOLT:RANG LOW", ":VOLT:RANG?"}, 0},
      {TVORX4N_ATTR_ARBITARY_COUNT,          Type::Int32,   RW, On::Model4N, 4,     {":ARB:COUN 4", ":ARB:COUN?"}, 4},
      {TVORX4N_ATTR_ARBITARY_RESPONSE,       Type::Real64,  RW, On::Model4NT, 100,  {":ARB:RESP 1.000000000000000E+02", ":ARB:RESP?"}, 100},
  };
  // clang-format on
  return cases;
}

// The driver's sessions of the table: on the fixture's simulator (a 4N
// model) and on a second one posing as a 4NT model.
class AttributeTable : public DriverSession {
 protected:
  // Stopping m_nt after the base TearDown lets the 4NT session close while its server still
  // answers; m_nt stays null when a test never called OpenAll.
  void TearDown() override {
    DriverSession::TearDown();  // closes the sessions first
    if (m_nt) m_nt->Stop();
  }

  // Opens the three sessions used by the cases; the operation session alone carries
  // DriverSetup=TraceSizeMax=1000, the text the DRIVER_SETUP case reads back.
  void OpenAll() {
    // The 4N and operation sessions both run on the fixture's simulator, which is why Forget and
    // SentTo treat them through the same transcript.
    m_sessions[On::Model4N] = OpenOnSimulator();
    m_sessions[On::Operation] = OpenOnSimulator("DriverSetup=TraceSizeMax=1000");
    orx::sim::ServerOptions options;
    options.model = "ORX650NT";
    options.idleTimeout = std::chrono::milliseconds(0);
    options.transcriptLines = 8192;
    // A second simulator posing as an ORX650NT, for the members that only the 4NT series accepts;
    // its transcript is read through m_nt in SentTo.
    m_nt = std::make_unique<orx::sim::Server>(options);
    std::string error;
    // A server that fails to start aborts the test here with the server's own error text.
    ASSERT_TRUE(m_nt->Start(error)) << error;
    // Connects over TCP to the port the second server chose, with no options string.
    m_sessions[On::Model4NT] = Open("TCPIP::127.0.0.1::" + std::to_string(m_nt->Port()) + "::SOCKET", "");
    // Both model sessions get PROG1 and step 3 selected before any case runs, so the program and
    // step cases address "PROG:STEP3" on either instrument.
    for (const On on : {On::Model4N, On::Model4NT}) SelectProgramAndStep(m_sessions[on]);
  }
  // operator[] yields VI_NULL for a session OpenAll has not opened.
  ViSession SessionOn(On on) { return m_sessions[on]; }

  // PROG1 with five steps selected on the instrument, and its step 3.
  static void SelectProgramAndStep(ViSession vi) {
    // Goes through the Input1 item of the Inputs collection; the program and step interfaces are
    // queried from that same input object.
    com::ComPtr<ITorvaneOrx4nInputs> inputs;
    ASSERT_EQ(GetSessionInterface(vi, inputs.ReleaseAndGetAddressOf()), VI_SUCCESS);
    com::ComPtr<ITorvaneOrx4nInput> input;
    // The input is looked up by its name, so its spelling must match the simulator's input name.
    const com::Bstr name = com::Bstr::FromUtf8("Input1");
    ASSERT_EQ(inputs->get_Item(name.Get(), input.ReleaseAndGetAddressOf()), S_OK);
    com::ComPtr<ITorvaneOrx4nPrograms> programs;
    com::ComPtr<ITorvaneOrx4nProgram> program;
    com::ComPtr<ITorvaneOrx4nStep> step;
    ASSERT_EQ(input.As(&programs), S_OK);
    ASSERT_EQ(input.As(&program), S_OK);
    ASSERT_EQ(input.As(&step), S_OK);
    const com::Bstr prog = com::Bstr::FromUtf8("PROG1");
    // A failed ASSERT in this static helper returns from the helper only; the caller's loop still
    // runs for the other session.
    ASSERT_EQ(programs->Select(prog.Get()), S_OK);
    // The step count is set to 5 before step 3 is selected, so the selected step lies within the
    // program's steps.
    ASSERT_EQ(program->put_StepCount(5), S_OK);
    ASSERT_EQ(step->Select(3), S_OK);
  }

  // The messages the simulator behind the case's session received since the
  // last Forget, once everything the session sent has arrived (a query of the
  // test's own follows on its connection and is left out).
  std::vector<std::string> ReceivedOn(On on) {
    // Waits until the session's earlier writes have reached the simulator; without it a write with
    // no reply might still be in transit when the transcript is read.
    SyncWith(SessionOn(on));
    // BeforeSync drops the sync query and everything after it, so only the case's own messages
    // remain.
    return orxtest::BeforeSync(SentTo(on));
  }
  // For the 4NT server the transcript is not cleared; instead its current length is stored and
  // SentTo reads only the lines past it.
  void Forget(On on) {
    if (on == On::Model4NT)
      m_ntSeen = m_nt->Transcript().size();
    else
      ForgetTranscript();
  }

 private:
  // Model4N and Operation both read the fixture's shared transcript through Sent(); for 4NT only
  // lines marked "> " count, with the two-character mark stripped, e.g. "> INP:CUTO:CAP 10" gives
  // "INP:CUTO:CAP 10".
  std::vector<std::string> SentTo(On on) {
    if (on != On::Model4NT) return Sent();
    std::vector<std::string> sent;
    const std::vector<std::string> lines = m_nt->Transcript();
    // Starts at m_ntSeen, the transcript length Forget stored, so messages of earlier cases are
    // left out.
    for (std::size_t i = m_ntSeen; i < lines.size(); ++i)
      if (lines[i].rfind("> ", 0) == 0) sent.push_back(lines[i].substr(2));
    return sent;
  }

  // Filled by OpenAll, keyed by where each case runs.
  std::map<On, ViSession> m_sessions;
  std::unique_ptr<orx::sim::Server> m_nt;
  // Index into the 4NT transcript where the current case's messages begin.
  std::size_t m_ntSeen = 0;
};

// The number of rows of the attribute list, counted from the list itself.
// clang-format off
constexpr std::size_t kListedAttributes = 0
#define TVORX4N_ATTRIBUTE(...) + 1
#define TVORX4N_ATTRIBUTE_CONSTANT(...) + 1
#include "include/tvorx4n_attributes.def"
    ;
// clang-format on

TEST_F(AttributeTable, TheCasesAreTheAttributesOfTheHeader) {
  // insert().second is false for an ID listed twice, which names the duplicate in the failure.
  std::set<ViAttr> listed;
  for (const Case& c : Cases()) EXPECT_TRUE(listed.insert(c.id).second) << ConstantOf(c.id) << " twice";
  std::set<ViAttr> table;
  for (const AttributeRow& row : ivic::AttributeRows()) table.insert(row.id);
  // Cases and driver table must hold the same IDs, so adding an attribute to one without the other
  // fails here.
  EXPECT_EQ(listed, table);
  // kListedAttributes counts rows of both kinds in the .def file, so the table, the cases and the
  // list all agree in size.
  EXPECT_EQ(listed.size(), kListedAttributes);
}

// Each attribute written (when writable) and read back with its type: the
// exact messages on the wire, the value read, and for the inherent ones the
// driver object's own property.
TEST_F(AttributeTable, EveryAttributeReachesItsPropertyWithItsType) {
  // Opens the three sessions and selects the program and step before the cases run.
  OpenAll();
  for (const Case& c : Cases()) {
    SCOPED_TRACE(ConstantOf(c.id));
    const ViSession vi = SessionOn(c.on);
    // Clears the case's transcript first, so only this case's write and read are compared.
    Forget(c.on);
    if (c.writable) {
      // The message is streamed only when the expectation fails, so TakeSessionError runs and
      // clears the recorded error only then.
      EXPECT_EQ(SetAs(c.type, vi, "", c.id, c.value), VI_SUCCESS) << TakeSessionError(vi).text;
    }
    // The read always follows the write, so for a writable case the value read back is the value
    // just written.
    const Read read = GetAs(c.type, vi, "", c.id);
    EXPECT_EQ(read.status, VI_SUCCESS) << TakeSessionError(vi).text;
    EXPECT_THAT(ReceivedOn(c.on), ElementsAreArray(c.sent));
    // The probe runs after the C read on the same session, so both see the same state of the
    // driver object.
    const std::string probed = c.probe ? c.probe(vi) : "";
    // For text, an empty c.text falls back to the probe; with both present the read must match
    // both, e.g. DRIVER_SETUP must read "TraceSizeMax=1000" through both paths.
    if (c.type == Type::String) {
      EXPECT_EQ(read.text, c.text.empty() ? probed : c.text);
      if (c.probe) {
        EXPECT_EQ(read.text, probed);
      }
    } else if (c.probe) {
      // Numbers with a probe compare as integer text, e.g. a VI_TRUE read of 1 against the probe's
      // "1".
      EXPECT_EQ(std::to_string(static_cast<int64_t>(read.number)), probed);
      if (c.writable) {
        // Only a writable probed case has a meaningful expected number; a read-only one such as
        // the spec versions is judged by its probe alone.
        EXPECT_EQ(read.number, c.read);
      }
    } else {
      // Doubles are compared exactly, so each written value must round-trip unchanged through the
      // simulator, e.g. 0.0125.
      EXPECT_EQ(read.number, c.read);
    }
  }
}

// Every other type is refused with IVI_ERROR_TYPES_DO_NOT_MATCH, the
// attribute's own type for a write of a read-only one with
// IVI_ERROR_IVI_ATTR_NOT_WRITABLE (the type is tested first), each recorded
// with its text, filled in with the function, the attribute and its type;
// nothing is sent and the caller's variable stays.
TEST_F(AttributeTable, AWrongTypeAndAReadOnlyWriteAreRefusedTypeFirst) {
  // One session on the simulator serves every refusal; the transcript is cleared once so the final
  // check sees anything any refusal might have sent.
  const ViSession vi = OpenOnSimulator();
  ForgetTranscript();
  // Takes the recorded error right after each call, so each refusal's code and text are checked on
  // their own.
  const auto expectRefused = [&](ViStatus status, ViStatus expected, const std::string& text) {
    EXPECT_EQ(status, expected);
    const SessionError error = TakeSessionError(vi);
    EXPECT_EQ(error.code, expected);
    EXPECT_EQ(error.text, text);
  };
  // Builds the driver's mismatch text, e.g. "GetAttributeViReal64 called for attribute
  // 'TVORX4N_ATTR_INPUT_CURRENT_RANGE' of type 'ViInt32'.", where the first type is the one called
  // and the second the attribute's own.
  const auto mismatch = [](const char* direction, Type called, ViAttr id, Type actual) {
    return std::string(direction) + "Attribute" + NameOf(called) + " called for attribute '" +
           ConstantOf(id) + "' of type '" + NameOf(actual) + "'.";
  };
  const auto readOnly = [](ViAttr id) { return "Attribute '" + ConstantOf(id) + "' is read-only."; };
  for (const Case& c : Cases()) {
    SCOPED_TRACE(ConstantOf(c.id));
    for (const Type type : kTypes) {
      SCOPED_TRACE(NameOf(type));
      // A wrong type is refused as a mismatch for both Get and Set, even on a read-only attribute,
      // because the type is checked first.
      if (type != c.type) {
        const Read read = GetAs(type, vi, "", c.id);
        expectRefused(read.status, IVI_ERROR_TYPES_DO_NOT_MATCH, mismatch("Get", type, c.id, c.type));
        if (type == Type::String)
          EXPECT_EQ(read.text, "untouched");
        else
          EXPECT_EQ(read.number, kUntouched);
        // The value 1 is never applied; SetAs narrows it to the wrong type only to reach the
        // refusal.
        expectRefused(SetAs(type, vi, "", c.id, 1), IVI_ERROR_TYPES_DO_NOT_MATCH,
                      mismatch("Set", type, c.id, c.type));
      } else if (!c.writable) {
        expectRefused(SetAs(type, vi, "", c.id, 1), IVI_ERROR_IVI_ATTR_NOT_WRITABLE, readOnly(c.id));
      }
    }
  }
  // The spec versions and counts refuse a write of their own type; every
  // text refuses one as read-only and every other attribute as a mismatch.
  for (const ViAttr id : {TVORX4N_ATTR_INPUTS_COUNT, TVORX4N_ATTR_PROGRAMS_COUNT, TVORX4N_ATTR_DATA_POINT,
                          TVORX4N_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION,
                          TVORX4N_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION}) {
    SCOPED_TRACE(ConstantOf(id));
    // Each of these read-only Int32 attributes refuses an Int32 write as not writable, never as a
    // mismatch.
    expectRefused(tvorx4n_SetAttributeViInt32(vi, "", id, 1), IVI_ERROR_IVI_ATTR_NOT_WRITABLE, readOnly(id));
  }
  // A null value with the wrong type still gives the mismatch, so the type check comes before the
  // null check.
  expectRefused(
      tvorx4n_GetAttributeViReal64(vi, "", TVORX4N_ATTR_INPUT_CURRENT_RANGE, nullptr),
      IVI_ERROR_TYPES_DO_NOT_MATCH,
      "GetAttributeViReal64 called for attribute 'TVORX4N_ATTR_INPUT_CURRENT_RANGE' of type 'ViInt32'.");
  // DRIVER_SETUP is read-only, yet an Int32 write is refused as a mismatch, because the type is
  // tested before write access.
  expectRefused(tvorx4n_SetAttributeViInt32(vi, "", TVORX4N_ATTR_DRIVER_SETUP, 1),
                IVI_ERROR_TYPES_DO_NOT_MATCH,
                "SetAttributeViInt32 called for attribute 'TVORX4N_ATTR_DRIVER_SETUP' of type 'ViString'.");
  std::size_t texts = 0;
  for (const Case& c : Cases()) {
    // A text write to a text attribute gets the not-writable refusal and to any other the
    // mismatch, so every ViString attribute in the table must be read-only.
    const ViStatus status = tvorx4n_SetAttributeViString(vi, "", c.id, "text");
    EXPECT_EQ(status, c.type == Type::String ? IVI_ERROR_IVI_ATTR_NOT_WRITABLE : IVI_ERROR_TYPES_DO_NOT_MATCH)
        << ConstantOf(c.id);
    texts += c.type == Type::String;
  }
  // Twelve text attributes in the cases: DRIVER_SETUP, the prefix, the resource descriptor, the
  // logical name, the supported models, the group capabilities, the firmware revision, the
  // manufacturer, the model, the vendor, the description and the revision.
  EXPECT_EQ(texts, 12u);
  // None of the refusals above sends anything to the instrument.
  EXPECT_THAT(Received(vi), IsEmpty());
}

// An ID in a gap of either range, or outside both, is refused as unknown,
// before its value is looked at, with a text that names it.
TEST_F(AttributeTable, AnIdOutsideTheTableIsUnknownEvenWithANullValue) {
  const ViSession vi = OpenOnSimulator();
  ForgetTranscript();
  // IDs in the gaps of the driver's own and inherent ranges, plus 0, 1000000 and the largest
  // ViAttr value.
  std::vector<ViAttr> unknown = {1050001, 1050008, 1050303, 1150000, 1150020, 1150035, 1150038,    1150046,
                                 1150083, 1150085, 1150087, 1150093, 0,       1000000, 0xFFFFFFFFu};
  // and the first ID past the driver's own
  ViAttr highest = 0;
  // The highest ID is taken from the table itself, so the unknown ID past it follows the table
  // when rows are added.
  for (const AttributeRow& row : ivic::AttributeRows()) highest = std::max(highest, row.id);
  unknown.push_back(highest + 1);
  for (const ViAttr id : unknown) {
    SCOPED_TRACE(id);
    // Null values and a zero size are passed on purpose: an unknown ID must be refused before any
    // value is checked, so none of these calls gives IVI_ERROR_NULL_POINTER.
    const ViStatus statuses[] = {
        tvorx4n_GetAttributeViInt32(vi, "", id, nullptr),
        tvorx4n_GetAttributeViReal64(vi, "", id, nullptr),
        tvorx4n_GetAttributeViBoolean(vi, "", id, nullptr),
        tvorx4n_GetAttributeViSession(vi, "", id, nullptr),
        tvorx4n_GetAttributeViString(vi, "", id, 0, nullptr),
        tvorx4n_SetAttributeViInt32(vi, "", id, 0),
        tvorx4n_SetAttributeViReal64(vi, "", id, 0),
        tvorx4n_SetAttributeViBoolean(vi, "", id, 0),
        tvorx4n_SetAttributeViSession(vi, "", id, 0),
        tvorx4n_SetAttributeViString(vi, "", id, nullptr),
    };
    for (const ViStatus status : statuses) EXPECT_EQ(status, IVI_ERROR_INVALID_ATTRIBUTE);
    // Taken once after all ten calls; each recorded the same code and text, and the text names the
    // ID in decimal, e.g. "Attribute ID '1150020' not recognized.".
    const SessionError error = TakeSessionError(vi);
    EXPECT_EQ(error.code, IVI_ERROR_INVALID_ATTRIBUTE);
    EXPECT_EQ(error.text, "Attribute ID '" + std::to_string(id) + "' not recognized.");
  }
  // The refusal needs no session either: it is recorded for the thread.
  EXPECT_EQ(tvorx4n_GetAttributeViInt32(VI_NULL, "", 1150020, nullptr), IVI_ERROR_INVALID_ATTRIBUTE);
  EXPECT_EQ(TakeSessionError(VI_NULL).code, IVI_ERROR_INVALID_ATTRIBUTE);
  EXPECT_THAT(Received(vi), IsEmpty());
}

// Properties that put the same text on the wire are still different
// properties: in simulation each keeps its own value.
TEST_F(AttributeTable, AttributesWhoseWritesLookAlikeReachTheirOwnProperty) {
  // A simulating session on the 4N model, so each twin keeps its value in the driver without any
  // instrument.
  const ViSession vi = OpenSimulated("Simulate=true, DriverSetup=Model=ORX130N");
  struct Twins {
    ViAttr first;
    ViAttr second;
    Type type;
    double value;        // written, unless the property already holds it
    double alternative;  // written then
  };
  const Twins twins[] = {
      {TVORX4N_ATTR_INPUT_CURRENT_LIMIT, TVORX4N_ATTR_CURRENT_LIMIT, Type::Real64, 5, 4},
      {TVORX4N_ATTR_INPUT_POWER_LIMIT, TVORX4N_ATTR_POWER_LIMIT, Type::Real64, 50, 40},
      {TVORX4N_ATTR_INPUT_OCP, TVORX4N_ATTR_CURRENT_PROTECTION, Type::Real64, 6, 6.5},
      {TVORX4N_ATTR_INPUT_SLEW_RATE, TVORX4N_ATTR_CURRENT_SLEW_RATE, Type::Real64, 0.5, 0.25},
      {TVORX4N_ATTR_INPUT_OCP_BEHAVIOR, TVORX4N_ATTR_CURRENT_PROTECTION_BEHAVIOR, Type::Int32, 1, 0},
      {TVORX4N_ATTR_INPUT_CURRENT_RANGE, TVORX4N_ATTR_CURRENT_RANGE, Type::Int32, 2, 1},
      {TVORX4N_ATTR_INPUT_UVP_ENABLED, TVORX4N_ATTR_VOLTAGE_PROTECTION_STATE, Type::Boolean, 1, 0},
      {TVORX4N_ATTR_INPUT_RESPONSE, TVORX4N_ATTR_CONDUCTANCE_RESPONSE, Type::Int32, 1, 0},
      {TVORX4N_ATTR_PROGRAMS_TRIGGER_SOURCE, TVORX4N_ATTR_TRIGGER_TRANSIENT_SOURCE, Type::Int32, 3, 1},
  };
  for (const Twins& t : twins) {
    // Each pair runs in both directions, so neither twin may overwrite the other.
    for (const auto& [written, other] : {std::pair{t.first, t.second}, std::pair{t.second, t.first}}) {
      SCOPED_TRACE(ConstantOf(written) + " beside " + ConstantOf(other));
      // Invalidating the cache before each direction makes both reads fetch fresh values rather
      // than values left cached by the previous pair.
      ASSERT_EQ(tvorx4n_InvalidateAllAttributes(vi), VI_SUCCESS);
      const Read was = GetAs(t.type, vi, "", written);
      const Read besides = GetAs(t.type, vi, "", other);
      ASSERT_EQ(was.status, VI_SUCCESS);
      ASSERT_EQ(besides.status, VI_SUCCESS);
      // Picks a value unlike the current one so the write changes something, e.g.
      // INPUT_CURRENT_LIMIT reading 5 is written as 4.
      const double value = was.number != t.value ? t.value : t.alternative;
      EXPECT_EQ(SetAs(t.type, vi, "", written, value), VI_SUCCESS);
      EXPECT_EQ(GetAs(t.type, vi, "", written).number, value);
      // The other twin must still read what it held before the write, which shows the two
      // attributes reach separate properties.
      EXPECT_EQ(GetAs(t.type, vi, "", other).number, besides.number);
    }
  }
  // The input's voltage range has no simulation of its own: it goes to the
  // instrument, which a simulating driver never opened; the voltage face's
  // range is simulated.
  EXPECT_EQ(tvorx4n_SetAttributeViInt32(vi, "", TVORX4N_ATTR_VOLTAGE_RANGE, 2), VI_SUCCESS);
  // The voltage face's range reads back the 2 just written, from its simulated value.
  EXPECT_EQ(GetAs(Type::Int32, vi, "", TVORX4N_ATTR_VOLTAGE_RANGE).number, 2);
  EXPECT_EQ(GetAs(Type::Int32, vi, "", TVORX4N_ATTR_INPUT_VOLTAGE_RANGE).status, IVI_ERROR_NOT_INITIALIZED);
}

}  // namespace
