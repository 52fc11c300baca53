// The number readers of the formatted I/O engine: decimal (NR1, NR2, NR3),
// integer and "#B"/"#H"/"#Q" number texts, and the number operations of
// CFormattedIo.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

#include "io/engine/ReadEngine.h"
#include "platform/com/Exceptions.h"

using orx::IoArgList;
using namespace orx::fmt;

namespace {

// --- Number texts ---

// A leading integer of text, as strtoll takes it: optional sign, for base 16
// an optional "0x"/"0X" before a hexadecimal digit, then digits; the rest is
// ignored. No digit, an overflow or either 64-bit extreme is E_UNEXPECTED.
[[nodiscard]] HRESULT ParseLeadingInteger(std::string_view text, int base, int64_t* value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (base == 16 && i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      IsDigitInBase(text[i + 2], 16)) {
    i += 2;
  }
  uint64_t magnitude = 0;
  size_t digits = 0;
  bool overflow = false;
  for (; i < text.size() && IsDigitInBase(text[i], base); ++i, ++digits) {
    const char c = text[i];
    const unsigned d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / static_cast<unsigned>(base)) overflow = true;
    magnitude = magnitude * base + d;
  }
  if (digits == 0) return E_UNEXPECTED;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (overflow || magnitude >= kMax) return E_UNEXPECTED;  // kMax itself and -kMax-1 count as overflow
  *value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return S_OK;
}

// The decimal exponent of the first non-zero digit of a number text.
int64_t LeadingExponent(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  int64_t position = 0;  // exponent of the digit under the cursor, before the point
  size_t intDigits = 0;
  for (size_t j = i; j < text.size() && text[j] >= '0' && text[j] <= '9'; ++j) ++intDigits;
  position = static_cast<int64_t>(intDigits) - 1;
  std::optional<int64_t> lead;
  size_t j = i;
  for (; j < text.size() && text[j] >= '0' && text[j] <= '9'; ++j, --position) {
    if (!lead && text[j] != '0') lead = position;
  }
  if (j < text.size() && text[j] == '.') {
    ++j;
    for (int64_t p = -1; j < text.size() && text[j] >= '0' && text[j] <= '9'; ++j, --p) {
      if (!lead && text[j] != '0') lead = p;
    }
  }
  int64_t exponent = 0;
  if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
    ++j;
    bool negative = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) negative = text[j++] == '-';
    for (; j < text.size() && text[j] >= '0' && text[j] <= '9'; ++j) {
      exponent = std::min<int64_t>(exponent * 10 + (text[j] - '0'), int64_t{1} << 40);
    }
    if (negative) exponent = -exponent;
  }
  return lead ? *lead + exponent : 0;
}

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The value of m * 10^power, m at most 2^53, when power is within 22 of zero:
// m and 10^|power| are exact doubles, so the one multiplication or division
// rounds once, to the double nearest the decimal.
bool ExactValue(uint64_t m, int power, bool negative, double* value) {
  if (power < -22 || power > 22) return false;
  const double whole = static_cast<double>(m);
  const double d = power < 0 ? whole / kExactPowersOfTen[-power] : whole * kExactPowersOfTen[power];
  *value = negative ? -d : d;
  return true;
}

// The value of a whole text of the plain form [-]digits[.digits][e[+-]digits]
// whose digits, point left out, make an integer m of at most 2^53 and whose
// power of ten p is within 22 of zero, such as "12.5" or "-3.0E-7": m and
// 10^|p| are exact doubles, so the one multiplication or division rounds once,
// to the double nearest the text, which is what from_chars gives. False for
// every other text, which from_chars then reads.
bool ExactDecimal(std::string_view text, double* value) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  uint64_t m = 0;
  int digits = 0;
  int fraction = 0;
  auto digit = [&p, end] { return p != end && static_cast<unsigned char>(*p - '0') < 10; };
  for (; digit(); ++p, ++digits) m = m * 10 + static_cast<unsigned>(*p - '0');
  if (p != end && *p == '.') {
    for (++p; digit(); ++p, ++digits, ++fraction) m = m * 10 + static_cast<unsigned>(*p - '0');
  }
  // 19 digits cannot overflow m.
  if (digits == 0 || digits > 19 || m > (uint64_t{1} << 53)) return false;
  int exponent = 0;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool below = p != end && *p == '-';
    if (p != end && (*p == '-' || *p == '+')) ++p;
    int exponentDigits = 0;
    for (; digit() && exponentDigits < 4; ++p, ++exponentDigits) exponent = exponent * 10 + (*p - '0');
    if (exponentDigits == 0) return false;
    if (below) exponent = -exponent;
  }
  if (p != end) return false;
  return ExactValue(m, exponent - fraction, negative, value);
}

