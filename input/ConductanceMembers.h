// The conductance settings of CR mode (ITorvaneOrx4nInputConductance).
//
// The pulse frequency and duty cycle are one instrument setting with those of ITorvaneOrx4nInputCurrent, and
// Level and Response with ITorvaneOrx4nInput::ConductanceLevel and Response; each keeps its own key, so while
// simulating they are separate cache entries.
#pragma once

#include <span>

#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::input::conductance {

// clang-format off
inline constexpr RowsOf kConductance{"ITorvaneOrx4nInputConductance"};

// Every row here is cached and, unlike the current rows, carries no series refusal and no Range
// check of its own; the getter reads the reply into a double with the %@3lf format.
inline constexpr MemberRow kInputConductance_get_Level          = kConductance.Row("get_Level")         .Cache().Query(":COND?", "%@3lf");
inline constexpr MemberRow kInputConductance_put_Level          = kConductance.Row("put_Level")         .Cache().Send(":COND %0@3.15lg");
// The reply is read up to the line feed and matched through TorvaneOrx4nResponseSpeedEnum, so the
// caller receives that enumeration's value rather than the instrument's text.
inline constexpr MemberRow kInputConductance_get_Response       = kConductance.Row("get_Response")      .Cache().Query(":COND:RESP?", "%{TorvaneOrx4nResponseSpeedEnum}[^\n]");
// The value goes out as its text in the same enumeration that get_Response reads back, so a value
// written here and queried again maps to the same member.
inline constexpr MemberRow kInputConductance_put_Response       = kConductance.Row("put_Response")      .Cache().Send(":COND:RESP %{TorvaneOrx4nResponseSpeedEnum}s");
inline constexpr MemberRow kInputConductance_get_PulseLevel     = kConductance.Row("get_PulseLevel")    .Cache().Query(":COND:PULS:LEV?", "%@3lf");
inline constexpr MemberRow kInputConductance_put_PulseLevel     = kConductance.Row("put_PulseLevel")    .Cache().Send(":COND:PULS:LEV %0@3.15lg");
inline constexpr MemberRow kInputConductance_get_PulseFrequency = kConductance.Row("get_PulseFrequency").Cache().Query(":COND:PULS:FREQ?", "%@3lf");
inline constexpr MemberRow kInputConductance_put_PulseFrequency = kConductance.Row("put_PulseFrequency").Cache().Send(":COND:PULS:FREQ %0@3.15lg");
inline constexpr MemberRow kInputConductance_get_PulseDutyCycle = kConductance.Row("get_PulseDutyCycle").Cache().Query(":COND:PULS:DCYC?", "%@3lf");
inline constexpr MemberRow kInputConductance_put_PulseDutyCycle = kConductance.Row("put_PulseDutyCycle").Cache().Send(":COND:PULS:DCYC %0@3.15lg");
// Range maps through TorvaneOrx4nRangeTypeEnum in the same way as Response; unlike
// ITorvaneOrx4nInputCurrent's put_Range, no OneOf list limits the values accepted.
inline constexpr MemberRow kInputConductance_get_Range          = kConductance.Row("get_Range")         .Cache().Query(":COND:RANG?", "%{TorvaneOrx4nRangeTypeEnum}[^\n]");
inline constexpr MemberRow kInputConductance_put_Range          = kConductance.Row("put_Range")         .Cache().Send(":COND:RANG %{TorvaneOrx4nRangeTypeEnum}s");

// kRowTable is built from exactly this list, so a row declared above but left out here is not part
// of the table.
inline constexpr const MemberRow* kRows[] = {
    &kInputConductance_get_Level, &kInputConductance_put_Level, &kInputConductance_get_Response,
    &kInputConductance_put_Response, &kInputConductance_get_PulseLevel, &kInputConductance_put_PulseLevel,
    &kInputConductance_get_PulseFrequency, &kInputConductance_put_PulseFrequency,
    &kInputConductance_get_PulseDutyCycle, &kInputConductance_put_PulseDutyCycle,
    &kInputConductance_get_Range, &kInputConductance_put_Range,
};
// clang-format on

inline constexpr RowTable kRowTable{"input conductance", kRows};

}  // namespace orx::input::conductance
