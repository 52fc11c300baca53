// The read half of the formatted I/O engine: number texts, lists and binary
// blocks.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

#include "io/BlockReader.h"
#include "io/ReadEngine.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"

using orx::IoArgList;
using namespace orx::fmt;

namespace {

// --- Number texts ---

// A leading integer of text, as strtoll takes it: optional sign, for base 16
// an optional "0x"/"0X" before a hexadecimal digit, then digits; the rest is
// ignored. No digit, an overflow or either 64-bit extreme is E_UNEXPECTED.
HRESULT ParseLeadingInteger(std::string_view text, int base, int64_t* value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The prefix is skipped only when a hexadecimal digit follows it, so "0x" or "0xg" parses as 0
  // with the x left over, as strtoll does.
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
    // Once a step would pass the uint64_t range, overflow stays set while the remaining digits are
    // still consumed and counted; magnitude no longer matters then.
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
  // position starts at the exponent of the first integer digit, 2 for "123", and drops by one per
  // digit; fraction digits count from -1.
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
      // Capping the exponent at 2^40 keeps a long exponent from overflowing int64_t while staying
      // far beyond any double's range.
      exponent = std::min<int64_t>(exponent * 10 + (text[j] - '0'), int64_t{1} << 40);
    }
    if (negative) exponent = -exponent;
  }
  // An all-zero or digitless text gives 0. Example: "0.00123e5" finds its first non-zero digit at
  // -3 and adds 5, giving 2, the exponent of 123.
  return lead ? *lead + exponent : 0;
}

// A decimal number text as strtod takes it (leading part, C locale). An
// overflow is E_UNEXPECTED; an underflow gives zero.
HRESULT ParseDecimal(std::string_view text, double* value) {
  std::string_view t = text;
  bool plus = false;
  // from_chars takes no leading '+', so it is removed here; "+-1" would then reach from_chars as a
  // negative number, which is why it is refused next.
  if (!t.empty() && t[0] == '+') {
    t.remove_prefix(1);
    plus = true;
  }
  if (plus && !t.empty() && t[0] == '-') return E_UNEXPECTED;
  double d = 0.0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d, std::chars_format::general);
  if (ec == std::errc::invalid_argument) return E_UNEXPECTED;
  // from_chars leaves d unchanged on out of range, so the case is settled here. A first
  // significant digit at exponent 0 or above means too large (E_UNEXPECTED); below means too
  // small, giving zero with the text's sign. So "1e-400" gives 0.0 and "-1e400" fails.
  if (ec == std::errc::result_out_of_range) {
    if (LeadingExponent(t) >= 0) return E_UNEXPECTED;
    d = (!t.empty() && t[0] == '-') ? -0.0 : 0.0;
  }
  // This refuses the infinity and NaN spellings that from_chars accepts.
  if (!std::isfinite(d)) return E_UNEXPECTED;
  *value = d;
  return S_OK;
}

// Whether d can be stored as a float. Magnitudes above the first bound fail, as do magnitudes
// strictly between the second and third bounds. Zero and magnitudes at or below the second bound
// pass. NaN fails because every comparison with it is false.
bool FloatFits(double d) {
  const double m = std::fabs(d);
  return m <= 3.4028234663852886e38 && !(m > 2.2250738585072014e-308 && m < 1.1754943508222875e-38);
}

// Range check of a parsed 64-bit value against T; for int64_t any value fits.
template <class T>
bool IntegerFits(int64_t v) {
  if constexpr (std::is_same_v<T, int64_t>) {
    return true;
  } else {
    return v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
  }
}

// The SAFEARRAY element type for each T that the number lists store, used by MakeSafeArray.
template <class T>
constexpr VARTYPE VarTypeOf() {
  if constexpr (std::is_same_v<T, uint8_t>) return VT_UI1;
  if constexpr (std::is_same_v<T, int16_t>) return VT_I2;
  if constexpr (std::is_same_v<T, int32_t>) return VT_I4;
  if constexpr (std::is_same_v<T, int64_t>) return VT_I8;
  if constexpr (std::is_same_v<T, float>) return VT_R4;
  if constexpr (std::is_same_v<T, double>) return VT_R8;
}

// A whole decimal number into an integer: range-checked as a real number,
// then truncated toward zero.
template <class T>
HRESULT ConvertWhole(std::string_view text, T* value) {
  // Text with no '.', 'e' or 'E' takes the exact integer path in base 10, so "-7" never passes
  // through a double.
  if (text.find_first_of(".eE") == std::string_view::npos)
    return CFormattedIo::ParseNumber<T>(text, value, 10);
  double d = 0.0;
  if (HRESULT hr = ParseDecimal(text, &d); FAILED(hr)) return hr;
  bool fits = false;
  if constexpr (std::is_same_v<T, int64_t>) {
    // The int64_t limits are not exact as doubles (INT64_MAX rounds up to 2^63), so the bounds are
    // open powers of two, and -2^63 itself is refused.
    fits = d > -9223372036854775808.0 && d < 9223372036854775808.0;
  } else {
    fits = d >= static_cast<double>(std::numeric_limits<T>::min()) &&
           d <= static_cast<double>(std::numeric_limits<T>::max());
  }
  if (!fits) return E_UNEXPECTED;
  *value = static_cast<T>(d);
  return S_OK;
}