// A decimal number text as strtod takes it (leading part, C locale). An
// overflow is E_UNEXPECTED; an underflow gives zero.
[[nodiscard]] HRESULT ParseDecimal(std::string_view text, double* value) {
  std::string_view t = text;
  bool plus = false;
  if (!t.empty() && t[0] == '+') {
    t.remove_prefix(1);
    plus = true;
  }
  if (plus && !t.empty() && t[0] == '-') return E_UNEXPECTED;
  double d = 0.0;
  if (ExactDecimal(t, &d)) {
    *value = d;
    return S_OK;
  }
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d, std::chars_format::general);
  if (ec == std::errc::invalid_argument) return E_UNEXPECTED;
  if (ec == std::errc::result_out_of_range) {
    if (LeadingExponent(t) >= 0) return E_UNEXPECTED;
    d = (!t.empty() && t[0] == '-') ? -0.0 : 0.0;
  }
  if (!std::isfinite(d)) return E_UNEXPECTED;
  *value = d;
  return S_OK;
}

bool FloatFits(double d) {
  const double m = std::fabs(d);
  return m <= 3.4028234663852886e38 && !(m > 2.2250738585072014e-308 && m < 1.1754943508222875e-38);
}

template <class T>
bool IntegerFits(int64_t v) {
  if constexpr (std::is_same_v<T, int64_t>) {
    return true;
  } else {
    return v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
  }
}

// Whether d lies in the range of the integer T (checked before truncation).
template <class T>
bool WithinRange(double d) {
  if constexpr (std::is_same_v<T, int64_t>) {
    return d > -9223372036854775808.0 && d < 9223372036854775808.0;
  } else {
    return d >= static_cast<double>(std::numeric_limits<T>::min()) &&
           d <= static_cast<double>(std::numeric_limits<T>::max());
  }
}

bool HasDigit(std::string_view text) {
  return text.find_first_of("0123456789") != std::string_view::npos;
}

// How a collected decimal text stands as a number. The collector takes a
// sign, digits, a point, digits, an exponent mark once anything came before
// it, a sign and digits, so two flaws are left: no digit before the exponent
// mark (E_UNEXPECTED, as the conversion finds too), and an exponent mark
// without digits after it (E_IO_NUMBER_INCOMPLETE).
[[nodiscard]] HRESULT CheckNumberText(std::string_view text) {
  const size_t mark = text.find_first_of("eE");
  if (!HasDigit(text.substr(0, mark))) return E_UNEXPECTED;
  if (mark == std::string_view::npos) return S_OK;
  std::string_view exponent = text.substr(mark + 1);
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.remove_prefix(1);
  return exponent.empty() ? E_IO_NUMBER_INCOMPLETE : S_OK;
}

// Whether the value of a decimal number text (one that CheckNumberText
// passes) is a whole number, decided on its digits: m * 10^(e - f), with m
// its digits less z trailing zeros and f the digits after the point, is
// whole when e - f + z is not negative, or when every digit is zero.
bool IsWholeText(std::string_view text) {
  size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  int64_t fraction = 0;
  int64_t zeros = 0;  // trailing zeros of the digits so far
  bool nonZero = false;
  bool point = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      point = true;
      continue;
    }
    if (point) ++fraction;
    if (text[i] == '0') {
      ++zeros;
    } else {
      zeros = 0;
      nonZero = true;
    }
  }
  if (!nonZero) return true;
  int64_t exponent = 0;
  if (i < text.size()) {
    ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Far past every fraction the text can hold (kMaxNumberText digits).
    constexpr int64_t kFar = int64_t{1} << 40;
    for (; i < text.size(); ++i) exponent = std::min<int64_t>(exponent * 10 + (text[i] - '0'), kFar);
    if (negative) exponent = -exponent;
  }
  return exponent - fraction + zeros >= 0;
}

