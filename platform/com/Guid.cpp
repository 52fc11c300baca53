/*
 * Converts GUIDs to and from the braced hex text form at run time. ParseGuid walks the text
 * against a template string and collects 32 hex digits into 16 bytes, which it reads big-endian
 * into the fields. FormatGuid writes each field's nibbles, most significant first, into a fixed
 * 38-character buffer.
 */
#include "platform/com/Guid.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace com {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<GUID> ParseGuid(std::string_view text) {
  // Each 'x' marks a hex digit; every other character must match exactly, so the braces and dashes
  // are checked in place.
  static constexpr std::string_view kShape = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  if (text.size() != kShape.size()) return std::nullopt;
  uint8_t bytes[16];
  int nibbles = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (kShape[i] != 'x') {
      if (text[i] != kShape[i]) return std::nullopt;
      continue;
    }
    const int v = HexValue(text[i]);
    if (v < 0) return std::nullopt;
    // An even nibble count starts a byte in its high half and an odd one fills its low half, so
    // "1A" gives 0x1A.
    if (nibbles % 2 == 0)
      bytes[nibbles / 2] = static_cast<uint8_t>(v << 4);
    else
      bytes[nibbles / 2] = static_cast<uint8_t>(bytes[nibbles / 2] | v);
    ++nibbles;
  }
  GUID g{};
  g.Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  g.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  return g;
}

std::string FormatGuid(const GUID& g) {
  // "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", written digit by
  // digit: class lookups format a GUID for every class they look at.
  constexpr char kDigits[] = "0123456789ABCDEF";
  // 38 is two braces, four dashes and 32 digits; every slot is overwritten below.
  std::string text(38, '\0');
  std::size_t at = 0;
  const auto put = [&](std::uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) text[at++] = kDigits[(value >> shift) & 0xF];
  };
  text[at++] = '{';
  put(g.Data1, 8);
  text[at++] = '-';
  put(g.Data2, 4);
  text[at++] = '-';
  put(g.Data3, 4);
  text[at++] = '-';
  put(g.Data4[0], 2);
  put(g.Data4[1], 2);
  text[at++] = '-';
  for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
  text[at++] = '}';
  return text;
}

}  // namespace com
