// The write half of the formatted I/O engine.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "io/FormatSpec.h"
#include "io/FormattedIo.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"

using orx::IoArgList;
using orx::IoElem;
using namespace orx::fmt;

namespace {

// Flags, width and precision of one conversion after its stars are resolved.
struct Field {
  bool minus = false, plus = false, space = false, zero = false;
  int32_t width = -1;      // -1: none
  int32_t precision = -1;  // -1: none
  // Formatters test hasPrecision, and whenever it is false precision is -1, including after a
  // negative star precision.
  bool hasPrecision = false;
};

// Resolves the stars of a conversion, left to right: width, precision, count.
// A negative star width is the "-" flag and its magnitude; a negative star
// precision is no precision; a negative star count is unusable.
HRESULT ResolveStars(const WriteSpec& s, IoArgList& args, Field& f, int32_t* count) {
  f.minus = s.minus;
  f.plus = s.plus;
  f.space = s.space;
  f.zero = s.zero;
  // Every star is read as a 32-bit integer argument. The value is stored even when taking it
  // fails, but that failure is what gets returned.
  auto take = [&](int32_t* v) -> HRESULT {
    int64_t value = 0;
    HRESULT hr = args.TakeInteger(32, &value);
    *v = static_cast<int32_t>(value);
    return hr;
  };
  if (s.width.source == NumSource::Arg) {
    int32_t w = 0;
    if (HRESULT hr = take(&w); FAILED(hr)) return hr;
    if (w < 0) {
      f.minus = true;
      // -INT32_MIN does not fit in int32, so that width becomes INT32_MAX instead.
      f.width = w == INT32_MIN ? INT32_MAX : -w;
    } else {
      f.width = w;
    }
  } else if (s.width.source == NumSource::Value) {
    f.width = s.width.value;
  }
  if (s.precision.source == NumSource::Arg) {
    int32_t p = 0;
    if (HRESULT hr = take(&p); FAILED(hr)) return hr;
    f.hasPrecision = p >= 0;
    f.precision = p >= 0 ? p : -1;
  } else if (s.precision.source == NumSource::Value) {
    f.hasPrecision = true;
    f.precision = s.precision.value;
  }
  *count = -1;
  if (s.count.source == NumSource::Arg) {
    int32_t c = 0;
    if (HRESULT hr = take(&c); FAILED(hr)) return hr;
    if (c < 0) return E_INVALIDARG;
    *count = c;
  } else if (s.count.source == NumSource::Value) {
    *count = s.count.value;
  }
  // The bound applies to literal and star values alike.
  if (f.width > kMaxFieldWidth || f.precision > kMaxFieldWidth) return E_INVALIDARG;
  return S_OK;
}

// Pads body to the field width: blanks on the left, or on the right with
// "-"; zeros after the sign when zeroAfter is the sign's length.
std::string Pad(std::string body, const Field& f, bool zeroFill, size_t signLength) {
  // A width of 0 or none (-1), or a body already that wide, leaves the body unchanged, so nothing
  // is ever truncated.
  if (f.width <= 0 || body.size() >= static_cast<size_t>(f.width)) return body;
  const size_t fill = static_cast<size_t>(f.width) - body.size();
  if (f.minus) return body.append(fill, ' ');
  // For example, body "-42" with width 6 and signLength 1 gives "-00042".
  if (zeroFill) return body.insert(signLength, fill, '0');
  return body.insert(0, fill, ' ');
}

// A value to format: an integer of `bits` bits (sign-extended; BYTE values are
// 0..255) or a real.
struct Number {
  bool real = false;
  int bits = 32;
  int64_t i = 0;
  double d = 0.0;
};

// printf's d i u o x X for an integer of the given width.
std::string FormatInteger(char letter, const Field& f, int64_t value, int bits) {
  const bool isSigned = letter == 'd' || letter == 'i';
  // With bits 8 the mask is 0xFF. Unsigned letters show only the low bits, so -1 at 16 bits under
  // 'x' prints "ffff".
  const uint64_t mask = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  bool negative = false;
  uint64_t magnitude = 0;
  if (isSigned) {
    negative = value < 0;
    // Negating through uint64_t keeps INT64_MIN from overflowing.
    magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  } else {
    magnitude = static_cast<uint64_t>(value) & mask;
  }
  const int base = letter == 'o' ? 8 : (letter == 'x' || letter == 'X') ? 16 : 10;
  // 72 characters hold any 64-bit magnitude in base 8, 10 or 16.
  std::array<char, 72> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), magnitude, base);
  std::string digits(buf.data(), end);
  if (letter == 'X')
    std::transform(digits.begin(), digits.end(), digits.begin(),
                   [](char c) { return static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c); });
  if (f.hasPrecision) {
    // As in printf, precision 0 prints nothing for the value 0, and a larger precision pads with
    // leading zeros, so 7 at precision 3 becomes "007".
    if (f.precision == 0 && magnitude == 0) digits.clear();
    if (digits.size() < static_cast<size_t>(f.precision)) digits.insert(0, f.precision - digits.size(), '0');
  }
  std::string sign;
  // The sign, "+" and " " apply only to d and i, and "+" wins over " ".
  if (isSigned) sign = negative ? "-" : f.plus ? "+" : f.space ? " " : "";
  // Zero fill is dropped whenever a precision is given.
  return Pad(sign + digits, f, f.zero && !f.hasPrecision, sign.size());
}

