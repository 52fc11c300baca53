/*
 * Implements the SCPI lexical layer: the error-text and event-status-bit lookups, a byte-stream
 * framer, a parser for one framed message, and the word, number and response-format helpers the
 * command layer uses. MessageFramer::Feed runs a small state machine over incoming bytes, tracking
 * quoted strings and definite-length blocks so that only a real terminator ends a message.
 * TakeMessage then hands the message out. A MessageParser is built over that message and walked
 * with AtEnd and Next, with m_pos as the only cursor into the text. The parser holds a
 * string_view, so the taken message must outlive it.
 */
#include "tools/simulator/Scpi.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

namespace orx::sim {

namespace {

struct ErrorTextRow {
  int code;
  std::string_view text;
};

// Searched linearly by ScpiErrorText, so row order does not matter; each code appears once.
constexpr std::array kErrorTexts = {
    ErrorTextRow{scpierr::kNoError, "No error"},
    ErrorTextRow{scpierr::kSyntaxError, "Syntax error"},
    ErrorTextRow{scpierr::kDataTypeError, "Data type error"},
    ErrorTextRow{scpierr::kParameterNotAllowed, "Parameter not allowed"},
    ErrorTextRow{scpierr::kMissingParameter, "Missing parameter"},
    ErrorTextRow{scpierr::kUndefinedHeader, "Undefined header"},
    ErrorTextRow{scpierr::kHeaderSuffixOutOfRange, "Header suffix out of range"},
    ErrorTextRow{scpierr::kNumericDataError, "Numeric data error"},
    ErrorTextRow{scpierr::kInvalidSuffix, "Invalid suffix"},
    ErrorTextRow{scpierr::kIllegalCharacterData, "Character data error"},
    ErrorTextRow{scpierr::kStringDataError, "String data error"},
    ErrorTextRow{scpierr::kInvalidBlockData, "Invalid block data"},
    ErrorTextRow{scpierr::kExecutionError, "Execution error"},
    ErrorTextRow{scpierr::kSettingsConflict, "Settings conflict"},
    ErrorTextRow{scpierr::kDataOutOfRange, "Data out of range"},
    ErrorTextRow{scpierr::kTooMuchData, "Too much data"},
    ErrorTextRow{scpierr::kIllegalParameterValue, "Illegal parameter value"},
    ErrorTextRow{scpierr::kOutOfMemory, "Out of memory"},
    ErrorTextRow{scpierr::kQueueOverflow, "Queue overflow"},
    ErrorTextRow{scpierr::kInputBufferOverrun, "Input buffer overrun"},
    ErrorTextRow{scpierr::kQueryError, "Query error"},
    ErrorTextRow{scpierr::kQueryUnterminatedAfterIndefinite, "Query UNTERMINATED after indefinite response"},
};

constexpr bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
// A mnemonic must still start with a letter; readMnemonic checks the first character with IsLetter
// before using this for the rest.
constexpr bool IsMnemonicChar(char c) {
  return IsLetter(c) || IsDigit(c) || c == '_';
}

// Longest numeric suffix taken from a header ("STEP123456789").
constexpr std::size_t kMaxSuffixDigits = 9;
// Where a decimal exponent stops growing as it is read: beyond any double.
constexpr std::int64_t kExponentCap = 1000000000;

}  // namespace

std::string_view ScpiErrorText(int code) {
  for (const auto& row : kErrorTexts) {
    if (row.code == code) return row.text;
  }
  return "Unknown error";
}

// Each range is half-open toward zero. For example, -100 and -113 give 0x20, -222 gives 0x10, -350
// gives 0x08 and -440 gives 0x04, while 0 or any positive code gives 0.
std::uint8_t EsrBitOf(int code) {
  if (code <= -100 && code > -200) return 0x20;
  if (code <= -200 && code > -300) return 0x10;
  if (code <= -300 && code > -400) return 0x08;
  if (code <= -400 && code > -500) return 0x04;
  return 0;
}

// ---------------------------------------------------------------------------
// MessageFramer

MessageFramer::MessageFramer(std::size_t maxMessageBytes) : m_max(maxMessageBytes) {}

// m_length counts every byte, even after overflow, so the overflow state lasts until the LF. With
// a limit of 4, "ABCDE" overflows at E; the buffer is cleared and later bytes are dropped.
// m_textCr is rewritten on each byte, so only a CR that is the very last byte can be stripped.
void MessageFramer::Append(char byte, bool text) {
  m_textCr = text && byte == '\r';
  ++m_length;
  if (m_overflow) return;
  if (m_length > m_max) {
    m_overflow = true;
    m_message.clear();
    return;
  }
  m_message.push_back(byte);
}

MessageFramer::Status MessageFramer::Feed(std::string_view& input) {
  // A message that was returned but never taken is thrown away here, so each call starts on an
  // empty buffer.
  if (m_complete) {
    m_message.clear();
    m_complete = false;
  }
  while (!input.empty()) {
    const char c = input.front();
    switch (m_state) {
      // Block bytes are copied in bulk as data (text false), so a CR or LF inside them neither
      // ends the message nor gets stripped. For example, "#11\r" keeps the CR.
      case State::BlockData: {
        const auto take = static_cast<std::size_t>(
            std::min<std::uint64_t>(m_dataLeft, static_cast<std::uint64_t>(input.size())));
        for (std::size_t i = 0; i < take; ++i) Append(input[i]);
        input.remove_prefix(take);
        m_dataLeft -= take;
        if (m_dataLeft == 0) m_state = State::Text;
        continue;
      }
      // After '#', a digit from 1 to 9 opens the length field. Anything else, "#0" included, is
      // not consumed: it is reread in Text state, and the parser later rejects it.
      case State::BlockDigitCount:
        if (c >= '1' && c <= '9') {
          input.remove_prefix(1);
          Append(c);
          m_digitsLeft = c - '0';
          m_blockLength = 0;
          m_state = State::BlockLength;
          continue;
        }
        m_state = State::Text;  // not a definite block: the parser judges it
        continue;
      // Builds the byte count one digit at a time. "#3012" reads three digits to get 12 and then
      // passes 12 bytes through BlockData. "#10" gives length 0 and goes straight back to Text.
      case State::BlockLength:
        if (IsDigit(c)) {
          input.remove_prefix(1);
          Append(c);
          m_blockLength = m_blockLength * 10 + static_cast<std::uint64_t>(c - '0');
          if (--m_digitsLeft == 0) {
            m_dataLeft = m_blockLength;
            m_state = m_dataLeft == 0 ? State::Text : State::BlockData;
          }
          continue;
        }
        m_state = State::Text;  // a short length field: the parser reports it
        continue;
      // Only the matching quote closes the string. For a doubled quote, the first one closes the
      // string and the second, read in Text, opens it again. The break lets the shared code below
      // consume the byte.
      case State::Quoted:
        if (c == m_quote) m_state = State::Text;  // a doubled quote re-enters at once
        break;
      case State::Text:
        if (c == '"' || c == '\'') {
          m_quote = c;
          input.remove_prefix(1);
          Append(c);
          m_state = State::Quoted;
          continue;
        }
        if (c == '#') {
          input.remove_prefix(1);
          Append(c);
          m_state = State::BlockDigitCount;
          continue;
        }
        break;
    }
    // Text or Quoted: an LF ends the message, also inside an unbalanced string.
    input.remove_prefix(1);
    // Text and quoted bytes are appended with text true, so a final CR can be recognised as part
    // of CR LF.
    if (c != '\n') {
      Append(c, true);
      continue;
    }
    // Overflow is read before the reset. The CR is popped only when the buffer was not cleared,
    // since popping an emptied buffer would be invalid. The LF itself is never kept, and the state
    // returns to Text, so an unclosed string does not leak into the next message.
    const bool overflow = m_overflow;
    if (!overflow && m_textCr) m_message.pop_back();
    m_textCr = false;
    m_overflow = false;
    m_length = 0;
    m_state = State::Text;
    m_complete = true;
    if (overflow) {
      m_message.clear();
      return Status::Overflow;
    }
    return Status::Message;
  }
  return Status::NeedMore;
}

// clear puts the moved-from string into a known empty state, ready for the next message.
std::string MessageFramer::TakeMessage() {
  std::string message = std::move(m_message);
  m_message.clear();
  m_complete = false;
  return message;
}

// ---------------------------------------------------------------------------
// MessageParser

void MessageParser::SkipSpace() {
  while (m_pos < m_text.size() && IsScpiSpace(m_text[m_pos])) ++m_pos;
}

// Advances m_pos past blanks and semicolons, so ";;" yields no units. Calling it before Next also
// consumes the separator between units.
bool MessageParser::AtEnd() {
  while (m_pos < m_text.size() && (IsScpiSpace(m_text[m_pos]) || m_text[m_pos] == ';')) ++m_pos;
  return m_pos >= m_text.size();
}

// Right after the header there must be the end, a ';', or white space. "VOLT,5" gives -102. "VOLT
// ?" gives a unit with a "?" parameter rather than a query.
int MessageParser::Next(ProgramUnit& unit) {
  unit = ProgramUnit{};
  SkipSpace();
  if (const int error = ParseHeader(unit); error != 0) return error;
  if (m_pos >= m_text.size()) return 0;
  if (m_text[m_pos] == ';') {
    ++m_pos;
    return 0;
  }
  if (!IsScpiSpace(m_text[m_pos])) return scpierr::kSyntaxError;
  return ParseParams(unit);
}

int MessageParser::ParseHeader(ProgramUnit& unit) {
  // "STEP12" gives name "STEP" with suffix 12, and "STEP" keeps suffix -1. At most 9 suffix digits
  // are taken, so from_chars always fits them in int64. Common headers skip the split, so "*ESE2"
  // keeps "ESE2" as its name.
  auto readMnemonic = [&](HeaderNode& node, bool allowSuffix) -> int {
    if (m_pos >= m_text.size() || !IsLetter(m_text[m_pos])) return scpierr::kSyntaxError;
    const std::size_t start = m_pos;
    while (m_pos < m_text.size() && IsMnemonicChar(m_text[m_pos])) ++m_pos;
    std::string_view word = m_text.substr(start, m_pos - start);
    std::size_t letters = word.size();
    while (letters > 0 && IsDigit(word[letters - 1])) --letters;
    if (allowSuffix && letters < word.size()) {
      const std::string_view digits = word.substr(letters);
      if (digits.size() > kMaxSuffixDigits) return scpierr::kHeaderSuffixOutOfRange;
      std::int64_t suffix = 0;
      std::from_chars(digits.data(), digits.data() + digits.size(), suffix);
      node.suffix = suffix;
      word = word.substr(0, letters);
    }
    node.name = ToUpper(word);
    return 0;
  };

  if (m_pos < m_text.size() && m_text[m_pos] == '*') {
    ++m_pos;
    unit.common = true;
    HeaderNode node;
    if (const int error = readMnemonic(node, false); error != 0) return error;
    unit.nodes.push_back(std::move(node));
  } else {
    if (m_pos < m_text.size() && m_text[m_pos] == ':') {
      ++m_pos;
      unit.rooted = true;
    }
    for (;;) {
      HeaderNode node;
      if (const int error = readMnemonic(node, true); error != 0) return error;
      // The check comes before the push, so 12 nodes are accepted and a 13th gives -113.
      if (unit.nodes.size() == kMaxHeaderNodes) return scpierr::kUndefinedHeader;
      unit.nodes.push_back(std::move(node));
      if (m_pos < m_text.size() && m_text[m_pos] == ':') {
        ++m_pos;
        continue;
      }
      break;
    }
  }
  // The '?' must directly follow the last mnemonic to mark a query.
  if (m_pos < m_text.size() && m_text[m_pos] == '?') {
    ++m_pos;
    unit.query = true;
  }
  return 0;
}

// Entered with m_pos on the opening quote. Inside, a doubled quote yields one quote, so 'it''s'
// reads as it's. A string without a closing quote gives -150, which can happen because the framer
// ends messages at an LF even inside a string.
int MessageParser::ParseString(Param& param) {
  const char quote = m_text[m_pos++];
  param.type = Param::Type::String;
  while (m_pos < m_text.size()) {
    const char c = m_text[m_pos++];
    if (c != quote) {
      param.value.push_back(c);
      continue;
    }
    if (m_pos < m_text.size() && m_text[m_pos] == quote) {
      param.value.push_back(quote);
      ++m_pos;
      continue;
    }
    return 0;
  }
  return scpierr::kStringDataError;
}

// "#15hello" gives digitCount 1, length 5 and the value "hello". Once the length field is known to
// fit, the subtraction in the second bounds check cannot wrap. At most 9 digits keep length well
// inside uint64.
int MessageParser::ParseBlock(Param& param) {
  // m_pos is at '#', followed by a digit 1 to 9.
  const auto digitCount = static_cast<std::size_t>(m_text[m_pos + 1] - '0');
  const std::size_t lengthStart = m_pos + 2;
  if (lengthStart + digitCount > m_text.size()) return scpierr::kInvalidBlockData;
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < digitCount; ++i) {
    const char c = m_text[lengthStart + i];
    if (!IsDigit(c)) return scpierr::kInvalidBlockData;
    length = length * 10 + static_cast<std::uint64_t>(c - '0');
  }
  const std::size_t dataStart = lengthStart + digitCount;
  if (length > m_text.size() - dataStart) return scpierr::kInvalidBlockData;
  param.type = Param::Type::Block;
  param.value.assign(m_text.substr(dataStart, static_cast<std::size_t>(length)));
  m_pos = dataStart + static_cast<std::size_t>(length);
  return 0;
}

