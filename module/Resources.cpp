/*
 * Builds the module's version block and string table as compile-time constants and hands them out
 * by reference. The version numbers come from kDriverIdentity and are spelled once as comma text,
 * which both version strings share. The string table is searched by id.
 */
#include "module/Resources.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "framework/node/DriverClass.h"

namespace orx {
namespace {

// "1, 3, 4, 0": the version as the version block spells it.
struct CommaVersion {
  // The widest case is "65535, 65535, 65535, 65535", 26 characters, so 32 leaves room for the
  // terminating zero that the zero-initialised array supplies.
  char text[32] = {};
  constexpr explicit CommaVersion(const uint16_t (&parts)[4]) {
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
      if (i > 0) {
        text[at++] = ',';
        text[at++] = ' ';
      }
      char digits[6] = {};
      int n = 0;
      uint16_t value = parts[i];
      // The do-while writes "0" for a zero part. Digits come out lowest first, so 1203 collects 3,
      // 0, 2, 1, and the loop below copies them back as 1203.
      do digits[n++] = static_cast<char>('0' + value % 10);
      while ((value /= 10) != 0);
      while (n > 0) text[at++] = digits[--n];
    }
  }
};
// Built at compile time so kVersionStrings can point into its text for the whole run.
constexpr CommaVersion kCommaVersion(kDriverIdentity.versionParts);

// clang-format off
constexpr os::VersionString kVersionStrings[] = {
    {"Comments",         kDriverIdentity.description},
    {"CompanyName",      kDriverIdentity.vendor},
    {"FileDescription",  "TorvaneOrx4n Module"},
    {"FileVersion",      kCommaVersion.text},
    {"InternalName",     kDriverIdentity.identifier},
    {"LegalTrademarks",  ""},
    {"OLESelfRegister",  ""},
    {"OriginalFilename", "libtvorx4n.so"},
    {"PrivateBuild",     ""},
    {"ProductName",      "TorvaneOrx4n Module"},
    {"ProductVersion",   kCommaVersion.text},
    {"SpecialBuild",     ""},
};
// clang-format on

constexpr os::VersionInfo kVersion = {
    {kDriverIdentity.versionParts[0], kDriverIdentity.versionParts[1], kDriverIdentity.versionParts[2],
     kDriverIdentity.versionParts[3]},  // file version
    {kDriverIdentity.versionParts[0], kDriverIdentity.versionParts[1], kDriverIdentity.versionParts[2],
     kDriverIdentity.versionParts[3]},  // product version
    0x0409,                             // US English
    1200,                               // UTF-16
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

// A linear scan of the table in which the first row with a matching id wins.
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
