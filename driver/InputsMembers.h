// The member rows of the inputs collection (ITorvaneOrx4nInputs) and of the
// six child getters of ITorvaneOrx4n.
//
// Every member ends in a hook of the class (InputsMembers.cpp). The child
// getters hand out another face of the same object and work before
// Initialize and after Close; the three collection members need an
// initialised driver, whose node tree holds the inputs. None has a command,
// a simulation branch, a series gate or a range check.
#pragma once

#include <span>

#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::inputs {

// clang-format off
inline constexpr MemberRow kTorvaneOrx4n_get_System    {.iid = ITorvaneOrx4n::kIid,       .interfaceName = "ITorvaneOrx4n",       .memberName = "get_System",     .kind = MemberKind::Get, .params = {Out<ITorvaneOrx4nSystem**>("val")},                      .initCheck = kNoInitializedCheck, .hook = HookKind::Own};
inline constexpr MemberRow kTorvaneOrx4n_get_Inputs    {.iid = ITorvaneOrx4n::kIid,       .interfaceName = "ITorvaneOrx4n",       .memberName = "get_Inputs",     .kind = MemberKind::Get, .params = {Out<ITorvaneOrx4nInputs**>("val")},                      .initCheck = kNoInitializedCheck, .hook = HookKind::Own};
inline constexpr MemberRow kTorvaneOrx4n_get_Data      {.iid = ITorvaneOrx4n::kIid,       .interfaceName = "ITorvaneOrx4n",       .memberName = "get_Data",       .kind = MemberKind::Get, .params = {Out<ITorvaneOrx4nData**>("val")},                        .initCheck = kNoInitializedCheck, .hook = HookKind::Own};
inline constexpr MemberRow kTorvaneOrx4n_get_Protection{.iid = ITorvaneOrx4n::kIid,       .interfaceName = "ITorvaneOrx4n",       .memberName = "get_Protection", .kind = MemberKind::Get, .params = {Out<ITorvaneOrx4nProtection**>("val")},                  .initCheck = kNoInitializedCheck, .hook = HookKind::Own};
inline constexpr MemberRow kTorvaneOrx4n_get_Sense     {.iid = ITorvaneOrx4n::kIid,       .interfaceName = "ITorvaneOrx4n",       .memberName = "get_Sense",      .kind = MemberKind::Get, .params = {Out<ITorvaneOrx4nSense**>("val")},                       .initCheck = kNoInitializedCheck, .hook = HookKind::Own};
inline constexpr MemberRow kTorvaneOrx4n_get_Trigger   {.iid = ITorvaneOrx4n::kIid,       .interfaceName = "ITorvaneOrx4n",       .memberName = "get_Trigger",    .kind = MemberKind::Get, .params = {Out<ITorvaneOrx4nTrigger**>("val")},                     .initCheck = kNoInitializedCheck, .hook = HookKind::Own};

inline constexpr MemberRow kInputs_get_Count           {.iid = ITorvaneOrx4nInputs::kIid, .interfaceName = "ITorvaneOrx4nInputs", .memberName = "get_Count",      .kind = MemberKind::Get, .params = {Out<int32_t*>("val")},                                                                   .hook = HookKind::Own};
inline constexpr MemberRow kInputs_get_Name            {.iid = ITorvaneOrx4nInputs::kIid, .interfaceName = "ITorvaneOrx4nInputs", .memberName = "get_Name",       .kind = MemberKind::Get, .params = {In<int32_t>("Index"), Out<BSTR*>("val")},                                                .hook = HookKind::Own};
inline constexpr MemberRow kInputs_get_Item            {.iid = ITorvaneOrx4nInputs::kIid, .interfaceName = "ITorvaneOrx4nInputs", .memberName = "get_Item",       .kind = MemberKind::Get, .params = {In<BSTR>("Name"), Out<ITorvaneOrx4nInput**>("val")},                                     .hook = HookKind::Own};

inline constexpr const MemberRow* kRows[] = {
    &kTorvaneOrx4n_get_System, &kTorvaneOrx4n_get_Inputs, &kTorvaneOrx4n_get_Data, &kTorvaneOrx4n_get_Protection,
    &kTorvaneOrx4n_get_Sense, &kTorvaneOrx4n_get_Trigger,
    &kInputs_get_Count, &kInputs_get_Name, &kInputs_get_Item,
};
// clang-format on

inline constexpr RowTable kRowTable{"inputs", kRows};

}  // namespace orx::inputs
