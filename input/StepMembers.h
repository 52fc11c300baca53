// The steps of the selected sequence program (ITorvaneOrx4nStep; its child getter get_StepTrigger is in
// ChildMembers.h).
//
// The driver keeps only the number of the selected step (TorvaneOrx4nInput::SelectedStep, 0 while none is),
// because every step command carries it ("PROG:STEP<n>:"); a template cannot, so every member is Own
// (StepMembers.cpp) and makes the whole exchange.
//   - Select asks the instrument for the step count of the selected program and keeps a number from 1 to that
//     count; outside it, E_INVALIDARG with a text that gives the number and the range. While simulating it
//     succeeds and keeps nothing.
//   - The settings refuse with kNoStepSelected and its text, without I/O, while no step is selected. Time,
//     SlewRate and Value skip the status poll; a write is sent at once, as its own message.
//   - Transient is the only member with a simulated value. A put outside Immediate and Ramp is refused with
//     InvalidValue (8) once a step is selected; a reply other than IMM or RAMP is UnexpectedResponse (23).
#pragma once

#include <span>
#include <string_view>

#include "framework/error/MessageTable.h"
#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

class CNode;

namespace orx::input::step {

// What a step or step-trigger hook answers while no step is selected: the HRESULT of InvalidRange (33),
// with a text of its own (InvalidRange (33) speaks of selector ranges).
inline constexpr HRESULT kNoStepSelected = MessageHResult(kMsgInvalidRange);
inline constexpr std::string_view kNoStepText =
    "TorvaneOrx4n: No step is selected: select one with ITorvaneOrx4nStep::Select first.";
inline constexpr std::string_view kNoStepSimulatedText =
    "TorvaneOrx4n: No step is selected: ITorvaneOrx4nStep::Select keeps no step while the driver simulates.";
// kNoStepSelected with the text that fits the input's Simulate option.
[[nodiscard]] HRESULT RefuseNoStep(CNode& input);

// The exchanges of the hooks; "%d" takes the selected step.
inline constexpr std::string_view kStepCountQuery = "PROG:STEPS:COUN?";
inline constexpr std::string_view kEnabledQuery = "PROG:STEP%d:INP?";
inline constexpr std::string_view kEnabledOn = "PROG:STEP%d:INP 1";
inline constexpr std::string_view kEnabledOff = "PROG:STEP%d:INP 0";
inline constexpr std::string_view kTransitionQuery = "PROG:STEP%d:TRAN?";
inline constexpr std::string_view kTransitionRamp = "PROG:STEP%d:TRAN RAMP";
inline constexpr std::string_view kTransitionImmediate = "PROG:STEP%d:TRAN IMM";
inline constexpr std::string_view kTimeQuery = "PROG:STEP%d:DWEL?";
inline constexpr std::string_view kSlewRateQuery = "PROG:STEP%d:SLEW?";
inline constexpr std::string_view kValueQuery = "PROG:STEP%d:LEV?";
// The writes end in a line feed, which sends each as a message of its own at once.
inline constexpr std::string_view kTimeWrite = "PROG:STEP%d:DWEL %@3le\n";
inline constexpr std::string_view kSlewRateWrite = "PROG:STEP%d:SLEW %@3le\n";
inline constexpr std::string_view kValueWrite = "PROG:STEP%d:LEV %@3le\n";
// The reply format of the three numbers.
inline constexpr std::string_view kNumberFormat = "%@3le";

// clang-format off
inline constexpr RowsOf kStep{"ITorvaneOrx4nStep"};

inline constexpr MemberRow kStep_Select        = kStep.Row("Select");
inline constexpr MemberRow kStep_get_Enabled   = kStep.Row("get_Enabled");
inline constexpr MemberRow kStep_put_Enabled   = kStep.Row("put_Enabled");
inline constexpr MemberRow kStep_get_Ramp      = kStep.Row("get_Ramp");
inline constexpr MemberRow kStep_put_Ramp      = kStep.Row("put_Ramp");
inline constexpr MemberRow kStep_get_Time      = kStep.Row("get_Time");
inline constexpr MemberRow kStep_put_Time      = kStep.Row("put_Time");
inline constexpr MemberRow kStep_get_SlewRate  = kStep.Row("get_SlewRate");
inline constexpr MemberRow kStep_put_SlewRate  = kStep.Row("put_SlewRate");
inline constexpr MemberRow kStep_get_Value     = kStep.Row("get_Value");
inline constexpr MemberRow kStep_put_Value     = kStep.Row("put_Value");
inline constexpr MemberRow kStep_get_Transient = kStep.Row("get_Transient").Cache();
inline constexpr MemberRow kStep_put_Transient = kStep.Row("put_Transient").Cache();

inline constexpr const MemberRow* kRows[] = {
    &kStep_Select, &kStep_get_Enabled, &kStep_put_Enabled, &kStep_get_Ramp, &kStep_put_Ramp,
    &kStep_get_Time, &kStep_put_Time, &kStep_get_SlewRate, &kStep_put_SlewRate, &kStep_get_Value,
    &kStep_put_Value, &kStep_get_Transient, &kStep_put_Transient,
};
// clang-format on

inline constexpr RowTable kRowTable{"step", kRows};

}  // namespace orx::input::step
