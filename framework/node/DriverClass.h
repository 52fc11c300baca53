// The identity of the driver, written once: the COM classes and their
// ProgIDs, the vendor, description and version that the inherent properties
// report, and the version block of the module. The build takes its version
// from kDriverVersion too (CMakeLists.txt reads this file), and the supported
// models come from the model table (framework/node/ModelTable.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "include/TorvaneOrx4nIds.h"  // CLSID_TorvaneOrx4n, CLSID_TorvaneOrx4nInput

namespace orx {

struct DriverIdentityRow {
  std::string_view prefix;       // of the IVI-C functions and the configuration store's module
  std::string_view identifier;   // the driver's name
  std::string_view vendor;       // also the module's company name
  std::string_view description;  // also the module's comment
  std::string_view version;      // "major.minor.build.revision"
  uint16_t versionParts[4];      // the same, as numbers
  std::string_view defaultModel;
};

// clang-format off
inline constexpr DriverIdentityRow kDriverIdentity = {
    "tvorx4n", "TorvaneOrx4n", "Torvane", "IVI Driver for TorvaneOrx4n", "1.3.4.0", {1, 3, 4, 0}, "ORX130N",
};
// clang-format on
inline constexpr std::string_view kDriverVersion = "1.3.4.0";  // read by CMakeLists.txt

// The COM classes' ProgIDs (versioned, and version independent).
inline constexpr const char* kDriverProgId = "TorvaneOrx4n.TorvaneOrx4n.1";
inline constexpr const char* kDriverVersionIndependentProgId = "TorvaneOrx4n.TorvaneOrx4n";
inline constexpr const char* kInputProgId = "TorvaneOrx4n.Input.1";
inline constexpr const char* kInputVersionIndependentProgId = "TorvaneOrx4n.Input";

namespace detail {
// Whether text spells the four numbers as "a.b.c.d".
constexpr bool SpellsVersion(std::string_view text, const uint16_t (&parts)[4]) {
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t value = 0;
    const size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') value = value * 10 + (text[at++] - '0');
    if (at == start || value != parts[i]) return false;
    if (i < 3 && (at >= text.size() || text[at++] != '.')) return false;
  }
  return at == text.size();
}
}  // namespace detail
static_assert(detail::SpellsVersion(kDriverIdentity.version, kDriverIdentity.versionParts));
static_assert(kDriverVersion == kDriverIdentity.version);

}  // namespace orx
