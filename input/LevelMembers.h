// The levels, limits, ranges and protections of ITorvaneOrx4nInput.
//
// - CurrentRange, VoltageRange and Short are refused on the 4NR and 4NT series (asked in that order), the
//   models without those functions.
// - VoltageRange has no simulation branch and no range check, so it goes to the instrument even while
//   simulating and a simulating driver, which never opened it, answers NotInitialized (12).
// - get_Response asks "COND:RESP?" and Short uses "INP:SHOR" without the leading colon; the instrument takes
//   both forms.
//
// Several properties reach the same instrument setting as a property of a sub-interface (CurrentLimit and
// ITorvaneOrx4nInputCurrent::Limit, UVPEnabled and ITorvaneOrx4nInputVoltage::ProtectionState, ...). Each
// keeps its own key, so while simulating the two never share a cache entry, nor a default.
#pragma once

#include <span>

#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::input::level {

// clang-format off
inline constexpr RowsOf kInput{"ITorvaneOrx4nInput"};

// The reply, read up to its line end, becomes a TorvaneOrx4nRangeTypeEnum through that enum's
// keyword table; this pair carries Cache(), which the VoltageRange rows do not.
inline constexpr MemberRow kInput_get_CurrentRange     = kInput.Row("get_CurrentRange")    .Refuse("4NRSeries", "4NTSeries").Cache().Query(":CURR:RANG?", "%{TorvaneOrx4nRangeTypeEnum}[^\n]");
// OneOf admits only 0, 1 and 2, so a value such as 3 is refused rather than sent; the refusal of
// the 4NR and 4NT series is asked first.
inline constexpr MemberRow kInput_put_CurrentRange     = kInput.Row("put_CurrentRange")    .Refuse("4NRSeries", "4NTSeries").Range(OneOf({0, 1, 2})).Cache().Send(":CURR:RANG %{TorvaneOrx4nRangeTypeEnum}s");
inline constexpr MemberRow kInput_get_VoltageRange     = kInput.Row("get_VoltageRange")    .Refuse("4NRSeries", "4NTSeries")        .Query(":VOLT:RANG?", "%{TorvaneOrx4nRangeTypeEnum}[^\n]");
// With no Range on this row, any value goes straight to the enum's keyword table for its text.
inline constexpr MemberRow kInput_put_VoltageRange     = kInput.Row("put_VoltageRange")    .Refuse("4NRSeries", "4NTSeries")        .Send(":VOLT:RANG %{TorvaneOrx4nRangeTypeEnum}s");
// "%lf" takes one double from the reply, so a reply of "2.5" yields 2.5.
inline constexpr MemberRow kInput_get_CurrentLimit     = kInput.Row("get_CurrentLimit")    .Cache()                                 .Query(":CURR?", "%lf");
// "%0.15lg" writes at most 15 significant digits in the shorter of fixed and exponent form,
// dropping trailing zeros: 0.1 goes out as ":CURR 0.1" and 1e-20 as ":CURR 1e-20".
inline constexpr MemberRow kInput_put_CurrentLimit     = kInput.Row("put_CurrentLimit")    .Cache()                                 .Send(":CURR %0.15lg");
// The current protection level; whether tripping it acts is the separate :STAT setting read by the
// OCPBehavior rows.
inline constexpr MemberRow kInput_get_OCP              = kInput.Row("get_OCP")             .Cache()                                 .Query(":CURR:PROT?", "%lf");
inline constexpr MemberRow kInput_put_OCP              = kInput.Row("put_OCP")             .Cache()                                 .Send(":CURR:PROT %0.15lg");
// The get checks no range, so any keyword the TorvaneOrx4nProtectionEnum table knows is taken as
// read, while the put below writes only 0 and 1.
inline constexpr MemberRow kInput_get_OCPBehavior      = kInput.Row("get_OCPBehavior")     .Cache()                                 .Query(":CURR:PROT:STAT?", "%{TorvaneOrx4nProtectionEnum}[^\n]");
inline constexpr MemberRow kInput_put_OCPBehavior      = kInput.Row("put_OCPBehavior")     .Range(OneOf({0, 1})).Cache()            .Send(":CURR:PROT:STAT %{TorvaneOrx4nProtectionEnum}s");
inline constexpr MemberRow kInput_get_PowerLimit       = kInput.Row("get_PowerLimit")      .Cache()                                 .Query(":POW?", "%lf");
inline constexpr MemberRow kInput_put_PowerLimit       = kInput.Row("put_PowerLimit")      .Cache()                                 .Send(":POW %0@3.15lg");
inline constexpr MemberRow kInput_get_OPP              = kInput.Row("get_OPP")             .Cache()                                 .Query(":POW:PROT?", "%lf");
inline constexpr MemberRow kInput_put_OPP              = kInput.Row("put_OPP")             .Cache()                                 .Send(":POW:PROT %0.15lg");
inline constexpr MemberRow kInput_get_OPPBehavior      = kInput.Row("get_OPPBehavior")     .Cache()                                 .Query(":POW:PROT:STAT?", "%{TorvaneOrx4nProtectionEnum}[^\n]");
inline constexpr MemberRow kInput_put_OPPBehavior      = kInput.Row("put_OPPBehavior")     .Range(OneOf({0, 1})).Cache()            .Send(":POW:PROT:STAT %{TorvaneOrx4nProtectionEnum}s");
inline constexpr MemberRow kInput_get_VoltageLevel     = kInput.Row("get_VoltageLevel")    .Cache()                                 .Query(":VOLT?", "%lf");
inline constexpr MemberRow kInput_put_VoltageLevel     = kInput.Row("put_VoltageLevel")    .Cache()                                 .Send(":VOLT %0.15lg");
// The under-voltage level; the UVPEnabled rows switch it through the separate :STAT setting, so
// setting the level alone does not arm it.
inline constexpr MemberRow kInput_get_UVP              = kInput.Row("get_UVP")             .Cache()                                 .Query(":VOLT:PROT:LOW?", "%lf");
inline constexpr MemberRow kInput_put_UVP              = kInput.Row("put_UVP")             .Cache()                                 .Send(":VOLT:PROT:LOW %0.15lg");
// The flag is read up to the line end and mapped through the VARIANT_BOOL keyword table, the same
// path the cut-off flags take.
inline constexpr MemberRow kInput_get_UVPEnabled       = kInput.Row("get_UVPEnabled")      .Cache()                                 .Query(":VOLT:PROT:STAT?", "%{VARIANT_BOOL}[^\n]");
inline constexpr MemberRow kInput_put_UVPEnabled       = kInput.Row("put_UVPEnabled")      .Cache()                                 .Send(":VOLT:PROT:STAT %{VARIANT_BOOL}s");
inline constexpr MemberRow kInput_get_ConductanceLevel = kInput.Row("get_ConductanceLevel").Cache()                                 .Query(":COND?", "%lf");
inline constexpr MemberRow kInput_put_ConductanceLevel = kInput.Row("put_ConductanceLevel").Cache()                                 .Send(":COND %0.15lg");
inline constexpr MemberRow kInput_get_SlewRate         = kInput.Row("get_SlewRate")        .Cache()                                 .Query(":CURR:SLEW?", "%lf");
inline constexpr MemberRow kInput_put_SlewRate         = kInput.Row("put_SlewRate")        .Cache()                                 .Send(":CURR:SLEW %0.15lg");
// Like CurrentRange, the refusal names the 4NR series before the 4NT series, and the flag goes
// through the VARIANT_BOOL keyword table both ways.
inline constexpr MemberRow kInput_get_Short            = kInput.Row("get_Short")           .Refuse("4NRSeries", "4NTSeries").Cache().Query("INP:SHOR?", "%{VARIANT_BOOL}[^\n]");
inline constexpr MemberRow kInput_put_Short            = kInput.Row("put_Short")           .Refuse("4NRSeries", "4NTSeries").Cache().Send("INP:SHOR %{VARIANT_BOOL}s");
inline constexpr MemberRow kInput_get_Response         = kInput.Row("get_Response")        .Cache()                                 .Query("COND:RESP?", "%{TorvaneOrx4nResponseSpeedEnum}[^\n]");
// The put keeps the leading colon that get_Response drops, and OneOf lets only 0 and 1 through.
inline constexpr MemberRow kInput_put_Response         = kInput.Row("put_Response")        .Range(OneOf({0, 1})).Cache()            .Send(":COND:RESP %{TorvaneOrx4nResponseSpeedEnum}s");

