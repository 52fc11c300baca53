/*
 * Splits write and read format strings into tokens: runs of literal text, and "%" conversions
 * described by a WriteSpec or ReadSpec. A Cursor walks one candidate token, and small parsers for
 * flags, widths, precisions, separators, enum names and scan sets each take their part of it.
 * MatchToken tries a literal run first, then each conversion kind numbered 1 up to the last kind,
 * and keeps the first that matches. Tokenize repeats this from left to right over the whole
 * format. For writes, FixField then resolves the field of every conversion that takes nothing from
 * the arguments.
 */
#include "io/engine/FormatSpec.h"

#include <climits>

#include "io/engine/FormattedIo.h"
#include "platform/os/Text.h"

namespace orx::fmt {
namespace {

using os::IsBlank;
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_';
}

// A read position in one token candidate. Every parser step either consumes
// what it recognises or leaves the position unchanged and reports failure.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : m_text(text) {}

  size_t Pos() const { return m_pos; }
  // Returns '\0' past the end, so look-ahead tests such as Peek(1) == 'S' simply fail near the end
  // of the text.
  char Peek(size_t ahead = 0) const { return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0'; }
  bool AtEnd() const { return m_pos >= m_text.size(); }
  // True when the character at the given distance ahead exists; Has(1) means Peek(1) is real text.
  bool Has(size_t ahead) const { return m_pos + ahead < m_text.size(); }

  // Clamps at the end, so skipping too far leaves the cursor at AtEnd.
  void Skip(size_t n) { m_pos = m_pos + n < m_text.size() ? m_pos + n : m_text.size(); }
  bool Eat(char c) {
    if (AtEnd() || m_text[m_pos] != c) return false;
    ++m_pos;
    return true;
  }
  bool EatOneOf(std::string_view set, char* got) {
    if (AtEnd() || set.find(m_text[m_pos]) == std::string_view::npos) return false;
    *got = m_text[m_pos++];
    return true;
  }
  void Blanks() {
    while (!AtEnd() && IsBlank(m_text[m_pos])) ++m_pos;
  }
  // One or more decimal digits; the value saturates at INT32_MAX.
  bool Digits(int32_t* value, bool* leadingZero = nullptr) {
    if (AtEnd() || !IsDigit(m_text[m_pos])) return false;
    if (leadingZero) *leadingZero = m_text[m_pos] == '0';
    // Accumulates in int64_t and clamps after each digit, so v never exceeds INT32_MAX * 10 + 9.
    // For example, "99999999999" yields INT32_MAX.
    int64_t v = 0;
    while (!AtEnd() && IsDigit(m_text[m_pos])) {
      v = v * 10 + (m_text[m_pos++] - '0');
      if (v > INT32_MAX) v = INT32_MAX;
    }
    *value = static_cast<int32_t>(v);
    return true;
  }
  std::string_view Slice(size_t from, size_t to) const { return m_text.substr(from, to - from); }

 private:
  std::string_view m_text;
  size_t m_pos = 0;
};

// Blanks; a space among them is the blank flag, as the C library reads it.
void BlanksAsFlag(Cursor& c, bool* space) {
  // Only space and tab are taken here. A tab is skipped but never sets the flag.
  while (c.Peek() == ' ' || c.Peek() == '\t') {
    if (c.Peek() == ' ') *space = true;
    c.Skip(1);
  }
}

// "@" and a form letter, then blanks.
void Modifier(Cursor& c, char* form, bool* space = nullptr) {
  // The form letter is checked before '@' is eaten, so "@X" leaves the cursor on '@' and the
  // modifier unset.
  if (c.Peek() == '@' && c.Has(1) && std::string_view("123HQB").find(c.Peek(1)) != std::string_view::npos) {
    c.Eat('@');
    (void)c.EatOneOf("123HQB", form);
    if (space) {
      BlanksAsFlag(c, space);
    } else {
      c.Blanks();
    }
  }
}

// Write width of numbers: digits, or zeros then "*"; then blanks. Leading
// zeros are the zero flag, as the C library reads them.
void NumberWidth(Cursor& c, WriteSpec& s) {
  bool leadingZero = false;
  // Flags before a modifier have already been eaten by NumberFlags. This test gives "%@1 08d" its
  // zero flag, from the leading '0' of "08".
  if (c.Digits(&s.width.value, &leadingZero)) {
    s.width.source = NumSource::Value;
    if (leadingZero) s.zero = true;
    c.Blanks();
    return;
  }
  size_t zeros = 0;
  while (c.Peek(zeros) == '0') ++zeros;
  // A '*' takes the width from the argument list.
  if (c.Peek(zeros) == '*') {
    c.Skip(zeros + 1);
    if (zeros > 0) s.zero = true;
    s.width.source = NumSource::Arg;
    c.Blanks();
  }
}

// Write width of the other kinds and write counts: digits or "*"; then blanks.
void WriteNumOrStar(Cursor& c, NumField& f, bool* zeroFlag = nullptr) {
  bool leadingZero = false;
  if (c.Digits(&f.value, &leadingZero)) {
    f.source = NumSource::Value;
    if (zeroFlag && leadingZero) *zeroFlag = true;
  } else if (c.Eat('*')) {
    f.source = NumSource::Arg;
  } else {
    return;
  }
  c.Blanks();
}

// Precision: "." then digits or "*"; then blanks. A lone "." is no match.
void Precision(Cursor& c, NumField& f) {
  // Both characters are checked before anything is eaten, so ".x" leaves the cursor on '.'.
  if (c.Peek() != '.' || !(IsDigit(c.Peek(1)) || c.Peek(1) == '*')) return;
  c.Eat('.');
  // The test above guarantees that a digit or a '*' follows the '.'.
  if (!c.Digits(&f.value)) {
    c.Eat('*');
    f.source = NumSource::Arg;
  } else {
    f.source = NumSource::Value;
  }
  c.Blanks();
}

// Read width and read counts: digits or "#"; then blanks.
void ReadNumOrHash(Cursor& c, NumField& f) {
  // In read formats '#' takes the value from the arguments, because '*' there means suppression.
  if (c.Digits(&f.value)) {
    f.source = NumSource::Value;
  } else if (c.Eat('#')) {
    f.source = NumSource::Arg;
  } else {
    return;
  }
  c.Blanks();
}

// "," or "(" separator codes ")", then blanks. Write groups hold exactly one
// code, read groups one or more.
bool Separator(Cursor& c, std::string& out, bool read) {
  if (c.Eat(',')) {
    out.assign(1, ',');  // not out = ",": g++ 12 -O2 warns falsely (-Wrestrict)
    c.Blanks();
    return true;
  }
  if (c.Peek() != '(') return false;
  size_t n = 1;
  std::string codes;
  while (c.Has(n) && std::string_view(",;:strn").find(c.Peek(n)) != std::string_view::npos) {
    codes += c.Peek(n);
    ++n;
    // Write groups stop after one code. So "(s)" gives " ", but "(,s)" fails because its second
    // code is not ')'; a read format accepts it as ", ".
    if (!read) break;
  }
  // Nothing has been consumed yet, so a group that is empty or unclosed leaves the cursor at '('.
  if (codes.empty() || c.Peek(n) != ')') return false;
  c.Skip(n + 1);
  out.clear();
  // s, t, r and n become space, tab, CR and LF. ',', ';' and ':' stand for themselves.
  for (char code : codes) {
    switch (code) {
      case 's':
        out += ' ';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      default:
        out += code;
        break;
    }
  }
  c.Blanks();
  return true;
}

// "$S" then blanks.
bool DollarS(Cursor& c) {
  if (c.Peek() == '$' && c.Peek(1) == 'S') {
    c.Eat('$');
    c.Eat('S');
    c.Blanks();
    return true;
  }
  return false;
}

// "$B" or "$C" then blanks.
void DollarBC(Cursor& c, char* kind) {
  if (c.Peek() == '$' && (c.Peek(1) == 'B' || c.Peek(1) == 'C')) {
    c.Eat('$');
    (void)c.EatOneOf("BC", kind);
    c.Blanks();
  }
}

// "{" blanks name blanks "}" blanks.
bool EnumName(Cursor& c, std::string& name) {
  size_t n = 0;
  if (c.Peek(n) != '{') return false;
  ++n;
  while (IsBlank(c.Peek(n))) ++n;
  size_t nameStart = n;
  while (IsNameChar(c.Peek(n))) ++n;
  size_t nameEnd = n;
  if (nameEnd == nameStart) return false;
  while (IsBlank(c.Peek(n))) ++n;
  if (c.Peek(n) != '}') return false;
  // The offsets count from the cursor, so the name is sliced from the current position. For
  // example, "{ Mode }" gives "Mode", and the cursor then skips past the '}'.
  size_t start = c.Pos();
  name = std::string(c.Slice(start + nameStart, start + nameEnd));
  c.Skip(n + 1);
  c.Blanks();
  return true;
}

// "[" optional "^", any characters but "]", "]".
bool ScanSetBody(Cursor& c, ScanSet& set) {
  if (c.Peek() != '[') return false;
  size_t n = 1;
  while (c.Has(n) && c.Peek(n) != ']') ++n;
  if (!c.Has(n)) return false;
  size_t start = c.Pos();
  set = ScanSet::Parse(c.Slice(start + 1, start + n));
  c.Skip(n + 1);
  return true;
}

// Flags of the number conversions.
void NumberFlags(Cursor& c, WriteSpec& s) {
  char f = 0;
  // Flags may come in any order and may repeat; each only sets its field.
  while (c.EatOneOf("-+0 ", &f)) {
    if (f == '-') s.minus = true;
    if (f == '+') s.plus = true;
    if (f == '0') s.zero = true;
    if (f == ' ') s.space = true;
  }
}

// "-", blanks, width, precision: the head of char, string and enum conversions.
void TextHead(Cursor& c, WriteSpec& s) {
  if (c.Eat('-')) s.minus = true;
  c.Blanks();
  WriteNumOrStar(c, s.width, &s.zero);
  Precision(c, s.precision);
}

bool Final(Cursor& c, std::string_view letters, char* letter) {
  return c.EatOneOf(letters, letter);
}

// --- Write kinds: each returns the token length, 0 for no match. ---

size_t WriteNumber(std::string_view text, WriteSpec& s, bool list, bool real) {
  Cursor c(text);
  // Order: blanks as the space flag, flags, modifier, width, precision, then for lists the
  // separator, count and "$S", and last the size and conversion letters. For example, "%.3,5$Slf"
  // sets precision 3, separator ',', count 5, safeArray and size 'l', and is 9 characters long.
  if (!c.Eat('%')) return 0;
  BlanksAsFlag(c, &s.space);
  NumberFlags(c, s);
  Modifier(c, &s.form, &s.space);
  NumberWidth(c, s);
  Precision(c, s.precision);
  if (list) {
    std::string sep;
    if (!Separator(c, sep, false)) return 0;
    // A write separator is exactly one character, so sep[0] is all of it.
    s.separator = sep[0];
    WriteNumOrStar(c, s.count);
    s.safeArray = DollarS(c);
  }
  if (real) {
    (void)c.EatOneOf("lL", &s.size);
    if (!Final(c, "feEgG", &s.letter)) return 0;
  } else {
    (void)c.EatOneOf("lhbI", &s.size);
    if (!Final(c, "dioux", &s.letter)) return 0;
  }
  return c.Pos();
}

size_t WriteBlock(std::string_view text, WriteSpec& s, char letter) {
  Cursor c(text);
  if (!c.Eat('%')) return 0;
  c.Blanks();
  WriteNumOrStar(c, s.count);
  if (letter == 'y') {
    // Only raw binary ('y') takes a byte order, as "!ob" or "!ol".
    if (c.Peek() == '!' && c.Peek(1) == 'o' && (c.Peek(2) == 'b' || c.Peek(2) == 'l')) {
      c.Eat('!');
      c.Eat('o');
      (void)c.EatOneOf("bl", &s.byteOrder);
      c.Blanks();
    }
  }
  s.safeArray = DollarS(c);
  (void)c.EatOneOf(letter == 'y' ? "hlI" : "hlzZI", &s.size);
  if (!c.Eat(letter)) return 0;
  s.letter = letter;
  return c.Pos();
}

size_t WriteText(std::string_view text, WriteSpec& s, WriteKind kind) {
  Cursor c(text);
  if (!c.Eat('%')) return 0;
  c.Blanks();
  if (kind == WriteKind::Enum || kind == WriteKind::EnumList) {
    // The enum type name comes before the '-', width and precision.
    if (!EnumName(c, s.enumName)) return 0;
  }
  TextHead(c, s);
  if (kind == WriteKind::Char) return Final(c, "c", &s.letter) ? c.Pos() : 0;
  if (kind == WriteKind::StringList || kind == WriteKind::EnumList) {
    std::string sep;
    if (!Separator(c, sep, false)) return 0;
    s.separator = sep[0];
    WriteNumOrStar(c, s.count);
    s.safeArray = DollarS(c);
  }
  // Only string conversions take "$B" or "$C"; enum ones do not.
  if (kind == WriteKind::String || kind == WriteKind::StringList) DollarBC(c, &s.strKind);
  (void)c.EatOneOf("qQ", &s.quote);
  if (!Final(c, "s", &s.letter)) return 0;
  return c.Pos();
}

size_t LiteralLength(std::string_view text) {
  // "%%" is a 2-character literal. Any other '%' ends a literal run, so "ab%d" yields the literal
  // "ab", and "%d" yields 0 here so that conversions are tried.
  if (text.substr(0, 2) == "%%") return 2;
  size_t n = 0;
  while (n < text.size() && text[n] != '%') ++n;
  return n;
}

// --- Read kinds ---

void ReadHead(Cursor& c, ReadSpec& s, bool modifier) {
  // A leading '*' suppresses the assignment of the value that is read.
  if (c.Eat('*')) {
    s.suppress = true;
    c.Blanks();
  }
  // Only number conversions take an "@" form modifier in read formats.
  if (modifier) Modifier(c, &s.form);
  ReadNumOrHash(c, s.width);
}

size_t ReadNumber(std::string_view text, ReadSpec& s, bool list, bool real) {
  Cursor c(text);
  if (!c.Eat('%')) return 0;
  c.Blanks();
  ReadHead(c, s, true);
  if (list) {
    if (!Separator(c, s.separators, true)) return 0;
    ReadNumOrHash(c, s.count);
    s.safeArray = DollarS(c);
  }
  if (real) {
    (void)c.EatOneOf("lL", &s.size);
    if (!Final(c, "feEgG", &s.letter)) return 0;
  } else {
    (void)c.EatOneOf("lhbI", &s.size);
    if (!Final(c, "dioux", &s.letter)) return 0;
  }
  return c.Pos();
}

size_t ReadBinary(std::string_view text, ReadSpec& s, char letter) {
  Cursor c(text);
  if (!c.Eat('%')) return 0;
  c.Blanks();
  ReadHead(c, s, false);
  if (letter == 'y') {
    if (c.Peek() == '!' && c.Peek(1) == 'o' && (c.Peek(2) == 'b' || c.Peek(2) == 'l')) {
      c.Eat('!');
      c.Eat('o');
      (void)c.EatOneOf("bl", &s.byteOrder);
      c.Blanks();
    }
  }
  s.safeArray = DollarS(c);
  (void)c.EatOneOf(letter == 'y' ? "hlI" : "hlzZI", &s.size);
  if (!c.Eat(letter)) return 0;
  s.letter = letter;
  return c.Pos();
}

size_t ReadText(std::string_view text, ReadSpec& s, ReadKind kind) {
  Cursor c(text);
  if (!c.Eat('%')) return 0;
  c.Blanks();
  bool isEnum = kind == ReadKind::Enum || kind == ReadKind::EnumScanSet || kind == ReadKind::EnumList;
  if (isEnum && !EnumName(c, s.enumName)) return 0;
  ReadHead(c, s, false);
  switch (kind) {
    case ReadKind::Char:
      return Final(c, "c", &s.letter) ? c.Pos() : 0;
    case ReadKind::StringT:
    case ReadKind::Stringt:
    case ReadKind::Strings:
      DollarBC(c, &s.strKind);
      // The conversion letter is the one matching the kind: T, t or s.
      if (!c.Eat(kind == ReadKind::StringT ? 'T' : kind == ReadKind::Stringt ? 't' : 's')) return 0;
      s.letter = kind == ReadKind::StringT ? 'T' : kind == ReadKind::Stringt ? 't' : 's';
      return c.Pos();
    case ReadKind::ScanSet:
      // A plain scan set may carry "$B" or "$C"; an enum scan set goes straight to its body.
      DollarBC(c, &s.strKind);
      [[fallthrough]];
    case ReadKind::EnumScanSet:
      if (!ScanSetBody(c, s.set)) return 0;
      // Scan sets take no size or quote letters; the closing ']' ends the token.
      s.letter = '[';
      return c.Pos();
    case ReadKind::StringList:
    case ReadKind::EnumList:
      if (!Separator(c, s.separators, true)) return 0;
      ReadNumOrHash(c, s.count);
      s.safeArray = DollarS(c);
      // String lists may carry "$B" or "$C" before the optional quote letter.
      if (kind == ReadKind::StringList) DollarBC(c, &s.strKind);
      [[fallthrough]];
    case ReadKind::Enum:
      (void)c.EatOneOf("qQ", &s.quote);
      return Final(c, "s", &s.letter) ? c.Pos() : 0;
    default:
      return 0;
  }
}

}  // namespace

