// The trigger outputs and wait conditions of the selected step (ITorvaneOrx4nStepTrigger).
//
// Every member is Own (StepTriggerMembers.cpp) because its "PROG:STEP<n>:TRIG" command carries the selected
// step number. Each hook first answers, without I/O, kNotWhileSimulating (bare, without error information)
// while the driver simulates, since a step's triggers have no simulated state, and then step::kNoStepSelected
// while no step is selected. ConfigureWaitExternal without a condition is E_INVALIDARG with kNoConditionText.
// A flag handed in counts as set when it is not 0; a flag handed back is VARIANT_TRUE or VARIANT_FALSE.
#pragma once

#include <span>
#include <string_view>

#include "framework/error/MessageTable.h"
#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::input::steptrigger {

// What a step-trigger hook answers while the driver simulates: the HRESULT of MethodNotSupported (9), bare.
inline constexpr HRESULT kNotWhileSimulating = MessageHResult(kMsgMethodNotSupported);

// The exchanges; "%d" takes the selected step, "%s" the list of keywords.
inline constexpr std::string_view kGenerateWrite = "PROG:STEP%d:TRIG:GEN %s";
inline constexpr std::string_view kGenerateQuery = "PROG:STEP%d:TRIG:GEN?";
inline constexpr std::string_view kWaitWrite = "PROG:STEP%d:TRIG:WAIT %s";
inline constexpr std::string_view kWaitQuery = "PROG:STEP%d:TRIG:WAIT?";
// The list sent when no output is chosen.
inline constexpr std::string_view kNoOutput = "NONE";
// The refusal of ConfigureWaitExternal with no flag set.
inline constexpr std::string_view kNoConditionText =
    "TorvaneOrx4n: ConfigureWaitExternal was given no condition to wait for: set at least one of "
    "TriggerInput, Digital2 and MutualSync.";

// The keywords of the outputs a step generates, in the order of ConfigureGenerate's and
// QueryGenerate's parameters.
inline constexpr std::string_view kGenerateWords[] = {"TRIGOUT", "DIGITAL0", "DIGITAL1", "DIGITAL2", "TAL"};

// The keywords of the wait conditions, in the order of QueryWait's parameters, and whether a
// condition stands alone: a reply's scan ends at it.
struct WaitWord {
  std::string_view word;
  bool alone;
};
inline constexpr WaitWord kWaitWords[] = {
    {"IMM", true}, {"BUS", true}, {"TRIGIN", false}, {"DIGITAL2", false}, {"MSYN", false},
};
// The external conditions, in the order of ConfigureWaitExternal's parameters.
inline constexpr std::string_view kExternalWaitWords[] = {"TRIGIN", "DIGITAL2", "MSYN"};

// clang-format off
inline constexpr RowsOf kStepTrigger{"ITorvaneOrx4nStepTrigger"};

inline constexpr MemberRow kStepTrigger_QueryWait                 = kStepTrigger.Row("QueryWait");
inline constexpr MemberRow kStepTrigger_QueryGenerate             = kStepTrigger.Row("QueryGenerate");
inline constexpr MemberRow kStepTrigger_ConfigureGenerate         = kStepTrigger.Row("ConfigureGenerate");
inline constexpr MemberRow kStepTrigger_ConfigureWaitImmediate    = kStepTrigger.Row("ConfigureWaitImmediate");
inline constexpr MemberRow kStepTrigger_ConfigureWaitSoftwareTrig = kStepTrigger.Row("ConfigureWaitSoftwareTrig");
inline constexpr MemberRow kStepTrigger_ConfigureWaitExternal     = kStepTrigger.Row("ConfigureWaitExternal");

inline constexpr const MemberRow* kRows[] = {
    &kStepTrigger_QueryWait, &kStepTrigger_QueryGenerate, &kStepTrigger_ConfigureGenerate,
    &kStepTrigger_ConfigureWaitImmediate, &kStepTrigger_ConfigureWaitSoftwareTrig, &kStepTrigger_ConfigureWaitExternal,
};
// clang-format on

inline constexpr RowTable kRowTable{"step trigger", kRows};

}  // namespace orx::input::steptrigger