// printf's f e E g G.
std::string FormatReal(char letter, const Field& f, double value) {
  // The precision is 6 when none is given.
  const int precision = f.hasPrecision ? f.precision : 6;
  const bool upper = letter == 'E' || letter == 'G';
  const std::chars_format form = (letter == 'f' || letter == 'F')   ? std::chars_format::fixed
                                 : (letter == 'e' || letter == 'E') ? std::chars_format::scientific
                                                                    : std::chars_format::general;
  // This is room for a fixed-form double: at most about 309 integer digits, plus the sign, the
  // point and the precision digits.
  std::string text(static_cast<size_t>(precision) + 400, '\0');
  auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value, form, precision);
  // A failed conversion leaves empty text, which is then only padded.
  text.resize(ec == std::errc() ? static_cast<size_t>(end - text.data()) : 0);
  if (upper)
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
  size_t signLength = 0;
  if (!text.empty() && text[0] == '-') {
    signLength = 1;
  } else if (f.plus || f.space) {
    text.insert(0, 1, f.plus ? '+' : ' ');
    signLength = 1;
  }
  // NaN and infinity are padded with blanks even under the "0" flag.
  return Pad(std::move(text), f, f.zero && std::isfinite(value), signLength);
}

// The integer that "@1", "@H", "@Q" and "@B" write: integers as they are, a
// real rounded half up into 32 bits (a NaN or a value outside fails).
HRESULT RoundedInteger(const Number& n, int64_t* out, int* bits) {
  if (!n.real) {
    *out = n.i;
    *bits = n.bits >= 64 ? 64 : 32;
    return S_OK;
  }
  // Rounding is half up, so 2.5 gives 3 and -2.5 gives -2.
  const double r = std::floor(n.d + 0.5);
  // The range is written negated so that NaN, for which both comparisons are false, fails as well.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return E_UNEXPECTED;
  *out = static_cast<int64_t>(r);
  *bits = 32;
  return S_OK;
}

// "@H" and "@Q": the prefix takes the place of up to two fill characters.
std::string PlacePrefix(std::string text, std::string_view prefix, const Field& f) {
  // Removes the leading run of c, but at most `most` characters, and never so many that fewer than
  // keep remain.
  auto dropUpTo = [](std::string& s, char c, size_t most, size_t keep) {
    size_t run = 0;
    while (run < s.size() && s[run] == c) ++run;
    size_t n = std::min({run, most, s.size() > keep ? s.size() - keep : size_t{0}});
    s.erase(0, n);
  };
  if (f.minus) {
    // Left-aligned text has no blanks among its digits, so the first blank starts the padding, and
    // up to two of those blanks give way. Example: "FF    " at width 6 becomes "#HFF  ".
    size_t digits = text.find(' ');
    if (digits != std::string::npos) {
      size_t blanks = text.size() - digits;
      text.erase(digits, std::min<size_t>(blanks, 2));
    }
    return std::string(prefix) + text;
  }
  if (!text.empty() && text[0] == ' ') {
    size_t blanks = text.find_first_not_of(' ');
    if (blanks == std::string::npos) blanks = text.size();
    // In right-aligned text, two leading blanks give way to the prefix, so "    FF" becomes "
    // #HFF". With fewer blanks the field grows.
    size_t keep = blanks - std::min<size_t>(blanks, 2);
    return std::string(keep, ' ') + std::string(prefix) + text.substr(blanks);
  }
  if (!text.empty() && text[0] == '0' && f.hasPrecision) {
    // Leading characters are dropped only while more than precision remain, so the digits the
    // precision asked for survive.
    for (int i = 0; i < 2 && text.size() > static_cast<size_t>(f.precision); ++i) text.erase(0, 1);
    return std::string(prefix) + text;
  }
  if (!text.empty() && text[0] == '0') {
    // Zero-filled text keeps at least one digit: "0000FF" becomes "#H00FF", and a lone "0" becomes
    // "#H0".
    dropUpTo(text, '0', 2, 1);
    return std::string(prefix) + text;
  }
  // With no fill to replace, as when there is no width, the prefix simply widens the text, giving
  // "#HFF".
  return std::string(prefix) + text;
}

