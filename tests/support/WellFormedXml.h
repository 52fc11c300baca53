// A strict check that a text is one well-formed XML 1.0 document in UTF-8,
// for the trace files that the library writes.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <pugixml.hpp>
#include <string_view>

namespace orxtest {

namespace detail {

inline bool IsXmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Decodes one strict UTF-8 sequence at text[i]; false when malformed.
inline bool Decode(std::string_view text, size_t& i, uint32_t& c) {
  const auto b = static_cast<unsigned char>(text[i]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > text.size()) return false;
  c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) {
    const auto cont = static_cast<unsigned char>(text[i + k]);
    if ((cont & 0xC0) != 0x80) return false;
    c = (c << 6) | (cont & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[n] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
  i += n;
  return true;
}

// The reference at text[i] ('&'): a predefined entity or a character
// reference of an XML character.
inline bool ValidReference(std::string_view text, size_t i) {
  const std::string_view rest = text.substr(i + 1);
  for (std::string_view entity : {"amp;", "lt;", "gt;", "quot;", "apos;"})
    if (rest.substr(0, entity.size()) == entity) return true;
  if (rest.empty() || rest[0] != '#') return false;
  const bool hex = rest.size() > 1 && rest[1] == 'x';
  size_t k = hex ? 2 : 1;
  uint64_t value = 0;
  const size_t first = k;
  for (; k < rest.size() && rest[k] != ';' && k < 12; ++k) {
    const char d = rest[k];
    int digit = (d >= '0' && d <= '9') ? d - '0' : -1;
    if (hex && d >= 'a' && d <= 'f') digit = d - 'a' + 10;
    if (hex && d >= 'A' && d <= 'F') digit = d - 'A' + 10;
    if (digit < 0) return false;
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
  }
  return k > first && k < rest.size() && rest[k] == ';' && IsXmlChar(static_cast<uint32_t>(value));
}

}  // namespace detail

// text is a well-formed XML 1.0 document in UTF-8: pugixml parses it into one
// root element, and what pugixml lets pass is checked here: every character
// is an XML character in strict UTF-8, every '&' starts a predefined entity
// or a reference to an XML character, and no '<' stands in an attribute value.
inline ::testing::AssertionResult IsWellFormedXml(std::string_view text, pugi::xml_document* out = nullptr) {
  for (size_t i = 0; i < text.size();) {
    uint32_t c = 0;
    const size_t at = i;
    if (!detail::Decode(text, i, c)) return ::testing::AssertionFailure() << "bad UTF-8 at byte " << at;
    if (!detail::IsXmlChar(c))
      return ::testing::AssertionFailure() << "U+" << std::hex << c << " at byte " << at;
    if (c == '&' && !detail::ValidReference(text, at))
      return ::testing::AssertionFailure() << "bad reference at byte " << at;
  }
  // Markup: no '<' inside a quoted attribute value of a tag.
  bool inTag = false;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!inTag) {
      if (c == '<') inTag = true;
      continue;
    }
    if (quote) {
      if (c == quote) quote = 0;
      if (c == '<') return ::testing::AssertionFailure() << "'<' in an attribute value at byte " << i;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    if (c == '>') inTag = false;
  }
  pugi::xml_document local;
  pugi::xml_document& doc = out ? *out : local;
  const pugi::xml_parse_result result =
      doc.load_buffer(text.data(), text.size(),
                      pugi::parse_default | pugi::parse_declaration | pugi::parse_pi, pugi::encoding_utf8);
  if (!result) return ::testing::AssertionFailure() << result.description() << " at byte " << result.offset;
  int roots = 0;
  for (pugi::xml_node node : doc.children())
    if (node.type() == pugi::node_element) ++roots;
  if (roots != 1) return ::testing::AssertionFailure() << roots << " root elements";
  return ::testing::AssertionSuccess();
}

}  // namespace orxtest
