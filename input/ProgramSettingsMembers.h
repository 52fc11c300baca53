// The member rows of the step count, loop, +CV level and end-of-sequence settings of the selected sequence
// program (ITorvaneOrx4nProgram; its child getter get_Step is in ChildMembers.h).
//
// Every member is data only: a get queries through the default query hook, a put sends through the
// default send hook; the commands address the program selected on the instrument. put_StepCount accepts
// 1 to 10000 while range checking is on. The end-of-sequence members other than LastState are refused
// on the 4N and 4NR series, also while simulating. LastBehavior and LastState are one instrument setting
// written two ways: "1"/"0" and "ON"/"OFF" (framework/enums/EnumTables.h). Loop, PlusCVLevel, LastLevel,
// LastSlewrate and LastState answer from the input's cache while simulating (LastState starts as
// VARIANT_TRUE); StepCount, LastEnabled and LastBehavior have no simulation branch and so reach the
// session, which a simulating driver never opened.
#pragma once

#include <span>

#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::input::programsettings {

// clang-format off
inline constexpr MemberRow kProgram_get_StepCount   {.iid = ITorvaneOrx4nProgram::kIid, .interfaceName = "ITorvaneOrx4nProgram", .memberName = "get_StepCount",    .kind = MemberKind::Get, .params = {Out<int32_t*>("val")},                                                                                                                                                                       .command = ":PROG:STEPS:COUN?",                .response = "%d",                   .hook = HookKind::Query};
inline constexpr MemberRow kProgram_put_StepCount   {.iid = ITorvaneOrx4nProgram::kIid, .interfaceName = "ITorvaneOrx4nProgram", .memberName = "put_StepCount",    .kind = MemberKind::Put, .params = {In<int32_t>("val")},                                                    .range = Interval(1, 10000),                                                                                         .command = ":PROG:STEPS:COUN %d",                                                  .hook = HookKind::Send};
inline constexpr MemberRow kProgram_get_Loop        {.iid = ITorvaneOrx4nProgram::kIid, .interfaceName = "ITorvaneOrx4nProgram", .memberName = "get_Loop",         .kind = MemberKind::Get, .params = {Out<int32_t*>("val")},                                                                               .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nProgram.Loop",                           .command = ":PROG:LOOP?",                      .response = "%d",                   .hook = HookKind::Query};
inline constexpr MemberRow kProgram_put_Loop        {.iid = ITorvaneOrx4nProgram::kIid, .interfaceName = "ITorvaneOrx4nProgram", .memberName = "put_Loop",         .kind = MemberKind::Put, .params = {In<int32_t>("val")},                                                                                 .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nProgram.Loop",                           .command = ":PROG:LOOP %d",                                                        .hook = HookKind::Send};
inline constexpr MemberRow kProgram_get_PlusCVLevel {.iid = ITorvaneOrx4nProgram::kIid, .interfaceName = "ITorvaneOrx4nProgram", .memberName = "get_PlusCVLevel",  .kind = MemberKind::Get, .params = {Out<double*>("val")},                                                                                .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nProgram.PlusCVLevel",                    .command = ":PROG:CVOP:LEV?",                  .response = "%lf",                  .hook = HookKind::Query};
inline constexpr MemberRow kProgram_put_PlusCVLevel {.iid = ITorvaneOrx4nProgram::kIid, .interfaceName = "ITorvaneOrx4nProgram", .memberName = "put_PlusCVLevel",  .kind = MemberKind::Put, .params = {In<double>("val")},                                                                                  .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nProgram.PlusCVLevel",                    .command = ":PROG:CVOP:LEV %0.15lg",                                               .hook = HookKind::Send};
inline constexpr MemberRow kProgram_get_LastEnabled {.iid = ITorvaneOrx4nProgram::kIid, .interfaceName = "ITorvaneOrx4nProgram", .memberName = "get_LastEnabled",  .kind = MemberKind::Get, .params = {Out<VARIANT_BOOL*>("val")}, .refusedSeries = {"4NSeries", "4NRSeries"},                                                                                                                      .command = ":PROG:LAST:INP?",                  .response = "%{VARIANT_BOOL}[^\n]", .hook = HookKind::Query};
inline constexpr MemberRow kProgram_put_LastEnabled {.iid = ITorvaneOrx4nProgram::kIid, .interfaceName = "ITorvaneOrx4nProgram", .memberName = "put_LastEnabled",  .kind = MemberKind::Put, .params = {In<VARIANT_BOOL>("val")},   .refusedSeries = {"4NSeries", "4NRSeries"},                                                                                                                      .command = ":PROG:LAST:INP %{VARIANT_BOOL}s",                                      .hook = HookKind::Send};
inline constexpr MemberRow kProgram_get_LastBehavior{.iid = ITorvaneOrx4nProgram::kIid, .interfaceName = "ITorvaneOrx4nProgram", .memberName = "get_LastBehavior", .kind = MemberKind::Get, .params = {Out<VARIANT_BOOL*>("val")}, .refusedSeries = {"4NSeries", "4NRSeries"},                                                                                                                      .command = ":PROG:LAST:STAT?",                 .response = "%{VARIANT_BOOL}[^\n]", .hook = HookKind::Query};
inline constexpr MemberRow kProgram_put_LastBehavior{.iid = ITorvaneOrx4nProgram::kIid, .interfaceName = "ITorvaneOrx4nProgram", .memberName = "put_LastBehavior", .kind = MemberKind::Put, .params = {In<VARIANT_BOOL>("val")},   .refusedSeries = {"4NSeries", "4NRSeries"},                                                                                                                      .command = ":PROG:LAST:STAT %{VARIANT_BOOL}s",                                     .hook = HookKind::Send};
inline constexpr MemberRow kProgram_get_LastLevel   {.iid = ITorvaneOrx4nProgram::kIid, .interfaceName = "ITorvaneOrx4nProgram", .memberName = "get_LastLevel",    .kind = MemberKind::Get, .params = {Out<double*>("val")},       .refusedSeries = {"4NSeries", "4NRSeries"},                              .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nProgram.LastLevel",                      .command = ":PROG:LAST:LEV?",                  .response = "%lf",                  .hook = HookKind::Query};
inline constexpr MemberRow kProgram_put_LastLevel   {.iid = ITorvaneOrx4nProgram::kIid, .interfaceName = "ITorvaneOrx4nProgram", .memberName = "put_LastLevel",    .kind = MemberKind::Put, .params = {In<double>("val")},         .refusedSeries = {"4NSeries", "4NRSeries"},                              .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nProgram.LastLevel",                      .command = ":PROG:LAST:LEV %0.15lg",                                               .hook = HookKind::Send};
inline constexpr MemberRow kProgram_get_LastSlewrate{.iid = ITorvaneOrx4nProgram::kIid, .interfaceName = "ITorvaneOrx4nProgram", .memberName = "get_LastSlewrate", .kind = MemberKind::Get, .params = {Out<double*>("val")},       .refusedSeries = {"4NSeries", "4NRSeries"},                              .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nProgram.LastSlewrate",                   .command = ":PROG:LAST:SLEW?",                 .response = "%lf",                  .hook = HookKind::Query};
inline constexpr MemberRow kProgram_put_LastSlewrate{.iid = ITorvaneOrx4nProgram::kIid, .interfaceName = "ITorvaneOrx4nProgram", .memberName = "put_LastSlewrate", .kind = MemberKind::Put, .params = {In<double>("val")},         .refusedSeries = {"4NSeries", "4NRSeries"},                              .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nProgram.LastSlewrate",                   .command = ":PROG:LAST:SLEW %0.15lg",                                              .hook = HookKind::Send};
inline constexpr MemberRow kProgram_get_LastState   {.iid = ITorvaneOrx4nProgram::kIid, .interfaceName = "ITorvaneOrx4nProgram", .memberName = "get_LastState",    .kind = MemberKind::Get, .params = {Out<VARIANT_BOOL*>("val")},                                                                          .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nProgram.LastState",    .simDefault = -1, .command = ":PROG:LAST:STAT?",                 .response = "%{VARIANT_BOOL}[^\n]", .hook = HookKind::Query};
inline constexpr MemberRow kProgram_put_LastState   {.iid = ITorvaneOrx4nProgram::kIid, .interfaceName = "ITorvaneOrx4nProgram", .memberName = "put_LastState",    .kind = MemberKind::Put, .params = {In<VARIANT_BOOL>("val")},                                                                            .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nProgram.LastState",                      .command = ":PROG:LAST:STAT %{VARIANT_BOOL}s",                                     .hook = HookKind::Send};

inline constexpr const MemberRow* kRows[] = {
    &kProgram_get_StepCount,    &kProgram_put_StepCount,    &kProgram_get_Loop,         &kProgram_put_Loop,
    &kProgram_get_PlusCVLevel,  &kProgram_put_PlusCVLevel,  &kProgram_get_LastEnabled,  &kProgram_put_LastEnabled,
    &kProgram_get_LastBehavior, &kProgram_put_LastBehavior, &kProgram_get_LastLevel,    &kProgram_put_LastLevel,
    &kProgram_get_LastSlewrate, &kProgram_put_LastSlewrate, &kProgram_get_LastState,    &kProgram_put_LastState,
};
// clang-format on

inline constexpr RowTable kRowTable{"program settings", kRows};

}  // namespace orx::input::programsettings
