// The identity of the driver's COM class: its class identifier and ProgIDs.
// Registration writes these; the error reporter names the ProgID that COM
// has registered for the class as the source of every error.
#pragma once

#include "include/TorvaneOrx4nIds.h"  // CLSID_TorvaneOrx4n

namespace orx {

inline constexpr const char* kDriverProgId = "TorvaneOrx4n.TorvaneOrx4n.1";
inline constexpr const char* kDriverVersionIndependentProgId = "TorvaneOrx4n.TorvaneOrx4n";

}  // namespace orx
