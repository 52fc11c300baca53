// The child getters of the input, of ITorvaneOrx4nPrograms, ITorvaneOrx4nProgram and ITorvaneOrx4nStep.
//
// A child interface is another face of the same input object, not an object of its own, so each getter is Own
// (ChildMembers.cpp): it AddRefs the object and hands out the face, with no command and nothing to simulate.
// They answer before Initialize, so a client can walk the hierarchy before opening a session. get_Sine is
// refused on the 4N series, the model without a sine function.
#pragma once

#include <span>

#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::input::child {

// clang-format off
inline constexpr RowsOf kInput   {"ITorvaneOrx4nInput"};
inline constexpr RowsOf kPrograms{"ITorvaneOrx4nPrograms"};
inline constexpr RowsOf kProgram {"ITorvaneOrx4nProgram"};
inline constexpr RowsOf kStep    {"ITorvaneOrx4nStep"};

inline constexpr MemberRow kInput_get_Pulse       = kInput.Row("get_Pulse")      .NoInit();
inline constexpr MemberRow kInput_get_Memory      = kInput.Row("get_Memory")     .NoInit();
inline constexpr MemberRow kInput_get_Programs    = kInput.Row("get_Programs")   .NoInit();
inline constexpr MemberRow kInput_get_Sine        = kInput.Row("get_Sine")       .NoInit().Refuse("4NSeries");
inline constexpr MemberRow kInput_get_Conductance = kInput.Row("get_Conductance").NoInit();
inline constexpr MemberRow kInput_get_Current     = kInput.Row("get_Current")    .NoInit();
inline constexpr MemberRow kInput_get_Power       = kInput.Row("get_Power")      .NoInit();
inline constexpr MemberRow kInput_get_Voltage     = kInput.Row("get_Voltage")    .NoInit();
inline constexpr MemberRow kInput_get_Arbitary    = kInput.Row("get_Arbitary")   .NoInit();

inline constexpr MemberRow kPrograms_get_Program  = kPrograms.Row("get_Program") .NoInit();
inline constexpr MemberRow kProgram_get_Step      = kProgram.Row("get_Step")     .NoInit();
inline constexpr MemberRow kStep_get_StepTrigger  = kStep.Row("get_StepTrigger") .NoInit();

inline constexpr const MemberRow* kRows[] = {
    &kInput_get_Pulse, &kInput_get_Memory, &kInput_get_Programs, &kInput_get_Sine, &kInput_get_Conductance,
    &kInput_get_Current, &kInput_get_Power, &kInput_get_Voltage, &kInput_get_Arbitary,
    &kPrograms_get_Program, &kProgram_get_Step, &kStep_get_StepTrigger,
};
// clang-format on

inline constexpr RowTable kRowTable{"input child", kRows};

}  // namespace orx::input::child
