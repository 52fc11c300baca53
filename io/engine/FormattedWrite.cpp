// The write half of the formatted I/O engine.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "io/engine/BlockHeader.h"
#include "io/engine/ElementTypes.h"
#include "io/engine/FormatSpec.h"
#include "io/engine/FormattedIo.h"
#include "platform/com/Bstr.h"
#include "platform/com/Exceptions.h"
#include "platform/com/SafeArray.h"
#include "platform/os/Text.h"

using orx::IoArgList;
using namespace orx::fmt;

namespace {

// Flags, width and precision of one conversion after its stars are resolved.
struct Field {
  bool minus = false, plus = false, space = false, zero = false;
  int32_t width = -1;      // -1: none
  int32_t precision = -1;  // -1: none
  bool hasPrecision = false;
};

// Resolves the stars of a conversion, left to right: width, precision, count.
// A negative star width is the "-" flag and its magnitude; a negative star
// precision is no precision; a negative star count is unusable.
[[nodiscard]] HRESULT ResolveStars(const WriteSpec& s, IoArgList& args, Field& f, int32_t* count) {
  f.minus = s.minus;
  f.plus = s.plus;
  f.space = s.space;
  f.zero = s.zero;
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
  if (f.width > kMaxFieldWidth || f.precision > kMaxFieldWidth) return E_INVALIDARG;
  return S_OK;
}

// The text of one conversion: on the stack up to kInline bytes, on the heap
// beyond (wide fields, long precisions, long client texts). Always leaves
// room for a terminating NUL.
class ConvText {
 public:
  ConvText() noexcept = default;
  ConvText(const ConvText&) = delete;
  ConvText& operator=(const ConvText&) = delete;

  size_t size() const noexcept { return m_size; }
  bool empty() const noexcept { return m_size == 0; }
  char* data() noexcept { return m_data; }
  const char* data() const noexcept { return m_data; }
  char operator[](size_t i) const noexcept { return m_data[i]; }
  // Bytes the text can hold without growing.
  size_t capacity() const noexcept { return m_capacity; }
  std::string_view view() const noexcept { return {m_data, m_size}; }

  void reserve(size_t n) {
    if (n <= m_capacity) return;
    const size_t capacity = std::max(n, 2 * m_capacity);
    std::unique_ptr<char[]> grown(new char[capacity + 1]);
    std::memcpy(grown.get(), m_data, m_size);
    m_heap = std::move(grown);
    m_data = m_heap.get();
    m_capacity = capacity;
  }
  // Sets the size to n after bytes were written into data() directly.
  void resize(size_t n) {
    reserve(n);
    m_size = n;
  }
  void clear() noexcept { m_size = 0; }
  void push_back(char c) {
    reserve(m_size + 1);
    m_data[m_size++] = c;
  }
  void append(size_t n, char c) {
    reserve(m_size + n);
    std::memset(m_data + m_size, c, n);
    m_size += n;
  }
  void append(std::string_view s) {
    reserve(m_size + s.size());
    if (!s.empty()) std::memcpy(m_data + m_size, s.data(), s.size());
    m_size += s.size();
  }
  void insert(size_t pos, size_t n, char c) {
    reserve(m_size + n);
    std::memmove(m_data + pos + n, m_data + pos, m_size - pos);
    std::memset(m_data + pos, c, n);
    m_size += n;
  }
  void insert(size_t pos, std::string_view s) {
    reserve(m_size + s.size());
    std::memmove(m_data + pos + s.size(), m_data + pos, m_size - pos);
    std::memcpy(m_data + pos, s.data(), s.size());
    m_size += s.size();
  }
  // Removes up to n bytes from pos on.
  void erase(size_t pos, size_t n) noexcept {
    n = std::min(n, m_size - pos);
    std::memmove(m_data + pos, m_data + pos + n, m_size - pos - n);
    m_size -= n;
  }
  // The text with a NUL after it.
  const char* c_str() noexcept {
    m_data[m_size] = '\0';
    return m_data;
  }