int MessageParser::ParseParams(ProgramUnit& unit) {
  SkipSpace();
  if (m_pos >= m_text.size()) return 0;
  if (m_text[m_pos] == ';') {
    ++m_pos;
    return 0;
  }
  for (;;) {
    Param param;
    // Past the end of the text, ';' acts as a sentinel that routes into the text branch. There a
    // trailing comma, as in "VOLT 1,", finds an empty parameter and returns -102.
    const char c = m_pos < m_text.size() ? m_text[m_pos] : ';';
    if (c == '"' || c == '\'') {
      if (const int error = ParseString(param); error != 0) return error;
    } else if (c == '#' && m_pos + 1 < m_text.size() && IsDigit(m_text[m_pos + 1])) {
      if (m_text[m_pos + 1] == '0') return scpierr::kInvalidBlockData;  // indefinite blocks need END
      if (const int error = ParseBlock(param); error != 0) return error;
    } else {
      // A text parameter runs to the next ',' or ';', with leading blanks skipped and trailing
      // blanks trimmed. So "VOLT 1,,2" fails as an empty parameter.
      const std::size_t start = m_pos;
      while (m_pos < m_text.size() && m_text[m_pos] != ',' && m_text[m_pos] != ';') ++m_pos;
      std::size_t end = m_pos;
      while (end > start && IsScpiSpace(m_text[end - 1])) --end;
      if (end == start) return scpierr::kSyntaxError;  // empty parameter
      param.value.assign(m_text.substr(start, end - start));
    }
    // 16 parameters are accepted; a 17th gives -108.
    if (unit.params.size() == kMaxParams) return scpierr::kParameterNotAllowed;
    unit.params.push_back(std::move(param));
    SkipSpace();
    if (m_pos >= m_text.size()) return 0;
    if (m_text[m_pos] == ';') {
      ++m_pos;
      return 0;
    }
    // After a string or block, anything but ',' or ';' is an error, as in "\"a\"b".
    if (m_text[m_pos] != ',') return scpierr::kSyntaxError;
    ++m_pos;
    SkipSpace();
  }
}

