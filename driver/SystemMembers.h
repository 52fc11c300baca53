// The member rows of direct I/O (ITorvaneOrx4nSystem).
//
// No member has a template, a simulation branch, a series gate or a range
// check: each ends in the class's own hook (SystemMembers.cpp), which hands
// the call to the embedded VISA-COM session's direct-I/O face or its
// timeout, past the session's buffers, terminators and status poll. While
// the driver simulates there is no session, and every hook refuses.
//
// The methods trace their parameters under the type library's names, the
// [out, retval] Val of ReadBytes, ReadString and WriteBytes included.
// WriteBytes without an array (a null SAFEARRAY*) is NullPointer (22) naming
// "Buffer", as a null pointer to the array is.
#pragma once

#include <span>

#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::system {

// clang-format off
inline constexpr MemberRow kSystem_ReadBytes    {.iid = ITorvaneOrx4nSystem::kIid, .interfaceName = "ITorvaneOrx4nSystem", .memberName = "ReadBytes",     .kind = MemberKind::Method, .params = {OutArray<uint8_t>("val")},                       .hook = HookKind::Own};
inline constexpr MemberRow kSystem_ReadString   {.iid = ITorvaneOrx4nSystem::kIid, .interfaceName = "ITorvaneOrx4nSystem", .memberName = "ReadString",    .kind = MemberKind::Method, .params = {Out<BSTR*>("val")},                              .hook = HookKind::Own};
inline constexpr MemberRow kSystem_WriteBytes   {.iid = ITorvaneOrx4nSystem::kIid, .interfaceName = "ITorvaneOrx4nSystem", .memberName = "WriteBytes",    .kind = MemberKind::Method, .params = {InArray<uint8_t>("*Buffer"), Out<int64_t*>("val")}, .hook = HookKind::Own, .absentArray = AbsentArray::NullPointer};
inline constexpr MemberRow kSystem_WriteString  {.iid = ITorvaneOrx4nSystem::kIid, .interfaceName = "ITorvaneOrx4nSystem", .memberName = "WriteString",   .kind = MemberKind::Method, .params = {In<BSTR>("Data")},                               .hook = HookKind::Own};
inline constexpr MemberRow kSystem_get_IOTimeout{.iid = ITorvaneOrx4nSystem::kIid, .interfaceName = "ITorvaneOrx4nSystem", .memberName = "get_IOTimeout", .kind = MemberKind::Get,    .params = {Out<int32_t*>("val")},                           .hook = HookKind::Own};
inline constexpr MemberRow kSystem_put_IOTimeout{.iid = ITorvaneOrx4nSystem::kIid, .interfaceName = "ITorvaneOrx4nSystem", .memberName = "put_IOTimeout", .kind = MemberKind::Put,    .params = {In<int32_t>("val")},                             .hook = HookKind::Own};
inline constexpr MemberRow kSystem_get_DirectIO {.iid = ITorvaneOrx4nSystem::kIid, .interfaceName = "ITorvaneOrx4nSystem", .memberName = "get_DirectIO",  .kind = MemberKind::Get,    .params = {Out<IFormattedIO488**>("val")},                  .hook = HookKind::Own};

inline constexpr const MemberRow* kRows[] = {
    &kSystem_ReadBytes, &kSystem_ReadString, &kSystem_WriteBytes, &kSystem_WriteString,
    &kSystem_get_IOTimeout, &kSystem_put_IOTimeout, &kSystem_get_DirectIO,
};
// clang-format on

inline constexpr RowTable kRowTable{"system", kRows};

}  // namespace orx::system
