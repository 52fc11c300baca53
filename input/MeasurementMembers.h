// The measurements, state queries and min/max queries of ITorvaneOrx4nInput.
//
// - Measure, Read, Fetch, their array forms and QueryState are Own (MeasurementMembers.cpp): the query
//   depends on the Type or Item argument, looked up in fixed tables; a value outside them is InvalidValue (8)
//   before anything is sent. The measurements skip the status poll after their exchange; QueryState polls.
// - A min/max query asks for MIN and MAX in one compound query; the second names only the last mnemonic,
//   which the instrument resolves in the path of the first.
// - No member has a simulation branch, so while simulating every member reaches the session, which a
//   simulating driver never opened (NotInitialized (12)). The out pointers are [in, out]: a failed call
//   leaves the caller's value.
#pragma once

#include <span>

#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::input::measurement {

// clang-format off
inline constexpr RowsOf kInput{"ITorvaneOrx4nInput"};

inline constexpr MemberRow kInput_Measure                           = kInput.Row("Measure");
inline constexpr MemberRow kInput_QueryState                        = kInput.Row("QueryState");
inline constexpr MemberRow kInput_ResetInputProtection              = kInput.Row("ResetInputProtection")             .Send("INP:PROT:CLE");
inline constexpr MemberRow kInput_QueryCurrentLimitMinMax           = kInput.Row("QueryCurrentLimitMinMax")          .QueryMinMax(":CURR? MIN;CURR? MAX", "%lf;%lf");
inline constexpr MemberRow kInput_QueryPowerLimitMinMax             = kInput.Row("QueryPowerLimitMinMax")            .QueryMinMax(":POW? MIN;POW? MAX", "%lf;%lf");
inline constexpr MemberRow kInput_QueryVoltageLevelMinMax           = kInput.Row("QueryVoltageLevelMinMax")          .QueryMinMax(":VOLT? MIN;VOLT? MAX", "%lf;%lf");
inline constexpr MemberRow kInput_QueryConductanceMinMax            = kInput.Row("QueryConductanceMinMax")           .QueryMinMax(":COND? MIN;COND? MAX", "%lf;%lf");
inline constexpr MemberRow kInput_QuerySlewRateMinMax               = kInput.Row("QuerySlewRateMinMax")              .QueryMinMax(":CURR:SLEW? MIN;SLEW? MAX", "%lf;%lf");
inline constexpr MemberRow kInput_QueryInputCutoffCapacityMinMax    = kInput.Row("QueryInputCutoffCapacityMinMax")   .QueryMinMax("INP:CUTO:CAP? MIN;CAP? MAX", "%lf;%lf");
inline constexpr MemberRow kInput_QueryInputCutoffEnergyMinMax      = kInput.Row("QueryInputCutoffEnergyMinMax")     .QueryMinMax("INP:CUTO:ENER? MIN;ENER? MAX", "%lf;%lf");
inline constexpr MemberRow kInput_QueryInputCutoffVoltageMinMax     = kInput.Row("QueryInputCutoffVoltageMinMax")    .QueryMinMax("INP:CUTO:VOLT? MIN;VOLT? MAX", "%lf;%lf");
inline constexpr MemberRow kInput_QueryInputCutoffElapsedTimeMinMax = kInput.Row("QueryInputCutoffElapsedTimeMinMax").QueryMinMax("INP:CUTO:ETIM? MIN;ETIM? MAX", "%lf;%lf");
inline constexpr MemberRow kInput_FetchAll                          = kInput.Row("FetchAll");
inline constexpr MemberRow kInput_MeasureAll                        = kInput.Row("MeasureAll");
inline constexpr MemberRow kInput_ReadAll                           = kInput.Row("ReadAll");
inline constexpr MemberRow kInput_Read                              = kInput.Row("Read");
inline constexpr MemberRow kInput_Fetch                             = kInput.Row("Fetch");

inline constexpr const MemberRow* kRows[] = {
    &kInput_Measure, &kInput_QueryState, &kInput_ResetInputProtection,
    &kInput_QueryCurrentLimitMinMax, &kInput_QueryPowerLimitMinMax, &kInput_QueryVoltageLevelMinMax,
    &kInput_QueryConductanceMinMax, &kInput_QuerySlewRateMinMax,
    &kInput_QueryInputCutoffCapacityMinMax, &kInput_QueryInputCutoffEnergyMinMax,
    &kInput_QueryInputCutoffVoltageMinMax, &kInput_QueryInputCutoffElapsedTimeMinMax,
    &kInput_FetchAll, &kInput_MeasureAll, &kInput_ReadAll, &kInput_Read, &kInput_Fetch,
};
// clang-format on

inline constexpr RowTable kRowTable{"input measurement", kRows};

}  // namespace orx::input::measurement
