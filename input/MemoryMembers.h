// The setup memories (ITorvaneOrx4nMemory): *SAV, *RCL and the ABC memory.
//
// The driver checks no memory number and leaves it to the instrument: what it refuses reaches the caller
// through the status poll. There is nothing to simulate, so a simulating driver, which never opened its
// session, fails with NotInitialized (12).
#pragma once

#include <span>

#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::input::memory {

// clang-format off
inline constexpr RowsOf kMemory{"ITorvaneOrx4nMemory"};

inline constexpr MemberRow kMemory_Store     = kMemory.Row("Store")    .Send("*SAV %d");
inline constexpr MemberRow kMemory_Recall    = kMemory.Row("Recall")   .Send("*RCL %d");
inline constexpr MemberRow kMemory_StoreABC  = kMemory.Row("StoreABC") .Send("MEM:SAVE %d");
inline constexpr MemberRow kMemory_RecallABC = kMemory.Row("RecallABC").Send("MEM:REC %d");

inline constexpr const MemberRow* kRows[] = {&kMemory_Store, &kMemory_Recall, &kMemory_StoreABC, &kMemory_RecallABC};
// clang-format on

inline constexpr RowTable kRowTable{"memory", kRows};

}  // namespace orx::input::memory
