#include "module/Resources.h"

#include <iterator>

namespace orx {
namespace {

// clang-format off
constexpr os::VersionString kVersionStrings[] = {
    {"Comments",         "IVI Driver for TorvaneOrx4n"},
    {"CompanyName",      "Torvane"},
    {"FileDescription",  "TorvaneOrx4n Module"},
    {"FileVersion",      "1, 3, 4, 0"},
    {"InternalName",     "TorvaneOrx4n"},
    {"LegalTrademarks",  ""},
    {"OLESelfRegister",  ""},
    {"OriginalFilename", "libtvorx4n.so"},
    {"PrivateBuild",     ""},
    {"ProductName",      "TorvaneOrx4n Module"},
    {"ProductVersion",   "1, 3, 4, 0"},
    {"SpecialBuild",     ""},
};
// clang-format on

constexpr os::VersionInfo kVersion = {
    {1, 3, 4, 0},  // file version
    {1, 3, 4, 0},  // product version
    0x0409,        // US English
    1200,          // UTF-16
    kVersionStrings,
};

struct StringRow {
  uint32_t id;
  std::string_view text;
};

// clang-format off
constexpr StringRow kStringTable[] = {
    {100,   "TorvaneOrx4n"},
    {30000, "4.2.5707.0"},
};
// clang-format on

}  // namespace

const os::VersionInfo& ModuleVersion() noexcept {
  return kVersion;
}

std::string_view LoadModuleString(uint32_t id) noexcept {
  for (const StringRow& row : kStringTable)
    if (row.id == id) return row.text;
  return {};
}

}  // namespace orx

// The module's version block, for os::GetFileVersionString of this module.
const os::VersionInfo* os::ModuleVersionData() noexcept {
  return &orx::ModuleVersion();
}