// A collected decimal text into the integer T: the whole number, range-checked,
// then truncated toward zero. Under member rules the text must be a number as
// a whole, a value that does not fit is E_IO_NUMBER_NOT_TAKEN, and so is a
// value that is not whole when `whole` asks for one.
template <class T>
[[nodiscard]] HRESULT ConvertInteger(std::string_view text, T* value, ReadRules rules, bool whole) {
  const bool member = rules == ReadRules::Member;
  if (text.find_first_of(".eE") == std::string_view::npos) {
    const HRESULT hr = CFormattedIo::ParseNumber<T>(text, value, 10);
    // Digits that ParseNumber refuses are a value out of range.
    return member && hr == E_UNEXPECTED && HasDigit(text) ? E_IO_NUMBER_NOT_TAKEN : hr;
  }
  if (member) {
    if (HRESULT hr = CheckNumberText(text); FAILED(hr)) return hr;
    if (whole && !IsWholeText(text)) return E_IO_NUMBER_NOT_TAKEN;
  }
  double d = 0.0;
  // A number text fails to parse only by overflowing.
  if (HRESULT hr = ParseDecimal(text, &d); FAILED(hr)) return member ? E_IO_NUMBER_NOT_TAKEN : hr;
  if (!WithinRange<T>(d)) return member ? E_IO_NUMBER_NOT_TAKEN : E_UNEXPECTED;
  *value = static_cast<T>(d);
  return S_OK;
}

enum class NumState : uint8_t { Start, Integer, Fraction, ExponentMark, Exponent, End };

// Character classes of the number scanner.
enum NumClass : uint8_t { kOther, kDigit, kSign, kPoint, kExponentLetter };

constexpr std::array<uint8_t, 256> kNumClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = kDigit;
  t['+'] = t['-'] = kSign;
  t['.'] = kPoint;
  t['e'] = t['E'] = kExponentLetter;
  return t;
}();

// The scanner's next state by state and character class.
constexpr NumState kEnd = NumState::End, kInt = NumState::Integer, kFrac = NumState::Fraction,
                   kMark = NumState::ExponentMark, kExp = NumState::Exponent;
constexpr NumState kNextState[6][5] = {
    // other digit sign  point  exponent letter
    {kEnd, kInt, kInt, kFrac, kEnd},   // Start
    {kEnd, kInt, kEnd, kFrac, kMark},  // Integer
    {kEnd, kFrac, kEnd, kEnd, kMark},  // Fraction
    {kEnd, kExp, kExp, kEnd, kEnd},    // ExponentMark
    {kEnd, kExp, kEnd, kEnd, kEnd},    // Exponent
    {kEnd, kEnd, kEnd, kEnd, kEnd},    // End
};

inline NumState NextState(NumState s, char c) {
  return kNextState[static_cast<size_t>(s)][kNumClass[static_cast<unsigned char>(c)]];
}

// A number text being collected, kept on the stack: up to kMaxNumberText
// bytes, and one more so that a longer text is seen to be too long.
class NumberText {
 public:
  void push_back(char c) noexcept {
    if (m_size < sizeof m_data) m_data[m_size] = c;
    ++m_size;
  }
  void append(std::string_view s) noexcept {
    if (!s.empty() && m_size < sizeof m_data) {
      std::memcpy(m_data + m_size, s.data(), std::min(s.size(), sizeof m_data - m_size));
    }
    m_size += s.size();
  }
  void assign(size_t n, char c) noexcept {
    m_size = 0;
    for (size_t i = 0; i < n; ++i) push_back(c);
  }
  size_t size() const noexcept { return m_size; }
  std::string_view view() const noexcept { return {m_data, std::min(m_size, sizeof m_data)}; }

 private:
  char m_data[kMaxNumberText + 1];
  size_t m_size = 0;
};

// A collected decimal number text, with its value when the scan that found
// it also worked that out (then it is what ParseDecimal gives for the text).
struct DecimalText {
  std::string_view text;
  bool valued = false;
  double value = 0.0;
};

bool IsDecimalDigit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