 private:
  static constexpr size_t kInline = 127;
  char m_inline[kInline + 1];
  std::unique_ptr<char[]> m_heap;
  char* m_data = m_inline;
  size_t m_size = 0;
  size_t m_capacity = kInline;
};

// Pads body to the field width: blanks on the left, or on the right with
// "-"; zeros after the sign when zeroFill, signLength being the sign's length.
void Pad(ConvText& body, const Field& f, bool zeroFill, size_t signLength) {
  if (f.width <= 0 || body.size() >= static_cast<size_t>(f.width)) return;
  const size_t fill = static_cast<size_t>(f.width) - body.size();
  if (f.minus) {
    body.append(fill, ' ');
  } else if (zeroFill) {
    body.insert(signLength, fill, '0');
  } else {
    body.insert(0, fill, ' ');
  }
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
void FormatInteger(ConvText& out, char letter, const Field& f, int64_t value, int bits) {
  const bool isSigned = letter == 'd' || letter == 'i';
  const uint64_t mask = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  bool negative = false;
  uint64_t magnitude = 0;
  if (isSigned) {
    negative = value < 0;
    magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  } else {
    magnitude = static_cast<uint64_t>(value) & mask;
  }
  const int base = letter == 'o' ? 8 : (letter == 'x' || letter == 'X') ? 16 : 10;
  std::array<char, 72> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), magnitude, base);
  size_t digits = static_cast<size_t>(end - buf.data());
  if (letter == 'X') std::transform(buf.data(), end, buf.data(), os::AsciiUpper);
  if (f.hasPrecision && f.precision == 0 && magnitude == 0) digits = 0;
  const size_t zeros = f.hasPrecision && digits < static_cast<size_t>(f.precision) ? f.precision - digits : 0;
  char sign = 0;
  if (isSigned) sign = negative ? '-' : f.plus ? '+' : f.space ? ' ' : 0;
  out.clear();
  if (sign) out.push_back(sign);
  out.append(zeros, '0');
  out.append(std::string_view(buf.data(), digits));
  Pad(out, f, f.zero && !f.hasPrecision, sign ? 1 : 0);
}

// printf's f e E g G.
void FormatReal(ConvText& out, char letter, const Field& f, double value) {
  const int precision = f.hasPrecision ? f.precision : 6;
  const bool upper = letter == 'E' || letter == 'G';
  const std::chars_format form = (letter == 'f' || letter == 'F')   ? std::chars_format::fixed
                                 : (letter == 'e' || letter == 'E') ? std::chars_format::scientific
                                                                    : std::chars_format::general;
  out.clear();
  std::to_chars_result r = std::to_chars(out.data(), out.data() + out.capacity(), value, form, precision);
  if (r.ec == std::errc::value_too_large) {
    // Room for 309 integer digits, the point, the precision and a sign.
    out.reserve(static_cast<size_t>(precision) + 400);
    r = std::to_chars(out.data(), out.data() + out.capacity(), value, form, precision);
  }
  out.resize(r.ec == std::errc() ? static_cast<size_t>(r.ptr - out.data()) : 0);
  if (upper) std::transform(out.data(), out.data() + out.size(), out.data(), os::AsciiUpper);
  size_t signLength = 0;
  if (!out.empty() && out[0] == '-') {
    signLength = 1;
  } else if (f.plus || f.space) {
    out.insert(0, 1, f.plus ? '+' : ' ');
    signLength = 1;
  }
  Pad(out, f, f.zero && std::isfinite(value), signLength);
}

// The integer that "@1", "@H", "@Q" and "@B" write: integers as they are, a
// real rounded half up into 32 bits (a NaN or a value outside fails).
[[nodiscard]] HRESULT RoundedInteger(const Number& n, int64_t* out, int* bits) {
  if (!n.real) {
    *out = n.i;
    *bits = n.bits >= 64 ? 64 : 32;
    return S_OK;
  }
  const double r = std::floor(n.d + 0.5);
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return E_UNEXPECTED;
  *out = static_cast<int64_t>(r);
  *bits = 32;
  return S_OK;
}

