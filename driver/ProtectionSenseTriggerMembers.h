// The member rows of protection, sense and trigger (ITorvaneOrx4nProtection, ITorvaneOrx4nSense, ITorvaneOrx4nTrigger).
#pragma once

#include <span>

#include "framework/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::protectionSenseTrigger {

inline constexpr RowTable kRowTable{"protectionSenseTrigger", {}};

}  // namespace orx::protectionSenseTrigger
