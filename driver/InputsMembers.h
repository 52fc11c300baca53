// The inputs collection (ITorvaneOrx4nInputs) and the six child getters of ITorvaneOrx4n.
//
// Every member is Own (InputsMembers.cpp). The child getters hand out another face of the same object and so
// work before Initialize and after Close; the collection members need an initialised driver, whose node tree
// holds the inputs.
#pragma once

#include <span>

#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::inputs {

// clang-format off
inline constexpr RowsOf kRoot  {"ITorvaneOrx4n"};
inline constexpr RowsOf kInputs{"ITorvaneOrx4nInputs"};

inline constexpr MemberRow kTorvaneOrx4n_get_System     = kRoot.Row("get_System")    .NoInit();
inline constexpr MemberRow kTorvaneOrx4n_get_Inputs     = kRoot.Row("get_Inputs")    .NoInit();
inline constexpr MemberRow kTorvaneOrx4n_get_Data       = kRoot.Row("get_Data")      .NoInit();
inline constexpr MemberRow kTorvaneOrx4n_get_Protection = kRoot.Row("get_Protection").NoInit();
inline constexpr MemberRow kTorvaneOrx4n_get_Sense      = kRoot.Row("get_Sense")     .NoInit();
inline constexpr MemberRow kTorvaneOrx4n_get_Trigger    = kRoot.Row("get_Trigger")   .NoInit();

inline constexpr MemberRow kInputs_get_Count            = kInputs.Row("get_Count");
inline constexpr MemberRow kInputs_get_Name             = kInputs.Row("get_Name");
inline constexpr MemberRow kInputs_get_Item             = kInputs.Row("get_Item");

inline constexpr const MemberRow* kRows[] = {
    &kTorvaneOrx4n_get_System, &kTorvaneOrx4n_get_Inputs, &kTorvaneOrx4n_get_Data, &kTorvaneOrx4n_get_Protection,
    &kTorvaneOrx4n_get_Sense, &kTorvaneOrx4n_get_Trigger,
    &kInputs_get_Count, &kInputs_get_Name, &kInputs_get_Item,
};
// clang-format on

inline constexpr RowTable kRowTable{"inputs", kRows};

}  // namespace orx::inputs
