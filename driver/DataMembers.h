// The member rows of the data logger and its integrator (ITorvaneOrx4nData, ITorvaneOrx4nDataIntegral).
#pragma once

#include <span>

#include "framework/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::data {

inline constexpr RowTable kRowTable{"data", {}};

}  // namespace orx::data
