// The member rows of the setup memories (ITorvaneOrx4nMemory): the numbered setup memories of the
// IEEE 488.2 common commands *SAV and *RCL and the ABC memory.
//
// Every member is data only and sends its number in decimal through the default send hook. The driver
// checks no number and has no simulation branch: what the instrument refuses reaches the caller through
// the status poll, and a simulating driver, which never opened its session, fails with NotInitialized (12).
#pragma once

#include <span>

#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::input::memory {

// clang-format off
inline constexpr MemberRow kMemory_Store    {.iid = ITorvaneOrx4nMemory::kIid, .interfaceName = "ITorvaneOrx4nMemory", .memberName = "Store",     .kind = MemberKind::Method, .params = {In<int32_t>("MemoryNumber")}, .command = "*SAV %d",     .hook = HookKind::Send};
inline constexpr MemberRow kMemory_Recall   {.iid = ITorvaneOrx4nMemory::kIid, .interfaceName = "ITorvaneOrx4nMemory", .memberName = "Recall",    .kind = MemberKind::Method, .params = {In<int32_t>("MemoryNumber")}, .command = "*RCL %d",     .hook = HookKind::Send};
inline constexpr MemberRow kMemory_StoreABC {.iid = ITorvaneOrx4nMemory::kIid, .interfaceName = "ITorvaneOrx4nMemory", .memberName = "StoreABC",  .kind = MemberKind::Method, .params = {In<int32_t>("MemoryNumber")}, .command = "MEM:SAVE %d", .hook = HookKind::Send};
inline constexpr MemberRow kMemory_RecallABC{.iid = ITorvaneOrx4nMemory::kIid, .interfaceName = "ITorvaneOrx4nMemory", .memberName = "RecallABC", .kind = MemberKind::Method, .params = {In<int32_t>("MemoryNumber")}, .command = "MEM:REC %d",  .hook = HookKind::Send};

inline constexpr const MemberRow* kRows[] = {&kMemory_Store, &kMemory_Recall, &kMemory_StoreABC, &kMemory_RecallABC};
// clang-format on

inline constexpr RowTable kRowTable{"memory", kRows};

}  // namespace orx::input::memory
