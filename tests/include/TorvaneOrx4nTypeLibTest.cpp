/*
 * Pins the compile-time type-library description, kLibrary and kIviInterfaces, against tables
 * written out here. The tables cover interface order, bases, first slots, help strings, each
 * entry's C++ name in slot order, member ids, enumeration values, parameter shapes, imports and
 * coclasses. Facts that the constexpr lookups FindInterface, FindEntry and FindEnum can reach are
 * static_asserts, so any drift there fails the build. The gtest cases walk the tables and use
 * gmock to print the first mismatching name.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "include/TorvaneOrx4nTypeLib.h"

namespace {

using orx::typelib::EntryDesc;
using orx::typelib::EnumDesc;
using orx::typelib::FindEntry;
using orx::typelib::FindEnum;
using orx::typelib::FindInterface;
using orx::typelib::InterfaceDesc;
using orx::typelib::InvokeKind;
using orx::typelib::kIviInterfaces;
using orx::typelib::kLibrary;
using orx::typelib::ParamDir;
using orx::typelib::TypeDesc;
using orx::typelib::UserKind;
using ::testing::ElementsAreArray;

// The contract written out by hand, independently of the .def files: the
// interface table of the library (name, base, entries, first slot, help
// string) and every entry's C++ name in slot order.
struct ExpectedInterface {
  std::string_view name;
  std::string_view base;
  // The number of names the members list must hold; it is checked against the list itself, so a
  // name dropped from this table is caught too.
  size_t entries;
  // The first slot is 3, after IUnknown's three members, for IUnknown-based interfaces. A larger
  // base pushes it later: ITorvaneOrx4n starts at 3 + 6 = 9 after IIviDriver, and
  // IIviDriverIdentity at 3 + 3 = 6.
  int firstSlot;
  // Compared exactly; empty for the IVI interfaces.
  std::string_view help;
  // Entry k sits in slot firstSlot + k. For example, ITorvaneOrx4nInput's 80th name, get_Arbitary,
  // is at 3 + 79 = 82.
  std::vector<std::string_view> members;
};

// clang-format off
const std::vector<ExpectedInterface>& ExpectedInterfaces() {
  // A function-local static is built once, on first use; rows follow the library's interface
  // order, and that order is compared too.
  static const std::vector<ExpectedInterface> expected = {
      {"ITorvaneOrx4n", "IIviDriver", 6, 9, "ITorvaneOrx4n interface.",
       {"get_System", "get_Inputs", "get_Data", "get_Protection", "get_Sense", "get_Trigger"}},
      {"ITorvaneOrx4nSystem", "IUnknown", 7, 3, "ITorvaneOrx4nSystem interface.",
       {"ReadBytes", "ReadString", "WriteBytes", "WriteString", "get_IOTimeout", "put_IOTimeout",
        "get_DirectIO"}},
      {"ITorvaneOrx4nInputs", "IUnknown", 3, 3, "ITorvaneOrx4nInputs interface.",
       {"get_Count", "get_Name", "get_Item"}},
      {"ITorvaneOrx4nInput", "IUnknown", 80, 3, "ITorvaneOrx4nInput interface.",
       {"Measure", "QueryState", "ResetInputProtection", "QueryCurrentLimitMinMax", "QueryPowerLimitMinMax",
        "QueryVoltageLevelMinMax", "QueryConductanceMinMax", "QuerySlewRateMinMax",
        "QueryInputCutoffCapacityMinMax", "QueryInputCutoffEnergyMinMax", "QueryInputCutoffVoltageMinMax",
        "QueryInputCutoffElapsedTimeMinMax", "FetchAll", "MeasureAll", "ReadAll", "Read", "Fetch",
        "get_CurrentRange", "put_CurrentRange", "get_VoltageRange", "put_VoltageRange", "get_CurrentLimit",
        "put_CurrentLimit", "get_OCP", "put_OCP", "get_OCPBehavior", "put_OCPBehavior", "get_PowerLimit",
        "put_PowerLimit", "get_OPP", "put_OPP", "get_OPPBehavior", "put_OPPBehavior", "get_VoltageLevel",
        "put_VoltageLevel", "get_UVP", "put_UVP", "get_UVPEnabled", "put_UVPEnabled", "get_ConductanceLevel",
        "put_ConductanceLevel", "get_SlewRate", "put_SlewRate", "get_Enabled", "put_Enabled", "get_Short",
        "put_Short", "get_Function", "put_Function", "get_CutoffTimer", "put_CutoffTimer", "get_Response",
        "put_Response", "get_Pulse", "get_Memory", "get_Programs", "get_Sine", "get_CutOffCapacity",
        "put_CutOffCapacity", "get_CutOffEnergy", "put_CutOffEnergy", "get_CutOffElapsedTime",
        "put_CutOffElapsedTime", "get_CutOffVoltage", "put_CutOffVoltage", "get_CutOffEnergyEnabled",
        "put_CutOffEnergyEnabled", "get_CutOffElapsedTimeEnabled", "put_CutOffElapsedTimeEnabled",
        "get_CutOffVoltageEnabled", "put_CutOffVoltageEnabled", "get_CutOffCapacityEnabled",
        "put_CutOffCapacityEnabled", "get_FunctionCVOption", "put_FunctionCVOption", "get_Conductance",
        "get_Current", "get_Power", "get_Voltage", "get_Arbitary"}},
      {"ITorvaneOrx4nPulse", "IUnknown", 4, 3, "ITorvaneOrx4nPulse interface.",
       {"ConfigureCurrentPulse", "ConfigureConductancePulse", "get_Enabled", "put_Enabled"}},
      {"ITorvaneOrx4nMemory", "IUnknown", 4, 3, "ITorvaneOrx4nMemory interface.",
       {"Store", "Recall", "StoreABC", "RecallABC"}},
      {"ITorvaneOrx4nPrograms", "IUnknown", 10, 3, "ITorvaneOrx4nPrograms interface.",
       {"Save", "QueryExecutionState", "Create", "Delete", "Select", "Rename", "get_Count",
        "get_TriggerSource", "put_TriggerSource", "get_Program"}},
      {"ITorvaneOrx4nProgram", "IUnknown", 35, 3, "ITorvaneOrx4nProgram interface.",
       {"get_StepCount", "put_StepCount", "get_Loop", "put_Loop", "get_PlusCVLevel", "put_PlusCVLevel",
        "get_POCP", "put_POCP", "get_POCPEnabled", "put_POCPEnabled", "get_POPP", "put_POPP",
        "get_POPPEnabled", "put_POPPEnabled", "get_PUVP", "put_PUVP", "get_PUVPEnabled", "put_PUVPEnabled",
        "get_Step", "get_POCPBehavior", "put_POCPBehavior", "get_POPPBehavior", "put_POPPBehavior",
        "get_PUVPBehavior", "put_PUVPBehavior", "get_LastEnabled", "put_LastEnabled", "get_LastBehavior",
        "put_LastBehavior", "get_LastLevel", "put_LastLevel", "get_LastSlewrate", "put_LastSlewrate",
        "get_LastState", "put_LastState"}},
      {"ITorvaneOrx4nStep", "IUnknown", 14, 3, "ITorvaneOrx4nStep interface.",
       {"Select", "get_Enabled", "put_Enabled", "get_Ramp", "put_Ramp", "get_Time", "put_Time",
        "get_SlewRate", "put_SlewRate", "get_Value", "put_Value", "get_StepTrigger", "get_Transient",
        "put_Transient"}},
      {"ITorvaneOrx4nStepTrigger", "IUnknown", 6, 3, "ITorvaneOrx4nStepTrigger interface.",
       {"QueryWait", "QueryGenerate", "ConfigureGenerate", "ConfigureWaitImmediate",
        "ConfigureWaitSoftwareTrig", "ConfigureWaitExternal"}},
      {"ITorvaneOrx4nSine", "IUnknown", 3, 3, "ITorvaneOrx4nSine interface.",
       {"ConfigureCurrentSine", "get_Enabled", "put_Enabled"}},
      {"ITorvaneOrx4nInputConductance", "IUnknown", 12, 3, "ITorvaneOrx4nConductance interface.",
       {"get_Level", "put_Level", "get_Response", "put_Response", "get_PulseLevel", "put_PulseLevel",
        "get_PulseFrequency", "put_PulseFrequency", "get_PulseDutyCycle", "put_PulseDutyCycle", "get_Range",
        "put_Range"}},
      {"ITorvaneOrx4nInputCurrent", "IUnknown", 22, 3, "ITorvaneOrx4nInputCurrent interface.",
       {"get_Limit", "put_Limit", "get_Range", "put_Range", "get_Protection", "put_Protection",
        "get_ProtectionBehavior", "put_ProtectionBehavior", "get_SlewRate", "put_SlewRate",
        "get_SoftStartTime", "put_SoftStartTime", "get_PulseLimit", "put_PulseLimit", "get_PulseFrequency",
        "put_PulseFrequency", "get_PulseDutyCycle", "put_PulseDutyCycle", "get_SineAmplitude",
        "put_SineAmplitude", "get_SineFrequency", "put_SineFrequency"}},
      {"ITorvaneOrx4nInputPower", "IUnknown", 8, 3, "ITorvaneOrx4nInputPower interface.",
       {"get_Limit", "put_Limit", "get_Protection", "put_Protection", "get_ProtectionBehavior",
        "put_ProtectionBehavior", "get_Range", "put_Range"}},
      {"ITorvaneOrx4nInputVoltage", "IUnknown", 12, 3, "ITorvaneOrx4nInputVoltage interface.",
       {"get_Level", "put_Level", "get_ProtectionBehavior", "put_ProtectionBehavior", "get_UnderProtection",
        "put_UnderProtection", "get_Response", "put_Response", "get_ProtectionState", "put_ProtectionState",
        "get_Range", "put_Range"}},
      {"ITorvaneOrx4nInputArbitary", "IUnknown", 9, 3, "ITorvaneOrx4nInputArbitary interface.",
       {"Apply", "Clear", "SetMap", "SetData", "GetData", "get_Count", "put_Count", "get_Response",
        "put_Response"}},
      {"ITorvaneOrx4nData", "IUnknown", 5, 3, "ITorvaneOrx4nData interface.",
       {"SetDataFormat", "GetDataFormat", "Remove", "get_Point", "get_Integral"}},
      {"ITorvaneOrx4nDataIntegral", "IUnknown", 7, 3, "ITorvaneOrx4nDataIntegral interface.",
       {"Reset", "Start", "Stop", "get_Gate", "put_Gate", "get_AutoReset", "put_AutoReset"}},
      {"ITorvaneOrx4nProtection", "IUnknown", 5, 3, "ITorvaneOrx4nProtection interface.",
       {"Clear", "get_WatchdogEnabled", "put_WatchdogEnabled", "get_WatchdogDelay", "put_WatchdogDelay"}},
      {"ITorvaneOrx4nSense", "IUnknown", 2, 3, "ITorvaneOrx4nSense interface.",
       {"get_Aperture", "put_Aperture"}},
      {"ITorvaneOrx4nTrigger", "IUnknown", 27, 3, "ITorvaneOrx4nTrigger interface.",
       {"Abort", "AbortAcquire", "AbortPulse", "AbortSine", "AbortTransient", "AcquireMSync",
        "InitiateAcquire", "InitiateProgram", "InitiatePulse", "InitiateSine", "TransientMsync",
        "TransientResume", "TransientSuspend", "get_AcquireCount", "put_AcquireCount", "get_AcquireDelay",
        "put_AcquireDelay", "get_AcquireIntervalState", "put_AcquireIntervalState", "get_AcquireIntervalTime",
        "put_AcquireIntervalTime", "get_AcquireSource", "put_AcquireSource", "get_TransientDelay",
        "put_TransientDelay", "get_TransientSource", "put_TransientSource"}},
  };
  return expected;
}

// The IVI inherent interfaces with their members in slot order.
const std::vector<ExpectedInterface>& ExpectedIviInterfaces() {
  // IIviDriverIdentity is the only one here whose base is not IUnknown, hence its first slot of 6.
  static const std::vector<ExpectedInterface> expected = {
      {"IIviDriver", "IUnknown", 6, 3, "",
       {"get_DriverOperation", "get_Identity", "get_Utility", "Initialize", "get_Initialized", "Close"}},
      {"IIviDriverOperation", "IUnknown", 20, 3, "",
       {"get_LogicalName", "get_IoResourceDescriptor", "get_Cache", "put_Cache", "get_InterchangeCheck",
        "put_InterchangeCheck", "get_QueryInstrumentStatus", "put_QueryInstrumentStatus", "get_RangeCheck",
        "put_RangeCheck", "get_RecordCoercions", "put_RecordCoercions", "get_Simulate", "put_Simulate",
        "get_DriverSetup", "InvalidateAllAttributes", "ClearInterchangeWarnings", "GetNextInterchangeWarning",
        "ResetInterchangeCheck", "GetNextCoercionRecord"}},
      {"IIviComponentIdentity", "IUnknown", 3, 3, "",
       {"get_Description", "get_Revision", "get_Vendor"}},
      {"IIviDriverIdentity", "IIviComponentIdentity", 8, 6, "",
       {"get_InstrumentManufacturer", "get_InstrumentModel", "get_InstrumentFirmwareRevision",
        "get_Identifier", "get_SupportedInstrumentModels", "get_SpecificationMajorVersion",
        "get_SpecificationMinorVersion", "get_GroupCapabilities"}},
      {"IIviDriverUtility", "IUnknown", 7, 3, "",
       {"Reset", "ResetWithDefaults", "Disable", "SelfTest", "ErrorQuery", "LockObject", "UnlockObject"}},
  };
  return expected;
}
// clang-format on

std::vector<std::string_view> CppNames(const InterfaceDesc& desc) {
  // Gathers the C++ names in table order, so ElementsAreArray can compare the whole list and
  // report where it first differs.
  std::vector<std::string_view> names;
  for (const EntryDesc& entry : desc.entries) names.push_back(entry.cppName);
  return names;
}

// Compares the actual and expected interface tables index by index, then checks the summed entry
// count against the figure the caller passes.
void ExpectInterfaces(std::span<const InterfaceDesc> actual, const std::vector<ExpectedInterface>& expected,
                      size_t totalEntries) {
  // ASSERT here ends the test on a count mismatch, so actual[i] below is always in range.
  ASSERT_EQ(actual.size(), expected.size());
  size_t total = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    const ExpectedInterface& want = expected[i];
    const InterfaceDesc& desc = actual[i];
    SCOPED_TRACE(std::string(want.name));
    EXPECT_EQ(desc.name, want.name);
    EXPECT_EQ(desc.base, want.base);
    EXPECT_EQ(desc.firstSlot, want.firstSlot);
    EXPECT_EQ(desc.help, want.help);
    EXPECT_EQ(want.members.size(), want.entries);  // the hand-written list itself
    EXPECT_THAT(CppNames(desc), ElementsAreArray(want.members));
    total += desc.entries.size();
  }
  // A second, independent count: a table whose names all matched but held extra entries elsewhere
  // would still fail here.
  EXPECT_EQ(total, totalEntries);
}

// The sources list exactly the 281 entries of the library and the 44 of the
// IVI inherent interfaces, names in slot order, in the library's interface
// order; a dropped, added or moved member fails here.
TEST(TorvaneOrx4nTypeLib, ListsEveryEntryInSlotOrder) {
  // 281 is the sum of the 21 counts in ExpectedInterfaces: 6 + 7 + 3 + 80 + 4 + 4 + 10 + 35 + 14 +
  // 6 + 3 + 12 + 22 + 8 + 12 + 9 + 5 + 7 + 5 + 2 + 27.
  ExpectInterfaces(kLibrary.interfaces, ExpectedInterfaces(), 281);
  // 44 = 6 + 20 + 3 + 8 + 7 over the five IVI interfaces.
  ExpectInterfaces(kIviInterfaces, ExpectedIviInterfaces(), 44);
}

// Compile-time facts of the contract: counts, slots, vtable sizes, member ids.
constexpr size_t EntryCount(std::string_view name) {
  // Used only in static_asserts, so the result is dereferenced without a check; an interface that
  // cannot be found stops compilation rather than a test run.
  return FindInterface(name)->entries.size();
}
// FindEntry yields nullptr for a missing member, as the tests below rely on, and dereferencing
// that is not a constant expression, so a misspelt name fails the build.
constexpr int SlotOf(std::string_view iface, std::string_view member) {
  return FindEntry(iface, member)->slot;
}
// The member id the library records for an entry; a get and its put share one id.
constexpr int32_t IdOf(std::string_view iface, std::string_view member) {
  return FindEntry(iface, member)->memberId;
}

// 21 interfaces, matching the 21 rows of ExpectedInterfaces, with 15 enumerations and the driver
// and input coclasses.
static_assert(kLibrary.interfaces.size() == 21 && kLibrary.enums.size() == 15 &&
              kLibrary.coclasses.size() == 2);
static_assert(EntryCount("ITorvaneOrx4nInput") == 80 && SlotOf("ITorvaneOrx4nInput", "get_Arbitary") == 82);
// Likewise 3 + 34 = 37 for the 35th and last entry of ITorvaneOrx4nProgram.
static_assert(EntryCount("ITorvaneOrx4nProgram") == 35 &&
              SlotOf("ITorvaneOrx4nProgram", "put_LastState") == 37);
static_assert(EntryCount("ITorvaneOrx4nTrigger") == 27 && EntryCount("ITorvaneOrx4nInputCurrent") == 22);
// VtableSize counts IUnknown's 3 slots plus every entry up the chain: 3 + 7 = 10.
static_assert(FindInterface("ITorvaneOrx4nSystem")->VtableSize() == 10);
// 3 for IUnknown, 6 inherited from IIviDriver and 6 of its own: 15.
static_assert(FindInterface("ITorvaneOrx4n")->VtableSize() == 15);
// 3 + 80 = 83.
static_assert(FindInterface("ITorvaneOrx4nInput")->VtableSize() == 83);
// depth is 2 for the two derivation steps ITorvaneOrx4n, IIviDriver, IUnknown.
static_assert(FindInterface("ITorvaneOrx4n")->base == "IIviDriver" &&
              FindInterface("ITorvaneOrx4n")->depth == 2);
static_assert(FindInterface("IIviDriverIdentity")->base == "IIviComponentIdentity");
// Lookup through ITorvaneOrx4n also finds base members. Close, the last of IIviDriver's six
// entries, is at 3 + 5 = 8, and get_Trigger, the sixth of its own, is at 9 + 5 = 14.
static_assert(SlotOf("ITorvaneOrx4n", "Close") == 8 && SlotOf("ITorvaneOrx4n", "get_Trigger") == 14);
// In each id checked here, the low part equals the entry's index in its interface.
// get_CurrentRange is entry 17 (0x11), and put_CurrentRange, entry 18, repeats its get's 0x11.
static_assert(IdOf("ITorvaneOrx4nInput", "get_CurrentRange") == 0x60010011);
static_assert(IdOf("ITorvaneOrx4nInput", "put_CurrentRange") == 0x60010011);
// get_VoltageRange is entry 19, hence 0x13.
static_assert(IdOf("ITorvaneOrx4nInput", "get_VoltageRange") == 0x60010013);
static_assert(IdOf("ITorvaneOrx4nSystem", "ReadBytes") == 0x60010000 &&
              IdOf("ITorvaneOrx4nSystem", "WriteString") == 0x60010003);
// put_IOTimeout, entry 5, takes the 4 of get_IOTimeout; get_DirectIO is entry 6.
static_assert(IdOf("ITorvaneOrx4nSystem", "put_IOTimeout") == 0x60010004 &&
              IdOf("ITorvaneOrx4nSystem", "get_DirectIO") == 0x60010006);
// ITorvaneOrx4n's own entries count from 0 again, under a high part that differs from the other
// interfaces checked here.
static_assert(IdOf("ITorvaneOrx4n", "get_System") == 0x60020000 &&
              IdOf("ITorvaneOrx4n", "get_Trigger") == 0x60020005);
static_assert(IdOf("ITorvaneOrx4nPrograms", "put_TriggerSource") == 0x60010007 &&
              IdOf("ITorvaneOrx4nPrograms", "get_Program") == 0x60010009);
// get_Step is entry 18 (0x12) and get_LastState entry 33 (0x21).
static_assert(IdOf("ITorvaneOrx4nProgram", "get_Step") == 0x60010012 &&
              IdOf("ITorvaneOrx4nProgram", "get_LastState") == 0x60010021);
// get_StepTrigger is entry 11 (0xB); put_Transient, entry 13, shares 0xC with get_Transient, entry
// 12.
static_assert(IdOf("ITorvaneOrx4nStep", "get_StepTrigger") == 0x6001000B &&
              IdOf("ITorvaneOrx4nStep", "put_Transient") == 0x6001000C);
static_assert(IdOf("ITorvaneOrx4nPulse", "put_Enabled") == 0x60010002 &&
              IdOf("ITorvaneOrx4nMemory", "RecallABC") == 0x60010003);

// The 15 enumerations with their 65 values, in declaration order.
struct ExpectedValue {
  std::string_view enumName;
  std::string_view name;
  // Signed 32-bit, so the error codes are written as negative numbers.
  int32_t value;
};
// Rows are grouped by enumeration in the library's order. Within one enumeration they follow
// declaration order, not value order: ARB (7) comes before CCCV (5).
constexpr ExpectedValue kExpectedValues[] = {
    {"TorvaneOrx4nRangeTypeEnum", "TorvaneOrx4nRangeTypeLow", 0},
    {"TorvaneOrx4nRangeTypeEnum", "TorvaneOrx4nRangeTypeMedium", 1},
    {"TorvaneOrx4nRangeTypeEnum", "TorvaneOrx4nRangeTypeHigh", 2},
    {"TorvaneOrx4nProtectionEnum", "TorvaneOrx4nProtectionLimit", 0},
    {"TorvaneOrx4nProtectionEnum", "TorvaneOrx4nProtectionTrip", 1},
    {"TorvaneOrx4nFunctionEnum", "TorvaneOrx4nFunctionModeCC", 1},
    {"TorvaneOrx4nFunctionEnum", "TorvaneOrx4nFunctionModeCR", 2},
    {"TorvaneOrx4nFunctionEnum", "TorvaneOrx4nFunctionModeCV", 3},
    {"TorvaneOrx4nFunctionEnum", "TorvaneOrx4nFunctionModeCP", 4},
    {"TorvaneOrx4nFunctionEnum", "TorvaneOrx4nFunctionModeARB", 7},
    {"TorvaneOrx4nFunctionEnum", "TorvaneOrx4nFunctionModeCCCV", 5},
    {"TorvaneOrx4nFunctionEnum", "TorvaneOrx4nFunctionModeCRCV", 6},
    {"TorvaneOrx4nMeasurementEnum", "TorvaneOrx4nMeasurementCurrent", 0},
    {"TorvaneOrx4nMeasurementEnum", "TorvaneOrx4nMeasurementVoltage", 1},
    {"TorvaneOrx4nMeasurementEnum", "TorvaneOrx4nMeasurementPower", 2},
    {"TorvaneOrx4nMeasurementEnum", "TorvaneOrx4nMeasurementTime", 3},
    {"TorvaneOrx4nMeasurementEnum", "TorvaneOrx4nMeasurementCapacity", 4},
    {"TorvaneOrx4nMeasurementEnum", "TorvaneOrx4nMeasurementEnergy", 5},
    {"TorvaneOrx4nInputStateEnum", "TorvaneOrx4nInputStateUnregulated", 0},
    {"TorvaneOrx4nInputStateEnum", "TorvaneOrx4nInputStateConstantCurrent", 1},
    {"TorvaneOrx4nInputStateEnum", "TorvaneOrx4nInputStateConstantResistance", 2},
    {"TorvaneOrx4nInputStateEnum", "TorvaneOrx4nInputStateConstantVoltage", 3},
    {"TorvaneOrx4nInputStateEnum", "TorvaneOrx4nInputStateConstantPower", 4},
    {"TorvaneOrx4nInputStateEnum", "TorvaneOrx4nInputStateOverCurrent", 5},
    {"TorvaneOrx4nInputStateEnum", "TorvaneOrx4nInputStateOverVoltage", 6},
    {"TorvaneOrx4nInputStateEnum", "TorvaneOrx4nInputStateUnderVoltage", 7},
    {"TorvaneOrx4nInputStateEnum", "TorvaneOrx4nInputStateOverPower", 8},
    {"TorvaneOrx4nInputStateEnum", "TorvaneOrx4nInputStateOverTemperature", 9},
    {"TorvaneOrx4nInputStateEnum", "TorvaneOrx4nInputStateReverseVoltage", 10},
    {"TorvaneOrx4nExecutionStateEnum", "TorvaneOrx4nExecutionStateRun", 1},
    {"TorvaneOrx4nExecutionStateEnum", "TorvaneOrx4nExecutionStateStop", 2},
    {"TorvaneOrx4nExecutionStateEnum", "TorvaneOrx4nExecutionStatePause", 3},
    {"TorvaneOrx4nTriggerSourceEnum", "TorvaneOrx4nTriggerSourceImmediate", 0},
    {"TorvaneOrx4nTriggerSourceEnum", "TorvaneOrx4nTriggerSourceSwFunc", 1},
    {"TorvaneOrx4nTriggerSourceEnum", "TorvaneOrx4nTriggerSourceTALink", 2},
    {"TorvaneOrx4nTriggerSourceEnum", "TorvaneOrx4nTriggerSourceDigital2", 3},
    {"TorvaneOrx4nTriggerSourceEnum", "TorvaneOrx4nTriggerSourceMSync", 4},
    {"TorvaneOrx4nSequenceGroupEnum", "TorvaneOrx4nSequenceGroupAcquire", 0},
    {"TorvaneOrx4nSequenceGroupEnum", "TorvaneOrx4nSequenceGroupProgram", 1},
    {"TorvaneOrx4nResponseSpeedEnum", "TorvaneOrx4nResponseSpeedNormal", 0},
    {"TorvaneOrx4nResponseSpeedEnum", "TorvaneOrx4nResponseSpeedFast", 1},
    {"TorvaneOrx4nDataFormatEnum", "TorvaneOrx4nDataFormatCurrent", 0},
    {"TorvaneOrx4nDataFormatEnum", "TorvaneOrx4nDataFormatVoltage", 1},
    {"TorvaneOrx4nDataFormatEnum", "TorvaneOrx4nDataFormatPower", 2},
    {"TorvaneOrx4nDataFormatEnum", "TorvaneOrx4nDataFormatETime", 3},
    {"TorvaneOrx4nDataFormatEnum", "TorvaneOrx4nDataFormatCapacity", 4},
    {"TorvaneOrx4nDataFormatEnum", "TorvaneOrx4nDataFormatEnergy", 5},
    {"TorvaneOrx4nGateEnum", "TorvaneOrx4nGateNone", 0},
    {"TorvaneOrx4nGateEnum", "TorvaneOrx4nGateLoadOn", 1},
    {"TorvaneOrx4nGateEnum", "TorvaneOrx4nGateProgramRun", 2},
    {"TorvaneOrx4nTransientEnum", "TorvaneOrx4nTransientImmediate", 0},
    {"TorvaneOrx4nTransientEnum", "TorvaneOrx4nTransientRamp", 1},
    {"TorvaneOrx4nTriggerAcquireSourceEnum", "TorvaneOrx4nTriggerAcquireSourceImmediate", 0},
    {"TorvaneOrx4nTriggerAcquireSourceEnum", "TorvaneOrx4nTriggerAcquireSourceSwFunc", 1},
    {"TorvaneOrx4nTriggerAcquireSourceEnum", "TorvaneOrx4nTriggerAcquireSourceDigital2", 2},
    {"TorvaneOrx4nTriggerAcquireSourceEnum", "TorvaneOrx4nTriggerAcquireSourceTALink", 3},
    {"TorvaneOrx4nTriggerAcquireSourceEnum", "TorvaneOrx4nTriggerAcquireSourceMSync", 4},
    {"TorvaneOrx4nTriggerAcquireSourceEnum", "TorvaneOrx4nTriggerAcquireSourceLoadOff", 5},
    {"TorvaneOrx4nTriggerTransientSourceEnum", "TorvaneOrx4nTriggerTransientSourceImmediate", 0},
    {"TorvaneOrx4nTriggerTransientSourceEnum", "TorvaneOrx4nTriggerTransientSourceBus", 1},
    {"TorvaneOrx4nTriggerTransientSourceEnum", "TorvaneOrx4nTriggerTransientSourceDigital2", 2},
    {"TorvaneOrx4nTriggerTransientSourceEnum", "TorvaneOrx4nTriggerTransientSourceMSync", 3},
    {"TorvaneOrx4nErrorCodesEnum", "E_TORVANEORX4N_IO_GENERAL", -2147204588},
    {"TorvaneOrx4nErrorCodesEnum", "E_TORVANEORX4N_IO_TIMEOUT", -2147204587},
    {"TorvaneOrx4nErrorCodesEnum", "E_TORVANEORX4N_MODEL_NOT_SUPPORTED", -2147204586},
};

// The library's enumerations hold exactly these values, enumeration by
// enumeration, in this order.
consteval bool EnumsMatch() {
  // Walks every enumerator of every enumeration as one flat sequence and matches each against the
  // next row.
  size_t next = 0;
  for (const EnumDesc& desc : kLibrary.enums) {
    for (const auto& value : desc.values) {
      // Returns false instead of reading past the table when the library has more values than
      // rows.
      if (next >= std::size(kExpectedValues)) return false;
      const ExpectedValue& want = kExpectedValues[next++];
      if (want.enumName != desc.name || want.name != value.name || want.value != value.value) return false;
    }
  }
  // If the library has fewer values, next stays below 65, so missing values fail as well.
  return next == std::size(kExpectedValues);
}
// 65 = 3 + 2 + 7 + 6 + 11 + 3 + 5 + 2 + 2 + 6 + 3 + 2 + 6 + 4 + 3, the enumerators of the 15
// enumerations in order.
static_assert(std::size(kExpectedValues) == 65);
static_assert(EnumsMatch());
// Index 4 is the fifth declared enumerator.
static_assert(FindEnum("TorvaneOrx4nFunctionEnum")->values[4].value == 7);  // ARB before CCCV

// The parameter rules of the library, over every entry of its 21 interfaces.
struct Shape {
  // Property gets counted.
  size_t properties = 0;
  // Gets not directly followed by a put, counted as read-only.
  size_t readOnly = 0;
  // Method entries; puts are counted nowhere.
  size_t methods = 0;
};

TEST(TorvaneOrx4nTypeLib, EntriesFollowTheParameterRules) {
  Shape shape;
  for (const InterfaceDesc& desc : kLibrary.interfaces) {
    for (size_t i = 0; i < desc.entries.size(); ++i) {
      const EntryDesc& entry = desc.entries[i];
      SCOPED_TRACE(std::string(desc.name) + "::" + std::string(entry.cppName));
      // Every entry's kind is one of three; the counts at the end check how many of each there
      // are.
      switch (entry.kind) {
        case InvokeKind::PropertyGet: {
          // One [out, retval] Val; the indexed gets of the inputs collection
          // take their index or name first.
          ++shape.properties;
          // entry.name is the name without the get_ prefix, so the collection's Count is told
          // apart here while its cppName is get_Count.
          const bool indexed = desc.name == "ITorvaneOrx4nInputs" && entry.name != "Count";
          // ASSERT keeps the params.back() and params[0] reads below off a wrongly sized list; a
          // failure ends the whole test.
          ASSERT_EQ(entry.params.size(), indexed ? 2u : 1u);
          if (indexed) {
            EXPECT_EQ(entry.params[0].dir, ParamDir::In);
          }
          const auto& value = entry.params.back();
          EXPECT_EQ(value.name, "Val");
          EXPECT_EQ(value.dir, ParamDir::OutRetval);
          // One level for a scalar Val, two for an interface Val such as get_Arbitary's.
          EXPECT_GE(value.type.pointers, 1);
          // Read-only status is taken from order. A put, when there is one, is always the entry
          // right after its get, as in every expected list above.
          const bool hasPut =
              i + 1 < desc.entries.size() && desc.entries[i + 1].kind == InvokeKind::PropertyPut;
          if (!hasPut) ++shape.readOnly;
          break;
        }
        case InvokeKind::PropertyPut: {
          // One unnamed [in] value of the type the get hands out.
          ASSERT_EQ(entry.params.size(), 1u);
          EXPECT_EQ(entry.params[0].name, "");
          EXPECT_EQ(entry.params[0].dir, ParamDir::In);
          // Relies on that same order: the matching get is at i - 1.
          TypeDesc got = desc.entries[i - 1].params.back().type;
          // The get's Val carries one more pointer level than the put's value: int32_t* against
          // int32_t for CutoffTimer.
          --got.pointers;
          EXPECT_EQ(entry.params[0].type, got);
          // A put shares its get's help string, which is why put_Time's text reads Sets/Returns.
          EXPECT_EQ(entry.help, desc.entries[i - 1].help);
          break;
        }
        case InvokeKind::Method: {
          // Results come back [in, out]; only three direct-I/O methods of the
          // system interface return theirs as [out, retval].
          ++shape.methods;
          const bool directIo =
              desc.name == "ITorvaneOrx4nSystem" &&
              (entry.name == "ReadBytes" || entry.name == "ReadString" || entry.name == "WriteBytes");
          for (const auto& param : entry.params) {
            SCOPED_TRACE(std::string(param.name));
            EXPECT_FALSE(param.name.empty());
            if (param.dir == ParamDir::OutRetval) {
              // An [out, retval] is allowed only as the last parameter, and only for these three.
              EXPECT_TRUE(directIo && &param == &entry.params.back());
            }
            // Non-array [in] values are passed by value. [in] arrays are exempt, since a SAFEARRAY
            // parameter is described with one pointer level, like WriteBytes' Buffer.
            if (param.dir == ParamDir::In && !param.type.array) {
              EXPECT_EQ(param.type.pointers, 0);
            }
            // Every [in, out] or [out, retval] parameter is exactly one pointer deep, e.g.
            // Measure's Value as double*.
            if (param.dir != ParamDir::In) {
              EXPECT_EQ(param.type.pointers, 1);
            }
          }
          if (directIo) {
            EXPECT_EQ(entry.params.back().dir, ParamDir::OutRetval);
          }
          break;
        }
      }
    }
  }
  // 281 − 120 − 66 leaves 95 puts, one per put-bearing get, so 120 − 95 = 25 gets stand alone.
  EXPECT_EQ(shape.properties, 120u);
  EXPECT_EQ(shape.readOnly, 25u);
  EXPECT_EQ(shape.methods, 66u);
}

// Parameter types as the type-information runtime and the IVI-C layer read
// them; ITorvaneOrx4n finds Initialize in its base, in the same slot.
TEST(TorvaneOrx4nTypeLib, DescribesParameterTypes) {
  struct Case {
    std::string_view iface;
    std::string_view member;
    // Zero-based index of the parameter within the entry.
    size_t param;
    std::string_view name;
    ParamDir dir;
    // Each row gives the variant type, pointer depth, array flag, kind of user type and that
    // type's name. Enums and interfaces use kVtUserDefined with their name.
    TypeDesc type;
  };
  // Interface-typed values are two pointers deep; array parameters carry one level with the array
  // flag set.
  const Case cases[] = {
      {"ITorvaneOrx4nInput",
       "Measure",
       0,
       "Type",
       ParamDir::In,
       {orx::typelib::kVtUserDefined, 0, false, UserKind::Enum, "TorvaneOrx4nMeasurementEnum"}},
      {"ITorvaneOrx4nInput", "Measure", 1, "Value", ParamDir::InOut, {VT_R8, 1, false, UserKind::None, {}}},
      {"ITorvaneOrx4nInput",
       "get_CutoffTimer",
       0,
       "Val",
       ParamDir::OutRetval,
       {VT_I4, 1, false, UserKind::None, {}}},
      {"ITorvaneOrx4nInput", "put_Enabled", 0, "", ParamDir::In, {VT_BOOL, 0, false, UserKind::None, {}}},
      {"ITorvaneOrx4nInput", "ReadAll", 0, "Value", ParamDir::InOut, {VT_R8, 1, true, UserKind::None, {}}},
      {"ITorvaneOrx4nInput",
       "get_Arbitary",
       0,
       "Val",
       ParamDir::OutRetval,
       {orx::typelib::kVtUserDefined, 2, false, UserKind::Interface, "ITorvaneOrx4nInputArbitary"}},
      {"ITorvaneOrx4nSystem", "WriteBytes", 0, "Buffer", ParamDir::In, {VT_UI1, 1, true, UserKind::None, {}}},
      {"ITorvaneOrx4nSystem",
       "WriteBytes",
       1,
       "Val",
       ParamDir::OutRetval,
       {VT_I8, 1, false, UserKind::None, {}}},
      {"ITorvaneOrx4nSystem",
       "get_DirectIO",
       0,
       "Val",
       ParamDir::OutRetval,
       {orx::typelib::kVtUserDefined, 2, false, UserKind::Interface, "IFormattedIO488"}},
      {"ITorvaneOrx4nInputs", "get_Name", 0, "Index", ParamDir::In, {VT_I4, 0, false, UserKind::None, {}}},
      {"ITorvaneOrx4nInputs", "get_Item", 0, "Name", ParamDir::In, {VT_BSTR, 0, false, UserKind::None, {}}},
      {"ITorvaneOrx4nData",
       "SetDataFormat",
       0,
       "DataFromat",
       ParamDir::In,
       {orx::typelib::kVtUserDefined, 1, true, UserKind::Enum, "TorvaneOrx4nDataFormatEnum"}},
      {"ITorvaneOrx4nData",
       "GetDataFormat",
       0,
       "DataFormat",
       ParamDir::InOut,
       {orx::typelib::kVtUserDefined, 1, true, UserKind::Enum, "TorvaneOrx4nDataFormatEnum"}},
      {"ITorvaneOrx4nStepTrigger",
       "ConfigureGenerate",
       4,
       "TALink",
       ParamDir::In,
       {VT_BOOL, 0, false, UserKind::None, {}}},
      {"ITorvaneOrx4nPrograms",
       "QueryExecutionState",
       3,
       "LoopCount",
       ParamDir::InOut,
       {VT_I4, 1, false, UserKind::None, {}}},
      {"IIviDriverUtility",
       "ErrorQuery",
       1,
       "ErrorMessage",
       ParamDir::InOut,
       {VT_BSTR, 1, false, UserKind::None, {}}},
      {"ITorvaneOrx4n", "Initialize", 2, "Reset", ParamDir::In, {VT_BOOL, 0, false, UserKind::None, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.iface) + "::" + std::string(c.member));
    // ASSERT stops the test before a null entry is dereferenced.
    const EntryDesc* entry = FindEntry(c.iface, c.member);
    ASSERT_NE(entry, nullptr);
    // Keeps params[c.param] in range.
    ASSERT_LT(c.param, entry->params.size());
    EXPECT_EQ(entry->params[c.param].name, c.name);
    EXPECT_EQ(entry->params[c.param].dir, c.dir);
    EXPECT_EQ(entry->params[c.param].type, c.type);
  }
}

// Help strings that the library spells its own way, and those of the members.
TEST(TorvaneOrx4nTypeLib, KeepsTheLibrarySpellingsAndHelpStrings) {
  // The interface's help names a different interface than its own name, and is pinned as the
  // library holds it.
  EXPECT_EQ(FindInterface("ITorvaneOrx4nInputConductance")->help, "ITorvaneOrx4nConductance interface.");
  EXPECT_EQ(FindEntry("ITorvaneOrx4nInput", "get_Conductance")->help,
            "Pointer to the ITorvaneOrx4nConductance interface.");
  EXPECT_EQ(FindEntry("ITorvaneOrx4nInput", "get_Arbitary")->help,
            "Pointer to the ITorvaneOrx4nInputArbitary interface.");
  EXPECT_EQ(FindEntry("ITorvaneOrx4n", "get_Sense")->help, "Pointer to the ITorvaneOrx4nSense interface.");
  EXPECT_EQ(FindEntry("ITorvaneOrx4nStep", "put_Time")->help,
            "Sets/Returns the time slice setting for the step.");
  EXPECT_EQ(
      FindEntry("ITorvaneOrx4nStepTrigger", "QueryGenerate")->help,
      "Query whether to perform trigger output at the specified step of the plogram selected by Select().");
  // Create's help is pinned by its length, 255, and a fragment that keeps its doubled space,
  // rather than in full.
  const std::string_view create = FindEntry("ITorvaneOrx4nPrograms", "Create")->help;
  EXPECT_EQ(create.size(), 255u);
  EXPECT_NE(create.find("program is  created"), std::string_view::npos);
  EXPECT_EQ(FindEntry("ITorvaneOrx4nPrograms", "Delete")->help,
            "Deletes the program of the specified name. Programs cannot be deleted when a program is being "
            "selected. If this happens, call Select(\"\"); to clear the program selection.");
  // name drops the get_ prefix and keeps the library's spelling.
  EXPECT_EQ(FindEntry("ITorvaneOrx4nInput", "get_Arbitary")->name, "Arbitary");
  // These lookups must succeed with exactly these spellings.
  EXPECT_NE(FindEntry("ITorvaneOrx4nProgram", "put_LastSlewrate"), nullptr);
  EXPECT_NE(FindEntry("ITorvaneOrx4nTrigger", "TransientMsync"), nullptr);
}

TEST(TorvaneOrx4nTypeLib, DescribesTheLibraryAndItsImports) {
  EXPECT_EQ(kLibrary.name, "TorvaneOrx4nLib");
  EXPECT_EQ(kLibrary.libid, LIBID_TorvaneOrx4nLib);
  EXPECT_EQ(kLibrary.major, 1);
  EXPECT_EQ(kLibrary.minor, 3);
  // The library records no locale (lcid 0) and the Win64 system kind.
  EXPECT_EQ(kLibrary.lcid, 0u);
  EXPECT_EQ(kLibrary.sysKind, orx::typelib::kSysWin64);
  EXPECT_EQ(kLibrary.help, "IVI TorvaneOrx4n 1.3 Type Library");
  EXPECT_EQ(kLibrary.helpFile, "TorvaneOrx4n.chm");
  EXPECT_EQ(kLibrary.helpContext, 1u);

  struct ExpectedImport {
    std::string_view file;
    GUID libid;
    int major;
    int minor;
    // Names of the types taken from this import, in the import's own order.
    std::vector<std::string_view> types;
  };
  // Three imports in a fixed order: the IVI driver library, stdole2 for IUnknown, and GlobMgr.dll
  // for IFormattedIO488.
  const ExpectedImport imports[] = {
      {"IviDriverTypeLib.dll",
       com::MakeGuid("{47ED5120-A398-11D4-BA58-000064657374}"),
       1,
       0,
       {"IIviDriver", "IIviDriverOperation", "IIviDriverIdentity", "IIviComponentIdentity",
        "IIviDriverUtility"}},
      {"stdole2.tlb", com::MakeGuid("{00020430-0000-0000-C000-000000000046}"), 2, 0, {"IUnknown"}},
      {"GlobMgr.dll", com::MakeGuid("{DB8CBF00-D6D3-11D4-AA51-00A024EE30BD}"), 5, 12, {"IFormattedIO488"}},
  };
  // ASSERT keeps kLibrary.imports[i] in range for the loop.
  ASSERT_EQ(kLibrary.imports.size(), std::size(imports));
  for (size_t i = 0; i < std::size(imports); ++i) {
    const auto& import = kLibrary.imports[i];
    SCOPED_TRACE(std::string(imports[i].file));
    EXPECT_EQ(import.file, imports[i].file);
    EXPECT_EQ(import.libid, imports[i].libid);
    EXPECT_EQ(import.major, imports[i].major);
    EXPECT_EQ(import.minor, imports[i].minor);
    std::vector<std::string_view> types;
    for (const auto& type : import.types) types.push_back(type.name);
    EXPECT_THAT(types, ElementsAreArray(imports[i].types));
  }
  // An imported type also carries the interface id that the header declares.
  EXPECT_EQ(kLibrary.imports[0].types[0].guid, IID_IIviDriver);
  EXPECT_EQ(kLibrary.imports[2].types[0].guid, IID_IFormattedIO488);
}

TEST(TorvaneOrx4nTypeLib, DescribesBothClasses) {
  // Coclass order is fixed: index 0 is the driver class, index 1 the input class.
  const auto& driver = kLibrary.coclasses[0];
  EXPECT_EQ(driver.name, "TorvaneOrx4n");
  EXPECT_EQ(driver.clsid, CLSID_TorvaneOrx4n);
  EXPECT_TRUE(driver.creatable);
  // The driver class has an empty help string, while the input class has one.
  EXPECT_EQ(driver.help, "");
  const auto& input = kLibrary.coclasses[1];
  EXPECT_EQ(input.name, "TorvaneOrx4nInput");
  EXPECT_EQ(input.clsid, CLSID_TorvaneOrx4nInput);
  EXPECT_TRUE(input.creatable);
  EXPECT_EQ(input.help, "TorvaneOrx4nInput class.");

  // Lists a coclass's interface names. Along the way it checks that each listed iid equals the
  // interface's own, and that only the first one is marked default.
  auto names = [](const orx::typelib::CoClassDesc& coclass) {
    std::vector<std::string_view> list;
    for (const auto& face : coclass.interfaces) {
      list.push_back(face.name);
      EXPECT_EQ(face.iid, FindInterface(face.name)->iid);
      EXPECT_EQ(face.isDefault, &face == &coclass.interfaces.front()) << face.name;
    }
    return list;
  };
  // 13 interfaces: its default, the five IVI interfaces and seven of the library's own.
  EXPECT_THAT(names(driver), ElementsAreArray<std::string_view>(
                                 {"ITorvaneOrx4n", "IIviDriver", "IIviDriverOperation", "IIviDriverIdentity",
                                  "IIviComponentIdentity", "IIviDriverUtility", "ITorvaneOrx4nSystem",
                                  "ITorvaneOrx4nInputs", "ITorvaneOrx4nData", "ITorvaneOrx4nDataIntegral",
                                  "ITorvaneOrx4nProtection", "ITorvaneOrx4nSense", "ITorvaneOrx4nTrigger"}));
  // The input class's 13 library interfaces, with the driver's 8, cover all 21.
  EXPECT_THAT(names(input),
              ElementsAreArray<std::string_view>(
                  {"ITorvaneOrx4nInput", "ITorvaneOrx4nPulse", "ITorvaneOrx4nMemory", "ITorvaneOrx4nPrograms",
                   "ITorvaneOrx4nProgram", "ITorvaneOrx4nStep", "ITorvaneOrx4nStepTrigger",
                   "ITorvaneOrx4nSine", "ITorvaneOrx4nInputConductance", "ITorvaneOrx4nInputCurrent",
                   "ITorvaneOrx4nInputPower", "ITorvaneOrx4nInputVoltage", "ITorvaneOrx4nInputArbitary"}));
}

// The IVI interfaces and the library's own carry the identifiers the C++
// header gives them.
TEST(TorvaneOrx4nTypeLib, InterfaceIdentifiersMatchTheHeader) {
  EXPECT_EQ(FindInterface("IIviDriver")->iid, IID_IIviDriver);
  EXPECT_EQ(FindInterface("IIviDriverIdentity")->iid, IID_IIviDriverIdentity);
  EXPECT_EQ(FindInterface("ITorvaneOrx4n")->iid, IID_ITorvaneOrx4n);
  EXPECT_EQ(FindInterface("ITorvaneOrx4nInputArbitary")->iid, IID_ITorvaneOrx4nInputArbitary);
  // None, LoadOn and ProgramRun.
  EXPECT_EQ(FindEnum("TorvaneOrx4nGateEnum")->values.size(), 3u);
  // IVI entries carry no member ids of their own; each holds the kUnknownMemberId marker.
  for (const InterfaceDesc& desc : kIviInterfaces)
    for (const EntryDesc& entry : desc.entries) EXPECT_EQ(entry.memberId, orx::typelib::kUnknownMemberId);
}

}  // namespace