// "@B": binary digits with "#B", width and precision applied by hand.
std::string FormatBinary(const Field& f, int64_t value, int bits) {
  uint64_t u = static_cast<uint64_t>(value);
  // Narrower values keep their low 32 bits, so -1 gives 32 ones.
  if (bits < 64) u &= 0xFFFFFFFFull;
  std::string digits;
  if (u == 0) digits = "0";
  while (u != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + (u & 1)));
    u >>= 1;
  }
  if (f.hasPrecision && digits.size() < static_cast<size_t>(f.precision)) {
    digits.insert(0, f.precision - digits.size(), '0');
  }
  // The "#B" prefix counts toward the width, and zero fill goes after it: 5 at width 8 with "0"
  // gives "#B000101".
  std::string text = "#B" + digits;
  if (f.width >= 1 && text.size() < static_cast<size_t>(f.width)) {
    const size_t fill = static_cast<size_t>(f.width) - text.size();
    if (f.minus) {
      text.append(fill, ' ');
    } else if (f.zero && !f.hasPrecision) {
      text.insert(2, fill, '0');
    } else {
      text.insert(0, fill, ' ');
    }
  }
  return text;
}

// The text of one number under its conversion.
HRESULT NumberText(const WriteSpec& s, const Field& f, const Number& n, std::string* out) {
  if (s.form != 0) {
    // Form '2' writes fixed and form '3' writes uppercase exponent form. An integer is converted
    // to double first.
    if (s.form == '2' || s.form == '3') {
      const double d = n.real ? n.d : static_cast<double>(n.i);
      *out = FormatReal(s.form == '2' ? 'f' : 'E', f, d);
      return S_OK;
    }
    int64_t r = 0;
    int bits = 32;
    // Every other form first rounds a real to an integer, failing for a NaN or a real outside
    // 32-bit range.
    if (HRESULT hr = RoundedInteger(n, &r, &bits); FAILED(hr)) return hr;
    switch (s.form) {
      case '1':
        *out = FormatInteger('d', f, r, bits);
        return S_OK;
      case 'H':
        *out = PlacePrefix(FormatInteger('X', f, r, bits), "#H", f);
        return S_OK;
      case 'Q':
        *out = PlacePrefix(FormatInteger('o', f, r, bits), "#Q", f);
        return S_OK;
      case 'B':
        *out = FormatBinary(f, r, bits);
        return S_OK;
      default:
        return E_UNEXPECTED;
    }
  }
  *out = n.real ? FormatReal(s.letter, f, n.d) : FormatInteger(s.letter, f, n.i, n.bits);
  return S_OK;
}

// Writes formatted text as one zero-terminated text; a sink that takes fewer
// bytes than the text holds (a NUL inside it) gives E_UNEXPECTED.
HRESULT WriteText(IIoBuffer* sink, const std::string& text) {
  int written = 0;
  HRESULT hr = sink->WriteCString(text.c_str(), &written, false);
  if (FAILED(hr)) return hr;
  // When all bytes are accepted, the sink's own success code is passed through.
  return static_cast<size_t>(written) == text.size() ? hr : E_UNEXPECTED;
}

HRESULT WriteNumberValue(IIoBuffer* sink, const WriteSpec& s, const Field& f, const Number& n) {
  std::string text;
  if (HRESULT hr = NumberText(s, f, n, &text); FAILED(hr)) return hr;
  return WriteText(sink, text);
}

// Client text bound for a command may not carry control characters: a line
// feed or carriage return would end or split the message.
bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    // Tab and the other C0 controls count too, as does DEL.
    return u < 0x20 || u == 0x7F;
  });
}

// Quotes (doubling an inner quote, as IEEE 488.2 string data requires), then
// applies "-", width and precision as "%s" does.
HRESULT WriteQuotedString(IIoBuffer* sink, const WriteSpec& s, const Field& f, std::string_view text) {
  std::string body;
  if (s.quote) {
    // Form 'q' quotes with apostrophes and anything else uses double quotes, so a"b becomes
    // "a""b".
    const char q = s.quote == 'q' ? '\'' : '"';
    body.reserve(text.size() + 2);
    body += q;
    for (char c : text) {
      body += c;
      if (c == q) body += q;
    }
    body += q;
  } else {
    body.assign(text);
  }
  // Precision cuts the quoted text, quotes included, so "abc" quoted at precision 3 keeps only its
  // first three characters.
  if (f.hasPrecision && body.size() > static_cast<size_t>(f.precision)) body.resize(f.precision);
  Field padding = f;
  // The "0" flag never applies to strings, which are always blank-padded.
  padding.zero = false;
  return WriteText(sink, Pad(std::move(body), padding, false, 0));
}

// A client text argument: refused when it holds a control character.
HRESULT WriteClientText(IIoBuffer* sink, const WriteSpec& s, const Field& f, std::string_view text) {
  // The text ends at its first NUL, and a text with no NUL is kept whole.
  text = text.substr(0, text.find('\0'));
  if (HasControlCharacter(text)) return E_INVALIDARG;
  return WriteQuotedString(sink, s, f, text);
}

HRESULT WriteBstrText(IIoBuffer* sink, const WriteSpec& s, const Field& f, BSTR text) {
  // A null BSTR is refused rather than written as empty.
  if (!text) return E_INVALIDARG;
  return WriteClientText(sink, s, f, com::Utf8FromBstr(text));
}

