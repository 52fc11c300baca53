// The member rows of the inputs collection (ITorvaneOrx4nInputs) and the child getters of ITorvaneOrx4n.
#pragma once

#include <span>

#include "framework/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::inputs {

inline constexpr RowTable kRowTable{"inputs", {}};

}  // namespace orx::inputs