// Scans the number text at the start of text as the state table takes it
// (sign, digits, point, digits, exponent letter once anything came before,
// sign, digits) and returns its length; on the way it works out the value
// that ExactDecimal would give for it, when that applies.
size_t ScanDecimal(std::string_view text, DecimalText& number) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  uint64_t m = 0;  // wraps beyond 19 digits, which are not used then
  int digits = 0;
  int fraction = 0;
  for (; p != end && IsDecimalDigit(*p); ++p, ++digits) m = m * 10 + static_cast<unsigned>(*p - '0');
  if (p != end && *p == '.') {
    for (++p; p != end && IsDecimalDigit(*p); ++p, ++digits, ++fraction)
      m = m * 10 + static_cast<unsigned>(*p - '0');
  }
  bool exact = digits > 0 && digits <= 19 && m <= (uint64_t{1} << 53);
  int exponent = 0;
  if (p != begin && p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool below = false;
    if (p != end && (*p == '+' || *p == '-')) below = *p++ == '-';
    int exponentDigits = 0;
    for (; p != end && IsDecimalDigit(*p); ++p, ++exponentDigits) {
      if (exponentDigits < 4) exponent = exponent * 10 + (*p - '0');
    }
    exact = exact && exponentDigits > 0 && exponentDigits <= 4;
    if (below) exponent = -exponent;
  }
  number.valued = exact && ExactValue(m, exponent - fraction, negative, &number.value);
  return static_cast<size_t>(p - begin);
}

// Collects a decimal number text (NR1, NR2, NR3, leniently) after white
// space. number->text is the text: in text, or in the buffer's view when the
// whole number lay in one (valid until the next read); such a number is
// valued on the way when it is a short plain decimal.
[[nodiscard]] HRESULT CollectDecimal(ByteSource& src, int32_t width, NumberText& text, DecimalText* number) {
  if (width < 0) {
    // A number without a width that lies whole in the bytes the buffer lends,
    // within the first kMaxNumberText of them: found in one pass and left in
    // place. It ends before the view's last byte, or with the view when the
    // view ends the response. Anything else (a longer text, a number that may
    // go on, a view ending in white space or in the byte that ends the number)
    // is read below from where it starts.
    bool toTheEnd = false;
    const std::string_view lent = src.Lent(&toTheEnd);
    const size_t window = std::min(lent.size(), kMaxNumberText);
    size_t first = 0;
    while (first < window && IsSpace(lent[first])) ++first;
    const size_t i = first + ScanDecimal(lent.substr(first, window - first), *number);
    if (i < window && i + 1 < lent.size()) {
      src.Skip(i);
      number->text = lent.substr(first, i - first);
      return kMore;
    }
    if (i == lent.size() && toTheEnd && i > first) {
      src.Skip(i);
      number->text = lent.substr(first);
      return S_OK;
    }
    number->valued = false;
  }
  NumState state = NumState::Start;
  HRESULT status = kMore;
  int32_t count = 0;
  size_t skipped = 0;
  while (count != width) {
    // The bytes the buffer lends, each followed by more, are scanned in
    // place, runs of digits in a tight loop; the byte that ends the number
    // stays unread, as reading and putting it back would leave it.
    if (const std::string_view ahead = src.Ahead(); !ahead.empty()) {
      const char* const begin = ahead.data();
      const char* const end = begin + ahead.size();
      const char* p = begin;
      const char* first = nullptr;  // the characters taken here run from first to p
      // Characters that may still be taken: the width, and one past the longest text.
      size_t allowed = kMaxNumberText + 1 - text.size();
      if (width >= 0) allowed = std::min(allowed, static_cast<size_t>(width - count));
      HRESULT result = S_OK;  // kMore: the number ended here; E_UNEXPECTED: too much white space
      while (p != end && allowed > 0) {
        if (state == NumState::Integer || state == NumState::Fraction || state == NumState::Exponent) {
          const char* const stop = static_cast<size_t>(end - p) > allowed ? p + allowed : end;
          const char* q = p;
          while (q != stop && *q >= '0' && *q <= '9') ++q;
          if (q != p) {
            if (!first) first = p;
            allowed -= static_cast<size_t>(q - p);
            p = q;
            continue;
          }
        }
        const char ch = *p;
        if (state == NumState::Start && IsSpace(ch)) {
          ++p;
          if (++skipped > kMaxTextBytes) {
            result = E_UNEXPECTED;
            break;
          }
          continue;
        }
        const NumState next = NextState(state, ch);
        if (next == NumState::End) {
          result = kMore;
          break;
        }
        if (!first) first = p;
        state = next;
        ++p;
        --allowed;
      }
      const size_t taken = first ? static_cast<size_t>(p - first) : 0;
      src.Skip(static_cast<size_t>(p - begin));
      count += static_cast<int32_t>(taken);
      if (result == kMore && text.size() == 0) {
        number->text = std::string_view(first, taken);
        return kMore;
      }
      text.append(std::string_view(first, taken));
      if (result == E_UNEXPECTED || text.size() > kMaxNumberText) return E_UNEXPECTED;
      if (result == kMore) break;
      if (count == width) break;
    }
    // The view's last byte, or no view: one byte through the buffer.
    char ch = 0;
    status = src.ReadChar(&ch);
    if (FAILED(status)) return status;
    if (state == NumState::Start && IsSpace(ch)) {
      if (status != kMore) return status;
      if (++skipped > kMaxTextBytes) return E_UNEXPECTED;
      continue;
    }
    const NumState next = NextState(state, ch);
    if (next == NumState::End) {
      status = PutBack(src, status, ch);
      break;
    }
    text.push_back(ch);
    ++count;
    state = next;
    if (text.size() > kMaxNumberText) return E_UNEXPECTED;
    if (status != kMore) break;
  }
  number->text = text.view();
  return status;
}

