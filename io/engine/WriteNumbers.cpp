// The number formatting of the formatted I/O engine: printf's integer and
// real conversions and the IEEE 488.2 forms "@1", "@2", "@3", "@H", "@Q" and
// "@B".
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>

#include "io/engine/WriteEngine.h"
#include "platform/os/Text.h"

using namespace orx::fmt;

namespace {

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

// Two-digit groups "00" to "99", for writing digits two at a time.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[static_cast<size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    t[static_cast<size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// A number as g lays it out: its significant digits without trailing zeros,
// the decimal exponent of the first one, and its sign. The digits lie in
// room, from digits on, with at least 16 bytes of room after digits, so that
// the layout can copy them 16 bytes at a time.
struct GeneralDigits {
  bool negative = false;
  char room[40];
  const char* digits = room;
  int count = 0;
  int exponent = 0;
};

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The digits of the decimal m * 10^-k of `precision` digits (1 to 15) nearest
// the normal value, when it reads back as the value. k is the power that
// gives m that many digits (or 22 at most), from an estimate of the value's
// decimal exponent that may be one too low (then one power less is tried).
// m / 10^k, both exact doubles, is rounded once, to the double nearest the
// decimal, as reading the decimal back rounds it; so the check is exact,
// whatever rounding the product that proposes m saw. A value whose shortest
// digits fit the precision always passes: the product then lies within 0.2
// of m. False when the decimal does not read back (then the shortest digits
// decide).
bool ExactShortDigits(double value, int precision, GeneralDigits& out) {
  constexpr int kMaxPower = static_cast<int>(std::size(kExactPowersOfTen)) - 1;
  const double magnitude = std::fabs(value);
  uint64_t bits = 0;
  std::memcpy(&bits, &magnitude, sizeof bits);
  // floor(binary exponent * log10(2)): the decimal exponent, or one less.
  const int estimate = ((static_cast<int>(bits >> 52) - 1023) * 78913) >> 18;
  const double limit = kExactPowersOfTen[precision];
  const int first = std::min(precision - 1 - estimate, kMaxPower);
  for (int k = first; k >= first - 1 && k >= 0; --k) {
    const double scaled = magnitude * kExactPowersOfTen[k];
    if (!(scaled < limit)) continue;  // one digit too many
    auto m = static_cast<uint64_t>(scaled + 0.5);
    if (static_cast<double>(m) / kExactPowersOfTen[k] != magnitude) return false;
    // The trailing zeros go (m is not zero, as the value is not).
    int exponent = -k;
    for (uint64_t q = m / 10000; q * 10000 == m; q = m / 10000) {
      m = q;
      exponent += 4;
    }
    for (uint64_t q = m / 10; q * 10 == m; q = m / 10) {
      m = q;
      ++exponent;
    }
    // Its at most 15 digits, written two at a time from the back.
    char* const end = out.room + 24;
    char* p = end;
    for (; m >= 100; m /= 100) {
      p -= 2;
      std::memcpy(p, &kDigitPairs[2 * (m % 100)], 2);
    }
    if (m >= 10) {
      p -= 2;
      std::memcpy(p, &kDigitPairs[2 * m], 2);
    } else {
      *--p = static_cast<char>('0' + m);
    }
    out.digits = p;
    out.count = static_cast<int>(end - p);
    out.negative = std::signbit(value);
    out.exponent = exponent + out.count - 1;
    return true;
  }
  return false;
}

// The shortest round-trip digits of the normal value.
bool ShortestDigits(double value, GeneralDigits& out) {
  char shortest[32];
  const auto [end, ec] =
      std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific);
  if (ec != std::errc()) return false;
  // "-d.ddde-XX" (no point for one digit): the digits, then the exponent.
  // The at most 16 digits after the point are copied 16 bytes at a time.
  const std::string_view text(shortest, static_cast<size_t>(end - shortest));
  const size_t e = text.find('e');
  out.negative = text[0] == '-';
  const size_t lead = out.negative ? 1 : 0;
  out.room[0] = text[lead];
  std::memcpy(out.room + 1, shortest + lead + 2, 16);
  out.count = e > lead + 1 ? static_cast<int>(e - lead - 1) : 1;
  out.digits = out.room;
  const char* power = text.data() + e + 1;
  const bool below = *power == '-';
  (void)std::from_chars(power + 1, end, out.exponent);
  if (below) out.exponent = -out.exponent;
  return true;
}

}  // namespace

