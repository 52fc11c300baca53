// The member rows of the data logger and its integrator (ITorvaneOrx4nData, ITorvaneOrx4nDataIntegral).
//
// Nine members are data only. Three end in hooks of the class
// (DataMembers.cpp): SetDataFormat turns the placeholder of its template into
// the enum-list directive and sends the caller's array through it, Remove
// makes its own two exchanges (the point count, then the values), and
// get_Integral hands out another face of the same object. get_Point answers 0
// while simulating, without a cache entry. No member is refused on a series
// or checks a range.
#pragma once

#include <span>
#include <string_view>

#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::data {

// The placeholder of SetDataFormat's template and the directive that the hook
// puts in its place: at most six keywords of the caller's array, separated by ','.
inline constexpr std::string_view kFormatPlaceholder = "{DataFromat}";
inline constexpr std::string_view kFormatDirective = "%{TorvaneOrx4nDataFormatEnum},6$Ss";

// clang-format off
inline constexpr MemberRow kData_SetDataFormat        {.iid = ITorvaneOrx4nData::kIid,         .interfaceName = "ITorvaneOrx4nData",         .memberName = "SetDataFormat", .kind = MemberKind::Method, .params = {InArray<TorvaneOrx4nDataFormatEnum>("*DataFromat")},                                                                                          .command = "DATA:FORM {DataFromat}",                                                      .hook = HookKind::Own};
inline constexpr MemberRow kData_GetDataFormat        {.iid = ITorvaneOrx4nData::kIid,         .interfaceName = "ITorvaneOrx4nData",         .memberName = "GetDataFormat", .kind = MemberKind::Method, .params = {InOutArray<TorvaneOrx4nDataFormatEnum>("DataFormat")},                                                                                         .command = ":DATA:FORM?",          .response = "%{TorvaneOrx4nDataFormatEnum},6$Ss",      .hook = HookKind::Query};
inline constexpr MemberRow kData_Remove               {.iid = ITorvaneOrx4nData::kIid,         .interfaceName = "ITorvaneOrx4nData",         .memberName = "Remove",        .kind = MemberKind::Method, .params = {InOutArray<double>("Data")},                                                                                                                                                                                                  .hook = HookKind::Own};
inline constexpr MemberRow kData_get_Point            {.iid = ITorvaneOrx4nData::kIid,         .interfaceName = "ITorvaneOrx4nData",         .memberName = "get_Point",     .kind = MemberKind::Get,    .params = {Out<int32_t*>("val")},                                                          .sim = SimKind::Skip,                                                     .command = "DATA:POIN?",           .response = "%d",                                      .hook = HookKind::Query};
inline constexpr MemberRow kData_get_Integral         {.iid = ITorvaneOrx4nData::kIid,         .interfaceName = "ITorvaneOrx4nData",         .memberName = "get_Integral",  .kind = MemberKind::Get,    .params = {Out<ITorvaneOrx4nDataIntegral**>("val")}, .initCheck = kNoInitializedCheck,                                                                                                                                                  .hook = HookKind::Own};

inline constexpr MemberRow kDataIntegral_Reset        {.iid = ITorvaneOrx4nDataIntegral::kIid, .interfaceName = "ITorvaneOrx4nDataIntegral", .memberName = "Reset",         .kind = MemberKind::Method,                                                                                                                                                                  .command = "DATA:INT:RES",                                                                .hook = HookKind::Send};
inline constexpr MemberRow kDataIntegral_Start        {.iid = ITorvaneOrx4nDataIntegral::kIid, .interfaceName = "ITorvaneOrx4nDataIntegral", .memberName = "Start",         .kind = MemberKind::Method,                                                                                                                                                                  .command = "DATA:INT:STAR",                                                               .hook = HookKind::Send};
inline constexpr MemberRow kDataIntegral_Stop         {.iid = ITorvaneOrx4nDataIntegral::kIid, .interfaceName = "ITorvaneOrx4nDataIntegral", .memberName = "Stop",          .kind = MemberKind::Method,                                                                                                                                                                  .command = "DATA:INT:STOP",                                                               .hook = HookKind::Send};
inline constexpr MemberRow kDataIntegral_get_Gate     {.iid = ITorvaneOrx4nDataIntegral::kIid, .interfaceName = "ITorvaneOrx4nDataIntegral", .memberName = "get_Gate",      .kind = MemberKind::Get,    .params = {Out<TorvaneOrx4nGateEnum*>("val")},                                             .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nDataIntegral.Gate",                        .command = "DATA:INT:GATE?",       .response = "%{TorvaneOrx4nGateEnum}[^\n]",            .hook = HookKind::Query};
inline constexpr MemberRow kDataIntegral_put_Gate     {.iid = ITorvaneOrx4nDataIntegral::kIid, .interfaceName = "ITorvaneOrx4nDataIntegral", .memberName = "put_Gate",      .kind = MemberKind::Put,    .params = {In<TorvaneOrx4nGateEnum>("val")},                                               .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nDataIntegral.Gate",                        .command = "DATA:INT:GATE %{TorvaneOrx4nGateEnum}s",                                      .hook = HookKind::Send};
inline constexpr MemberRow kDataIntegral_get_AutoReset{.iid = ITorvaneOrx4nDataIntegral::kIid, .interfaceName = "ITorvaneOrx4nDataIntegral", .memberName = "get_AutoReset", .kind = MemberKind::Get,    .params = {Out<VARIANT_BOOL*>("val")},                                                     .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nDataIntegral.AutoReset", .simDefault = -1, .command = "DATA:INT:GATE:ARES?",  .response = "%{VARIANT_BOOL}[^\n]",                    .hook = HookKind::Query};
inline constexpr MemberRow kDataIntegral_put_AutoReset{.iid = ITorvaneOrx4nDataIntegral::kIid, .interfaceName = "ITorvaneOrx4nDataIntegral", .memberName = "put_AutoReset", .kind = MemberKind::Put,    .params = {In<VARIANT_BOOL>("val")},                                                       .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nDataIntegral.AutoReset",                   .command = "DATA:INT:GATE:ARES %{VARIANT_BOOL}s",                                         .hook = HookKind::Send};

inline constexpr const MemberRow* kRows[] = {
    &kData_SetDataFormat, &kData_GetDataFormat, &kData_Remove, &kData_get_Point, &kData_get_Integral,
    &kDataIntegral_Reset, &kDataIntegral_Start, &kDataIntegral_Stop, &kDataIntegral_get_Gate, &kDataIntegral_put_Gate,
    &kDataIntegral_get_AutoReset, &kDataIntegral_put_AutoReset,
};
// clang-format on

inline constexpr RowTable kRowTable{"data", kRows};

}  // namespace orx::data