// "@H" and "@Q": the prefix takes the place of up to two fill characters.
void PlacePrefix(ConvText& text, std::string_view prefix, const Field& f) {
  if (f.minus) {
    const size_t digits = text.view().find(' ');
    if (digits != std::string_view::npos) text.erase(digits, std::min<size_t>(text.size() - digits, 2));
    text.insert(0, prefix);
    return;
  }
  if (!text.empty() && text[0] == ' ') {
    size_t blanks = text.view().find_first_not_of(' ');
    if (blanks == std::string_view::npos) blanks = text.size();
    const size_t dropped = std::min<size_t>(blanks, 2);
    text.erase(0, dropped);
    text.insert(blanks - dropped, prefix);
    return;
  }
  if (!text.empty() && text[0] == '0' && f.hasPrecision) {
    for (int i = 0; i < 2 && text.size() > static_cast<size_t>(f.precision); ++i) text.erase(0, 1);
  } else if (!text.empty() && text[0] == '0') {
    // Up to two leading zeros, keeping at least one character.
    size_t run = 0;
    while (run < text.size() && text[run] == '0') ++run;
    text.erase(0, std::min({run, size_t{2}, text.size() - 1}));
  }
  text.insert(0, prefix);
}

// "@B": binary digits with "#B", width and precision applied by hand.
void FormatBinary(ConvText& out, const Field& f, int64_t value, int bits) {
  uint64_t u = static_cast<uint64_t>(value);
  if (bits < 64) u &= 0xFFFFFFFFull;
  std::array<char, 64> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), u, 2);
  const size_t digits = static_cast<size_t>(end - buf.data());
  out.clear();
  out.append("#B");
  if (f.hasPrecision && digits < static_cast<size_t>(f.precision)) out.append(f.precision - digits, '0');
  out.append(std::string_view(buf.data(), digits));
  if (f.width >= 1 && out.size() < static_cast<size_t>(f.width)) {
    const size_t fill = static_cast<size_t>(f.width) - out.size();
    if (f.minus) {
      out.append(fill, ' ');
    } else if (f.zero && !f.hasPrecision) {
      out.insert(2, fill, '0');
    } else {
      out.insert(0, fill, ' ');
    }
  }
}

// The text of one number under its conversion.
[[nodiscard]] HRESULT NumberText(const WriteSpec& s, const Field& f, const Number& n, ConvText& out) {
  if (s.form != 0) {
    if (s.form == '2' || s.form == '3') {
      const double d = n.real ? n.d : static_cast<double>(n.i);
      FormatReal(out, s.form == '2' ? 'f' : 'E', f, d);
      return S_OK;
    }
    int64_t r = 0;
    int bits = 32;
    if (HRESULT hr = RoundedInteger(n, &r, &bits); FAILED(hr)) return hr;
    switch (s.form) {
      case '1':
        FormatInteger(out, 'd', f, r, bits);
        return S_OK;
      case 'H':
        FormatInteger(out, 'X', f, r, bits);
        PlacePrefix(out, "#H", f);
        return S_OK;
      case 'Q':
        FormatInteger(out, 'o', f, r, bits);
        PlacePrefix(out, "#Q", f);
        return S_OK;
      case 'B':
        FormatBinary(out, f, r, bits);
        return S_OK;
      default:
        return E_UNEXPECTED;
    }
  }
  if (n.real) {
    FormatReal(out, s.letter, f, n.d);
  } else {
    FormatInteger(out, s.letter, f, n.i, n.bits);
  }
  return S_OK;
}

// Writes the text of a conversion; a sink that takes fewer bytes than the
// text holds gives E_UNEXPECTED.
[[nodiscard]] HRESULT WriteText(IIoBuffer* sink, const ConvText& text) {
  int written = 0;
  HRESULT hr = sink->Write(text.data(), static_cast<int>(text.size()), &written, false);
  if (FAILED(hr)) return hr;
  return static_cast<size_t>(written) == text.size() ? hr : E_UNEXPECTED;
}

