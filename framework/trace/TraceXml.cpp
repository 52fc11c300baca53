#include "framework/trace/TraceXml.h"

#include <cstddef>
#include <cstdint>

namespace orx {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr char kHex[] = "0123456789ABCDEF";

// Bytes written as they stand: printable ASCII other than the five that XML reserves.
constexpr bool IsPlain(unsigned char c) noexcept {
  return c >= 0x20 && c < 0x7F && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
}

constexpr bool IsContinuation(unsigned char c) noexcept {
  return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at text[0] (2 to 4), or 0 when
// it is malformed; *valid then counts the bytes of its longest valid prefix
// (at least 1), which the replacement character stands for.
size_t MultiByteLength(std::string_view text, size_t* valid) noexcept {
  const auto lead = static_cast<unsigned char>(text[0]);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  }
  *valid = 1;
  if (length == 0) return 0;
  for (size_t i = 1; i < length; ++i) {
    if (i >= text.size()) return 0;
    const auto c = static_cast<unsigned char>(text[i]);
    if (i == 1 ? (c < low || c > high) : !IsContinuation(c)) return 0;
    *valid = i + 1;
  }
  return length;
}

// The entity or character reference written for c, or "" when c has none.
constexpr std::string_view ReferenceFor(unsigned char c) noexcept {
  constexpr struct {
    char c;
    std::string_view reference;
  } kReferences[] = {
      {'&', "&amp;"},   {'<', "&lt;"},  {'>', "&gt;"},   {'"', "&quot;"},
      {'\'', "&apos;"}, {'\t', "&#9;"}, {'\n', "&#10;"}, {'\r', "&#13;"},
  };
  for (const auto& row : kReferences)
    if (static_cast<unsigned char>(row.c) == c) return row.reference;
  return {};
}

void AppendPlaceholder(std::string& out, unsigned char c) {
  out += "[0x";
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
  out += ']';
}

}  // namespace

void AppendXmlEscaped(std::string& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Runs of plain characters go in one piece.
    size_t run = i;
    while (run < text.size() && IsPlain(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.substr(i, run - i));
    if (run == text.size()) break;
    i = run;
    const auto c = static_cast<unsigned char>(text[i]);
    if (const std::string_view reference = ReferenceFor(c); !reference.empty()) {
      out += reference;
      ++i;
      continue;
    }
    if (c < 0x20) {
      AppendPlaceholder(out, c);
      ++i;
      continue;
    }
    if (c == 0x7F) {  // DEL is an XML character
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t valid = 1;
    const size_t length = MultiByteLength(text.substr(i), &valid);
    if (length == 0) {
      out += kReplacement;
      i += valid;
      continue;
    }
    const std::string_view sequence = text.substr(i, length);
    if (sequence == "\xEF\xBF\xBE" || sequence == "\xEF\xBF\xBF")
      out += kReplacement;  // U+FFFE, U+FFFF
    else
      out += sequence;
    i += length;
  }
}

std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendXmlEscaped(out, text);
  return out;
}

std::string FileUrlFromPath(std::string_view path) {
  std::string url = "file://";
  url.reserve(url.size() + path.size());
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      std::string_view("-._~!$&'()*+,;=:@/").find(ch) != std::string_view::npos;
    if (keep) {
      url += ch;
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0x0F];
    }
  }
  return url;
}

}  // namespace orx
