/*
 * Case folding, trimming and UTF-8 checks on byte strings, an escaper that quotes outside text for
 * error messages, and lookups of the errno text and the user's home and configuration folders. The
 * text functions work byte by byte through the header's inline ASCII helpers, so no result depends
 * on the process locale. QuotedText builds on Escaped for each byte, and UserConfigFolder falls
 * back on HomeFolder.
 */
#include "platform/os/Text.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace os {

bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
  // ASCII folding never changes a length, so texts of different sizes can never match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string_view TrimSpace(std::string_view text) noexcept {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view TrimBlanks(std::string_view text) noexcept {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view TrimBlanksAndNewlines(std::string_view text) noexcept {
  const auto trimmed = [](char c) { return IsBlank(c) || c == '\r' || c == '\n'; };
  while (!text.empty() && trimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && trimmed(text.back())) text.remove_suffix(1);
  return text;
}

std::size_t InvalidUtf8At(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    // The lead byte fixes the sequence length, the least code point that length may encode, and
    // its payload bits. For C3 A9 the length is 2 and the code is (0x03 << 6) | 0x29 = 0xE9, which
    // is at least 0x80, so it passes. C0 80 decodes to 0, below 0x80, and is refused as overlong.
    std::size_t length = 0;
    uint32_t least = 0;
    uint32_t code = 0;
    if ((b & 0xE0) == 0xC0) {
      length = 2, least = 0x80, code = b & 0x1Fu;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3, least = 0x800, code = b & 0x0Fu;
    } else if ((b & 0xF8) == 0xF0) {
      length = 4, least = 0x10000, code = b & 0x07u;
    } else {
      // A continuation byte in lead position, or any byte from F8 up, fails at its own offset.
      return i;
    }
    // A sequence cut short by the end of the text fails at its lead byte.
    if (text.size() - i < length) return i;
    for (std::size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return i;
      code = (code << 6) | (c & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return i;
    i += length;
  }
  return i;
}

namespace {

// One byte as an error text shows it.
std::string Escaped(char c) {
  switch (c) {
    case '\\':
      return "\\\\";
    case '\'':
      return "\\'";
    case '\r':
      return "\\r";
    case '\n':
      return "\\n";
    case '\t':
      return "\\t";
    default:
      break;
  }
  const auto u = static_cast<unsigned char>(c);
  // Any other byte becomes a backslash, an x and two lowercase hex digits, so 0x1B shows as \x1b.
  if (u >= 0x20 && u < 0x7F) return std::string(1, c);
  constexpr char kHex[] = "0123456789abcdef";
  return std::string{'\\', 'x', kHex[u >> 4], kHex[u & 0xF]};
}

}  // namespace

std::string QuotedText(std::string_view text, std::size_t maxBytes) {
  constexpr std::string_view kCut = "...";
  // Room inside the quotes.
  const std::size_t room = maxBytes > 2 ? maxBytes - 2 : 0;
  std::string shown;
  // Each piece is added whole or not at all, so an escape is never split. With maxBytes 10 the
  // room is 8, and "abcdefghij" keeps five letters, because a sixth plus "..." would need 9; the
  // result 'abcde...' is exactly 10 bytes.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string piece = Escaped(text[i]);
    const bool last = i + 1 == text.size();
    // The cut mark needs room too, unless this piece ends the text.
    if (shown.size() + piece.size() + (last ? 0 : kCut.size()) > room) {
      shown += kCut;
      break;
    }
    shown += piece;
  }
  return "'" + shown + "'";
}

std::string ErrnoText(int error) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be in buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

std::string HomeFolder() {
  // Only an absolute $HOME counts. Otherwise the password entry of the real user ID is looked up
  // reentrantly, and a failed lookup, a missing entry or a relative pw_dir gives an empty result.
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

std::string UserConfigFolder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') return config;
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.config";
}

}  // namespace os