// Reads up to the first character that is not white space, or to the end of
// the data; ch is the last character read. Returns its status (kMore while
// more follows), a failure, or E_UNEXPECTED past kMaxTextBytes characters.
[[nodiscard]] HRESULT ReadPastSpace(ByteSource& src, char& ch) {
  HRESULT status = kMore;
  size_t skipped = 0;
  do {
    status = src.ReadChar(&ch);
    if (FAILED(status)) return status;
    if (++skipped > kMaxTextBytes) return E_UNEXPECTED;
  } while (IsSpace(ch) && status == kMore);
  return status;
}

// Collects an integer text in base after white space: sign, "0x" for base
// 16, digits; puts back the character that ended it.
[[nodiscard]] HRESULT CollectInteger(ByteSource& src, int base, int32_t width, NumberText& text) {
  char ch = 0;
  HRESULT status = ReadPastSpace(src, ch);
  if (FAILED(status)) return status;
  text.assign(1, ch);
  int32_t count = 1;
  if (ch == '+' || ch == '-') {
    if (width == 1 || status != kMore) return E_UNEXPECTED;
    status = src.ReadChar(&ch);
    if (FAILED(status)) return status;
    if (!IsDigitInBase(ch, base)) return E_UNEXPECTED;
    text.push_back(ch);
    count = 2;
  }
  if (base == 16 && ch == '0' && status == kMore && count != width) {
    status = src.ReadChar(&ch);
    if (FAILED(status)) return status;
    text.push_back(ch);
    ++count;
    if (ch == 'x') {
      if (count == width || status != kMore) return E_UNEXPECTED;
      status = src.ReadChar(&ch);
      if (FAILED(status)) return status;
      if (!IsDigitInBase(ch, 16)) return E_UNEXPECTED;
      text.push_back(ch);
      ++count;
    }
  }
  while (status == kMore && count != width && IsDigitInBase(ch, base)) {
    status = src.ReadChar(&ch);
    if (FAILED(status)) return status;
    if (IsDigitInBase(ch, base)) {
      text.push_back(ch);
      ++count;
      if (text.size() > kMaxNumberText) return E_UNEXPECTED;
    }
  }
  if (!IsDigitInBase(ch, base)) return PutBack(src, status, ch);
  return status;
}

// "#B", "#H" or "#Q" after white space, then digits of the base.
template <class T>
[[nodiscard]] HRESULT ReadRadixNumber(ByteSource& src, char form, T* value) {
  const int base = form == 'B' ? 2 : form == 'H' ? 16 : 8;
  char ch = 0;
  HRESULT status = ReadPastSpace(src, ch);
  if (FAILED(status)) return status;
  if (ch != '#' || status != kMore) return E_UNEXPECTED;
  status = src.ReadChar(&ch);
  if (FAILED(status)) return status;
  if (ch != form) return E_UNEXPECTED;
  NumberText text;
  bool lastIsDigit = true;
  while (status == kMore) {
    status = src.ReadChar(&ch);
    if (FAILED(status)) return status;
    lastIsDigit = IsDigitInBase(ch, base);
    if (!lastIsDigit) break;
    text.push_back(ch);
    if (text.size() > kMaxNumberText) return E_UNEXPECTED;
  }
  if (!lastIsDigit) status = PutBack(src, status, ch);
  if (FAILED(status)) return status;
  if (HRESULT hr = CFormattedIo::ParseNumber<T>(text.view(), value, base); FAILED(hr)) return hr;
  return status;
}

