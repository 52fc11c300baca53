/*
 * Finds the first place where a document breaks XML 1.0's character and reference rules, and gives
 * it as an offset, a line and a text. FindXmlTextFault runs two scans over the whole document.
 * FindNonXmlChar looks for raw forbidden characters, and FindReferenceFault walks the markup,
 * skips comments, CDATA, processing instructions and declarations, and passes each '&' in
 * character data or a quoted attribute value to CheckReference. The earlier fault wins, and line
 * feeds are counted only up to it.
 */
#include "platform/os/XmlText.h"

#include <algorithm>
#include <cstdint>

namespace os {
namespace {

constexpr uint32_t kPastUnicode = 0x110000;
constexpr size_t kShownBytes = 32;

// The Char production of XML 1.0.
bool IsXmlChar(uint32_t c) noexcept {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

std::string Hex(uint32_t c) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  // The code point is written in uppercase hex with at least four digits, so 0x1 gives "U+0001"
  // and 0x1FFFE gives "U+1FFFE".
  for (; c != 0 || digits.size() < 4; c >>= 4) digits.insert(digits.begin(), kDigits[c & 0xFu]);
  return "U+" + digits;
}

// "the control character U+0001" and the like; c is not an XML Char.
std::string Describe(uint32_t c) {
  // CheckReference clamps large numbers to kPastUnicode, so any reference at or past it lands
  // here. Callers pass only non-Chars, so what falls through the first three tests is U+FFFE or
  // U+FFFF.
  if (c >= kPastUnicode) return "a number past U+10FFFF";
  if (c < 0x20) return "the control character " + Hex(c);
  if (c >= 0xD800 && c <= 0xDFFF) return "the surrogate " + Hex(c);
  return "the non-character " + Hex(c);
}

// text, cut to kShownBytes at a character boundary.
std::string Shown(std::string_view text) {
  if (text.size() <= kShownBytes) return std::string(text);
  // Stepping back over continuation bytes puts the cut before a lead byte. text[32] exists because
  // the text is longer than 32 bytes.
  size_t end = kShownBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) --end;
  return std::string(text.substr(0, end)) + "...";
}

bool IsNameByte(char ch) noexcept {
  const auto c = static_cast<unsigned char>(ch);
  // Every byte from 0x80 up counts as a name byte, so a non-ASCII entity name is read whole and
  // then refused as undefined.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '-' || c == '.' || c >= 0x80;
}

int DigitValue(char ch, bool hex) noexcept {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (hex && ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (hex && ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Checks the reference that starts at text[at] ('&') and sets *next past it.
// Empty when XML allows it, else what is wrong.
std::string CheckReference(std::string_view text, size_t at, size_t* next) {
  size_t k = at + 1;
  if (k < text.size() && text[k] == '#') {
    // Only a lowercase x starts hex. In "&#X41;" the X is no decimal digit, so no digits are read,
    // and the text is reported as a stray '&'.
    const bool hex = k + 1 < text.size() && text[k + 1] == 'x';
    k += hex ? 2 : 1;
    const size_t digits = k;
    uint32_t value = 0;
    for (; k < text.size(); ++k) {
      const int d = DigitValue(text[k], hex);
      if (d < 0) break;
      // Once the value reaches 0x110000 it stays there, so a long digit run such as
      // "&#99999999999;" cannot wrap 32 bits.
      value = std::min<uint32_t>(value * (hex ? 16 : 10) + static_cast<uint32_t>(d), kPastUnicode);
    }
    // At least one digit is needed, followed at once by ';'. Inputs such as "&#;" or an
    // unterminated "&#65" fall through to the stray '&' text.
    if (k > digits && k < text.size() && text[k] == ';') {
      *next = k + 1;
      if (IsXmlChar(value)) return {};
      return "the character reference '" + Shown(text.substr(at, *next - at)) + "' stands for " +
             Describe(value) + ", which XML 1.0 does not allow";
    }
  } else {
    while (k < text.size() && IsNameByte(text[k])) ++k;
    if (k > at + 1 && k < text.size() && text[k] == ';') {
      *next = k + 1;
      const std::string_view name = text.substr(at + 1, k - at - 1);
      for (std::string_view known : {"amp", "lt", "gt", "quot", "apos"})
        if (name == known) return {};
      return "the entity reference '&" + Shown(name) +
             ";' is not defined (only &amp; &lt; &gt; &quot; &apos; are)";
    }
  }
  *next = at + 1;
  return "an '&' starts no entity or character reference (write '&amp;' for the character itself)";
}

// Offset just past the first `end` at or after from; text.size() when there is none.
size_t After(std::string_view text, size_t from, std::string_view end) {
  const size_t found = text.find(end, from);
  return found == std::string_view::npos ? text.size() : found + end.size();
}

// Offset just past the '>' of the declaration at text[at] ("<!DOCTYPE ...>"),
// over quoted literals, comments, processing instructions and an internal subset.
size_t AfterDeclaration(std::string_view text, size_t at) {
  // Scanning starts past "<!". Bracket depth keeps a '>' inside an internal subset from ending the
  // declaration. Quoted literals, comments and processing instructions are skipped whole, so a
  // quoted '>' is ignored. An unclosed declaration runs to the end.
  int depth = 0;
  size_t i = at + 2;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    if (rest[0] == '"' || rest[0] == '\'') {
      i = After(text, i + 1, rest.substr(0, 1));
    } else if (rest.starts_with("<!--")) {
      i = After(text, i + 4, "-->");
    } else if (rest.starts_with("<?")) {
      i = After(text, i + 2, "?>");
    } else if (rest[0] == '[') {
      ++depth, ++i;
    } else if (rest[0] == ']') {
      --depth, ++i;
    } else if (rest[0] == '>' && depth <= 0) {
      return i + 1;
    } else {
      ++i;
    }
  }
  return i;
}

// The first '&' outside comments, CDATA, processing instructions and
// declarations that starts no allowed reference.
std::optional<XmlTextFault> FindReferenceFault(std::string_view text) {
  std::string what;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '&') {
      const size_t at = i;
      // CheckReference has already moved i past the reference, so the loop goes on without another
      // step.
      if (what = CheckReference(text, at, &i); !what.empty()) return XmlTextFault{at, 0, std::move(what)};
      continue;
    }
    if (c != '<') {
      ++i;
      continue;
    }
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("<!--")) {
      i = After(text, i + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = After(text, i + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      i = After(text, i + 2, "?>");
    } else if (rest.starts_with("<!")) {
      i = AfterDeclaration(text, i);
    } else {
      // A tag: its attribute values hold references; quotes may hold '<' and '>'.
      char quote = 0;
      // An '&' is checked only inside quoted attribute values. Outside quotes, a '>' ends the tag.
      for (++i; i < text.size();) {
        const char t = text[i];
        if (quote && t == '&') {
          const size_t at = i;
          if (what = CheckReference(text, at, &i); !what.empty()) return XmlTextFault{at, 0, std::move(what)};
          continue;
        }
        ++i;
        if (quote) {
          if (t == quote) quote = 0;
        } else if (t == '"' || t == '\'') {
          quote = t;
        } else if (t == '>') {
          break;
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace

size_t FindNonXmlChar(std::string_view text) noexcept {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Tab, line feed and carriage return are the only bytes below 0x20 that pass. The three-byte
    // test below needs both following bytes present and matches EF BF BE or EF BF BF.
    if (c < 0x20 && !IsXmlChar(c)) return i;
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFEu) == 0xBE)
      return i;
  }
  return std::string_view::npos;
}

std::optional<XmlTextFault> FindXmlTextFault(std::string_view document) {
  std::optional<XmlTextFault> fault;
  if (const size_t at = FindNonXmlChar(document); at != std::string_view::npos) {
    const auto c = static_cast<unsigned char>(document[at]);
    // A control byte stands for itself. Otherwise the low bit of the third byte picks U+FFFE (BE)
    // or U+FFFF (BF).
    const uint32_t code = c < 0x20 ? c : 0xFFFEu | (static_cast<unsigned char>(document[at + 2]) & 1u);
    fault = XmlTextFault{at, 0, "the file holds " + Describe(code) + ", which XML 1.0 does not allow"};
  }
  std::optional<XmlTextFault> reference = FindReferenceFault(document);
  if (!fault || (reference && reference->offset < fault->offset)) fault = std::move(reference);
  if (fault)
    fault->line = 1 + static_cast<size_t>(std::count(
                          document.begin(), document.begin() + static_cast<ptrdiff_t>(fault->offset), '\n'));
  return fault;
}

}  // namespace os