// Writes text that may hold a NUL (a "%c" of a NUL) as a zero-terminated
// text: the bytes before the NUL go out, and the call fails with E_UNEXPECTED.
[[nodiscard]] HRESULT WriteCText(IIoBuffer* sink, ConvText& text) {
  int written = 0;
  HRESULT hr = sink->WriteCString(text.c_str(), &written, false);
  if (FAILED(hr)) return hr;
  return static_cast<size_t>(written) == text.size() ? hr : E_UNEXPECTED;
}

[[nodiscard]] HRESULT WriteNumberValue(IIoBuffer* sink, const WriteSpec& s, const Field& f, const Number& n) {
  ConvText text;
  if (HRESULT hr = NumberText(s, f, n, text); FAILED(hr)) return hr;
  return WriteText(sink, text);
}

// Client text bound for a command may not carry control characters: a line
// feed or carriage return would end or split the message.
bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

// Quotes (doubling an inner quote, as IEEE 488.2 string data requires), then
// applies "-", width and precision as "%s" does.
[[nodiscard]] HRESULT WriteQuotedString(IIoBuffer* sink, const WriteSpec& s, const Field& f,
                                        std::string_view text) {
  ConvText body;
  if (s.quote) {
    const char q = s.quote == 'q' ? '\'' : '"';
    body.reserve(text.size() + 2);
    body.push_back(q);
    for (char c : text) {
      body.push_back(c);
      if (c == q) body.push_back(q);
    }
    body.push_back(q);
  } else {
    body.append(text);
  }
  if (f.hasPrecision && body.size() > static_cast<size_t>(f.precision)) body.resize(f.precision);
  Field padding = f;
  padding.zero = false;
  Pad(body, padding, false, 0);
  return WriteText(sink, body);
}

// The text before its first NUL.
std::string_view UpToNul(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && text[n] != '\0') ++n;
  return text.substr(0, n);
}

// A client text argument: refused when it holds a control character.
[[nodiscard]] HRESULT WriteClientText(IIoBuffer* sink, const WriteSpec& s, const Field& f,
                                      std::string_view text) {
  text = UpToNul(text);
  if (HasControlCharacter(text)) return E_INVALIDARG;
  return WriteQuotedString(sink, s, f, text);
}

[[nodiscard]] HRESULT WriteBstrText(IIoBuffer* sink, const WriteSpec& s, const Field& f, BSTR text) {
  if (!text) return E_INVALIDARG;
  return WriteClientText(sink, s, f, com::Utf8FromBstr(text));
}

[[nodiscard]] HRESULT WriteEnumValue(IIoBuffer* sink, IEnumFormatter* enums, const WriteSpec& s,
                                     const Field& f, int32_t value) {
  // Keywords are short: the string keeps them without a heap block.
  std::string keyword;
  if (HRESULT hr = enums->FormatEnumValue(s.enumName, value, keyword); FAILED(hr)) return hr;
  return WriteQuotedString(sink, s, f, UpToNul(keyword));
}

// --- Scalars ---

int IntegerBits(char size) {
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

[[nodiscard]] HRESULT WriteIntegerToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  Number n;
  n.bits = IntegerBits(s.size);
  if (HRESULT hr = args.TakeInteger(n.bits, &n.i); FAILED(hr)) return hr;
  if (n.bits == 8) n.i &= 0xFF;
  return WriteNumberValue(sink, s, f, n);
}

[[nodiscard]] HRESULT WriteRealToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  Number n;
  n.real = true;
  if (HRESULT hr = args.TakeReal(&n.d); FAILED(hr)) return hr;
  return WriteNumberValue(sink, s, f, n);
}