// States of the number scanner; End means the character does not belong to the number and ends it.
enum class NumState : uint8_t { Start, Integer, Fraction, ExponentMark, Exponent, End };

// Character classes of the number scanner.
enum NumClass : uint8_t { kOther, kDigit, kSign, kPoint, kExponentLetter };

// Any byte not set here stays class kOther, which is zero.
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
// Example: "12.5e-3x" runs Integer, Integer, Fraction, Fraction, ExponentMark, Exponent, Exponent,
// then 'x' gives End. The table also accepts a lone sign or ".e5" and leaves them for ParseDecimal
// to refuse.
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
  // The cast to unsigned char keeps bytes above 127 from indexing below the table.
  return kNextState[static_cast<size_t>(s)][kNumClass[static_cast<unsigned char>(c)]];
}

// A number text being collected, kept on the stack: up to kMaxNumberText
// bytes, and one more so that a longer text is seen to be too long.
class NumberText {
 public:
  // Bytes past the buffer are dropped but still counted, so size() keeps the true length and a
  // caller can test size() > kMaxNumberText; view() never runs past the buffer.
  void push_back(char c) noexcept {
    if (m_size < sizeof m_data) m_data[m_size] = c;
    ++m_size;
  }
  // Copies only what still fits but counts the whole of s.
  void append(std::string_view s) noexcept {
    if (!s.empty() && m_size < sizeof m_data) {
      std::memcpy(m_data + m_size, s.data(), std::min(s.size(), sizeof m_data - m_size));
    }
    m_size += s.size();
  }
  // Resets the text to n copies of c, with the same counting.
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

// Collects a decimal number text (NR1, NR2, NR3, leniently) after white
// space. *number is the text: in text, or in the buffer's view when the whole
// number lay in one (valid until the next read).
HRESULT CollectDecimal(ByteSource& src, int32_t width, NumberText& text, std::string_view* number) {
  // A negative width never equals count, so it means no limit. Width 0 collects nothing and leaves
  // an empty number for the parser to refuse.
  NumState state = NumState::Start;
  HRESULT status = kMore;
  int32_t count = 0;
  // skipped counts leading white space on both paths; white space does not count toward width.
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
        // In these three states a digit keeps the state, so a run of digits can be passed without
        // the table.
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
        // Leading white space is skipped but not taken, so first marks the number's first
        // character. Once a character is taken the state has left Start, and a later space ends
        // the number.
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
      // Example: view "  12.5," with no width skips two spaces, takes "12.5" and stops at ',' with
      // kMore. Because text is empty, it returns a view of "12.5" inside the buffer without
      // copying.
      if (result == kMore && text.size() == 0) {
        *number = std::string_view(first, taken);
        return kMore;
      }
      // A number reaching the view's end is copied into text, since the next view need not
      // continue it in the same memory; collection then goes on one byte at a time.
      text.append(std::string_view(first, taken));
      if (result == E_UNEXPECTED || text.size() > kMaxNumberText) return E_UNEXPECTED;
      if (result == kMore) break;
      if (count == width) break;
    }
    // The view's last byte, or no view: one byte through the buffer.
    char ch = 0;
    // ReadChar's status tells whether more follows: kMore, or a success code for the last byte,
    // after which collection ends.
    status = src.ReadChar(&ch);
    if (FAILED(status)) return status;
    if (state == NumState::Start && IsSpace(ch)) {
      // Data that ends in white space before any number returns with *number left as the caller
      // set it.
      if (status != kMore) return status;
      if (++skipped > kMaxTextBytes) return E_UNEXPECTED;
      continue;
    }
    const NumState next = NextState(state, ch);
    if (next == NumState::End) {
      // The character ending the number is put back so the next conversion or separator check
      // reads it; PutBack's result becomes the returned status.
      status = PutBack(src, status, ch);
      break;
    }
    text.push_back(ch);
    ++count;
    state = next;
    if (text.size() > kMaxNumberText) return E_UNEXPECTED;
    if (status != kMore) break;
  }
  *number = text.view();
  return status;
}