ScanSet ScanSet::Parse(std::string_view body) {
  ScanSet set;
  // A single excluded character such as "[^x]" is recorded as the stop character, and every byte
  // except it and NUL is accepted.
  if (body.size() == 2 && body[0] == '^') {
    set.m_stop = static_cast<unsigned char>(body[1]);
    set.m_accept.set();
    set.m_accept.reset(static_cast<unsigned char>(body[1]));
    set.m_accept.reset(0);
    return set;
  }
  bool negate = !body.empty() && body[0] == '^';
  if (negate) body.remove_prefix(1);
  // The C library reads a "]" right after "[" or "[^" as a member; the
  // grammar never lets one through, so an empty body is an empty set (which
  // the C library would refuse as malformed: every character then stops).
  if (body.empty()) return set;
  std::bitset<256> members;
  for (size_t i = 0; i < body.size(); ++i) {
    unsigned char from = static_cast<unsigned char>(body[i]);
    // A range "a-z" sets every byte from 'a' to 'z'. A reversed "z-a" is taken as the three
    // members 'z', '-' and 'a', and a '-' at either end is a member.
    if (i + 2 < body.size() && body[i + 1] == '-' && static_cast<unsigned char>(body[i + 2]) >= from) {
      unsigned char to = static_cast<unsigned char>(body[i + 2]);
      for (unsigned c = from; c <= to; ++c) members.set(c);
      i += 2;
    } else {
      members.set(from);
    }
  }
  set.m_accept = negate ? ~members : members;
  // NUL is never accepted, even by a negated set.
  set.m_accept.reset(0);
  return set;
}