[[nodiscard]] HRESULT WriteCharToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  char c = 0;
  if (HRESULT hr = args.TakeChar(&c); FAILED(hr)) return hr;
  Field padding = f;
  padding.zero = false;
  ConvText text;
  text.push_back(c);
  Pad(text, padding, false, 0);
  return WriteCText(sink, text);
}

[[nodiscard]] HRESULT WriteStringToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  if (s.strKind == 'B') {
    const OLECHAR* text = nullptr;
    if (HRESULT hr = args.TakeBstr(&text); FAILED(hr)) return hr;
    return WriteBstrText(sink, s, f, const_cast<BSTR>(text));
  }
  const char* text = nullptr;
  size_t length = 0;
  if (HRESULT hr = args.TakeText(&text, &length); FAILED(hr)) return hr;
  if (!text) return E_INVALIDARG;
  return WriteClientText(sink, s, f, std::string_view(text, length));
}

[[nodiscard]] HRESULT WriteEnumToken(IIoBuffer* sink, IEnumFormatter* enums, const WriteSpec& s,
                                     IoArgList& args) {
  if (!enums) return E_INVALIDARG;
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  int64_t value = 0;
  if (HRESULT hr = args.TakeInteger(s.enumName == "VARIANT_BOOL" ? 16 : 32, &value); FAILED(hr)) return hr;
  return WriteEnumValue(sink, enums, s, f, static_cast<int32_t>(value));
}

// --- Lists ---

// The array of a list or block: locked SAFEARRAY data or the caller's pointer.
struct ArrayArg {
  const void* data = nullptr;
  size_t count = 0;
  SAFEARRAY* psa = nullptr;  // locked while set
  ~ArrayArg() {
    if (psa) (void)SafeArrayUnaccessData(psa);
  }
  [[nodiscard]] HRESULT Unlock() { return psa ? SafeArrayUnaccessData(std::exchange(psa, nullptr)) : S_OK; }
};

// Takes the SAFEARRAY of a list: one dimension, lower bound 0, element type vt;
// the count of the format limits it when it is at least 1 and smaller.
[[nodiscard]] HRESULT TakeSafeArrayList(IoArgList& args, VARTYPE vt, int32_t formatCount, ArrayArg& a) {
  SAFEARRAY* psa = nullptr;
  if (HRESULT hr = args.TakeSafeArray(&psa); FAILED(hr)) return hr;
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
  a.count = static_cast<size_t>(int64_t{upper} + 1);
  if (formatCount >= 1 && static_cast<size_t>(formatCount) < a.count) a.count = formatCount;
  return S_OK;
}

// The list argument: a SAFEARRAY with "$S", else a pointer that needs a count.
template <class E>
[[nodiscard]] HRESULT TakeListArgument(const WriteSpec& s, IoArgList& args, VARTYPE vt, int32_t count,
                                       ArrayArg& a) {
  if (s.safeArray) return TakeSafeArrayList(args, vt, count, a);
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
[[nodiscard]] HRESULT WriteElements(IIoBuffer* sink, const WriteSpec& s, ArrayArg& a, WriteOne writeOne) {
  HRESULT hr = S_OK;
  const E* elements = static_cast<const E*>(a.data);
  for (size_t i = 0; i < a.count && SUCCEEDED(hr); ++i) {
    hr = writeOne(elements[i]);
    if (SUCCEEDED(hr) && i + 1 < a.count) hr = sink->WriteChar(s.separator, false);
  }
  HRESULT unlock = a.Unlock();
  return FAILED(hr) ? hr : unlock;
}

template <class E>
[[nodiscard]] HRESULT WriteNumberList(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  ArrayArg a;
  if (HRESULT hr = TakeListArgument<E>(s, args, orx::RowOf<E>().vt, count, a); FAILED(hr)) return hr;
  return WriteElements<E>(sink, s, a, [&](E e) {
    Number n;
    n.real = std::is_floating_point_v<E>;
    n.bits = static_cast<int>(8 * sizeof(E));
    if constexpr (std::is_floating_point_v<E>) {
      n.d = static_cast<double>(e);
    } else {
      n.i = static_cast<int64_t>(e);
    }
    return WriteNumberValue(sink, s, f, n);
  });
}

[[nodiscard]] HRESULT WriteIntegerListToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  switch (s.size) {
    case 'b':
      return WriteNumberList<uint8_t>(sink, s, args);
    case 'I':
      return WriteNumberList<int64_t>(sink, s, args);
    case 'h':
      return WriteNumberList<int16_t>(sink, s, args);
    default:
      return WriteNumberList<int32_t>(sink, s, args);
  }
}