template <class T>
[[nodiscard]] HRESULT ReadPrefixed(ByteSource& src, char form, int32_t width, T* value, ReadRules rules) {
  if (form == '1' || form == '2' || form == '3') return ReadDecimalValue<T>(src, 0, width, value, rules);
  if (form != 'B' && form != 'H' && form != 'Q') return E_UNEXPECTED;
  return ReadRadixNumber<T>(src, form, value);
}

// A plain decimal integer conversion under member rules: a number in any
// decimal form, taken when it is a whole number that fits T.
template <class T>
[[nodiscard]] HRESULT ReadWholeNumber(ByteSource& src, int32_t width, T* value) {
  NumberText text;
  DecimalText number;
  const HRESULT status = CollectDecimal(src, width, text, &number);
  if (FAILED(status)) return status;
  if (number.valued) {
    // A short plain decimal, valued on the way: the double nearest it, which
    // is whole exactly when the text is (at most 2^53 / 10^k for k digits
    // after the point, its spacing is less than twice 10^-k).
    const double d = number.value;
    if (d != std::trunc(d) || !WithinRange<T>(d)) return E_IO_NUMBER_NOT_TAKEN;
    *value = static_cast<T>(d);
    return status;
  }
  if (HRESULT hr = ConvertInteger<T>(number.text, value, ReadRules::Member, true); FAILED(hr)) return hr;
  return status;
}

}  // namespace

namespace orx::fmt {

template <class T>
[[nodiscard]] HRESULT ReadIntegerValue(ByteSource& src, char form, char letter, int32_t width, T* value,
                                       ReadRules rules) {
  if (form) return ReadPrefixed<T>(src, form, width, value, rules);
  const int base = (letter == 'x' || letter == 'X') ? 16 : (letter == 'o' || letter == 'O') ? 8 : 10;
  if (base == 10 && rules == ReadRules::Member) return ReadWholeNumber<T>(src, width, value);
  NumberText text;
  HRESULT status = CollectInteger(src, base, width, text);
  if (FAILED(status)) return status;
  if (HRESULT hr = CFormattedIo::ParseNumber<T>(text.view(), value, base); FAILED(hr)) return hr;
  return status;
}

template <class T>
[[nodiscard]] HRESULT ReadDecimalValue(ByteSource& src, char form, int32_t width, T* value, ReadRules rules) {
  if (form) return ReadPrefixed<T>(src, form, width, value, rules);
  if (!value) return E_POINTER;
  NumberText text;
  DecimalText number;
  HRESULT status = CollectDecimal(src, width, text, &number);
  if (FAILED(status)) return status;
  HRESULT hr = S_OK;
  if constexpr (std::is_floating_point_v<T>) {
    double d = number.value;
    // A text valued on the way is a plain number, complete.
    if (!number.valued && rules == ReadRules::Member &&
        CheckNumberText(number.text) == E_IO_NUMBER_INCOMPLETE)
      return E_IO_NUMBER_INCOMPLETE;
    if (!number.valued) hr = ParseDecimal(number.text, &d);
    if (SUCCEEDED(hr) && std::is_same_v<T, float> && !FloatFits(d)) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) *value = static_cast<T>(d);
  } else {
    hr = ConvertInteger<T>(number.text, value, rules, false);
  }
  return FAILED(hr) ? hr : status;
}

}  // namespace orx::fmt

// --- Public number operations ---

template <class T>
HRESULT CFormattedIo::ParseNumber(std::string_view text, T* value, int base) {
  if (!value) return E_POINTER;
  if constexpr (std::is_integral_v<T>) {
    int64_t v = 0;
    if (HRESULT hr = ParseLeadingInteger(text, base, &v); FAILED(hr)) return hr;
    if (!IntegerFits<T>(v)) return E_UNEXPECTED;
    *value = static_cast<T>(v);
    return S_OK;
  } else {
    double d = 0.0;
    if (base == 10) {
      if (HRESULT hr = ParseDecimal(text, &d); FAILED(hr)) return hr;
    } else {
      int64_t v = 0;
      if (HRESULT hr = ParseLeadingInteger(text, base, &v); FAILED(hr)) return hr;
      if (v >= INT32_MAX || v <= INT32_MIN) return E_UNEXPECTED;
      d = static_cast<double>(v);
    }
    if (std::is_same_v<T, float> && !FloatFits(d)) return E_UNEXPECTED;
    *value = static_cast<T>(d);
    return S_OK;
  }
}