// Any base other than 2, 8, 10 or 16 accepts no character.
bool IsDigitInBase(char c, int base) noexcept {
  switch (base) {
    case 2:
      return c == '0' || c == '1';
    case 8:
      return c >= '0' && c <= '7';
    case 10:
      return IsDigit(c);
    case 16:
      return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    default:
      return false;
  }
}

namespace {

// A write format keeps "%%" as the one character it prints.
std::string LiteralText(std::string_view text, size_t n, const WriteSpec&) {
  return text[0] == '%' ? std::string("%") : std::string(text.substr(0, n));
}

// A read format keeps the literal as it stands.
std::string LiteralText(std::string_view text, size_t n, const ReadSpec&) {
  return std::string(text.substr(0, n));
}

size_t MatchWriteConversion(std::string_view text, WriteSpec& s) {
  switch (s.kind) {
    case WriteKind::Integer:
      return WriteNumber(text, s, false, false);
    case WriteKind::IntegerList:
      return WriteNumber(text, s, true, false);
    case WriteKind::Real:
      return WriteNumber(text, s, false, true);
    case WriteKind::RealList:
      return WriteNumber(text, s, true, true);
    case WriteKind::DefiniteBlock:
      return WriteBlock(text, s, 'b');
    case WriteKind::IndefiniteBlock:
      return WriteBlock(text, s, 'B');
    case WriteKind::RawBlock:
      return WriteBlock(text, s, 'y');
    default:
      return WriteText(text, s, s.kind);
  }
}

size_t MatchReadConversion(std::string_view text, ReadSpec& s) {
  switch (s.kind) {
    case ReadKind::Integer:
      return ReadNumber(text, s, false, false);
    case ReadKind::IntegerList:
      return ReadNumber(text, s, true, false);
    case ReadKind::Real:
      return ReadNumber(text, s, false, true);
    case ReadKind::RealList:
      return ReadNumber(text, s, true, true);
    case ReadKind::Block:
      return ReadBinary(text, s, 'b');
    case ReadKind::RawBinary:
      return ReadBinary(text, s, 'y');
    default:
      return ReadText(text, s, s.kind);
  }
}

// The token at the start of text: a literal run, else the first conversion
// kind, tried in kind order up to lastKind, that matches; 0 when none does.
template <class Spec, class Kind>
size_t MatchToken(std::string_view text, Spec& spec, Kind lastKind,
                  size_t (*conversion)(std::string_view, Spec&)) {
  if (text.empty()) return 0;
  if (size_t n = LiteralLength(text); n > 0) {
    // The spec is reset so that no field of an earlier use survives in a literal.
    spec = Spec{};
    spec.kind = Kind::Literal;
    spec.literal = LiteralText(text, n, spec);
    return n;
  }
  // The first kind that matches wins, so the order of the kind enumeration decides between kinds
  // that could both read the same text.
  for (int32_t k = 1; k <= static_cast<int32_t>(lastKind); ++k) {
    // Each attempt uses a fresh Spec, because a failed parser may already have set some fields.
    Spec s;
    s.kind = static_cast<Kind>(k);
    if (size_t n = conversion(text, s); n > 0) {
      spec = std::move(s);
      return n;
    }
  }
  return 0;
}

}  // namespace

