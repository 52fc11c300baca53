// The keyword tables of the enum keyword conversion, as data.
//
// A row set is an ordered list of rows (value, first keyword sent, further
// keywords accepted back); a registry is an ordered list of property keys,
// each with its row set. Every key owns its own converter, built from its
// rows on first request (EnumConverter.h). Every table serves all models.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "framework/enums/Enums.h"

namespace orx {

struct KeywordRow {
  int32_t value;
  std::string_view sent;      // sent for the value, and accepted back
  std::string_view accepted;  // also accepted back; "" when none
};

using RowSet = std::span<const KeywordRow>;

struct RegistryKey {
  std::string_view key;  // a property key, Interface.Member
  RowSet rows;
};

// clang-format off

// --- Row sets, rows in the order they enter a table ---

inline constexpr KeywordRow kBoolDigits[] = {
    { 1, "1",   ""},
    {-1, "1",   ""},
    { 0, "0",   ""},
};
inline constexpr KeywordRow kBoolWords[] = {
    { 1, "ON",  "1"},
    {-1, "ON",  "1"},
    { 0, "OFF", "0"},
};
inline constexpr KeywordRow kProtectionActionWords[] = {
    {TorvaneOrx4nProtectionLimit, "LIM",  ""},
    {TorvaneOrx4nProtectionTrip,  "TRIP", ""},
};
inline constexpr KeywordRow kProtectionDigits[] = {
    {TorvaneOrx4nProtectionLimit, "0", ""},
    {TorvaneOrx4nProtectionTrip,  "1", ""},
};
inline constexpr KeywordRow kProtectionStateWords[] = {
    {TorvaneOrx4nProtectionLimit, "OFF", "0"},
    {TorvaneOrx4nProtectionTrip,  "ON",  "1"},
};
inline constexpr KeywordRow kRangeWords[] = {
    {TorvaneOrx4nRangeTypeLow,    "LOW",  ""},
    {TorvaneOrx4nRangeTypeMedium, "MED",  ""},
    {TorvaneOrx4nRangeTypeHigh,   "HIGH", ""},
};
inline constexpr KeywordRow kResponseWords[] = {
    {TorvaneOrx4nResponseSpeedNormal, "NORM", ""},
    {TorvaneOrx4nResponseSpeedFast,   "FAST", ""},
};
inline constexpr KeywordRow kDataFormatWords[] = {
    {TorvaneOrx4nDataFormatCurrent,  "CURR", ""},
    {TorvaneOrx4nDataFormatVoltage,  "VOLT", ""},
    {TorvaneOrx4nDataFormatPower,    "POW",  ""},
    {TorvaneOrx4nDataFormatETime,    "ETIM", ""},
    {TorvaneOrx4nDataFormatCapacity, "CAP",  ""},
    {TorvaneOrx4nDataFormatEnergy,   "ENER", ""},
};
inline constexpr KeywordRow kGateWords[] = {
    {TorvaneOrx4nGateNone,       "NONE",     ""},
    {TorvaneOrx4nGateLoadOn,     "LOAD_ON",  ""},
    {TorvaneOrx4nGateProgramRun, "PROG_RUN", ""},
};
inline constexpr KeywordRow kAcquireSourceWords[] = {
    {TorvaneOrx4nTriggerAcquireSourceImmediate, "IMM",      ""},
    {TorvaneOrx4nTriggerAcquireSourceSwFunc,    "BUS",      ""},
    {TorvaneOrx4nTriggerAcquireSourceDigital2,  "DIGITAL2", ""},
    {TorvaneOrx4nTriggerAcquireSourceTALink,    "TAL",      ""},
    {TorvaneOrx4nTriggerAcquireSourceMSync,     "MSYN",     ""},
    {TorvaneOrx4nTriggerAcquireSourceLoadOff,   "LOADOFF",  ""},
};
inline constexpr KeywordRow kProgramTriggerSourceWords[] = {
    {TorvaneOrx4nTriggerSourceImmediate, "IMM",      ""},
    {TorvaneOrx4nTriggerSourceSwFunc,    "BUS",      ""},
    {TorvaneOrx4nTriggerSourceTALink,    "TAL",      ""},
    {TorvaneOrx4nTriggerSourceDigital2,  "DIGITAL2", ""},
    {TorvaneOrx4nTriggerSourceMSync,     "MSYN",     ""},
};
inline constexpr KeywordRow kTransientSourceWords[] = {
    {TorvaneOrx4nTriggerTransientSourceImmediate, "IMM",      ""},
    {TorvaneOrx4nTriggerTransientSourceBus,       "BUS",      ""},
    {TorvaneOrx4nTriggerTransientSourceDigital2,  "DIGITAL2", ""},
    {TorvaneOrx4nTriggerTransientSourceMSync,     "MSYN",     ""},
};

// --- Registries, keys in the order they are compared ---

inline constexpr RegistryKey kVariantBoolKeys[] = {
    {"ITorvaneOrx4nInput.UVPEnabled",                kBoolDigits},
    {"ITorvaneOrx4nInput.Short",                     kBoolDigits},
    {"ITorvaneOrx4nInput.CutOffEnergyEnabled",       kBoolDigits},
    {"ITorvaneOrx4nInput.CutOffElapsedTimeEnabled",  kBoolDigits},
    {"ITorvaneOrx4nInput.CutOffVoltageEnabled",      kBoolDigits},
    {"ITorvaneOrx4nInput.CutOffCapacityEnabled",     kBoolDigits},
    {"ITorvaneOrx4nInput.FunctionCVOption",          kBoolDigits},
    {"ITorvaneOrx4nProgram.POCPEnabled",             kBoolWords},
    {"ITorvaneOrx4nProgram.POPPEnabled",             kBoolWords},
    {"ITorvaneOrx4nProgram.PUVPEnabled",             kBoolWords},
    {"ITorvaneOrx4nProgram.LastEnabled",             kBoolWords},
    {"ITorvaneOrx4nProgram.LastBehavior",            kBoolDigits},
    {"ITorvaneOrx4nProgram.LastState",               kBoolWords},
    {"ITorvaneOrx4nTrigger.AcquireIntervalState",    kBoolWords},
    {"ITorvaneOrx4nDataIntegral.AutoReset",          kBoolWords},
    {"ITorvaneOrx4nProtection.WatchdogEnabled",      kBoolWords},
    {"ITorvaneOrx4nInputVoltage.ProtectionState",    kBoolDigits},
};
// The rows of every key that the VARIANT_BOOL registry does not list.
inline constexpr RowSet kVariantBoolDefaultRows = kBoolDigits;

inline constexpr RegistryKey kProtectionKeys[] = {
    {"ITorvaneOrx4nInput.OCPBehavior",                 kProtectionDigits},
    {"ITorvaneOrx4nInput.OPPBehavior",                 kProtectionDigits},
    {"ITorvaneOrx4nProgram.POCPBehavior",              kProtectionActionWords},
    {"ITorvaneOrx4nProgram.POPPBehavior",              kProtectionActionWords},
    {"ITorvaneOrx4nProgram.PUVPBehavior",              kProtectionActionWords},
    {"ITorvaneOrx4nInputCurrent.ProtectionBehavior",   kProtectionDigits},
    {"ITorvaneOrx4nInputPower.ProtectionBehavior",     kProtectionStateWords},
    {"ITorvaneOrx4nInputVoltage.ProtectionBehavior",   kProtectionActionWords},
};
inline constexpr RegistryKey kRangeTypeKeys[] = {
    {"ITorvaneOrx4nInput.CurrentRange",        kRangeWords},
    {"ITorvaneOrx4nInput.VoltageRange",        kRangeWords},
    {"ITorvaneOrx4nInputConductance.Range",    kRangeWords},
    {"ITorvaneOrx4nInputCurrent.Range",        kRangeWords},
    {"ITorvaneOrx4nInputPower.Range",          kRangeWords},
    {"ITorvaneOrx4nInputVoltage.Range",        kRangeWords},
};
inline constexpr RegistryKey kResponseSpeedKeys[] = {
    {"ITorvaneOrx4nInput.Response",              kResponseWords},
    {"ITorvaneOrx4nInputConductance.Response",   kResponseWords},
    {"ITorvaneOrx4nInputVoltage.Response",       kResponseWords},
};
inline constexpr RegistryKey kDataFormatKeys[] = {
    {"ITorvaneOrx4nData.SetDataFormat", kDataFormatWords},
    {"ITorvaneOrx4nData.GetDataFormat", kDataFormatWords},
};
inline constexpr RegistryKey kGateKeys[] = {
    {"ITorvaneOrx4nDataIntegral.Gate", kGateWords},
};
inline constexpr RegistryKey kTriggerAcquireSourceKeys[] = {
    {"ITorvaneOrx4nTrigger.AcquireSource", kAcquireSourceWords},
};
inline constexpr RegistryKey kTriggerSourceKeys[] = {
    {"ITorvaneOrx4nPrograms.TriggerSource", kProgramTriggerSourceWords},
};
inline constexpr RegistryKey kTriggerTransientSourceKeys[] = {
    {"ITorvaneOrx4nTrigger.TransientSource", kTransientSourceWords},
};

// clang-format on

// The registries by the type name a format directive writes: "VARIANT_BOOL",
// or the short name X of an enum type (see GetEnumCommandConverter).
struct EnumRegistryInfo {
  std::string_view name;
  std::span<const RegistryKey> keys;
  RowSet defaultRows;  // empty: an unlisted key has no converter
};

// The enum types with keyword tables: X(type, short name, keys). The one
// list of them, expanded into the registries below and into the converters
// and the name dispatch of EnumTables.cpp; a new keyword enum is a line here.
// clang-format off
#define ORX_KEYWORD_ENUMS(X)                                                                     \
  X(TorvaneOrx4nRangeTypeEnum,              RangeType,              kRangeTypeKeys)              \
  X(TorvaneOrx4nProtectionEnum,             Protection,             kProtectionKeys)             \
  X(TorvaneOrx4nTriggerSourceEnum,          TriggerSource,          kTriggerSourceKeys)          \
  X(TorvaneOrx4nResponseSpeedEnum,          ResponseSpeed,          kResponseSpeedKeys)          \
  X(TorvaneOrx4nDataFormatEnum,             DataFormat,             kDataFormatKeys)             \
  X(TorvaneOrx4nGateEnum,                   Gate,                   kGateKeys)                   \
  X(TorvaneOrx4nTriggerAcquireSourceEnum,   TriggerAcquireSource,   kTriggerAcquireSourceKeys)   \
  X(TorvaneOrx4nTriggerTransientSourceEnum, TriggerTransientSource, kTriggerTransientSourceKeys)
// clang-format on

#define ORX_KEYWORD_REGISTRY(type, name, keys) {#name, keys, {}},
inline constexpr EnumRegistryInfo kEnumRegistries[] = {
    {"VARIANT_BOOL", kVariantBoolKeys, kVariantBoolDefaultRows},  // the one registry of no enum type
    ORX_KEYWORD_ENUMS(ORX_KEYWORD_REGISTRY)};
#undef ORX_KEYWORD_REGISTRY

}  // namespace orx