template <class T>
HRESULT CFormattedIo::ReadNumber(IIoBuffer* source, int32_t width, T* value) {
  if (!source) return E_INVALIDARG;
  try {
    ByteSource src(source);
    const HRESULT status = ReadDecimalValue<T>(src, 0, width, value, ReadRules::Scanf);
    if (HRESULT hr = src.Sync(); FAILED(hr) && SUCCEEDED(status)) return hr;
    return status;
  } catch (...) {
    return com::HResultFromCurrentException();
  }
}

template <class T>
HRESULT CFormattedIo::ReportReadOverflow(IErrorReporter* reporter, double value) {
  const char* name = nullptr;
  bool fits = false;
  if constexpr (std::is_same_v<T, uint8_t>) {
    fits = value <= 255.0 && value >= 0.0;
    name = "a BYTE";
  } else if constexpr (std::is_same_v<T, int16_t>) {
    fits = value <= 32767.0 && value >= -32768.0;
    name = "a short";
  } else if constexpr (std::is_same_v<T, int32_t>) {
    fits = value <= 2147483647.0 && value >= -2147483648.0;
    name = "a long";
  } else {
    static_assert(std::is_same_v<T, float>);
    fits = FloatFits(value);
    name = "a single-precision float";
  }
  if (fits) return S_OK;
  std::array<char, 64> buf{};
  auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific, 6);
  std::string number(buf.data(), end);
  if (ec != std::errc()) number = "?";
  return reporter->ReportIoError(std::string("Overflow or underflow reading value of '") + number +
                                 "' into " + name + ".");
}

template HRESULT CFormattedIo::ParseNumber<uint8_t>(std::string_view, uint8_t*, int);
template HRESULT CFormattedIo::ParseNumber<int16_t>(std::string_view, int16_t*, int);
template HRESULT CFormattedIo::ParseNumber<int32_t>(std::string_view, int32_t*, int);
template HRESULT CFormattedIo::ParseNumber<int64_t>(std::string_view, int64_t*, int);
template HRESULT CFormattedIo::ParseNumber<float>(std::string_view, float*, int);
template HRESULT CFormattedIo::ParseNumber<double>(std::string_view, double*, int);
template HRESULT CFormattedIo::ReadNumber<uint8_t>(IIoBuffer*, int32_t, uint8_t*);
template HRESULT CFormattedIo::ReadNumber<int16_t>(IIoBuffer*, int32_t, int16_t*);
template HRESULT CFormattedIo::ReadNumber<int32_t>(IIoBuffer*, int32_t, int32_t*);
template HRESULT CFormattedIo::ReadNumber<int64_t>(IIoBuffer*, int32_t, int64_t*);
template HRESULT CFormattedIo::ReadNumber<float>(IIoBuffer*, int32_t, float*);
template HRESULT CFormattedIo::ReadNumber<double>(IIoBuffer*, int32_t, double*);
template HRESULT CFormattedIo::ReportReadOverflow<uint8_t>(IErrorReporter*, double);
template HRESULT CFormattedIo::ReportReadOverflow<int16_t>(IErrorReporter*, double);
template HRESULT CFormattedIo::ReportReadOverflow<int32_t>(IErrorReporter*, double);
template HRESULT CFormattedIo::ReportReadOverflow<float>(IErrorReporter*, double);

namespace orx::fmt {

template HRESULT ReadIntegerValue<uint8_t>(ByteSource&, char, char, int32_t, uint8_t*, ReadRules);
template HRESULT ReadIntegerValue<int16_t>(ByteSource&, char, char, int32_t, int16_t*, ReadRules);
template HRESULT ReadIntegerValue<int32_t>(ByteSource&, char, char, int32_t, int32_t*, ReadRules);
template HRESULT ReadIntegerValue<int64_t>(ByteSource&, char, char, int32_t, int64_t*, ReadRules);
template HRESULT ReadDecimalValue<float>(ByteSource&, char, int32_t, float*, ReadRules);
template HRESULT ReadDecimalValue<double>(ByteSource&, char, int32_t, double*, ReadRules);

}  // namespace orx::fmt