[[nodiscard]] HRESULT WriteRealListToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  if (s.size == 'l' || s.size == 'L') return WriteNumberList<double>(sink, s, args);
  return WriteNumberList<float>(sink, s, args);
}

[[nodiscard]] HRESULT WriteStringListToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  if (s.safeArray && s.strKind != 'B') return E_UNEXPECTED;
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  ArrayArg a;
  if (s.strKind == 'B') {
    if (HRESULT hr = TakeListArgument<BSTR>(s, args, orx::RowOf<BSTR>().vt, count, a); FAILED(hr)) return hr;
    return WriteElements<BSTR>(sink, s, a, [&](BSTR e) { return WriteBstrText(sink, s, f, e); });
  }
  if (s.strKind == 'C') {
    if (HRESULT hr = TakeListArgument<std::string>(s, args, VT_EMPTY, count, a); FAILED(hr)) return hr;
    return WriteElements<std::string>(sink, s, a,
                                      [&](const std::string& e) { return WriteClientText(sink, s, f, e); });
  }
  if (HRESULT hr = TakeListArgument<const char*>(s, args, VT_EMPTY, count, a); FAILED(hr)) return hr;
  return WriteElements<const char*>(sink, s, a, [&](const char* e) {
    return e ? WriteClientText(sink, s, f, std::string_view(e)) : E_INVALIDARG;
  });
}

[[nodiscard]] HRESULT WriteEnumListToken(IIoBuffer* sink, IEnumFormatter* enums, const WriteSpec& s,
                                         IoArgList& args) {
  if (!enums || s.enumName.empty()) return E_INVALIDARG;
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  ArrayArg a;
  if (s.enumName == "VARIANT_BOOL") {
    if (HRESULT hr = TakeListArgument<int16_t>(s, args, orx::RowOf<int16_t>().vt, count, a); FAILED(hr))
      return hr;
    return WriteElements<int16_t>(sink, s, a,
                                  [&](int16_t e) { return WriteEnumValue(sink, enums, s, f, e); });
  }
  if (HRESULT hr = TakeListArgument<int32_t>(s, args, orx::RowOf<int32_t>().vt, count, a); FAILED(hr))
    return hr;
  return WriteElements<int32_t>(sink, s, a, [&](int32_t e) { return WriteEnumValue(sink, enums, s, f, e); });
}

// --- Blocks ---

// The table row of a block conversion's size letter.
const orx::ElementTypeRow& BlockRow(const WriteSpec& s) {
  const orx::ElementTypeRow* row = orx::FindBlockElementType(s.size);
  return row ? *row : orx::RowOf<uint8_t>();
}

