// Direct I/O (ITorvaneOrx4nSystem).
//
// Every member is Own (SystemMembers.cpp): it hands the call to the embedded VISA-COM session's direct-I/O
// face or its timeout, past the session's buffers, terminators and status poll, which a direct-I/O client
// means to bypass. While the driver simulates there is no session, and every hook refuses. WriteBytes without
// an array (a null SAFEARRAY*) is NullPointer (22) naming "Buffer", as a null pointer to it is.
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