HRESULT WriteEnumValue(IIoBuffer* sink, IEnumFormatter* enums, const WriteSpec& s, const Field& f,
                       int32_t value) {
  std::string keyword;
  // The keyword comes from the formatter. As on the client path it is cut at its first NUL, but it
  // skips the control character check.
  if (HRESULT hr = enums->FormatEnumValue(s.enumName, value, keyword); FAILED(hr)) return hr;
  return WriteQuotedString(sink, s, f, std::string_view(keyword).substr(0, keyword.find('\0')));
}

// --- Scalars ---

int IntegerBits(char size) {
  // Size 'b' means 8 bits, 'h' 16 and 'I' 64. Any other size letter, or none, means 32.
  switch (size) {
    case 'b':
      return 8;
    case 'h':
      return 16;
    case 'I':
      return 64;
    default:
      return 32;
  }
}

HRESULT WriteIntegerToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  Field f;
  int32_t count = 0;
  // Star values are taken before the value itself, so the argument order is width, precision,
  // count, then the number. A scalar reads its count but does not use it.
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  Number n;
  n.bits = IntegerBits(s.size);
  if (HRESULT hr = args.TakeInteger(n.bits, &n.i); FAILED(hr)) return hr;
  // An 8-bit value is masked to 0..255 whatever TakeInteger extended it to.
  if (n.bits == 8) n.i &= 0xFF;
  return WriteNumberValue(sink, s, f, n);
}

HRESULT WriteRealToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  Number n;
  n.real = true;
  // The value is always taken as a double, whatever the size letter.
  if (HRESULT hr = args.TakeReal(&n.d); FAILED(hr)) return hr;
  return WriteNumberValue(sink, s, f, n);
}

HRESULT WriteCharToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  char c = 0;
  // Precision and count have no effect on a character.
  if (HRESULT hr = args.TakeChar(&c); FAILED(hr)) return hr;
  Field padding = f;
  padding.zero = false;
  return WriteText(sink, Pad(std::string(1, c), padding, false, 0));
}

HRESULT WriteStringToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  // Kind 'B' takes a BSTR, converted by Utf8FromBstr before the same checks; otherwise the
  // argument is a pointer and a length.
  if (s.strKind == 'B') {
    const OLECHAR* text = nullptr;
    if (HRESULT hr = args.TakeBstr(&text); FAILED(hr)) return hr;
    return WriteBstrText(sink, s, f, const_cast<BSTR>(text));
  }
  const char* text = nullptr;
  size_t length = 0;
  if (HRESULT hr = args.TakeText(&text, &length); FAILED(hr)) return hr;
  // A null pointer is refused even when its length is zero.
  if (!text) return E_INVALIDARG;
  return WriteClientText(sink, s, f, std::string_view(text, length));
}

HRESULT WriteEnumToken(IIoBuffer* sink, IEnumFormatter* enums, const WriteSpec& s, IoArgList& args) {
  if (!enums) return E_INVALIDARG;
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  int64_t value = 0;
  // VARIANT_BOOL is taken as a 16-bit value, and every other enumeration as 32 bits.
  if (HRESULT hr = args.TakeInteger(s.enumName == "VARIANT_BOOL" ? 16 : 32, &value); FAILED(hr)) return hr;
  return WriteEnumValue(sink, enums, s, f, static_cast<int32_t>(value));
}

// --- Lists ---

// The array of a list or block: locked SAFEARRAY data or the caller's pointer.
struct ArrayArg {
  const void* data = nullptr;
  size_t count = 0;
  SAFEARRAY* psa = nullptr;  // locked while set
  // Unlocks a still-locked array, so early error returns never leave it locked.
  ~ArrayArg() {
    if (psa) (void)SafeArrayUnaccessData(psa);
  }
  // Clears psa before unlocking so the destructor cannot unlock a second time. With no SAFEARRAY
  // the result is S_OK.
  HRESULT Unlock() { return psa ? SafeArrayUnaccessData(std::exchange(psa, nullptr)) : S_OK; }
};

// Takes the SAFEARRAY of a list: one dimension, lower bound 0, element type vt;
// the count of the format limits it when it is at least 1 and smaller.
HRESULT TakeSafeArrayList(IoArgList& args, VARTYPE vt, int32_t formatCount, ArrayArg& a) {
  SAFEARRAY* psa = nullptr;
  if (HRESULT hr = args.TakeSafeArray(&psa); FAILED(hr)) return hr;
  // These checks run before locking, so their failures leave nothing to unlock.
  if (!psa || SafeArrayGetDim(psa) != 1) return E_INVALIDARG;
  LONG lower = 0, upper = 0;
  VARTYPE actual = VT_EMPTY;
  if (FAILED(SafeArrayGetLBound(psa, 1, &lower)) || lower != 0) return E_INVALIDARG;
  if (FAILED(SafeArrayGetVartype(psa, &actual)) || actual != vt) return E_INVALIDARG;
  if (HRESULT hr = SafeArrayGetUBound(psa, 1, &upper); FAILED(hr)) return hr;
  void* data = nullptr;
  if (HRESULT hr = SafeArrayAccessData(psa, &data); FAILED(hr)) return hr;
  a.psa = psa;
  a.data = data;
  // The count is computed in 64 bits, so an empty array with upper bound -1 gives 0 elements.
  a.count = static_cast<size_t>(int64_t{upper} + 1);
  // For example, format count 3 with 10 elements writes 3, while a count of 0 or none writes all
  // 10.
  if (formatCount >= 1 && static_cast<size_t>(formatCount) < a.count) a.count = formatCount;
  return S_OK;
}

