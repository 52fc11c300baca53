// The member rows of the input's child getters: the nine of
// ITorvaneOrx4nInput and those of ITorvaneOrx4nPrograms (get_Program),
// ITorvaneOrx4nProgram (get_Step) and ITorvaneOrx4nStep (get_StepTrigger).
//
// Each hands out another face of the same input object, AddRef'd, through
// its hook (ChildMembers.cpp). None needs an initialised input, sends a
// command or has a simulation branch; only get_Sine is refused on a model of
// the 4N series.
#pragma once

#include <span>

#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::input::child {

// clang-format off
inline constexpr MemberRow kInput_get_Pulse       {.iid = ITorvaneOrx4nInput::kIid,    .interfaceName = "ITorvaneOrx4nInput",    .memberName = "get_Pulse",       .kind = MemberKind::Get, .params = {Out<ITorvaneOrx4nPulse**>("val")},             .initCheck = kNoInitializedCheck,                                 .hook = HookKind::Own};
inline constexpr MemberRow kInput_get_Memory      {.iid = ITorvaneOrx4nInput::kIid,    .interfaceName = "ITorvaneOrx4nInput",    .memberName = "get_Memory",      .kind = MemberKind::Get, .params = {Out<ITorvaneOrx4nMemory**>("val")},            .initCheck = kNoInitializedCheck,                                 .hook = HookKind::Own};
inline constexpr MemberRow kInput_get_Programs    {.iid = ITorvaneOrx4nInput::kIid,    .interfaceName = "ITorvaneOrx4nInput",    .memberName = "get_Programs",    .kind = MemberKind::Get, .params = {Out<ITorvaneOrx4nPrograms**>("val")},          .initCheck = kNoInitializedCheck,                                 .hook = HookKind::Own};
inline constexpr MemberRow kInput_get_Sine        {.iid = ITorvaneOrx4nInput::kIid,    .interfaceName = "ITorvaneOrx4nInput",    .memberName = "get_Sine",        .kind = MemberKind::Get, .params = {Out<ITorvaneOrx4nSine**>("val")},              .initCheck = kNoInitializedCheck, .refusedSeries = {"4NSeries"}, .hook = HookKind::Own};
inline constexpr MemberRow kInput_get_Conductance {.iid = ITorvaneOrx4nInput::kIid,    .interfaceName = "ITorvaneOrx4nInput",    .memberName = "get_Conductance", .kind = MemberKind::Get, .params = {Out<ITorvaneOrx4nInputConductance**>("val")}, .initCheck = kNoInitializedCheck,                                 .hook = HookKind::Own};
inline constexpr MemberRow kInput_get_Current     {.iid = ITorvaneOrx4nInput::kIid,    .interfaceName = "ITorvaneOrx4nInput",    .memberName = "get_Current",     .kind = MemberKind::Get, .params = {Out<ITorvaneOrx4nInputCurrent**>("val")},      .initCheck = kNoInitializedCheck,                                 .hook = HookKind::Own};
inline constexpr MemberRow kInput_get_Power       {.iid = ITorvaneOrx4nInput::kIid,    .interfaceName = "ITorvaneOrx4nInput",    .memberName = "get_Power",       .kind = MemberKind::Get, .params = {Out<ITorvaneOrx4nInputPower**>("val")},        .initCheck = kNoInitializedCheck,                                 .hook = HookKind::Own};
inline constexpr MemberRow kInput_get_Voltage     {.iid = ITorvaneOrx4nInput::kIid,    .interfaceName = "ITorvaneOrx4nInput",    .memberName = "get_Voltage",     .kind = MemberKind::Get, .params = {Out<ITorvaneOrx4nInputVoltage**>("val")},      .initCheck = kNoInitializedCheck,                                 .hook = HookKind::Own};
inline constexpr MemberRow kInput_get_Arbitary    {.iid = ITorvaneOrx4nInput::kIid,    .interfaceName = "ITorvaneOrx4nInput",    .memberName = "get_Arbitary",    .kind = MemberKind::Get, .params = {Out<ITorvaneOrx4nInputArbitary**>("val")},     .initCheck = kNoInitializedCheck,                                 .hook = HookKind::Own};

inline constexpr MemberRow kPrograms_get_Program  {.iid = ITorvaneOrx4nPrograms::kIid, .interfaceName = "ITorvaneOrx4nPrograms", .memberName = "get_Program",     .kind = MemberKind::Get, .params = {Out<ITorvaneOrx4nProgram**>("val")},           .initCheck = kNoInitializedCheck,                                 .hook = HookKind::Own};
inline constexpr MemberRow kProgram_get_Step      {.iid = ITorvaneOrx4nProgram::kIid,  .interfaceName = "ITorvaneOrx4nProgram",  .memberName = "get_Step",        .kind = MemberKind::Get, .params = {Out<ITorvaneOrx4nStep**>("val")},              .initCheck = kNoInitializedCheck,                                 .hook = HookKind::Own};
inline constexpr MemberRow kStep_get_StepTrigger  {.iid = ITorvaneOrx4nStep::kIid,     .interfaceName = "ITorvaneOrx4nStep",     .memberName = "get_StepTrigger", .kind = MemberKind::Get, .params = {Out<ITorvaneOrx4nStepTrigger**>("val")},       .initCheck = kNoInitializedCheck,                                 .hook = HookKind::Own};

inline constexpr const MemberRow* kRows[] = {
    &kInput_get_Pulse, &kInput_get_Memory, &kInput_get_Programs, &kInput_get_Sine, &kInput_get_Conductance,
    &kInput_get_Current, &kInput_get_Power, &kInput_get_Voltage, &kInput_get_Arbitary,
    &kPrograms_get_Program, &kProgram_get_Step, &kStep_get_StepTrigger,
};
// clang-format on

inline constexpr RowTable kRowTable{"input child", kRows};

}  // namespace orx::input::child