// ---------------------------------------------------------------------------
// Words and numbers

std::string ToUpper(std::string_view text) {
  // Upper-cases ASCII letters only; other bytes pass through.
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string ShortForm(std::string_view mnemonic) {
  std::string form;
  for (const char c : mnemonic) {
    if (!(c >= 'a' && c <= 'z')) form.push_back(c);
  }
  return form;
}

// upperInput must already be upper-cased. "CURR" and "CURRENT" match "CURRent", but "CUR" does
// not.
bool MatchesMnemonic(std::string_view upperInput, std::string_view mnemonic) {
  return upperInput == ShortForm(mnemonic) || upperInput == ToUpper(mnemonic);
}

// Tracks the decimal order of the first non-zero digit. "0.00012" reaches order -4 and "123"
// reaches order 2, and then the exponent is added. "1E-400" therefore has order -400 and reads as
// 0, while "1E400" fails. A leading '+' is dropped because from_chars rejects it.
DecimalNumber ParseDecimal(std::string_view text) {
  DecimalNumber number;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // The power of ten of the first non-zero digit, before the exponent: all
  // that tells a number too small for a double from one too large.
  std::int64_t order = 0;
  bool significant = false;
  std::size_t digits = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i, ++digits) {
    if (significant) ++order;
    significant = significant || text[i] != '0';
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && IsDigit(text[i]); ++i, ++digits) {
      if (significant) continue;
      --order;
      significant = text[i] != '0';
    }
  }
  // Input with no mantissa digits, such as "MAX", "-" or ".", is returned with ok false.
  if (digits == 0) return number;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // An 'E' without digits, as in "5E", is left in the suffix and the mantissa ends before it.
    // Saturating at kExponentCap stops int64 overflow on long exponents.
    std::size_t j = i + 1;
    const bool negative = j < text.size() && text[j] == '-';
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    std::size_t exponentDigits = 0;
    std::int64_t exponent = 0;  // saturates far beyond any double's range
    for (; j < text.size() && IsDigit(text[j]); ++j, ++exponentDigits) {
      exponent = std::min<std::int64_t>(exponent * 10 + (text[j] - '0'), kExponentCap);
    }
    if (exponentDigits > 0) {
      i = j;
      order += negative ? -exponent : exponent;
    }
  }
  std::string_view mantissa = text.substr(0, i);
  if (!mantissa.empty() && mantissa.front() == '+') mantissa.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(mantissa.data(), mantissa.data() + mantissa.size(), value);
  // The number is rejected unless from_chars consumed the whole mantissa.
  if (end != mantissa.data() + mantissa.size()) return number;
  if (ec == std::errc::result_out_of_range && order < 0) {
    value = 0;  // underflow: closer to zero than any double, so zero
  } else if (ec != std::errc{} || !std::isfinite(value)) {
    return number;  // overflow
  }
  std::string_view suffix = text.substr(i);
  while (!suffix.empty() && IsScpiSpace(suffix.front())) suffix.remove_prefix(1);
  number.ok = true;
  number.value = value;
  number.suffix = suffix;
  return number;
}