// The list argument: a SAFEARRAY with "$S", else a pointer that needs a count.
template <class E>
HRESULT TakeListArgument(const WriteSpec& s, IoArgList& args, VARTYPE vt, int32_t count, ArrayArg& a) {
  if (s.safeArray) return TakeSafeArrayList(args, vt, count, a);
  // A bare pointer carries no length, so the count must come from the format. A count of 0 writes
  // nothing.
  if (count < 0) return E_UNEXPECTED;
  const E* p = nullptr;
  if (HRESULT hr = args.TakeIn<E>(&p); FAILED(hr)) return hr;
  if (!p) return E_INVALIDARG;
  a.data = p;
  a.count = static_cast<size_t>(count);
  return S_OK;
}

// Writes each element with writeOne, separated by the separator; unlocks the
// array at the end. The result is the first failure, else the unlock's.
template <class E, class WriteOne>
HRESULT WriteElements(IIoBuffer* sink, const WriteSpec& s, ArrayArg& a, WriteOne writeOne) {
  HRESULT hr = S_OK;
  const E* elements = static_cast<const E*>(a.data);
  for (size_t i = 0; i < a.count && SUCCEEDED(hr); ++i) {
    hr = writeOne(elements[i]);
    // The separator goes between elements only, never after the last, and is not flushed.
    if (SUCCEEDED(hr) && i + 1 < a.count) hr = sink->WriteChar(s.separator, false);
  }
  HRESULT unlock = a.Unlock();
  return FAILED(hr) ? hr : unlock;
}

template <class E>
HRESULT WriteNumberList(IIoBuffer* sink, const WriteSpec& s, IoArgList& args, VARTYPE vt, int bits,
                        bool real) {
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  ArrayArg a;
  if (HRESULT hr = TakeListArgument<E>(s, args, vt, count, a); FAILED(hr)) return hr;
  // The same Field pads every element, so all elements share one width and one precision.
  return WriteElements<E>(sink, s, a, [&](E e) {
    Number n;
    n.real = real;
    n.bits = bits;
    if constexpr (std::is_floating_point_v<E>) {
      n.d = static_cast<double>(e);
    } else {
      // Unsigned bytes widen to 0..255, and signed types keep their sign.
      n.i = static_cast<int64_t>(e);
    }
    return WriteNumberValue(sink, s, f, n);
  });
}

HRESULT WriteIntegerListToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  // The size letter picks both the C element type and the VARTYPE a SAFEARRAY must carry.
  switch (s.size) {
    case 'b':
      return WriteNumberList<uint8_t>(sink, s, args, VT_UI1, 8, false);
    case 'I':
      return WriteNumberList<int64_t>(sink, s, args, VT_I8, 64, false);
    case 'h':
      return WriteNumberList<int16_t>(sink, s, args, VT_I2, 16, false);
    default:
      return WriteNumberList<int32_t>(sink, s, args, VT_I4, 32, false);
  }
}

HRESULT WriteRealListToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  // Floats are widened to double before formatting.
  if (s.size == 'l' || s.size == 'L') return WriteNumberList<double>(sink, s, args, VT_R8, 64, true);
  return WriteNumberList<float>(sink, s, args, VT_R4, 32, true);
}

HRESULT WriteStringListToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  // Only BSTR lists may come as a SAFEARRAY.
  if (s.safeArray && s.strKind != 'B') return E_UNEXPECTED;
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  ArrayArg a;
  if (s.strKind == 'B') {
    if (HRESULT hr = TakeListArgument<BSTR>(s, args, VT_BSTR, count, a); FAILED(hr)) return hr;
    return WriteElements<BSTR>(sink, s, a, [&](BSTR e) { return WriteBstrText(sink, s, f, e); });
  }
  if (s.strKind == 'C') {
    // VT_EMPTY only reaches the pointer path, because SAFEARRAYs of these kinds were refused
    // above.
    if (HRESULT hr = TakeListArgument<std::string>(s, args, VT_EMPTY, count, a); FAILED(hr)) return hr;
    return WriteElements<std::string>(sink, s, a,
                                      [&](const std::string& e) { return WriteClientText(sink, s, f, e); });
  }
  if (HRESULT hr = TakeListArgument<const char*>(s, args, VT_EMPTY, count, a); FAILED(hr)) return hr;
  return WriteElements<const char*>(sink, s, a, [&](const char* e) {
    // A null element fails the list, and any elements written before it stay in the sink.
    return e ? WriteClientText(sink, s, f, std::string_view(e)) : E_INVALIDARG;
  });
}

