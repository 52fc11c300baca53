// The format grammar of the formatted I/O engine, parsed into conversions.
//
// A format is cut into tokens (literal text or one conversion each) by a
// hand-written recogniser: at each position the token kinds are tried in
// order and the first that matches wins, as a regular-expression alternation
// of the kinds would do. Each conversion token is parsed at the same time into
// a WriteSpec or ReadSpec, so the engines run a format as a small program of
// conversions and never take a token's text apart again.
//
// Write conversions (after "%" and blanks; blanks are spaces or tabs):
//   integer  flags [-+0 ]*, "@1/@2/@3/@H/@Q/@B", width (digits or 0...*),
//            precision (".digits" or ".*"), size [lhbI], letter [dioux]
//   real     as integer with size [lL] and letter [feEgG]
//   lists    as integer/real/string/enum, with the separator "," or "(x)"
//            (x one of , ; : s t r n) after the precision, then a count
//            (digits or *) and "$S" (the argument is a SAFEARRAY)
//   blocks   count, "$S", size [hlzZI], then "b" (definite) or "B"
//            (indefinite); raw: count, "!ob"/"!ol", "$S", size [hlI], "y"
//   char     "-", width, precision, "c"
//   string   "-", width, precision, "$B" (BSTR) or "$C" (driver string),
//            quoting q or Q, "s"
//   enum     "{TypeName}", then as string without "$B"/"$C"
// Read conversions: "*" (suppress), modifier, width (digits or "#", which
// takes an int pointer), then as above; read separators are "," or a group
// of one or more of , ; : s t r n; the string letters are s, t and T; scan
// sets "[...]" and "{TypeName}[...]".
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Types.h"

namespace orx::fmt {

// Token kinds of write formats.
enum class WriteKind : int32_t {
  Literal = 0,
  Integer = 1,
  IntegerList = 2,
  Real = 3,
  RealList = 4,
  DefiniteBlock = 5,
  IndefiniteBlock = 6,
  RawBlock = 7,
  Char = 8,
  String = 9,
  StringList = 10,
  Enum = 11,
  EnumList = 12,
};

// Token kinds of read formats.
enum class ReadKind : int32_t {
  Literal = 0,
  Integer = 1,
  IntegerList = 2,
  Real = 3,
  RealList = 4,
  Block = 5,
  RawBinary = 6,
  Char = 7,
  StringT = 8,   // "T": up to and including a line feed
  Stringt = 9,   // "t": the rest of the response
  Strings = 10,  // "s": a blank-delimited word
  ScanSet = 11,
  StringList = 12,
  Enum = 13,
  EnumScanSet = 14,
  EnumList = 15,
};

// A token: its kind and where it stands in the format.
struct Token {
  int32_t kind = 0;
  size_t start = 0;
  size_t length = 0;
};

// How a width, precision or count is given.
enum class NumSource : uint8_t {
  None,   // absent
  Value,  // written in the format
  Arg,    // "*" on write, "#" on read: taken from the argument list
};

struct NumField {
  NumSource source = NumSource::None;
  int32_t value = 0;  // for Value; saturates at INT32_MAX
};

// The characters a scan-set conversion accepts; NUL is never accepted.
class ScanSet {
 public:
  // Parses the text between "[" and "]" (exclusive): an optional "^", then
  // characters and ranges "a-z" as the C library's scanf takes them.
  static ScanSet Parse(std::string_view body);
  bool Accepts(unsigned char c) const noexcept { return c != 0 && m_accept[c]; }
  // The single stop character of a "[^x]" set, or -1.
  int StopChar() const noexcept { return m_stop; }

 private:
  std::bitset<256> m_accept;
  int m_stop = -1;
};

// Flags, width and precision of one write conversion once its stars are
// resolved.
struct Field {
  bool minus = false, plus = false, space = false, zero = false;
  int32_t width = -1;      // -1: none
  int32_t precision = -1;  // -1: none
  bool hasPrecision = false;
};

// One parsed write conversion.
struct WriteSpec {
  WriteKind kind = WriteKind::Literal;
  std::string literal;    // Literal: the bytes to write ("%%" already one "%")
  bool lineFeed = false;  // Literal: it holds a line feed
  bool minus = false, plus = false, space = false, zero = false;
  NumField width, precision, count;
  char form = 0;       // '1' '2' '3' 'H' 'Q' 'B' after "@", or 0
  char size = 0;       // length letter, or 0
  char letter = 0;     // final conversion letter
  char separator = 0;  // lists: the one separator character
  bool safeArray = false;
  char strKind = 0;    // 'B' for "$B", 'C' for "$C", or 0
  char quote = 0;      // 'q', 'Q' or 0
  char byteOrder = 0;  // raw blocks: 'b' for "!ob", 'l' for "!ol", or 0
  std::string enumName;
  // A conversion whose width, precision and count are written in the format
  // (no star) and within the engine's limits is fixed: its resolved field is
  // kept here, so that a run takes it as it is.
  bool fixed = false;
  Field field;
};

// One parsed read conversion.
struct ReadSpec {
  ReadKind kind = ReadKind::Literal;
  std::string literal;  // Literal: the token's text as written
  bool suppress = false;
  NumField width, count;  // count: lists only
  char form = 0;
  char size = 0;
  char letter = 0;
  std::string separators;  // lists: the separator characters
  bool safeArray = false;
  char strKind = 0;
  char quote = 0;
  char byteOrder = 0;
  std::string enumName;
  ScanSet set;  // ScanSet and EnumScanSet
};

// Matches one write token at the start of text; returns its length (0: no
// token matches) and fills spec and kind.
size_t MatchWriteToken(std::string_view text, WriteSpec& spec);
size_t MatchReadToken(std::string_view text, ReadSpec& spec);

// Cuts a whole format into tokens and their parsed conversions. E_UNEXPECTED
// when some text matches no token (a "%" that starts no conversion, a lone
// "%" at the end); the tokens before it stay in the output.
[[nodiscard]] HRESULT TokenizeWriteFormat(std::string_view format, std::vector<Token>& tokens,
                                          std::vector<WriteSpec>& specs);
[[nodiscard]] HRESULT TokenizeReadFormat(std::string_view format, std::vector<Token>& tokens,
                                         std::vector<ReadSpec>& specs);

// Whether c is a digit of base 2, 8, 10 or 16; false for any other base.
bool IsDigitInBase(char c, int base) noexcept;

}  // namespace orx::fmt