// Takes the data of a block: a SAFEARRAY (one dimension, lower bound 0,
// elements of the row's size) or a pointer with a count.
[[nodiscard]] HRESULT TakeBlockArgument(const WriteSpec& s, IoArgList& args, const orx::ElementTypeRow& row,
                                        int32_t count, bool pointerFirst, ArrayArg& a) {
  const size_t elementSize = row.size;
  if (s.safeArray) {
    SAFEARRAY* psa = nullptr;
    if (HRESULT hr = args.TakeSafeArray(&psa); FAILED(hr)) return hr;
    if (!psa || SafeArrayGetDim(psa) != 1 || SafeArrayGetElemsize(psa) != elementSize) return E_INVALIDARG;
    LONG lower = 0, upper = 0;
    if (FAILED(SafeArrayGetLBound(psa, 1, &lower)) || lower != 0) return E_INVALIDARG;
    void* data = nullptr;
    if (HRESULT hr = SafeArrayAccessData(psa, &data); FAILED(hr)) return hr;
    a.psa = psa;
    a.data = data;
    if (HRESULT hr = SafeArrayGetUBound(psa, 1, &upper); FAILED(hr)) return hr;
    a.count = static_cast<size_t>(int64_t{upper} + 1);
    if (count >= 1 && static_cast<size_t>(count) < a.count) a.count = count;
  } else {
    if (!pointerFirst && count < 0) return E_UNEXPECTED;
    const void* p = nullptr;
    if (HRESULT hr = args.TakePointer(row.elem, false, &p); FAILED(hr)) return hr;
    if (!p) return E_INVALIDARG;
    if (count < 0) return E_UNEXPECTED;
    a.data = p;
    a.count = static_cast<size_t>(count);
  }
  if (a.count > orx::kMaxBlockBytes / elementSize) return E_INVALIDARG;
  return S_OK;
}

// Writes count elements of size bytes, each byte-reversed when swap is set,
// through a small staging buffer.
[[nodiscard]] HRESULT WriteBlockData(IIoBuffer* sink, const uint8_t* data, size_t count, size_t size,
                                     bool swap) {
  if (!swap || size == 1) {
    // One write of all bytes, in pieces an int can count.
    size_t total = count * size;
    while (total > 0) {
      const int n = static_cast<int>(std::min<size_t>(total, size_t{1} << 30));
      int written = 0;
      if (HRESULT hr = sink->WriteBinary(data, n, &written, false); FAILED(hr)) return hr;
      if (written != n) return E_UNEXPECTED;
      data += n;
      total -= static_cast<size_t>(n);
    }
    return S_OK;
  }
  std::array<uint8_t, 4096> stage{};
  const size_t perStage = stage.size() / size;
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(perStage, count - done);
    std::memcpy(stage.data(), data + done * size, n * size);
    ReverseElementBytes(stage.data(), n, size);
    int written = 0;
    if (HRESULT hr = sink->WriteBinary(stage.data(), static_cast<int>(n * size), &written, false); FAILED(hr))
      return hr;
    if (static_cast<size_t>(written) != n * size) return E_UNEXPECTED;
    done += n;
  }
  return S_OK;
}

[[nodiscard]] HRESULT WriteBlockToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args, bool definite) {
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  const orx::ElementTypeRow& row = BlockRow(s);
  const size_t size = row.size;
  ArrayArg a;
  if (HRESULT hr = TakeBlockArgument(s, args, row, count, false, a); FAILED(hr)) return hr;
  const orx::BlockHeader definiteHeader(a.count * size);
  const std::string_view header = definite ? definiteHeader.Text() : orx::kIndefiniteBlockHeader;
  HRESULT hr = sink->Write(header.data(), static_cast<int>(header.size()), nullptr, false);
  if (SUCCEEDED(hr)) {
    hr = WriteBlockData(sink, static_cast<const uint8_t*>(a.data), a.count, size, sink->GetOption());
  }
  if (SUCCEEDED(hr) && !definite) {
    int written = 0;
    hr = sink->WriteCString("\n", &written, false);
    if (SUCCEEDED(hr) && written != 1) hr = E_UNEXPECTED;
  }
  HRESULT unlock = a.Unlock();
  return FAILED(hr) ? hr : unlock;
}

[[nodiscard]] HRESULT WriteRawBlockToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  const orx::ElementTypeRow& row = BlockRow(s);
  const size_t size = row.size;
  ArrayArg a;
  if (HRESULT hr = TakeBlockArgument(s, args, row, count, true, a); FAILED(hr)) return hr;
  HRESULT hr = WriteBlockData(sink, static_cast<const uint8_t*>(a.data), a.count, size, s.byteOrder != 'l');
  HRESULT unlock = a.Unlock();
  return FAILED(hr) ? hr : unlock;
}

