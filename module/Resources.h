// The module's resources other than its registration: the version block and
// the string table.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/os/VersionInfo.h"

namespace orx {

// The module's version block (also what os::ModuleVersionData gives).
const os::VersionInfo& ModuleVersion() noexcept;

// A string of the module's string table; "" for an id it does not hold.
std::string_view LoadModuleString(uint32_t id) noexcept;

}  // namespace orx