HRESULT WriteEnumListToken(IIoBuffer* sink, IEnumFormatter* enums, const WriteSpec& s, IoArgList& args) {
  // Unlike a single enum value, a list requires a named enumeration.
  if (!enums || s.enumName.empty()) return E_INVALIDARG;
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  ArrayArg a;
  if (s.enumName == "VARIANT_BOOL") {
    if (HRESULT hr = TakeListArgument<int16_t>(s, args, VT_I2, count, a); FAILED(hr)) return hr;
    return WriteElements<int16_t>(sink, s, a,
                                  [&](int16_t e) { return WriteEnumValue(sink, enums, s, f, e); });
  }
  if (HRESULT hr = TakeListArgument<int32_t>(s, args, VT_I4, count, a); FAILED(hr)) return hr;
  return WriteElements<int32_t>(sink, s, a, [&](int32_t e) { return WriteEnumValue(sink, enums, s, f, e); });
}

// --- Blocks ---

// Takes the data of a block: a SAFEARRAY (one dimension, lower bound 0,
// elements of the letter's size) or a pointer with a count.
HRESULT TakeBlockArgument(const WriteSpec& s, IoArgList& args, size_t elementSize, int32_t count,
                          bool pointerFirst, ArrayArg& a) {
  if (s.safeArray) {
    SAFEARRAY* psa = nullptr;
    if (HRESULT hr = args.TakeSafeArray(&psa); FAILED(hr)) return hr;
    // Only the element size is checked, not the VARTYPE, so any element type of the right width is
    // accepted.
    if (!psa || SafeArrayGetDim(psa) != 1 || SafeArrayGetElemsize(psa) != elementSize) return E_INVALIDARG;
    LONG lower = 0, upper = 0;
    if (FAILED(SafeArrayGetLBound(psa, 1, &lower)) || lower != 0) return E_INVALIDARG;
    void* data = nullptr;
    // The array is locked before its upper bound is read. Once psa is set, a failure below is
    // unlocked by the destructor.
    if (HRESULT hr = SafeArrayAccessData(psa, &data); FAILED(hr)) return hr;
    a.psa = psa;
    a.data = data;
    if (HRESULT hr = SafeArrayGetUBound(psa, 1, &upper); FAILED(hr)) return hr;
    a.count = static_cast<size_t>(int64_t{upper} + 1);
    if (count >= 1 && static_cast<size_t>(count) < a.count) a.count = count;
  } else {
    // With pointerFirst the pointer is taken before the count is checked, but a missing count
    // still fails right after.
    if (!pointerFirst && count < 0) return E_UNEXPECTED;
    // The pointer's element type follows the element size and the size letter, and one-byte
    // elements are always bytes.
    const IoElem elem = elementSize == 1 ? IoElem::Byte
                        : s.size == 'h'  ? IoElem::Int16
                        : s.size == 'l'  ? IoElem::Int32
                        : s.size == 'I'  ? IoElem::Int64
                        : s.size == 'z'  ? IoElem::Float
                                         : IoElem::Double;
    const void* p = nullptr;
    if (HRESULT hr = args.TakePointer(elem, false, &p); FAILED(hr)) return hr;
    if (!p) return E_INVALIDARG;
    if (count < 0) return E_UNEXPECTED;
    a.data = p;
    a.count = static_cast<size_t>(count);
  }
  // Dividing instead of multiplying keeps the byte-limit check from overflowing.
  if (a.count > kMaxBlockBytes / elementSize) return E_INVALIDARG;
  return S_OK;
}

// Writes count elements of size bytes, each byte-reversed when swap is set,
// through a small staging buffer.
HRESULT WriteBlockData(IIoBuffer* sink, const uint8_t* data, size_t count, size_t size, bool swap) {
  if (!swap || size == 1) {
    // One write of all bytes, in pieces an int can count.
    size_t total = count * size;
    while (total > 0) {
      // Pieces of at most 2^30 bytes keep each count within an int.
      const int n = static_cast<int>(std::min<size_t>(total, size_t{1} << 30));
      int written = 0;
      if (HRESULT hr = sink->Write(data, n, &written, false); FAILED(hr)) return hr;
      if (written != n) return E_UNEXPECTED;
      data += n;
      total -= static_cast<size_t>(n);
    }
    return S_OK;
  }
  // Swapping goes through a 4096-byte stage, so with 8-byte elements 512 are written per call.
  // Each element is reversed: bytes 01 02 03 04 of a 4-byte element go out as 04 03 02 01.
  std::array<uint8_t, 4096> stage{};
  const size_t perStage = stage.size() / size;
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(perStage, count - done);
    for (size_t e = 0; e < n; ++e) {
      const uint8_t* from = data + (done + e) * size;
      std::reverse_copy(from, from + size, stage.data() + e * size);
    }
    int written = 0;
    if (HRESULT hr = sink->Write(stage.data(), static_cast<int>(n * size), &written, false); FAILED(hr))
      return hr;
    if (static_cast<size_t>(written) != n * size) return E_UNEXPECTED;
    done += n;
  }
  return S_OK;
}

