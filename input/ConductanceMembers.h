// The member rows of the conductance settings of CR mode (ITorvaneOrx4nInputConductance): six properties,
// each a get and a put, all data: no series gate, no range check, every one with a simulation branch and a
// generic default hook. The double values go out in exponent form ("%0@3.15lg") and are read with "%@3lf".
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
inline constexpr MemberRow kInputConductance_get_Level         {.iid = ITorvaneOrx4nInputConductance::kIid, .interfaceName = "ITorvaneOrx4nInputConductance", .memberName = "get_Level",          .kind = MemberKind::Get, .params = {Out<double*>("val")},                        .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nInputConductance.Level",          .command = ":COND?",                                       .response = "%@3lf",                                 .hook = HookKind::Query};
inline constexpr MemberRow kInputConductance_put_Level         {.iid = ITorvaneOrx4nInputConductance::kIid, .interfaceName = "ITorvaneOrx4nInputConductance", .memberName = "put_Level",          .kind = MemberKind::Put, .params = {In<double>("val")},                          .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nInputConductance.Level",          .command = ":COND %0@3.15lg",                                                                                   .hook = HookKind::Send};
inline constexpr MemberRow kInputConductance_get_Response      {.iid = ITorvaneOrx4nInputConductance::kIid, .interfaceName = "ITorvaneOrx4nInputConductance", .memberName = "get_Response",       .kind = MemberKind::Get, .params = {Out<TorvaneOrx4nResponseSpeedEnum*>("val")}, .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nInputConductance.Response",       .command = ":COND:RESP?",                                  .response = "%{TorvaneOrx4nResponseSpeedEnum}[^\n]", .hook = HookKind::Query};
inline constexpr MemberRow kInputConductance_put_Response      {.iid = ITorvaneOrx4nInputConductance::kIid, .interfaceName = "ITorvaneOrx4nInputConductance", .memberName = "put_Response",       .kind = MemberKind::Put, .params = {In<TorvaneOrx4nResponseSpeedEnum>("val")},   .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nInputConductance.Response",       .command = ":COND:RESP %{TorvaneOrx4nResponseSpeedEnum}s",                                                      .hook = HookKind::Send};
inline constexpr MemberRow kInputConductance_get_PulseLevel    {.iid = ITorvaneOrx4nInputConductance::kIid, .interfaceName = "ITorvaneOrx4nInputConductance", .memberName = "get_PulseLevel",     .kind = MemberKind::Get, .params = {Out<double*>("val")},                        .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nInputConductance.PulseLevel",     .command = ":COND:PULS:LEV?",                              .response = "%@3lf",                                 .hook = HookKind::Query};
inline constexpr MemberRow kInputConductance_put_PulseLevel    {.iid = ITorvaneOrx4nInputConductance::kIid, .interfaceName = "ITorvaneOrx4nInputConductance", .memberName = "put_PulseLevel",     .kind = MemberKind::Put, .params = {In<double>("val")},                          .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nInputConductance.PulseLevel",     .command = ":COND:PULS:LEV %0@3.15lg",                                                                          .hook = HookKind::Send};
inline constexpr MemberRow kInputConductance_get_PulseFrequency{.iid = ITorvaneOrx4nInputConductance::kIid, .interfaceName = "ITorvaneOrx4nInputConductance", .memberName = "get_PulseFrequency", .kind = MemberKind::Get, .params = {Out<double*>("val")},                        .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nInputConductance.PulseFrequency", .command = ":COND:PULS:FREQ?",                             .response = "%@3lf",                                 .hook = HookKind::Query};
inline constexpr MemberRow kInputConductance_put_PulseFrequency{.iid = ITorvaneOrx4nInputConductance::kIid, .interfaceName = "ITorvaneOrx4nInputConductance", .memberName = "put_PulseFrequency", .kind = MemberKind::Put, .params = {In<double>("val")},                          .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nInputConductance.PulseFrequency", .command = ":COND:PULS:FREQ %0@3.15lg",                                                                         .hook = HookKind::Send};
inline constexpr MemberRow kInputConductance_get_PulseDutyCycle{.iid = ITorvaneOrx4nInputConductance::kIid, .interfaceName = "ITorvaneOrx4nInputConductance", .memberName = "get_PulseDutyCycle", .kind = MemberKind::Get, .params = {Out<double*>("val")},                        .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nInputConductance.PulseDutyCycle", .command = ":COND:PULS:DCYC?",                             .response = "%@3lf",                                 .hook = HookKind::Query};
inline constexpr MemberRow kInputConductance_put_PulseDutyCycle{.iid = ITorvaneOrx4nInputConductance::kIid, .interfaceName = "ITorvaneOrx4nInputConductance", .memberName = "put_PulseDutyCycle", .kind = MemberKind::Put, .params = {In<double>("val")},                          .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nInputConductance.PulseDutyCycle", .command = ":COND:PULS:DCYC %0@3.15lg",                                                                         .hook = HookKind::Send};
inline constexpr MemberRow kInputConductance_get_Range         {.iid = ITorvaneOrx4nInputConductance::kIid, .interfaceName = "ITorvaneOrx4nInputConductance", .memberName = "get_Range",          .kind = MemberKind::Get, .params = {Out<TorvaneOrx4nRangeTypeEnum*>("val")},     .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nInputConductance.Range",          .command = ":COND:RANG?",                                  .response = "%{TorvaneOrx4nRangeTypeEnum}[^\n]",     .hook = HookKind::Query};
inline constexpr MemberRow kInputConductance_put_Range         {.iid = ITorvaneOrx4nInputConductance::kIid, .interfaceName = "ITorvaneOrx4nInputConductance", .memberName = "put_Range",          .kind = MemberKind::Put, .params = {In<TorvaneOrx4nRangeTypeEnum>("val")},       .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nInputConductance.Range",          .command = ":COND:RANG %{TorvaneOrx4nRangeTypeEnum}s",                                                          .hook = HookKind::Send};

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