namespace {

// The field of a conversion without stars, as the writers resolve it; false
// when a star takes a value from the arguments or a value is out of bounds.
bool FixField(WriteSpec& s) {
  if (s.width.source == NumSource::Arg || s.precision.source == NumSource::Arg ||
      s.count.source == NumSource::Arg) {
    // A value taken from the arguments is not known until they are, so such conversions stay
    // unfixed.
    return false;
  }
  Field& f = s.field;
  f.minus = s.minus;
  f.plus = s.plus;
  f.space = s.space;
  f.zero = s.zero;
  if (s.width.source == NumSource::Value) f.width = s.width.value;
  if (s.precision.source == NumSource::Value) {
    f.hasPrecision = true;
    f.precision = s.precision.value;
  }
  // A width or precision above kMaxFieldWidth also leaves the conversion unfixed.
  return f.width <= kMaxFieldWidth && f.precision <= kMaxFieldWidth;
}

}  // namespace

size_t MatchWriteToken(std::string_view text, WriteSpec& spec) {
  const size_t n = MatchToken(text, spec, WriteKind::EnumList, MatchWriteConversion);
  // Records whether a literal holds a line feed, for example "\r\n" in "OUTP ON\r\n".
  if (n > 0 && spec.kind == WriteKind::Literal) spec.lineFeed = spec.literal.find('\n') != std::string::npos;
  if (n > 0 && spec.kind != WriteKind::Literal) spec.fixed = FixField(spec);
  return n;
}