// Each of the thirty rows above appears here exactly once, its get before its put, and the table
// below gathers them under the name "input level".
inline constexpr const MemberRow* kRows[] = {
    &kInput_get_CurrentRange, &kInput_put_CurrentRange, &kInput_get_VoltageRange, &kInput_put_VoltageRange,
    &kInput_get_CurrentLimit, &kInput_put_CurrentLimit, &kInput_get_OCP, &kInput_put_OCP,
    &kInput_get_OCPBehavior, &kInput_put_OCPBehavior, &kInput_get_PowerLimit, &kInput_put_PowerLimit,
    &kInput_get_OPP, &kInput_put_OPP, &kInput_get_OPPBehavior, &kInput_put_OPPBehavior,
    &kInput_get_VoltageLevel, &kInput_put_VoltageLevel, &kInput_get_UVP, &kInput_put_UVP,
    &kInput_get_UVPEnabled, &kInput_put_UVPEnabled, &kInput_get_ConductanceLevel,
    &kInput_put_ConductanceLevel, &kInput_get_SlewRate, &kInput_put_SlewRate, &kInput_get_Short,
    &kInput_put_Short, &kInput_get_Response, &kInput_put_Response,
};
// clang-format on

inline constexpr RowTable kRowTable{"input level", kRows};

}  // namespace orx::input::level