namespace orx::fmt {

// printf's g for a normal value whose round-trip digits number at most
// `precision` (1 to 15): those digits laid out as g lays them out. They are
// what rounding the value to `precision` digits gives, since a double lies
// within 1.2e-16 of them (relative) and half a unit in the 15th digit is at
// least 5e-16; so any decimal of at most `precision` digits that reads back as
// the value is that rounding. A short exact decimal (ExactShortDigits) is
// found with a few multiplications; else the shortest form, which costs a
// fraction of the rounded one. Settings are mostly short decimals. The text
// goes straight into out; runs of digits (at most 15) are copied 16 bytes at
// a time, which the room of out allows.
size_t ShortGeneral(char* out, double value, int precision) {
  if (precision > 15 || !std::isnormal(value)) return 0;
  GeneralDigits d;
  if (!ExactShortDigits(value, precision, d) && (!ShortestDigits(value, d) || d.count > precision)) return 0;
  char* p = out;
  *p = '-';
  p += d.negative ? 1 : 0;
  if (d.exponent < -4 || d.exponent >= precision) {
    // d.ddde-XX, at least two exponent digits (a normal double's are at most 308).
    *p++ = d.digits[0];
    if (d.count > 1) {
      *p++ = '.';
      std::memcpy(p, d.digits + 1, 16);
      p += d.count - 1;
    }
    *p++ = 'e';
    *p++ = d.exponent < 0 ? '-' : '+';
    const int power = d.exponent < 0 ? -d.exponent : d.exponent;
    if (power >= 100) *p++ = static_cast<char>('0' + power / 100);
    std::memcpy(p, &kDigitPairs[static_cast<size_t>(2 * (power % 100))], 2);
    p += 2;
  } else if (d.exponent < 0) {
    // "0." and up to three zeros before the digits.
    std::memcpy(p, "0.000", 5);
    p += 1 - d.exponent;
    std::memcpy(p, d.digits, 16);
    p += d.count;
  } else if (const int whole = d.exponent + 1; d.count <= whole) {
    // An integer: the digits, then zeros up to the point (fewer than 16).
    std::memcpy(p, d.digits, 16);
    p += d.count;
    std::memcpy(p, "0000000000000000", 16);
    p += whole - d.count;
  } else {
    std::memcpy(p, d.digits, 16);
    p += whole;
    *p++ = '.';
    std::memcpy(p, d.digits + whole, 16);
    p += d.count - whole;
  }
  return static_cast<size_t>(p - out);
}

}  // namespace orx::fmt

namespace {

// printf's f e E g G.
void FormatReal(ConvText& out, char letter, const Field& f, double value) {
  const int precision = f.hasPrecision ? f.precision : 6;
  const bool upper = letter == 'E' || letter == 'G';
  const std::chars_format form = (letter == 'f' || letter == 'F')   ? std::chars_format::fixed
                                 : (letter == 'e' || letter == 'E') ? std::chars_format::scientific
                                                                    : std::chars_format::general;
  out.clear();
  if (form == std::chars_format::general) {
    out.reserve(kShortGeneralRoom);
    out.resize(ShortGeneral(out.data(), value, std::max(precision, 1)));
  }
  if (out.empty()) {
    std::to_chars_result r = std::to_chars(out.data(), out.data() + out.capacity(), value, form, precision);
    if (r.ec == std::errc::value_too_large) {
      // Room for 309 integer digits, the point, the precision and a sign.
      out.reserve(static_cast<size_t>(precision) + 400);
      r = std::to_chars(out.data(), out.data() + out.capacity(), value, form, precision);
    }
    out.resize(r.ec == std::errc() ? static_cast<size_t>(r.ptr - out.data()) : 0);
  }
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

}  // namespace

namespace orx::fmt {

[[nodiscard]] HRESULT WriteNumberValue(IIoBuffer* sink, const WriteSpec& s, const Field& f, const Number& n) {
  ConvText text;
  if (HRESULT hr = NumberText(s, f, n, text); FAILED(hr)) return hr;
  return WriteText(sink, text);
}

}  // namespace orx::fmt
