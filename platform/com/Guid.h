// GUIDs with the registry's "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" text form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/Types.h"

// Data4[0] and Data4[1] are the fourth group of the text form, and Data4[2] to Data4[7] are the
// last group.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  // Compares field by field so that it can run in constant expressions, such as the checks on
  // compile-time interface maps.
  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
};
using IID = GUID;
using CLSID = GUID;
using CATID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace com {

// Parses "{8-4-4-4-12}" hex text (braces required, case-insensitive);
// nullopt for anything else.
std::optional<GUID> ParseGuid(std::string_view text);

// Formats as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
std::string FormatGuid(const GUID& guid);

// Builds a GUID from its text at compile time; a malformed literal does not compile.
consteval GUID MakeGuid(const char (&text)[39]) {
  auto hex = [&](int pos) -> uint32_t {
    const char c = text[pos];
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
    // A throw reached in a consteval call is not a constant expression, so a bad digit becomes a
    // compile error rather than a run-time failure.
    throw "GUID literal holds a non-hex digit";
  };
  auto field = [&](int pos, int digits) -> uint32_t {
    uint32_t v = 0;
    // Accumulates digits most significant first: "00A1" read as four digits gives 0x00A1.
    for (int i = 0; i < digits; ++i) v = (v << 4) | hex(pos + i);
    return v;
  };
  // Positions 9, 14, 19 and 24 hold the dashes and 37 holds the closing brace; the array length 39
  // counts the terminating zero.
  if (text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-' ||
      text[37] != '}')
    throw "GUID literal must read {8-4-4-4-12}";
  GUID g{field(1, 8), static_cast<uint16_t>(field(10, 4)), static_cast<uint16_t>(field(15, 4)), {}};
  g.Data4[0] = static_cast<uint8_t>(field(20, 2));
  g.Data4[1] = static_cast<uint8_t>(field(22, 2));
  // The last group starts at position 25 and holds six bytes of two digits each.
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(field(25 + 2 * i, 2));
  return g;
}

}  // namespace com

inline bool IsEqualGUID(REFGUID a, REFGUID b) {
  return a == b;
}
inline bool IsEqualIID(REFIID a, REFIID b) {
  return a == b;
}
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) {
  return a == b;
}

template <>
struct std::hash<GUID> {
  // Feeds each integer field low byte first, so the hash depends on the field values and not on
  // the host's byte order.
  size_t operator()(const GUID& g) const noexcept {
    uint64_t h = 1469598103934665603ull;  // FNV-1a over the 16 bytes
    auto mix = [&](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
    for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(g.Data1 >> (8 * i)));
    for (int i = 0; i < 2; ++i) mix(static_cast<uint8_t>(g.Data2 >> (8 * i)));
    for (int i = 0; i < 2; ++i) mix(static_cast<uint8_t>(g.Data3 >> (8 * i)));
    for (uint8_t b : g.Data4) mix(b);
    return static_cast<size_t>(h);
  }
};
