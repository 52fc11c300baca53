// The step count, loop, +CV level and end-of-sequence settings of the selected sequence program
// (ITorvaneOrx4nProgram; its child getter get_Step is in ChildMembers.h).
//
// The commands address the program selected on the instrument. The end-of-sequence members other than
// LastState are refused on the 4N and 4NR series, the models without end-of-sequence settings. LastBehavior
// and LastState are one instrument setting written two ways, "1"/"0" and "ON"/"OFF"
// (framework/enums/EnumTables.h). StepCount, LastEnabled and LastBehavior have no simulated value, so they
// reach the session while simulating; a simulated LastState starts as VARIANT_TRUE.
#pragma once

#include <span>

#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::input::programsettings {

// clang-format off
inline constexpr RowsOf kProgram{"ITorvaneOrx4nProgram"};

inline constexpr MemberRow kProgram_get_StepCount    = kProgram.Row("get_StepCount")                                           .Query(":PROG:STEPS:COUN?", "%d");
inline constexpr MemberRow kProgram_put_StepCount    = kProgram.Row("put_StepCount")   .Range(Interval(1, 10000))              .Send(":PROG:STEPS:COUN %d");
inline constexpr MemberRow kProgram_get_Loop         = kProgram.Row("get_Loop")        .Cache()                                .Query(":PROG:LOOP?", "%d");
inline constexpr MemberRow kProgram_put_Loop         = kProgram.Row("put_Loop")        .Cache()                                .Send(":PROG:LOOP %d");
inline constexpr MemberRow kProgram_get_PlusCVLevel  = kProgram.Row("get_PlusCVLevel") .Cache()                                .Query(":PROG:CVOP:LEV?", "%lf");
inline constexpr MemberRow kProgram_put_PlusCVLevel  = kProgram.Row("put_PlusCVLevel") .Cache()                                .Send(":PROG:CVOP:LEV %0.15lg");
inline constexpr MemberRow kProgram_get_LastEnabled  = kProgram.Row("get_LastEnabled") .Refuse("4NSeries", "4NRSeries")        .Query(":PROG:LAST:INP?", "%{VARIANT_BOOL}[^\n]");
inline constexpr MemberRow kProgram_put_LastEnabled  = kProgram.Row("put_LastEnabled") .Refuse("4NSeries", "4NRSeries")        .Send(":PROG:LAST:INP %{VARIANT_BOOL}s");
inline constexpr MemberRow kProgram_get_LastBehavior = kProgram.Row("get_LastBehavior").Refuse("4NSeries", "4NRSeries")        .Query(":PROG:LAST:STAT?", "%{VARIANT_BOOL}[^\n]");
inline constexpr MemberRow kProgram_put_LastBehavior = kProgram.Row("put_LastBehavior").Refuse("4NSeries", "4NRSeries")        .Send(":PROG:LAST:STAT %{VARIANT_BOOL}s");
inline constexpr MemberRow kProgram_get_LastLevel    = kProgram.Row("get_LastLevel")   .Refuse("4NSeries", "4NRSeries").Cache().Query(":PROG:LAST:LEV?", "%lf");
inline constexpr MemberRow kProgram_put_LastLevel    = kProgram.Row("put_LastLevel")   .Refuse("4NSeries", "4NRSeries").Cache().Send(":PROG:LAST:LEV %0.15lg");
inline constexpr MemberRow kProgram_get_LastSlewrate = kProgram.Row("get_LastSlewrate").Refuse("4NSeries", "4NRSeries").Cache().Query(":PROG:LAST:SLEW?", "%lf");
inline constexpr MemberRow kProgram_put_LastSlewrate = kProgram.Row("put_LastSlewrate").Refuse("4NSeries", "4NRSeries").Cache().Send(":PROG:LAST:SLEW %0.15lg");
inline constexpr MemberRow kProgram_get_LastState    = kProgram.Row("get_LastState")   .Cache(-1)                              .Query(":PROG:LAST:STAT?", "%{VARIANT_BOOL}[^\n]");
inline constexpr MemberRow kProgram_put_LastState    = kProgram.Row("put_LastState")   .Cache()                                .Send(":PROG:LAST:STAT %{VARIANT_BOOL}s");

inline constexpr const MemberRow* kRows[] = {
    &kProgram_get_StepCount,    &kProgram_put_StepCount,    &kProgram_get_Loop,         &kProgram_put_Loop,
    &kProgram_get_PlusCVLevel,  &kProgram_put_PlusCVLevel,  &kProgram_get_LastEnabled,  &kProgram_put_LastEnabled,
    &kProgram_get_LastBehavior, &kProgram_put_LastBehavior, &kProgram_get_LastLevel,    &kProgram_put_LastLevel,
    &kProgram_get_LastSlewrate, &kProgram_put_LastSlewrate, &kProgram_get_LastState,    &kProgram_put_LastState,
};
// clang-format on

inline constexpr RowTable kRowTable{"program settings", kRows};

}  // namespace orx::input::programsettings