size_t MatchReadToken(std::string_view text, ReadSpec& spec) {
  return MatchToken(text, spec, ReadKind::EnumList, MatchReadConversion);
}

namespace {
template <class Spec, class Match>
[[nodiscard]] HRESULT Tokenize(std::string_view format, std::vector<Token>& tokens, std::vector<Spec>& specs,
                               Match match) {
  size_t pos = 0;
  while (pos < format.size()) {
    Spec spec;
    size_t n = match(format.substr(pos), spec);
    // Tokens and specs keep the entries pushed before the position that nothing matched.
    if (n == 0) return E_UNEXPECTED;
    // Each token keeps its kind as a number, plus the offset and length of its text, so
    // format.substr(pos, n) recovers the text; specs[i] belongs to tokens[i].
    tokens.push_back(Token{static_cast<int32_t>(spec.kind), pos, n});
    specs.push_back(std::move(spec));
    pos += n;
  }
  return S_OK;
}
}  // namespace

HRESULT TokenizeWriteFormat(std::string_view format, std::vector<Token>& tokens,
                            std::vector<WriteSpec>& specs) {
  return Tokenize(format, tokens, specs, MatchWriteToken);
}

[[nodiscard]] HRESULT TokenizeReadFormat(std::string_view format, std::vector<Token>& tokens,
                                         std::vector<ReadSpec>& specs) {
  return Tokenize(format, tokens, specs, MatchReadToken);
}

}  // namespace orx::fmt
