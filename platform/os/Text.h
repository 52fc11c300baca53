// Small text and system helpers that every layer uses, written once. Text
// rules here are ASCII rules and never depend on the process locale (a
// Turkish locale does not turn "I" into a dotless i).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace os {

constexpr char AsciiLower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char AsciiUpper(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
// Blank: space or tab.
constexpr bool IsBlank(char c) noexcept {
  return c == ' ' || c == '\t';
}
// White space as the C locale has it: space, \t, \n, \v, \f, \r.
constexpr bool IsSpace(char c) noexcept {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Equal but for ASCII case.
bool EqualsNoCase(std::string_view a, std::string_view b) noexcept;
std::string UpperAscii(std::string_view text);
std::string LowerAscii(std::string_view text);

// Without white space (IsSpace) at either end.
std::string_view TrimSpace(std::string_view text) noexcept;
// Without blanks (IsBlank) at either end.
std::string_view TrimBlanks(std::string_view text) noexcept;
// Without blanks, carriage returns and line feeds at either end: a word of a
// reply, a number's text (\v and \f stay).
std::string_view TrimBlanksAndNewlines(std::string_view text) noexcept;

// The offset of the first byte that is not part of well-formed UTF-8 (no
// overlong forms, no surrogates, nothing past U+10FFFF), or text.size().
std::size_t InvalidUtf8At(std::string_view text) noexcept;
inline bool IsUtf8(std::string_view text) noexcept {
  return InvalidUtf8At(text) == text.size();
}

// Text from outside (a reply, a name a client gave) between single quotes
// as an error text shows it: a backslash, a quote and every byte outside
// printable ASCII escaped (\\ \' \r \n \t \xHH), at most maxBytes bytes with
// the quotes; text cut to fit ends in "..." inside the quotes.
std::string QuotedText(std::string_view text, std::size_t maxBytes = 64);

// The system's text for an errno value.
std::string ErrnoText(int error);

// The user's home folder: $HOME when it is an absolute path, else the
// password database's; "" when neither gives one.
std::string HomeFolder();
// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, else HomeFolder() + "/.config"; "" when there is no home folder.
std::string UserConfigFolder();

}  // namespace os
