// The member rows of direct I/O (ITorvaneOrx4nSystem).
#pragma once

#include <span>

#include "framework/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::system {

inline constexpr RowTable kRowTable{"system", {}};

}  // namespace orx::system
