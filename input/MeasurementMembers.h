// The member rows of the measurements, state queries and min/max queries of ITorvaneOrx4nInput (its first
// seventeen members).
//
// - Measure, Read, Fetch, their three array forms and QueryState end in hooks of the input
//   (MeasurementMembers.cpp), which build their queries from fixed tables. The measurements skip the status
//   poll after their exchange; QueryState polls. A Type or Item outside its table is refused with
//   InvalidValue (8) before anything is sent.
// - The nine min/max queries ask for the setting with MIN and with MAX in one compound query and read both
//   replies, separated by ';'. The second query names only the last mnemonic, which the instrument resolves
//   in the path of the first. "INP:PROT:CLE" and the four cut-off templates carry no leading colon.
// - No member has a simulation branch, a series gate or a range table: while simulating every one reaches
//   the session, which a simulating driver never opened (NotInitialized (12)). Every out pointer is [in,
//   out]: it is checked for null but not cleared, so a failed call leaves the caller's value.
#pragma once

#include <span>

#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::input::measurement {

// clang-format off
inline constexpr MemberRow kInput_Measure                          {.iid = ITorvaneOrx4nInput::kIid, .interfaceName = "ITorvaneOrx4nInput", .memberName = "Measure",                           .kind = MemberKind::Method, .params = {In<TorvaneOrx4nMeasurementEnum>("Type"), InOut<double*>("Value")},                                                    .hook = HookKind::Own};
inline constexpr MemberRow kInput_QueryState                       {.iid = ITorvaneOrx4nInput::kIid, .interfaceName = "ITorvaneOrx4nInput", .memberName = "QueryState",                        .kind = MemberKind::Method, .params = {In<TorvaneOrx4nInputStateEnum>("Item"), InOut<VARIANT_BOOL*>("State")},                                               .hook = HookKind::Own};
inline constexpr MemberRow kInput_ResetInputProtection             {.iid = ITorvaneOrx4nInput::kIid, .interfaceName = "ITorvaneOrx4nInput", .memberName = "ResetInputProtection",              .kind = MemberKind::Method,                                                                      .command = "INP:PROT:CLE",                                  .hook = HookKind::Send};
inline constexpr MemberRow kInput_QueryCurrentLimitMinMax          {.iid = ITorvaneOrx4nInput::kIid, .interfaceName = "ITorvaneOrx4nInput", .memberName = "QueryCurrentLimitMinMax",           .kind = MemberKind::Method, .params = {InOut<double*>("Min"), InOut<double*>("Max")},            .command = ":CURR? MIN;CURR? MAX",          .response = "%lf;%lf", .hook = HookKind::QueryMinMax};
inline constexpr MemberRow kInput_QueryPowerLimitMinMax            {.iid = ITorvaneOrx4nInput::kIid, .interfaceName = "ITorvaneOrx4nInput", .memberName = "QueryPowerLimitMinMax",             .kind = MemberKind::Method, .params = {InOut<double*>("Min"), InOut<double*>("Max")},            .command = ":POW? MIN;POW? MAX",            .response = "%lf;%lf", .hook = HookKind::QueryMinMax};
inline constexpr MemberRow kInput_QueryVoltageLevelMinMax          {.iid = ITorvaneOrx4nInput::kIid, .interfaceName = "ITorvaneOrx4nInput", .memberName = "QueryVoltageLevelMinMax",           .kind = MemberKind::Method, .params = {InOut<double*>("Min"), InOut<double*>("Max")},            .command = ":VOLT? MIN;VOLT? MAX",          .response = "%lf;%lf", .hook = HookKind::QueryMinMax};
inline constexpr MemberRow kInput_QueryConductanceMinMax           {.iid = ITorvaneOrx4nInput::kIid, .interfaceName = "ITorvaneOrx4nInput", .memberName = "QueryConductanceMinMax",            .kind = MemberKind::Method, .params = {InOut<double*>("Min"), InOut<double*>("Max")},            .command = ":COND? MIN;COND? MAX",          .response = "%lf;%lf", .hook = HookKind::QueryMinMax};
inline constexpr MemberRow kInput_QuerySlewRateMinMax              {.iid = ITorvaneOrx4nInput::kIid, .interfaceName = "ITorvaneOrx4nInput", .memberName = "QuerySlewRateMinMax",               .kind = MemberKind::Method, .params = {InOut<double*>("Min"), InOut<double*>("Max")},            .command = ":CURR:SLEW? MIN;SLEW? MAX",     .response = "%lf;%lf", .hook = HookKind::QueryMinMax};
inline constexpr MemberRow kInput_QueryInputCutoffCapacityMinMax   {.iid = ITorvaneOrx4nInput::kIid, .interfaceName = "ITorvaneOrx4nInput", .memberName = "QueryInputCutoffCapacityMinMax",    .kind = MemberKind::Method, .params = {InOut<double*>("Min"), InOut<double*>("Max")},            .command = "INP:CUTO:CAP? MIN;CAP? MAX",    .response = "%lf;%lf", .hook = HookKind::QueryMinMax};
inline constexpr MemberRow kInput_QueryInputCutoffEnergyMinMax     {.iid = ITorvaneOrx4nInput::kIid, .interfaceName = "ITorvaneOrx4nInput", .memberName = "QueryInputCutoffEnergyMinMax",      .kind = MemberKind::Method, .params = {InOut<double*>("Min"), InOut<double*>("Max")},            .command = "INP:CUTO:ENER? MIN;ENER? MAX",  .response = "%lf;%lf", .hook = HookKind::QueryMinMax};
inline constexpr MemberRow kInput_QueryInputCutoffVoltageMinMax    {.iid = ITorvaneOrx4nInput::kIid, .interfaceName = "ITorvaneOrx4nInput", .memberName = "QueryInputCutoffVoltageMinMax",     .kind = MemberKind::Method, .params = {InOut<double*>("Min"), InOut<double*>("Max")},            .command = "INP:CUTO:VOLT? MIN;VOLT? MAX",  .response = "%lf;%lf", .hook = HookKind::QueryMinMax};
inline constexpr MemberRow kInput_QueryInputCutoffElapsedTimeMinMax{.iid = ITorvaneOrx4nInput::kIid, .interfaceName = "ITorvaneOrx4nInput", .memberName = "QueryInputCutoffElapsedTimeMinMax", .kind = MemberKind::Method, .params = {InOut<double*>("Min"), InOut<double*>("Max")},            .command = "INP:CUTO:ETIM? MIN;ETIM? MAX",  .response = "%lf;%lf", .hook = HookKind::QueryMinMax};
inline constexpr MemberRow kInput_FetchAll                         {.iid = ITorvaneOrx4nInput::kIid, .interfaceName = "ITorvaneOrx4nInput", .memberName = "FetchAll",                          .kind = MemberKind::Method, .params = {InOutArray<double>("Value")},                                                                                         .hook = HookKind::Own};
inline constexpr MemberRow kInput_MeasureAll                       {.iid = ITorvaneOrx4nInput::kIid, .interfaceName = "ITorvaneOrx4nInput", .memberName = "MeasureAll",                        .kind = MemberKind::Method, .params = {InOutArray<double>("Value")},                                                                                         .hook = HookKind::Own};
inline constexpr MemberRow kInput_ReadAll                          {.iid = ITorvaneOrx4nInput::kIid, .interfaceName = "ITorvaneOrx4nInput", .memberName = "ReadAll",                           .kind = MemberKind::Method, .params = {InOutArray<double>("Value")},                                                                                         .hook = HookKind::Own};
inline constexpr MemberRow kInput_Read                             {.iid = ITorvaneOrx4nInput::kIid, .interfaceName = "ITorvaneOrx4nInput", .memberName = "Read",                              .kind = MemberKind::Method, .params = {In<TorvaneOrx4nMeasurementEnum>("Type"), InOut<double*>("Value")},                                                    .hook = HookKind::Own};
inline constexpr MemberRow kInput_Fetch                            {.iid = ITorvaneOrx4nInput::kIid, .interfaceName = "ITorvaneOrx4nInput", .memberName = "Fetch",                             .kind = MemberKind::Method, .params = {In<TorvaneOrx4nMeasurementEnum>("Type"), InOut<double*>("Value")},                                                    .hook = HookKind::Own};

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