HRESULT WriteBlockToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args, bool definite) {
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  const size_t size = BlockElementSize(s.size);
  ArrayArg a;
  if (HRESULT hr = TakeBlockArgument(s, args, size, count, false, a); FAILED(hr)) return hr;
  // An indefinite block starts with "#0". A definite header gives the length's digit count and
  // then the length, so three 4-byte elements make 12 bytes and the header "#212", and an empty
  // block gets "#10".
  std::string header = "#0";
  if (definite) {
    const std::string length = std::to_string(a.count * size);
    header = "#" + std::to_string(length.size()) + length;
  }
  HRESULT hr = sink->WriteCString(header.c_str(), nullptr, false);
  if (SUCCEEDED(hr)) {
    // Whether elements are byte-reversed follows the sink's GetOption setting.
    hr = WriteBlockData(sink, static_cast<const uint8_t*>(a.data), a.count, size, sink->GetOption());
  }
  if (SUCCEEDED(hr) && !definite) {
    int written = 0;
    // An indefinite block ends with a line feed, written without a flush.
    hr = sink->WriteCString("\n", &written, false);
    if (SUCCEEDED(hr) && written != 1) hr = E_UNEXPECTED;
  }
  // The array is unlocked whether or not writing succeeded.
  HRESULT unlock = a.Unlock();
  return FAILED(hr) ? hr : unlock;
}

HRESULT WriteRawBlockToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  const size_t size = BlockElementSize(s.size);
  ArrayArg a;
  if (HRESULT hr = TakeBlockArgument(s, args, size, count, true, a); FAILED(hr)) return hr;
  // No header is written, and width and precision have no effect. Elements are byte-reversed
  // unless the byte order is 'l'.
  HRESULT hr = WriteBlockData(sink, static_cast<const uint8_t*>(a.data), a.count, size, s.byteOrder != 'l');
  HRESULT unlock = a.Unlock();
  return FAILED(hr) ? hr : unlock;
}

// Literal text: runs up to each line feed, the line feed written with the
// flush flag so that it completes the message.
HRESULT WriteLiteral(IIoBuffer* sink, const std::string& text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t lf = text.find('\n', pos);
    const size_t end = lf == std::string::npos ? text.size() : lf;
    // An empty run before a line feed writes nothing. For example, "A\nB" writes "A", then a
    // flushed line feed, then "B" unflushed.
    if (end > pos) {
      int written = 0;
      HRESULT hr = sink->Write(text.data() + pos, static_cast<int>(end - pos), &written, false);
      if (FAILED(hr)) return hr;
    }
    if (lf == std::string::npos) break;
    if (HRESULT hr = sink->WriteChar('\n', true); FAILED(hr)) return hr;
    pos = lf + 1;
  }
  return S_OK;
}

HRESULT RunWrite(IIoBuffer* sink, IEnumFormatter* enums, const WriteSpec& s, IoArgList& args) {
  // Each spec kind maps to one writer, and any other kind falls through to E_INVALIDARG.
  switch (s.kind) {
    case WriteKind::Literal:
      return WriteLiteral(sink, s.literal);
    case WriteKind::Integer:
      return WriteIntegerToken(sink, s, args);
    case WriteKind::IntegerList:
      return WriteIntegerListToken(sink, s, args);
    case WriteKind::Real:
      return WriteRealToken(sink, s, args);
    case WriteKind::RealList:
      return WriteRealListToken(sink, s, args);
    case WriteKind::DefiniteBlock:
      return WriteBlockToken(sink, s, args, true);
    case WriteKind::IndefiniteBlock:
      return WriteBlockToken(sink, s, args, false);
    case WriteKind::RawBlock:
      return WriteRawBlockToken(sink, s, args);
    case WriteKind::Char:
      return WriteCharToken(sink, s, args);
    case WriteKind::String:
      return WriteStringToken(sink, s, args);
    case WriteKind::StringList:
      return WriteStringListToken(sink, s, args);
    case WriteKind::Enum:
      return WriteEnumToken(sink, enums, s, args);
    case WriteKind::EnumList:
      return WriteEnumListToken(sink, enums, s, args);
  }
  return E_INVALIDARG;
}

}  // namespace

