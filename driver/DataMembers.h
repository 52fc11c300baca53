// The data logger and its integrator (ITorvaneOrx4nData, ITorvaneOrx4nDataIntegral).
//
// Three members are Own (DataMembers.cpp): SetDataFormat sends the caller's enum array, which needs the
// enum-list directive put in place of its template's placeholder; Remove makes two exchanges (the point
// count, then the values); get_Integral hands out another face of the same object. get_Point answers 0 while
// simulating, as an empty logger, without a cache entry.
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

// GetDataFormat reads at most six keywords and skips what follows them.
// clang-format off
inline constexpr RowsOf kData        {"ITorvaneOrx4nData"};
inline constexpr RowsOf kDataIntegral{"ITorvaneOrx4nDataIntegral"};

inline constexpr MemberRow kData_SetDataFormat         = kData.Row("SetDataFormat")                  .Own("DATA:FORM {DataFromat}");
inline constexpr MemberRow kData_GetDataFormat         = kData.Row("GetDataFormat")                  .Query(":DATA:FORM?", "%{TorvaneOrx4nDataFormatEnum},6$Ss%*[^\n]");
inline constexpr MemberRow kData_Remove                = kData.Row("Remove");
inline constexpr MemberRow kData_get_Point             = kData.Row("get_Point")            .Skip()   .Query("DATA:POIN?", "%d");
inline constexpr MemberRow kData_get_Integral          = kData.Row("get_Integral")         .NoInit();

inline constexpr MemberRow kDataIntegral_Reset         = kDataIntegral.Row("Reset")                  .Send("DATA:INT:RES");
inline constexpr MemberRow kDataIntegral_Start         = kDataIntegral.Row("Start")                  .Send("DATA:INT:STAR");
inline constexpr MemberRow kDataIntegral_Stop          = kDataIntegral.Row("Stop")                   .Send("DATA:INT:STOP");
inline constexpr MemberRow kDataIntegral_get_Gate      = kDataIntegral.Row("get_Gate")     .Cache()  .Query("DATA:INT:GATE?", "%{TorvaneOrx4nGateEnum}[^\n]");
inline constexpr MemberRow kDataIntegral_put_Gate      = kDataIntegral.Row("put_Gate")     .Cache()  .Send("DATA:INT:GATE %{TorvaneOrx4nGateEnum}s");
inline constexpr MemberRow kDataIntegral_get_AutoReset = kDataIntegral.Row("get_AutoReset").Cache(-1).Query("DATA:INT:GATE:ARES?", "%{VARIANT_BOOL}[^\n]");
inline constexpr MemberRow kDataIntegral_put_AutoReset = kDataIntegral.Row("put_AutoReset").Cache()  .Send("DATA:INT:GATE:ARES %{VARIANT_BOOL}s");

inline constexpr const MemberRow* kRows[] = {
    &kData_SetDataFormat, &kData_GetDataFormat, &kData_Remove, &kData_get_Point, &kData_get_Integral,
    &kDataIntegral_Reset, &kDataIntegral_Start, &kDataIntegral_Stop, &kDataIntegral_get_Gate, &kDataIntegral_put_Gate,
    &kDataIntegral_get_AutoReset, &kDataIntegral_put_AutoReset,
};
// clang-format on

inline constexpr RowTable kRowTable{"data", kRows};

}  // namespace orx::data