// Literal text: runs up to each line feed, the line feed written with the
// flush flag so that it completes the message.
[[nodiscard]] HRESULT WriteLiteral(IIoBuffer* sink, const WriteSpec& s) {
  const std::string& text = s.literal;
  if (!s.lineFeed) {
    int written = 0;
    HRESULT hr = sink->Write(text.data(), static_cast<int>(text.size()), &written, false);
    return FAILED(hr) ? hr : S_OK;
  }
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t lf = text.find('\n', pos);
    const size_t end = lf == std::string::npos ? text.size() : lf;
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

[[nodiscard]] HRESULT RunWrite(IIoBuffer* sink, IEnumFormatter* enums, const WriteSpec& s, IoArgList& args) {
  switch (s.kind) {
    case WriteKind::Literal:
      return WriteLiteral(sink, s);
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

[[nodiscard]] HRESULT RunWriteFormat(IIoBuffer* sink, IEnumFormatter* enums,
                                     const orx::ParsedWriteFormat& format, IoArgList& args) {
  if (FAILED(format.Status())) return format.Status();
  for (const WriteSpec& spec : format.Specs()) {
    if (HRESULT hr = RunWrite(sink, enums, spec, args); FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

HRESULT CFormattedIo::VPrintf(IIoBuffer* sink, IEnumFormatter* enums, std::string_view format,
                              IoArgList& args) {
  if (!sink) return E_INVALIDARG;
  if (format.empty()) return S_OK;
  try {
    if (const auto* cached = orx::detail::FindOrCacheFormat<WriteSpec>(format)) {
      return RunWriteFormat(sink, enums, *cached, args);
    }
    const orx::ParsedWriteFormat parsed(format);
    return RunWriteFormat(sink, enums, parsed, args);
  } catch (...) {
    return com::HResultFromCurrentException();
  }
}

HRESULT CFormattedIo::VPrintf(IIoBuffer* sink, IEnumFormatter* enums, const orx::ParsedWriteFormat& format,
                              IoArgList& args) {
  if (!sink) return E_INVALIDARG;
  if (format.Text().empty()) return S_OK;
  try {
    return RunWriteFormat(sink, enums, format, args);
  } catch (...) {
    return com::HResultFromCurrentException();
  }
}

HRESULT CFormattedIo::FormatToString(std::string& out, IEnumFormatter* enums, std::string_view format,
                                     IoArgList args) {
  CCStringWriter writer(&out);
  return VPrintf(&writer, enums, format, args);
}

HRESULT CFormattedIo::FormatToString(std::string& out, IEnumFormatter* enums,
                                     const orx::ParsedWriteFormat& format, IoArgList args) {
  CCStringWriter writer(&out);
  return VPrintf(&writer, enums, format, args);
}

// --- The string writer ---

HRESULT CFormattedIo::CCStringWriter::ReadChar(char*) {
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
  const std::string converted = com::Utf8FromBstr(text);
  return Write(converted.data(), static_cast<int>(converted.size()), written, flush);
}

HRESULT CFormattedIo::CCStringWriter::WriteSafeArray(SAFEARRAY* bytes, int count, int* written, bool flush) {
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
  return Write(text, text ? static_cast<int>(std::strlen(text)) : 0, written, flush);
}

HRESULT CFormattedIo::CCStringWriter::Write(const void* data, int count, int* written, bool flush) {
  if (count > 0) {
    if (!data) return E_INVALIDARG;
    m_target->append(static_cast<const char*>(data), static_cast<size_t>(count));
  }
  if (written) *written = count;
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

void ReverseElementBytes(void* data, size_t count, size_t size) noexcept {
  auto* p = static_cast<uint8_t*>(data);
  if (size < 2) return;
  for (size_t i = 0; i < count; ++i, p += size) std::reverse(p, p + size);
}
