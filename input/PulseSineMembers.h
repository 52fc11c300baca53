// The member rows of the pulse and sine functions (ITorvaneOrx4nPulse, ITorvaneOrx4nSine).
//
// Every member ends in an own hook (PulseSineMembers.cpp), which makes its exchange itself: a configure
// method sends all the settings of its function in one compound command, a put of Enabled starts or
// stops the function, a get asks the instrument what runs. The sine members are refused on the 4N
// series, also while simulating. While simulating, the Enabled properties answer from the input's cache
// (pulse VARIANT_FALSE, sine VARIANT_TRUE before any put); the configure methods have no simulation
// branch and so reach the session, which a simulating driver never opened. No member checks a range.
#pragma once

#include <span>

#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::input::pulsesine {

// clang-format off
inline constexpr MemberRow kPulse_ConfigureCurrentPulse    {.iid = ITorvaneOrx4nPulse::kIid, .interfaceName = "ITorvaneOrx4nPulse", .memberName = "ConfigureCurrentPulse",     .kind = MemberKind::Method, .params = {In<double>("Value1"), In<double>("Value2"), In<double>("Frequency"), In<double>("DutyCycle")},                                                                .hook = HookKind::Own};
inline constexpr MemberRow kPulse_ConfigureConductancePulse{.iid = ITorvaneOrx4nPulse::kIid, .interfaceName = "ITorvaneOrx4nPulse", .memberName = "ConfigureConductancePulse", .kind = MemberKind::Method, .params = {In<double>("Value1"), In<double>("Value2"), In<double>("Frequency"), In<double>("DutyCycle")},                                                                .hook = HookKind::Own};
inline constexpr MemberRow kPulse_get_Enabled              {.iid = ITorvaneOrx4nPulse::kIid, .interfaceName = "ITorvaneOrx4nPulse", .memberName = "get_Enabled",               .kind = MemberKind::Get,    .params = {Out<VARIANT_BOOL*>("val")},                                                                    .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nPulse.Enabled", .hook = HookKind::Own};
inline constexpr MemberRow kPulse_put_Enabled              {.iid = ITorvaneOrx4nPulse::kIid, .interfaceName = "ITorvaneOrx4nPulse", .memberName = "put_Enabled",               .kind = MemberKind::Put,    .params = {In<VARIANT_BOOL>("val")},                                                                      .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nPulse.Enabled", .hook = HookKind::Own};

inline constexpr MemberRow kSine_ConfigureCurrentSine{.iid = ITorvaneOrx4nSine::kIid, .interfaceName = "ITorvaneOrx4nSine", .memberName = "ConfigureCurrentSine", .kind = MemberKind::Method, .params = {In<double>("Value1"), In<double>("Frequency"), In<double>("Amplitude")}, .refusedSeries = {"4NSeries"},                                                                                 .hook = HookKind::Own};
inline constexpr MemberRow kSine_get_Enabled         {.iid = ITorvaneOrx4nSine::kIid, .interfaceName = "ITorvaneOrx4nSine", .memberName = "get_Enabled",          .kind = MemberKind::Get,    .params = {Out<VARIANT_BOOL*>("val")},                                              .refusedSeries = {"4NSeries"}, .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nSine.Enabled", .simDefault = -1, .hook = HookKind::Own};
inline constexpr MemberRow kSine_put_Enabled         {.iid = ITorvaneOrx4nSine::kIid, .interfaceName = "ITorvaneOrx4nSine", .memberName = "put_Enabled",          .kind = MemberKind::Put,    .params = {In<VARIANT_BOOL>("val")},                                                .refusedSeries = {"4NSeries"}, .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nSine.Enabled",                   .hook = HookKind::Own};

inline constexpr const MemberRow* kRows[] = {
    &kPulse_ConfigureCurrentPulse, &kPulse_ConfigureConductancePulse, &kPulse_get_Enabled, &kPulse_put_Enabled,
    &kSine_ConfigureCurrentSine,   &kSine_get_Enabled,                &kSine_put_Enabled,
};
// clang-format on

inline constexpr RowTable kRowTable{"pulse and sine", kRows};

}  // namespace orx::input::pulsesine
