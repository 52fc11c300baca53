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
inline constexpr RowsOf kSystem{"ITorvaneOrx4nSystem"};

inline constexpr MemberRow kSystem_ReadBytes     = kSystem.Row("ReadBytes");
inline constexpr MemberRow kSystem_ReadString    = kSystem.Row("ReadString");
inline constexpr MemberRow kSystem_WriteBytes    = kSystem.Row("WriteBytes")   .AbsentIsNullPointer();
inline constexpr MemberRow kSystem_WriteString   = kSystem.Row("WriteString");
inline constexpr MemberRow kSystem_get_IOTimeout = kSystem.Row("get_IOTimeout");
inline constexpr MemberRow kSystem_put_IOTimeout = kSystem.Row("put_IOTimeout");
inline constexpr MemberRow kSystem_get_DirectIO  = kSystem.Row("get_DirectIO");

inline constexpr const MemberRow* kRows[] = {
    &kSystem_ReadBytes, &kSystem_ReadString, &kSystem_WriteBytes, &kSystem_WriteString,
    &kSystem_get_IOTimeout, &kSystem_put_IOTimeout, &kSystem_get_DirectIO,
};
// clang-format on

inline constexpr RowTable kRowTable{"system", kRows};

}  // namespace orx::system