// For 1.5, to_chars yields "1.500000e+00", which becomes "+1.500000E+00". The sign is written
// separately, and -0.0 prints with '+'.
std::string FormatNr3(double value) {
  if (std::isnan(value)) return "+9.910000E+37";  // SCPI NaN
  if (std::isinf(value)) return value > 0 ? "+9.900000E+37" : "-9.900000E+37";
  std::array<char, 64> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), std::fabs(value),
                                    std::chars_format::scientific, 6);
  std::string text(1, std::signbit(value) && value != 0 ? '-' : '+');
  for (const char* p = digits.data(); p != result.ptr; ++p) text.push_back(*p == 'e' ? 'E' : *p);
  return text;
}

// 32 bytes is more than enough for any int64 with its sign.
std::string FormatNr1(std::int64_t value) {
  std::array<char, 32> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  return std::string(digits.data(), result.ptr);
}

// The text say "hi" becomes "say ""hi""", which ParseString reads back as the original.
std::string QuoteString(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    quoted.push_back(c);
    if (c == '"') quoted.push_back('"');
  }
  quoted.push_back('"');
  return quoted;
}

// "hello" becomes "#15hello": the single digit is the length of "5", and "5" is the byte count.
std::string FormatBlock(std::string_view data) {
  const std::string length = FormatNr1(static_cast<std::int64_t>(data.size()));
  std::string block = "#";
  block += static_cast<char>('0' + length.size());
  block += length;
  block += data;
  return block;
}

}  // namespace orx::sim
