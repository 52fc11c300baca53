// SCPI lexical layer of the instrument simulator: message framing on the
// byte stream, program message units (header and parameters), SCPI error
// codes with their standard texts, and the number forms on the wire.
//
// Grammar followed (IEEE 488.2 section 7, SCPI-1999 chapter 6):
//   message   := unit (';' unit)*            terminated by LF (CR LF tolerated)
//   unit      := [':'] mnemonic (':' mnemonic)* ['?'] [ws param (',' param)*]
//              | '*' mnemonic ['?'] [ws param (',' param)*]
//   mnemonic  := letter (letter | digit | '_')*   trailing digits are a numeric suffix
//   param     := string ('"..."' or '\'...\'', quote doubled inside)
//              | block ('#' d <d digits giving N> <N bytes>, any bytes, LF included)
//              | text (a number with optional suffix, or character data)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orx::sim {

// Longest program message accepted; a longer one is discarded whole.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{1} << 20;
// Most header nodes and parameters a unit may have; beyond them no header of
// the table can match, and the parser stops before holding them all.
inline constexpr std::size_t kMaxHeaderNodes = 12;
inline constexpr std::size_t kMaxParams = 16;

// SCPI error numbers used by the simulator (SCPI-1999 section 21.8).
namespace scpierr {
inline constexpr int kNoError = 0;
inline constexpr int kSyntaxError = -102;
inline constexpr int kDataTypeError = -104;
inline constexpr int kParameterNotAllowed = -108;
inline constexpr int kMissingParameter = -109;
inline constexpr int kUndefinedHeader = -113;
inline constexpr int kHeaderSuffixOutOfRange = -114;
inline constexpr int kNumericDataError = -120;
inline constexpr int kInvalidSuffix = -131;
inline constexpr int kIllegalCharacterData = -141;
inline constexpr int kStringDataError = -150;
inline constexpr int kInvalidBlockData = -161;
inline constexpr int kExecutionError = -200;
inline constexpr int kSettingsConflict = -221;
inline constexpr int kDataOutOfRange = -222;
inline constexpr int kTooMuchData = -223;
inline constexpr int kIllegalParameterValue = -224;
inline constexpr int kOutOfMemory = -225;
inline constexpr int kQueueOverflow = -350;
inline constexpr int kInputBufferOverrun = -363;
inline constexpr int kQueryError = -400;
inline constexpr int kQueryUnterminatedAfterIndefinite = -440;
}  // namespace scpierr

// The standard text of an error number ("Undefined header"); "Unknown error"
// for a number outside the list above.
std::string_view ScpiErrorText(int code);

// The IEEE 488.2 event status register bit that an error sets: command errors
// (-100 family) bit 5, execution errors (-200) bit 4, device-specific (-300)
// bit 3, query errors (-400) bit 2; 0 for anything else.
std::uint8_t EsrBitOf(int code);

// Splits a byte stream into program messages. A message ends at an LF outside
// a quoted string and outside the data of a definite-length block, so blocks
// may carry LF bytes. A trailing CR before the LF is dropped. A message longer
// than the limit is discarded as it arrives (memory stays bounded) and
// reported once its terminator is seen.
class MessageFramer {
 public:
  enum class Status { NeedMore, Message, Overflow };

  explicit MessageFramer(std::size_t maxMessageBytes = kMaxMessageBytes);

  // Consumes bytes from the front of input until a message ends (Message or
  // Overflow) or input runs out (NeedMore). Call again with the rest.
  [[nodiscard]] Status Feed(std::string_view& input);
  // The message that the last Feed returned Message for; empties the framer.
  std::string TakeMessage();

 private:
  enum class State { Text, Quoted, BlockDigitCount, BlockLength, BlockData };
  // Keeps a byte of the message; a CR kept as text (not block data) may be
  // the CR of a CR LF terminator.
  void Append(char byte, bool text = false);

  std::size_t m_max;
  std::string m_message;
  bool m_overflow = false;
  bool m_complete = false;   // the message was returned; the next Feed starts anew
  bool m_textCr = false;     // the last byte kept is a CR outside block data
  std::size_t m_length = 0;  // bytes of the current message, kept or not
  State m_state = State::Text;
  char m_quote = 0;
  int m_digitsLeft = 0;
  std::uint64_t m_blockLength = 0;
  std::uint64_t m_dataLeft = 0;
};

// One header node as written: the mnemonic upper-cased without its numeric
// suffix, and the suffix (-1 when none was written).
struct HeaderNode {
  std::string name;
  std::int64_t suffix = -1;
};

struct Param {
  enum class Type { Text, String, Block };
  Type type = Type::Text;
  std::string value;  // text trimmed; string without quotes; block data bytes
};

struct ProgramUnit {
  bool common = false;  // "*IDN?" and the like
  bool rooted = false;  // leading ':'
  bool query = false;
  std::vector<HeaderNode> nodes;
  std::vector<Param> params;
};

// Reads the program message units of one message, left to right, so that a
// command error stops the units after it while those before have run.
class MessageParser {
 public:
  explicit MessageParser(std::string_view message) : m_text(message) {}

  // Skips empty units; true when no unit is left.
  bool AtEnd();
  // The next unit into unit; 0, or a -100 family error after which the rest
  // of the message is not parsed.
  [[nodiscard]] int Next(ProgramUnit& unit);

 private:
  [[nodiscard]] int ParseHeader(ProgramUnit& unit);
  [[nodiscard]] int ParseParams(ProgramUnit& unit);
  [[nodiscard]] int ParseString(Param& param);
  [[nodiscard]] int ParseBlock(Param& param);
  void SkipSpace();

  std::string_view m_text;
  std::size_t m_pos = 0;
};

// SCPI white space: any byte up to blank except LF.
constexpr bool IsScpiSpace(char c) {
  return c != '\n' && static_cast<unsigned char>(c) <= 0x20;
}

std::string ToUpper(std::string_view text);

// The short form of a mnemonic as the table writes it ("CURRent" -> "CURR"):
// its characters without the lower-case letters.
std::string ShortForm(std::string_view mnemonic);
// Whether upperInput is the long or the short form of the mnemonic.
bool MatchesMnemonic(std::string_view upperInput, std::string_view mnemonic);

// A decimal numeric program data element: [sign] digits [. digits] [E [sign]
// digits], then an optional suffix after optional white space. A value too
// small for a double ("1E-400") reads as 0; one too large fails.
struct DecimalNumber {
  bool ok = false;
  double value = 0;
  std::string_view suffix;
};
DecimalNumber ParseDecimal(std::string_view text);

// NR3 as the instrument prints it: sign, one digit, six decimals, exponent
// with sign and two digits or more ("+1.500000E+00").
std::string FormatNr3(double value);
// NR1: a plain integer ("-1", "2500").
std::string FormatNr1(std::int64_t value);
// String response data: the text between double quotes, inner quotes doubled.
std::string QuoteString(std::string_view text);
// Definite-length block: '#', the digit count, the byte count, the bytes.
std::string FormatBlock(std::string_view data);

}  // namespace orx::sim
