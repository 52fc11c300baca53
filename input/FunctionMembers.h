// The load's function, enable and cut-off settings of ITorvaneOrx4nInput.
//
// - Function and Enabled are Own (FunctionMembers.cpp) because the instrument switches the load with one
//   command that also carries the cut-off timer; CutoffTimer is therefore kept in the input object only and
//   sent as the second argument of every switch command while it is not 0, never by its own put.
// - The cut-off members are refused on the 4N series, which has no cut-off, also while simulating.
// - The five flags travel as the digits 1 and 0 (framework/enums/EnumTables.h), so 1 and VARIANT_TRUE both
//   send "1". A simulated put stores its value as given, even one the instrument has no word for.
#pragma once

#include <span>

#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::input::function {

// clang-format off
inline constexpr RowsOf kInput{"ITorvaneOrx4nInput"};

inline constexpr MemberRow kInput_get_Enabled                  = kInput.Row("get_Enabled")                 .Cache();
inline constexpr MemberRow kInput_put_Enabled                  = kInput.Row("put_Enabled")                 .Cache();
inline constexpr MemberRow kInput_get_Function                 = kInput.Row("get_Function")                .Cache(1);
inline constexpr MemberRow kInput_put_Function                 = kInput.Row("put_Function")                .Cache();
inline constexpr MemberRow kInput_get_CutoffTimer              = kInput.Row("get_CutoffTimer")             .Cache();
inline constexpr MemberRow kInput_put_CutoffTimer              = kInput.Row("put_CutoffTimer")             .Range(Interval(0, 3600000)).Cache();
inline constexpr MemberRow kInput_get_CutOffCapacity           = kInput.Row("get_CutOffCapacity")          .Refuse("4NSeries").Cache()         .Query("INP:CUTO:CAP?", "%lf");
inline constexpr MemberRow kInput_put_CutOffCapacity           = kInput.Row("put_CutOffCapacity")          .Refuse("4NSeries").Cache()         .Send("INP:CUTO:CAP %0.15lg");
inline constexpr MemberRow kInput_get_CutOffEnergy             = kInput.Row("get_CutOffEnergy")            .Refuse("4NSeries").Cache()         .Query("INP:CUTO:ENER?", "%lf");
inline constexpr MemberRow kInput_put_CutOffEnergy             = kInput.Row("put_CutOffEnergy")            .Refuse("4NSeries").Cache()         .Send("INP:CUTO:ENER %0.15lg");
inline constexpr MemberRow kInput_get_CutOffElapsedTime        = kInput.Row("get_CutOffElapsedTime")       .Refuse("4NSeries").Cache()         .Query("INP:CUTO:ETIM?", "%lf");
inline constexpr MemberRow kInput_put_CutOffElapsedTime        = kInput.Row("put_CutOffElapsedTime")       .Refuse("4NSeries").Cache()         .Send("INP:CUTO:ETIM %0.15lg");
inline constexpr MemberRow kInput_get_CutOffVoltage            = kInput.Row("get_CutOffVoltage")           .Refuse("4NSeries").Cache()         .Query("INP:CUTO:VOLT?", "%lf");
inline constexpr MemberRow kInput_put_CutOffVoltage            = kInput.Row("put_CutOffVoltage")           .Refuse("4NSeries").Cache()         .Send("INP:CUTO:VOLT %0.15lg");
inline constexpr MemberRow kInput_get_CutOffEnergyEnabled      = kInput.Row("get_CutOffEnergyEnabled")     .Refuse("4NSeries").Cache()         .Query("INP:CUTO:ENER:STAT?", "%{VARIANT_BOOL}[^\n]");
inline constexpr MemberRow kInput_put_CutOffEnergyEnabled      = kInput.Row("put_CutOffEnergyEnabled")     .Refuse("4NSeries").Cache()         .Send("INP:CUTO:ENER:STAT %{VARIANT_BOOL}s");
inline constexpr MemberRow kInput_get_CutOffElapsedTimeEnabled = kInput.Row("get_CutOffElapsedTimeEnabled").Refuse("4NSeries").Cache()         .Query("INP:CUTO:ETIM:STAT?", "%{VARIANT_BOOL}[^\n]");
inline constexpr MemberRow kInput_put_CutOffElapsedTimeEnabled = kInput.Row("put_CutOffElapsedTimeEnabled").Refuse("4NSeries").Cache()         .Send("INP:CUTO:ETIM:STAT %{VARIANT_BOOL}s");
inline constexpr MemberRow kInput_get_CutOffVoltageEnabled     = kInput.Row("get_CutOffVoltageEnabled")    .Refuse("4NSeries").Cache()         .Query("INP:CUTO:VOLT:STAT?", "%{VARIANT_BOOL}[^\n]");
inline constexpr MemberRow kInput_put_CutOffVoltageEnabled     = kInput.Row("put_CutOffVoltageEnabled")    .Refuse("4NSeries").Cache()         .Send("INP:CUTO:VOLT:STAT %{VARIANT_BOOL}s");
inline constexpr MemberRow kInput_get_CutOffCapacityEnabled    = kInput.Row("get_CutOffCapacityEnabled")   .Refuse("4NSeries").Cache()         .Query("INP:CUTO:CAP:STAT?", "%{VARIANT_BOOL}[^\n]");
inline constexpr MemberRow kInput_put_CutOffCapacityEnabled    = kInput.Row("put_CutOffCapacityEnabled")   .Refuse("4NSeries").Cache()         .Send("INP:CUTO:CAP:STAT %{VARIANT_BOOL}s");
inline constexpr MemberRow kInput_get_FunctionCVOption         = kInput.Row("get_FunctionCVOption")        .Cache(-1)                          .Query(":FUNC:CVOP?", "%{VARIANT_BOOL}[^\n]");
inline constexpr MemberRow kInput_put_FunctionCVOption         = kInput.Row("put_FunctionCVOption")        .Cache()                            .Send(":FUNC:CVOP %{VARIANT_BOOL}s");

inline constexpr const MemberRow* kRows[] = {
    &kInput_get_Enabled, &kInput_put_Enabled, &kInput_get_Function, &kInput_put_Function,
    &kInput_get_CutoffTimer, &kInput_put_CutoffTimer,
    &kInput_get_CutOffCapacity, &kInput_put_CutOffCapacity, &kInput_get_CutOffEnergy, &kInput_put_CutOffEnergy,
    &kInput_get_CutOffElapsedTime, &kInput_put_CutOffElapsedTime, &kInput_get_CutOffVoltage, &kInput_put_CutOffVoltage,
    &kInput_get_CutOffEnergyEnabled, &kInput_put_CutOffEnergyEnabled,
    &kInput_get_CutOffElapsedTimeEnabled, &kInput_put_CutOffElapsedTimeEnabled,
    &kInput_get_CutOffVoltageEnabled, &kInput_put_CutOffVoltageEnabled,
    &kInput_get_CutOffCapacityEnabled, &kInput_put_CutOffCapacityEnabled,
    &kInput_get_FunctionCVOption, &kInput_put_FunctionCVOption,
};
// clang-format on

inline constexpr RowTable kRowTable{"input function", kRows};

}  // namespace orx::input::function
