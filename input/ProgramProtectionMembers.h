// The protection limits of the selected sequence program (ITorvaneOrx4nProgram).
//
// The commands name no program: they address the one selected on the instrument, so the driver keeps no
// program state. The overcurrent and overpower actions work on the 4NT series only and the undervoltage
// action on the 4NR and 4NT series, hence the gates, also while simulating. Only the undervoltage level, its
// state and the three actions have a simulated value; the other four properties reach the session while
// simulating. No member checks a range; a value outside a keyword table fails in the formatting (InvalidValue
// (8)) and sends nothing.
#pragma once

#include <span>

#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::input::programprotection {

// clang-format off
inline constexpr RowsOf kProgram{"ITorvaneOrx4nProgram"};

inline constexpr MemberRow kProgram_get_POCP         = kProgram.Row("get_POCP")                                                .Query(":PROG:CURR:PROT?", "%lf");
inline constexpr MemberRow kProgram_put_POCP         = kProgram.Row("put_POCP")                                                .Send(":PROG:CURR:PROT %0.15lg");
inline constexpr MemberRow kProgram_get_POCPEnabled  = kProgram.Row("get_POCPEnabled")                                         .Query(":PROG:CURR:PROT:STAT?", "%{VARIANT_BOOL}[^\n]");
inline constexpr MemberRow kProgram_put_POCPEnabled  = kProgram.Row("put_POCPEnabled")                                         .Send(":PROG:CURR:PROT:STAT %{VARIANT_BOOL}s");
inline constexpr MemberRow kProgram_get_POPP         = kProgram.Row("get_POPP")                                                .Query(":PROG:POW:PROT?", "%lf");
inline constexpr MemberRow kProgram_put_POPP         = kProgram.Row("put_POPP")                                                .Send(":PROG:POW:PROT %0.15lg");
inline constexpr MemberRow kProgram_get_POPPEnabled  = kProgram.Row("get_POPPEnabled")                                         .Query(":PROG:POW:PROT:STAT?", "%{VARIANT_BOOL}[^\n]");
inline constexpr MemberRow kProgram_put_POPPEnabled  = kProgram.Row("put_POPPEnabled")                                         .Send(":PROG:POW:PROT:STAT %{VARIANT_BOOL}s");
inline constexpr MemberRow kProgram_get_PUVP         = kProgram.Row("get_PUVP")        .Cache()                                .Query(":PROG:VOLT:PROT:LOW?", "%lf");
inline constexpr MemberRow kProgram_put_PUVP         = kProgram.Row("put_PUVP")        .Cache()                                .Send(":PROG:VOLT:PROT:LOW %0.15lg");
inline constexpr MemberRow kProgram_get_PUVPEnabled  = kProgram.Row("get_PUVPEnabled") .Cache()                                .Query(":PROG:VOLT:PROT:STAT?", "%{VARIANT_BOOL}[^\n]");
inline constexpr MemberRow kProgram_put_PUVPEnabled  = kProgram.Row("put_PUVPEnabled") .Cache()                                .Send(":PROG:VOLT:PROT:STAT %{VARIANT_BOOL}s");
inline constexpr MemberRow kProgram_get_POCPBehavior = kProgram.Row("get_POCPBehavior").Refuse("4NSeries", "4NRSeries").Cache().Query(":PROG:CURR:PROT:ACT?", "%{TorvaneOrx4nProtectionEnum}[^\n]");
inline constexpr MemberRow kProgram_put_POCPBehavior = kProgram.Row("put_POCPBehavior").Refuse("4NSeries", "4NRSeries").Cache().Send(":PROG:CURR:PROT:ACT %{TorvaneOrx4nProtectionEnum}s");
inline constexpr MemberRow kProgram_get_POPPBehavior = kProgram.Row("get_POPPBehavior").Refuse("4NSeries", "4NRSeries").Cache().Query(":PROG:POW:PROT:ACT?", "%{TorvaneOrx4nProtectionEnum}[^\n]");
inline constexpr MemberRow kProgram_put_POPPBehavior = kProgram.Row("put_POPPBehavior").Refuse("4NSeries", "4NRSeries").Cache().Send(":PROG:POW:PROT:ACT %{TorvaneOrx4nProtectionEnum}s");
inline constexpr MemberRow kProgram_get_PUVPBehavior = kProgram.Row("get_PUVPBehavior").Refuse("4NSeries").Cache()             .Query(":PROG:VOLT:PROT:ACT?", "%{TorvaneOrx4nProtectionEnum}[^\n]");
inline constexpr MemberRow kProgram_put_PUVPBehavior = kProgram.Row("put_PUVPBehavior").Refuse("4NSeries").Cache()             .Send(":PROG:VOLT:PROT:ACT %{TorvaneOrx4nProtectionEnum}s");

inline constexpr const MemberRow* kRows[] = {
    &kProgram_get_POCP,         &kProgram_put_POCP,         &kProgram_get_POCPEnabled,  &kProgram_put_POCPEnabled,
    &kProgram_get_POPP,         &kProgram_put_POPP,         &kProgram_get_POPPEnabled,  &kProgram_put_POPPEnabled,
    &kProgram_get_PUVP,         &kProgram_put_PUVP,         &kProgram_get_PUVPEnabled,  &kProgram_put_PUVPEnabled,
    &kProgram_get_POCPBehavior, &kProgram_put_POCPBehavior, &kProgram_get_POPPBehavior, &kProgram_put_POPPBehavior,
    &kProgram_get_PUVPBehavior, &kProgram_put_PUVPBehavior,
};
// clang-format on

inline constexpr RowTable kRowTable{"program protection", kRows};

}  // namespace orx::input::programprotection
