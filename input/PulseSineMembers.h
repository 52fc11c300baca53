// The pulse and sine functions (ITorvaneOrx4nPulse, ITorvaneOrx4nSine).
//
// Every member is Own (PulseSineMembers.cpp): a configure method sends all the settings of its function in
// one compound command, and a put of Enabled starts or stops it. The sine members are refused on the 4N
// series, the model without a sine function, also while simulating. The configure methods have no simulated
// value and reach the session while simulating.
#pragma once

#include <span>

#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::input::pulsesine {

// clang-format off
inline constexpr RowsOf kPulse{"ITorvaneOrx4nPulse"};
inline constexpr RowsOf kSine {"ITorvaneOrx4nSine"};

inline constexpr MemberRow kPulse_ConfigureCurrentPulse     = kPulse.Row("ConfigureCurrentPulse");
inline constexpr MemberRow kPulse_ConfigureConductancePulse = kPulse.Row("ConfigureConductancePulse");
inline constexpr MemberRow kPulse_get_Enabled               = kPulse.Row("get_Enabled")              .Cache();
inline constexpr MemberRow kPulse_put_Enabled               = kPulse.Row("put_Enabled")              .Cache();

inline constexpr MemberRow kSine_ConfigureCurrentSine       = kSine.Row("ConfigureCurrentSine")      .Refuse("4NSeries");
inline constexpr MemberRow kSine_get_Enabled                = kSine.Row("get_Enabled")               .Refuse("4NSeries").Cache(-1);
inline constexpr MemberRow kSine_put_Enabled                = kSine.Row("put_Enabled")               .Refuse("4NSeries").Cache();

inline constexpr const MemberRow* kRows[] = {
    &kPulse_ConfigureCurrentPulse, &kPulse_ConfigureConductancePulse, &kPulse_get_Enabled, &kPulse_put_Enabled,
    &kSine_ConfigureCurrentSine,   &kSine_get_Enabled,                &kSine_put_Enabled,
};
// clang-format on

inline constexpr RowTable kRowTable{"pulse and sine", kRows};

}  // namespace orx::input::pulsesine