HRESULT CFormattedIo::VPrintf(IIoBuffer* sink, IEnumFormatter* enums, const std::string& format,
                              IoArgList& args) {
  if (!sink) return E_INVALIDARG;
  // An empty format succeeds without touching the sink or the arguments.
  if (format.empty()) return S_OK;
  // Only std::bad_alloc is turned into an HRESULT, as E_OUTOFMEMORY.
  try {
    std::vector<Token> tokens;
    std::vector<WriteSpec> specs;
    // The whole format is parsed before anything is written, so a format error produces no output.
    if (HRESULT hr = TokenizeWriteFormat(format, tokens, specs); FAILED(hr)) return hr;
    for (const WriteSpec& spec : specs) {
      // Specs run in order and consume arguments in order. The first failure stops the run and
      // leaves the earlier output in the sink.
      if (HRESULT hr = RunWrite(sink, enums, spec, args); FAILED(hr)) return hr;
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CFormattedIo::FormatToString(std::string& out, IEnumFormatter* enums, const std::string& format,
                                     IoArgList args) {
  // The string writer acts as the sink, so the same engine formats into out.
  CCStringWriter writer(&out);
  return VPrintf(&writer, enums, format, args);
}

// --- The string writer ---

HRESULT CFormattedIo::CCStringWriter::ReadChar(char*) {
  // The string writer only writes: every read call and every buffer-size call returns E_NOTIMPL.
  return E_NOTIMPL;
}
HRESULT CFormattedIo::CCStringWriter::ReadBstr(BSTR*, int, bool) {
  return E_NOTIMPL;
}
HRESULT CFormattedIo::CCStringWriter::ReadSafeArray(SAFEARRAY**, int, bool) {
  return E_NOTIMPL;
}
HRESULT CFormattedIo::CCStringWriter::Read(char*, int, int*, bool) {
  return E_NOTIMPL;
}
HRESULT CFormattedIo::CCStringWriter::Read(BYTE*, int, int*, bool) {
  return E_NOTIMPL;
}
HRESULT CFormattedIo::CCStringWriter::PushBack() {
  return E_NOTIMPL;
}
HRESULT CFormattedIo::CCStringWriter::ReadBinary(BYTE*, int, int*, bool) {
  return E_NOTIMPL;
}

HRESULT CFormattedIo::CCStringWriter::WriteChar(char value, bool flush) {
  return Write(&value, 1, nullptr, flush);
}

HRESULT CFormattedIo::CCStringWriter::WriteBstr(BSTR text, int* written, bool flush) {
  // A BSTR is written as its Utf8FromBstr conversion.
  const std::string converted = com::Utf8FromBstr(text);
  return Write(converted.data(), static_cast<int>(converted.size()), written, flush);
}

HRESULT CFormattedIo::CCStringWriter::WriteSafeArray(SAFEARRAY* bytes, int count, int* written, bool flush) {
  // count is in bytes and may not exceed the array's total bytes. A count of 0 or less skips the
  // check.
  if (count > 0 &&
      (SafeArrayGetDim(bytes) != 1 ||
       static_cast<uint64_t>(count) > uint64_t{com::ElementCount(bytes)} * SafeArrayGetElemsize(bytes))) {
    return E_INVALIDARG;
  }
  void* data = nullptr;
  if (HRESULT hr = SafeArrayAccessData(bytes, &data); FAILED(hr)) return hr;
  HRESULT hr = Write(data, count, written, flush);
  HRESULT unlock = SafeArrayUnaccessData(bytes);
  return FAILED(hr) ? hr : unlock;
}

HRESULT CFormattedIo::CCStringWriter::WriteCString(const char* text, int* written, bool flush) {
  // A null text writes nothing.
  return Write(text, text ? static_cast<int>(std::strlen(text)) : 0, written, flush);
}

HRESULT CFormattedIo::CCStringWriter::Write(const void* data, int count, int* written, bool flush) {
  // A count of 0 or less appends nothing, yet written still reports the count as given.
  if (count > 0) {
    if (!data) return E_INVALIDARG;
    m_target->append(static_cast<const char*>(data), static_cast<size_t>(count));
  }
  if (written) *written = count;
  // Flushing a string does nothing, so every flush request succeeds.
  return flush ? FlushWrite(true) : S_OK;
}

HRESULT CFormattedIo::CCStringWriter::FlushRead() {
  return E_NOTIMPL;
}
HRESULT CFormattedIo::CCStringWriter::FlushWrite(bool) {
  return S_OK;
}
HRESULT CFormattedIo::CCStringWriter::SetBufferSize(int, int) {
  return E_NOTIMPL;
}
HRESULT CFormattedIo::CCStringWriter::GetReadBufferSize(int*) {
  return E_NOTIMPL;
}
HRESULT CFormattedIo::CCStringWriter::GetWriteBufferSize(int*) {
  return E_NOTIMPL;
}

HRESULT SwapBytes32(void* data, int count) noexcept {
  // Reverses each 4-byte group in place. count is in elements, so a count of 2 swaps 8 bytes.
  auto* p = static_cast<uint8_t*>(data);
  for (int i = 0; i < count; ++i) std::reverse(p + 4 * i, p + 4 * i + 4);
  return S_OK;
}

HRESULT SwapBytes64(void* data, int count) noexcept {
  // Reverses each 8-byte group in place, count again being in elements.
  auto* p = static_cast<uint8_t*>(data);
  for (int i = 0; i < count; ++i) std::reverse(p + 8 * i, p + 8 * i + 8);
  return S_OK;
}