// Reads up to the first character that is not white space, or to the end of
// the data; ch is the last character read. Returns its status (kMore while
// more follows), a failure, or E_UNEXPECTED past kMaxTextBytes characters.
HRESULT ReadPastSpace(ByteSource& src, char& ch) {
  // At least one character is read, and the non-space that ends the loop is counted toward
  // kMaxTextBytes too.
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
HRESULT CollectInteger(ByteSource& src, int base, int32_t width, NumberText& text) {
  char ch = 0;
  HRESULT status = ReadPastSpace(src, ch);
  if (FAILED(status)) return status;
  // The first non-space starts the text whatever it is. If it is neither a digit nor a sign, it
  // stays in text, is put back at the end, and ParseNumber finds no digit.
  text.assign(1, ch);
  int32_t count = 1;
  if (ch == '+' || ch == '-') {
    // A sign must be followed, inside the width and the data, by a digit of the base.
    if (width == 1 || status != kMore) return E_UNEXPECTED;
    status = src.ReadChar(&ch);
    if (FAILED(status)) return status;
    if (!IsDigitInBase(ch, base)) return E_UNEXPECTED;
    text.push_back(ch);
    count = 2;
  }
  // For base 16 a leading 0 may be followed by a lowercase x, which then needs a hexadecimal digit
  // within the width.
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
  // Reading continues while the last character was a digit; the first non-digit stops it and is
  // put back below. Example: " -42," in base 10 collects "-42" and leaves ',' unread.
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
HRESULT ReadRadixNumber(ByteSource& src, char form, T* value) {
  // Only uppercase letters follow '#': B for base 2, H for 16, otherwise (Q) 8. No width applies
  // to this form.
  const int base = form == 'B' ? 2 : form == 'H' ? 16 : 8;
  char ch = 0;
  HRESULT status = ReadPastSpace(src, ch);
  if (FAILED(status)) return status;
  if (ch != '#' || status != kMore) return E_UNEXPECTED;
  status = src.ReadChar(&ch);
  if (FAILED(status)) return status;
  if (ch != form) return E_UNEXPECTED;
  NumberText text;
  // lastIsDigit starts true so that data ending right after the letter puts nothing back; the
  // empty text then fails in ParseNumber.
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

// Forms '1', '2' and '3' are decimal and are read with form 0, so ReadDecimalValue does not return
// here. 'B', 'H' and 'Q' read a radix number. Any other form is E_UNEXPECTED.
template <class T>
HRESULT ReadPrefixed(ByteSource& src, char form, int32_t width, T* value) {
  if (form == '1' || form == '2' || form == '3') return ReadDecimalValue<T>(src, 0, width, value);
  if (form != 'B' && form != 'H' && form != 'Q') return E_UNEXPECTED;
  return ReadRadixNumber<T>(src, form, value);
}

}  // namespace

namespace orx::fmt {

// With no form, the conversion letter picks the base: x or X gives 16, o or O gives 8, anything
// else 10. On success the collection status is returned, so kMore tells the caller that data
// follows.
template <class T>
HRESULT ReadIntegerValue(ByteSource& src, char form, char letter, int32_t width, T* value) {
  if (form) return ReadPrefixed<T>(src, form, width, value);
  const int base = (letter == 'x' || letter == 'X') ? 16 : (letter == 'o' || letter == 'O') ? 8 : 10;
  NumberText text;
  HRESULT status = CollectInteger(src, base, width, text);
  if (FAILED(status)) return status;
  if (HRESULT hr = CFormattedIo::ParseNumber<T>(text.view(), value, base); FAILED(hr)) return hr;
  return status;
}

template <class T>
HRESULT ReadDecimalValue(ByteSource& src, char form, int32_t width, T* value) {
  if (form) return ReadPrefixed<T>(src, form, width, value);
  if (!value) return E_POINTER;
  NumberText text;
  std::string_view number;
  HRESULT status = CollectDecimal(src, width, text, &number);
  if (FAILED(status)) return status;
  HRESULT hr = S_OK;
  // Floating types are parsed and, for float, checked with FloatFits; integer types go through
  // ConvertWhole, so "2.7" read into an integer gives 2.
  if constexpr (std::is_floating_point_v<T>) {
    double d = 0.0;
    hr = ParseDecimal(number, &d);
    if (SUCCEEDED(hr) && std::is_same_v<T, float> && !FloatFits(d)) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) *value = static_cast<T>(d);
  } else {
    hr = ConvertWhole<T>(number, value);
  }
  // A parse failure takes priority; otherwise the collection status tells whether data follows.
  return FAILED(hr) ? hr : status;
}

}  // namespace orx::fmt

// --- Public number operations ---

template <class T>
HRESULT CFormattedIo::ParseNumber(std::string_view text, T* value, int base) {
  if (!value) return E_POINTER;
  // Integers take the leading integer of text in base and must fit T: "-1" into uint8_t is
  // E_UNEXPECTED.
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
      // For a real in another base the integer bounds are exclusive: in base 16 "7fffffff" is
      // refused while "7ffffffe" is taken.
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
  // A bad_alloc thrown while reading becomes E_OUTOFMEMORY.
  try {
    ByteSource src(source);
    const HRESULT status = ReadDecimalValue<T>(src, 0, width, value);
    // Sync runs even after a failed read. Its failure is returned only when the read succeeded, so
    // the read's own error takes priority.
    if (HRESULT hr = src.Sync(); FAILED(hr) && SUCCEEDED(status)) return hr;
    return status;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Uses reporter only when value does not fit T; otherwise it returns S_OK. Example: 300.0 for
// uint8_t reports '3.000000e+02' into "a BYTE", and the reporter's result is returned.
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
    // Any other T fails to compile, which is why only four instantiations follow.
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

// The templates are defined in this file, so each type other code uses is instantiated here.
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

namespace {

// --- Lists ---

// Makes a one-dimensional, zero-based SAFEARRAY of the values.
template <class T>
HRESULT MakeSafeArray(const std::vector<T>& values, SAFEARRAY** out) {
  // An empty vector still yields an array of zero elements; values are copied as raw bytes
  // straight into pvData.
  SAFEARRAY* psa = SafeArrayCreateVector(VarTypeOf<T>(), 0, static_cast<ULONG>(values.size()));
  if (!psa) return E_OUTOFMEMORY;
  if (!values.empty()) std::memcpy(psa->pvData, values.data(), values.size() * sizeof(T));
  *out = psa;
  return S_OK;
}

// Replaces the caller's array with a new one; on failure the new one goes.
HRESULT StoreSafeArray(SAFEARRAY** dest, SAFEARRAY* fresh) {
  // The old array is destroyed first. If that fails, the caller's pointer stays as it was and the
  // new array is destroyed instead.
  if (HRESULT hr = SafeArrayDestroy(*dest); FAILED(hr)) {
    (void)SafeArrayDestroy(fresh);
    return hr;
  }
  *dest = fresh;
  return S_OK;
}

bool IsSeparator(const std::string& separators, char c) {
  // A zero character never separates, so a last character still at its initial zero never
  // continues a list.
  if (c == '\0') return false;
  for (char s : separators) {
    if (s == c) return true;
  }
  return false;
}

// After an element: skips white space and decides whether the list goes on.
// A white-space separator already seen separates by itself; otherwise the
// first other character must be a separator, and one that is not stays
// consumed.
HRESULT NextSeparator(ByteSource& src, const std::string& separators, bool sawSeparator, bool* goOn) {
  *goOn = false;
  char ch = 0;
  HRESULT status = kMore;
  size_t skipped = 0;
  do {
    status = src.ReadChar(&ch);
    if (FAILED(status)) return status;
    if (++skipped > kMaxTextBytes) return E_UNEXPECTED;
    // A white-space character that is itself a separator, as in separators " ,", lets the
    // following non-space start the next element.
    if (IsSpace(ch) && IsSeparator(separators, ch)) sawSeparator = true;
  } while (IsSpace(ch) && status == kMore);
  // Examples: with separators ",", "  ,5" consumes the comma and goes on; with " ", "  5" puts the
  // 5 back and goes on. Data ending in white space returns with goOn false.
  if (!IsSpace(ch) && IsSeparator(separators, ch)) {
    *goOn = status == kMore;
    return status;
  }
  if (sawSeparator && !IsSpace(ch)) {
    status = PutBack(src, status, ch);
    *goOn = status == kMore;
    return status;
  }
  return status;
}

template <class T>
HRESULT ReadNumberList(ByteSource& src, const ReadSpec& s, const ReadFields& f, IoArgList& args,
                       bool integer) {
  SAFEARRAY** psaOut = nullptr;
  T* array = nullptr;
  // The destination is a SAFEARRAY to replace or, when a count is given, a caller array of at
  // least count elements. With neither, the conversion is refused; suppress takes no argument.
  if (!s.suppress) {
    if (s.safeArray) {
      if (HRESULT hr = args.TakeOut(&psaOut); FAILED(hr)) return hr;
      if (!psaOut) return E_INVALIDARG;
    } else if (f.count >= 0) {
      if (HRESULT hr = args.TakeOut(&array); FAILED(hr)) return hr;
      if (!array) return E_INVALIDARG;
    } else {
      return E_UNEXPECTED;
    }
  }
  std::vector<T> collected;
  int32_t i = 0;
  HRESULT status = kMore;
  // A negative count never equals i, so only the data or the separators end such a list.
  while (status == kMore && i != f.count) {
    T value{};
    status = integer ? ReadIntegerValue<T>(src, s.form, s.letter, f.TextWidth(), &value)
                     : ReadDecimalValue<T>(src, s.form, f.TextWidth(), &value);
    if (FAILED(status)) return status;
    ++i;
    if (array) {
      array[i - 1] = value;
    } else if (psaOut) {
      if (collected.size() * sizeof(T) >= kMaxReplyBytes) return E_UNEXPECTED;
      collected.push_back(value);
    }
    // The number reader put back the character that ended the value, so NextSeparator sees it
    // first.
    if (status != kMore) break;
    bool goOn = false;
    status = NextSeparator(src, s.separators, false, &goOn);
    if (FAILED(status)) return status;
    if (!goOn) break;
  }
  // A suppressed list returns before the count is stored.
  if (s.suppress) return status;
  // An empty list leaves the caller's SAFEARRAY as it was.
  if (psaOut && !collected.empty()) {
    SAFEARRAY* fresh = nullptr;
    if (HRESULT hr = MakeSafeArray(collected, &fresh); FAILED(hr)) return hr;
    if (HRESULT hr = StoreSafeArray(psaOut, fresh); FAILED(hr)) return hr;
  }
  if (f.countPtr) *f.countPtr = i;
  return status;
}

std::string_view Trim(std::string_view t) {
  while (!t.empty() && IsSpace(t.front())) t.remove_prefix(1);
  while (!t.empty() && IsSpace(t.back())) t.remove_suffix(1);
  return t;
}

// The order matches kElems in ReadTextList, which is indexed by these values.
enum class ElementKind : uint8_t { CharString, Bstr, DriverString, Enum16, Enum32 };

// String and enum lists.
HRESULT ReadTextList(ByteSource& src, IEnumFormatter* enums, const ReadSpec& s, const ReadFields& f,
                     IoArgList& args, ElementKind kind, unsigned options) {
  SAFEARRAY** psaOut = nullptr;
  void* array = nullptr;
  if (!s.suppress) {
    if (s.safeArray) {
      if (HRESULT hr = args.TakeOut(&psaOut); FAILED(hr)) return hr;
      if (!psaOut) return E_INVALIDARG;
    } else if (f.count >= 0) {
      // Element types in ElementKind order: char buffer pointers, BSTRs, std::string, 16-bit and
      // 32-bit enums.
      static constexpr orx::IoElem kElems[] = {orx::IoElem::CharTextPtr, orx::IoElem::Bstr,
                                               orx::IoElem::String, orx::IoElem::Int16, orx::IoElem::Int32};
      const void* p = nullptr;
      if (HRESULT hr = args.TakePointer(kElems[static_cast<int>(kind)], true, &p); FAILED(hr)) return hr;
      array = const_cast<void*>(p);
      if (!array) return E_INVALIDARG;
    } else {
      return E_UNEXPECTED;
    }
  }
  const int32_t width = f.TextWidth();
  // For char buffers the width is their capacity: each receives at most width bytes plus a
  // terminating zero, so it must hold width + 1.
  if (kind == ElementKind::CharString && width < 0) return E_UNEXPECTED;
  const StopSet stop{s.separators.c_str(), s.separators.size(), nullptr};
  const bool dest = psaOut || array;

  std::vector<std::string> texts;
  std::vector<int32_t> values;
  size_t totalBytes = 0;
  int32_t i = 0;
  HRESULT status = kMore;
  while (status == kMore && i != f.count) {
    std::string element;
    char last = 0;
    // kNoPutBack leaves the character that ended the element consumed and returns it in last,
    // which decides below whether the list goes on.
    status = ReadText(src, width, nullptr, stop, options | kNoPutBack, TextDest{nullptr, &element}, &last);
    if (FAILED(status)) return status;
    // The +1 counts a terminator per element, and the cap applies even when nothing is stored.
    totalBytes += element.size() + 1;
    if (totalBytes > kMaxReplyBytes) return E_UNEXPECTED;
    if (dest) {
      std::string_view e = element;
      if (options & kSkipLeadingSpace) e = Trim(e);
      // Matching quotes are removed and the inside trimmed again: with both options, '  "a b" '
      // becomes 'a b'.
      if ((options & kStripQuotes) && e.size() >= 2 && e.front() == e.back() &&
          (e.front() == '"' || e.front() == '\'')) {
        e = Trim(e.substr(1, e.size() - 2));
      }
      switch (kind) {
        case ElementKind::CharString: {
          // Char buffers and std::string elements can't go into a SAFEARRAY.
          if (psaOut) return E_UNEXPECTED;
          char* buffer = static_cast<char**>(array)[i];
          if (!buffer) return E_INVALIDARG;
          const size_t n = std::min(e.size(), static_cast<size_t>(width));
          std::memcpy(buffer, e.data(), n);
          buffer[n] = '\0';
          break;
        }
        case ElementKind::DriverString:
          if (psaOut) return E_UNEXPECTED;
          static_cast<std::string*>(array)[i] = std::string(e);
          break;
        case ElementKind::Bstr:
          if (psaOut) {
            if (texts.size() * sizeof(BSTR) >= kMaxReplyBytes) return E_UNEXPECTED;
            texts.emplace_back(e);
          } else {
            BSTR b = com::BstrFromUtf8(e);
            if (!b) return E_OUTOFMEMORY;
            static_cast<BSTR*>(array)[i] = b;  // an out slot: what it held is not freed
          }
          break;
        case ElementKind::Enum16:
        case ElementKind::Enum32: {
          int32_t value = 0;
          // The enum formatter maps the text to a value under s.enumName; its failure ends the
          // list.
          if (HRESULT hr = enums->ParseEnumValue(s.enumName, std::string(e), &value); FAILED(hr)) return hr;
          if (psaOut) {
            if (values.size() * sizeof(int32_t) >= kMaxReplyBytes) return E_UNEXPECTED;
            values.push_back(value);
          } else if (kind == ElementKind::Enum16) {
            static_cast<int16_t*>(array)[i] = static_cast<int16_t>(value);
          } else {
            static_cast<int32_t*>(array)[i] = value;
          }
          break;
        }
      }
    }
    // i counts every element read, stored or not.
    ++i;
    // Example with separators " ,": "a , b" ends "a" at the space, then NextSeparator passes the
    // space and takes the comma. For "a  b" the element ends at the space, and the b is put back
    // to start the next element.
    if (status != kMore || !IsSeparator(s.separators, last)) break;
    if (IsSpace(last)) {
      bool goOn = false;
      status = NextSeparator(src, s.separators, true, &goOn);
      if (FAILED(status)) return status;
      if (!goOn) break;
    }
  }
  if (s.suppress) return status;
  // Unlike the number lists, the caller's SAFEARRAY is replaced even when no element was read.
  if (psaOut) {
    SAFEARRAY* fresh = nullptr;
    if (kind == ElementKind::Bstr) {
      fresh = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
      if (!fresh) return E_OUTOFMEMORY;
      auto* slots = static_cast<BSTR*>(fresh->pvData);
      for (size_t k = 0; k < texts.size(); ++k) {
        slots[k] = com::BstrFromUtf8(texts[k]);
        // A failed conversion destroys the partly filled array before returning.
        if (!slots[k]) {
          (void)SafeArrayDestroy(fresh);
          return E_OUTOFMEMORY;
        }
      }
    } else if (kind == ElementKind::Enum16) {
      // Enum16 values are narrowed to int16_t for a VT_I2 array.
      std::vector<int16_t> narrow(values.begin(), values.end());
      if (HRESULT hr = MakeSafeArray(narrow, &fresh); FAILED(hr)) return hr;
    } else {
      if (HRESULT hr = MakeSafeArray(values, &fresh); FAILED(hr)) return hr;
    }
    if (HRESULT hr = StoreSafeArray(psaOut, fresh); FAILED(hr)) return hr;
  }
  if (f.countPtr) *f.countPtr = i;
  return status;
}

// --- Blocks ---

VARTYPE BlockVarType(char size) {
  // Element type of a block SAFEARRAY by size letter, with bytes for any other letter. It must
  // agree with BlockElementSize and with the element type chosen in ReadBlock, since whole
  // elements are copied in.
  switch (size) {
    case 'h':
      return VT_I2;
    case 'l':
      return VT_I4;
    case 'I':
      return VT_I8;
    case 'z':
      return VT_R4;
    case 'Z':
      return VT_R8;
    default:
      return VT_UI1;
  }
}

// Reads the header of a definite or indefinite block byte by byte.
HRESULT ReadBlockHeader(IIoBuffer* src, orx::BlockReader& reader) {
  HRESULT status = kMore;
  // Bytes are fed one at a time so that nothing after the header is taken from src.
  while (!reader.HeaderComplete()) {
    // When the data has ended before the header is complete, Finish decides whether what was seen
    // counts as a whole header.
    if (status != kMore) return reader.Finish() == orx::ScanResult::Complete ? status : E_UNEXPECTED;
    char ch = 0;
    status = src->ReadChar(&ch);
    if (FAILED(status)) return status;
    const uint8_t byte = static_cast<uint8_t>(ch);
    size_t used = 0;
    std::span<const uint8_t> data;
    if (reader.Feed({&byte, 1}, &used, &data) == orx::ScanResult::Invalid) return E_UNEXPECTED;
  }
  return status;
}

// Reads block data with ReadBinary: a definite block's whole data (fewer
// bytes is a short block, E_UNEXPECTED), or up to limit bytes of data that
// runs to the end of the response (limit < 0: all of it, up to the cap).
// The first keep bytes are collected in out, the rest is drained.
HRESULT ReadBlockBytes(IIoBuffer* src, orx::BlockReader* definite, int64_t limit, size_t keep,
                       std::vector<uint8_t>& out, HRESULT status, bool dropFinalLf, uint64_t* totalOut) {
  std::array<uint8_t, 4096> chunk{};
  uint64_t total = 0;
  bool lastWasLf = false;
  // An indefinite block runs to the end of the response, which only the
  // session's own rule can find: END, or on a socket or serial line the
  // termination character. So it is read as text, which also hides the read
  // terminator; a binary read would switch the termination character off and
  // wait for a count that such a transport never fills.
  const bool textToEnd = !definite && dropFinalLf;
  while (status == kMore) {
    // Data is read in chunks of at most 4096 bytes, fewer when the block's remainder or the limit
    // is smaller.
    uint64_t want = chunk.size();
    if (definite) {
      if (definite->Remaining() == 0) break;
      want = std::min<uint64_t>(want, definite->Remaining());
    } else if (limit >= 0) {
      if (total >= static_cast<uint64_t>(limit)) break;
      want = std::min<uint64_t>(want, static_cast<uint64_t>(limit) - total);
    }
    int read = 0;
    status = textToEnd ? src->Read(chunk.data(), static_cast<int>(want), &read, false)
                       : src->ReadBinary(chunk.data(), static_cast<int>(want), &read, false);
    if (FAILED(status)) return status;
    // A negative count or more than was asked is refused, as is a read of nothing that still
    // reports more data, which would otherwise loop without end.
    if (read < 0 || static_cast<uint64_t>(read) > want) return E_UNEXPECTED;
    if (read == 0 && status == kMore) return E_UNEXPECTED;  // no progress
    std::span<const uint8_t> got(chunk.data(), static_cast<size_t>(read));
    // Feeding a definite block's data lowers Remaining(), which ends the loop at the block's end.
    if (definite) {
      size_t used = 0;
      std::span<const uint8_t> data;
      (void)definite->Feed(got, &used, &data);
    }
    total += static_cast<uint64_t>(read);
    // Only data without a header length is capped here; a definite block is bounded by its header.
    if (!definite && total > kMaxReplyBytes) return E_UNEXPECTED;
    // Bytes past keep are read and dropped, so the response is drained even when the destination
    // is smaller.
    if (out.size() < keep) {
      const size_t n = std::min(got.size(), keep - out.size());
      out.insert(out.end(), got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (read > 0) lastWasLf = chunk[static_cast<size_t>(read) - 1] == '\n';
  }
  if (status == kMore) {
    // The data asked for is complete: whether the response goes on is told by
    // a read of nothing, which fetches under the termination character again.
    int none = 0;
    status = src->Read(chunk.data(), 0, &none, false);
    if (FAILED(status)) return status;
  }
  if (definite) {
    if (definite->Remaining() != 0) return E_UNEXPECTED;  // the response ended inside the block
  } else if (dropFinalLf && !textToEnd && status != kMore && lastWasLf && total > 0) {
    --total;  // the line feed that ends the response is no data
    if (out.size() > total) out.pop_back();
  }
  *totalOut = total;
  return status;
}

HRESULT ReadBlock(IIoBuffer* src, const ReadSpec& s, IoArgList& args) {
  ReadFields f;
  if (HRESULT hr = TakeHashArguments(s, args, f); FAILED(hr)) return hr;
  const bool raw = s.kind == ReadKind::RawBinary;
  const size_t size = BlockElementSize(s.size);
  const int32_t count = f.width;  // the element count: -1 none
  orx::BlockReader reader(kMaxReplyBytes);
  HRESULT status = kMore;
  bool swap = false;
  // Raw data has no header and is swapped unless byteOrder is 'l'. A block's header is read first,
  // and the buffer's option then sets the swap.
  if (raw) {
    swap = s.byteOrder != 'l';
  } else {
    status = ReadBlockHeader(src, reader);
    if (FAILED(status)) return status;
    swap = src->GetOption();
  }
  // Only a block whose header gives its length is definite; raw data and indefinite blocks have no
  // length.
  const bool definite = !raw && !reader.Indefinite();
  const uint64_t countBytes = count >= 0 ? static_cast<uint64_t>(count) * size : 0;
  if (count >= 0 && countBytes > kMaxReplyBytes) return E_INVALIDARG;

  SAFEARRAY** psaOut = nullptr;
  void* array = nullptr;
  if (s.suppress) {
    // Suppressed raw data without a count is discarded with FlushRead and counts as zero elements.
    // A suppressed indefinite block with no count is refused with E_OUTOFMEMORY.
    if (raw && count < 0) {
      HRESULT hr = src->FlushRead();
      if (SUCCEEDED(hr) && f.countPtr) *f.countPtr = 0;
      return hr;
    }
    if (!definite && count < 0) return E_OUTOFMEMORY;
  } else if (s.safeArray) {
    if (HRESULT hr = args.TakeOut(&psaOut); FAILED(hr)) return hr;
    if (!psaOut) return E_INVALIDARG;
    // An indefinite block needs a count for a SAFEARRAY; raw data without one is read to its end
    // under the kMaxReplyBytes cap.
    if (!raw && !definite && count < 0) return E_OUTOFMEMORY;
  } else {
    // A caller array needs a count, which is its capacity in elements. Its element type follows
    // size and s.size.
    if (count < 0) return E_UNEXPECTED;
    const void* p = nullptr;
    const orx::IoElem e = size == 1       ? orx::IoElem::Byte
                          : s.size == 'h' ? orx::IoElem::Int16
                          : s.size == 'l' ? orx::IoElem::Int32
                          : s.size == 'I' ? orx::IoElem::Int64
                          : s.size == 'z' ? orx::IoElem::Float
                                          : orx::IoElem::Double;
    if (HRESULT hr = args.TakePointer(e, true, &p); FAILED(hr)) return hr;
    if (!p) return E_INVALIDARG;
    array = const_cast<void*>(p);
  }

  // How many bytes to keep: whole elements, no more than the array holds.
  size_t keep = 0;
  if (!s.suppress) {
    // Example with 4-byte elements: a definite 10-byte block with no count keeps 8 bytes, two
    // elements, and drains the other 2. With a count of 1 it keeps 4. A count of 0 limits only a
    // caller array.
    uint64_t want = definite ? reader.Length() : (count >= 0 ? countBytes : kMaxReplyBytes);
    if (count > 0 || (array && count == 0)) want = std::min<uint64_t>(want, countBytes);
    keep = static_cast<size_t>(want - want % size);
  }
  std::vector<uint8_t> bytes;
  // A definite block is bounded by its header, so limit is -1. Otherwise a count gives the byte
  // limit, and without one the data runs to its end.
  const int64_t limit = definite ? -1 : (count >= 0 ? static_cast<int64_t>(countBytes) : -1);
  uint64_t total = 0;
  // Passing !raw makes an indefinite block be read as text up to the end of the response.
  status = ReadBlockBytes(src, definite ? &reader : nullptr, limit, keep, bytes, status, !raw, &total);
  if (FAILED(status)) return status;
  if (s.suppress) {
    // A suppressed read reports the whole elements passed over, counted from every byte read.
    if (f.countPtr) *f.countPtr = static_cast<int32_t>(total / size);
    return status;
  }

  // A trailing partial element is dropped, and swapping reverses the bytes within each element.
  const size_t n = bytes.size() / size;
  bytes.resize(n * size);
  if (swap) ReverseElementBytes(bytes.data(), n, size);
  if (array) {
    if (!bytes.empty()) std::memcpy(array, bytes.data(), bytes.size());
  } else if (psaOut) {
    // The caller's SAFEARRAY is replaced even by an empty one.
    SAFEARRAY* fresh = SafeArrayCreateVector(BlockVarType(s.size), 0, static_cast<ULONG>(n));
    if (!fresh) return E_OUTOFMEMORY;
    if (!bytes.empty()) std::memcpy(fresh->pvData, bytes.data(), bytes.size());
    if (HRESULT hr = StoreSafeArray(psaOut, fresh); FAILED(hr)) return hr;
  }
  if (f.countPtr) *f.countPtr = static_cast<int32_t>(n);
  return status;
}

}  // namespace

namespace orx::fmt {

HRESULT ReadNumberListConversion(ByteSource& src, const ReadSpec& s, IoArgList& args) {
  ReadFields f;
  if (HRESULT hr = TakeHashArguments(s, args, f); FAILED(hr)) return hr;
  // Real lists are double for size 'l' or 'L' and float otherwise. Integer lists are bytes for
  // 'b', 16-bit for 'h', 64-bit for 'I' and 32-bit otherwise.
  if (s.kind == ReadKind::RealList) {
    if (s.size == 'l' || s.size == 'L') return ReadNumberList<double>(src, s, f, args, false);
    return ReadNumberList<float>(src, s, f, args, false);
  }
  switch (s.size) {
    case 'b':
      return ReadNumberList<uint8_t>(src, s, f, args, true);
    case 'h':
      return ReadNumberList<int16_t>(src, s, f, args, true);
    case 'I':
      return ReadNumberList<int64_t>(src, s, f, args, true);
    default:
      return ReadNumberList<int32_t>(src, s, f, args, true);
  }
}

HRESULT ReadStringListConversion(ByteSource& src, IEnumFormatter* enums, const ReadSpec& s, IoArgList& args) {
  const bool isEnum = s.kind == ReadKind::EnumList;
  // The formatter check comes before any argument is taken.
  if (isEnum && !enums) return E_INVALIDARG;
  ReadFields f;
  if (HRESULT hr = TakeHashArguments(s, args, f); FAILED(hr)) return hr;
  ElementKind kind = ElementKind::CharString;
  unsigned options = 0;
  if (isEnum) {
    // VARIANT_BOOL is stored as 16 bits and every other enum as 32.
    kind = s.enumName == "VARIANT_BOOL" ? ElementKind::Enum16 : ElementKind::Enum32;
    options = kSkipLeadingSpace | kTerminate | kStripQuotes;
  } else if (s.strKind == 'B') {
    kind = ElementKind::Bstr;
  } else if (s.strKind == 'C') {
    kind = ElementKind::DriverString;
  }
  // 'Q' makes reading quote-aware and removes the quotes; 'q' makes it quote-aware but keeps them.
  if (s.quote == 'Q') options |= kQuoteAware | kStripQuotes;
  if (s.quote == 'q') options |= kQuoteAware;
  // A space among the separators also makes ReadTextList trim each element before storing it.
  if (s.separators.find(' ') != std::string::npos) options |= kSkipLeadingSpace;
  return ReadTextList(src, enums, s, f, args, kind, options);
}

HRESULT ReadBlockConversion(IIoBuffer* src, const ReadSpec& s, IoArgList& args) {
  return ReadBlock(src, s, args);
}

template HRESULT ReadIntegerValue<uint8_t>(ByteSource&, char, char, int32_t, uint8_t*);
template HRESULT ReadIntegerValue<int16_t>(ByteSource&, char, char, int32_t, int16_t*);
template HRESULT ReadIntegerValue<int32_t>(ByteSource&, char, char, int32_t, int32_t*);
template HRESULT ReadIntegerValue<int64_t>(ByteSource&, char, char, int32_t, int64_t*);
template HRESULT ReadDecimalValue<float>(ByteSource&, char, int32_t, float*);
template HRESULT ReadDecimalValue<double>(ByteSource&, char, int32_t, double*);

}  // namespace orx::fmt
