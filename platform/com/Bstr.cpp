/*
 * Implements the BSTR functions on top of malloc. Each string is one block: a 32-bit byte count,
 * the bytes, then zero padding, with the BSTR pointing just past the count. Every allocator goes
 * through AllocateBytes, and the free and length functions step back over the prefix with BlockOf,
 * so they accept only BSTRs made here. The com part converts between UTF-8 and UTF-16. It copies a
 * leading ASCII run directly, then handles one scalar value at a time and writes U+FFFD for
 * malformed input.
 */
#include "platform/com/Bstr.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace {

// The allocation holds the byte count, the characters and a zero OLECHAR
// (two zero bytes after the last byte, so an odd byte count still ends in a
// whole zero character).
constexpr size_t kPrefix = sizeof(uint32_t);

BSTR AllocateBytes(const void* source, UINT byteLength) noexcept {
  if (byteLength > kMaxBstrBytes) return nullptr;
  // Two zero bytes end the text, plus one pad byte for an odd count. For byteLength 3 the block is
  // 4+3+2+1 = 10 bytes, and data bytes 3..5 are zero, so the character at data offset 4 is a whole
  // zero OLECHAR. The check against kMaxBstrBytes keeps this sum from overflowing.
  const size_t total = kPrefix + size_t{byteLength} + 2 + (byteLength & 1u);
  auto* block = static_cast<unsigned char*>(std::malloc(total));
  if (!block) return nullptr;
  const uint32_t count = byteLength;
  std::memcpy(block, &count, kPrefix);
  unsigned char* data = block + kPrefix;
  if (source)
    std::memcpy(data, source, byteLength);
  else
    std::memset(data, 0, byteLength);
  // Zeroes the terminator and the pad byte, which together are 2 or 3 bytes.
  std::memset(data + byteLength, 0, total - kPrefix - byteLength);
  return reinterpret_cast<BSTR>(data);
}

unsigned char* BlockOf(BSTR text) noexcept {
  return reinterpret_cast<unsigned char*>(text) - kPrefix;
}

// Has no bound, so text must be zero-terminated.
size_t TerminatedLength(const OLECHAR* text) noexcept {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) noexcept {
  if (!text) return nullptr;
  const size_t length = TerminatedLength(text);
  // The check comes before doubling so that length * 2 fits in UINT: 0x3FFFFFF8 characters give
  // exactly kMaxBstrBytes.
  if (length > kMaxBstrBytes / 2) return nullptr;
  return AllocateBytes(text, static_cast<UINT>(length * 2));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) noexcept {
  if (length > kMaxBstrBytes / 2) return nullptr;
  return AllocateBytes(text, length * 2);
}

BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength) noexcept {
  return AllocateBytes(bytes, byteLength);
}

INT SysReAllocString(BSTR* target, const OLECHAR* text) noexcept {
  if (!target) return 0;
  // A null text frees the old string and reports success with a null BSTR.
  if (!text) {
    SysFreeString(*target);
    *target = nullptr;
    return 1;
  }
  // The copy is made before the old string is freed, so a failed allocation leaves *target as it
  // was.
  BSTR copy = SysAllocString(text);
  if (!copy) return 0;
  SysFreeString(*target);
  *target = copy;
  return 1;
}

INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) noexcept {
  if (!target) return 0;
  // Unlike SysReAllocString, a null text is not special here: it gives length zeroed characters.
  BSTR copy = SysAllocStringLen(text, length);
  if (!copy) return 0;
  SysFreeString(*target);
  *target = copy;
  return 1;
}

void SysFreeString(BSTR text) noexcept {
  if (text) std::free(BlockOf(text));
}

UINT SysStringByteLen(BSTR text) noexcept {
  if (!text) return 0;
  uint32_t count;
  std::memcpy(&count, BlockOf(text), kPrefix);
  return count;
}

UINT SysStringLen(BSTR text) noexcept {
  // An odd byte count rounds down, so 5 bytes are 2 characters.
  return SysStringByteLen(text) / 2;
}

[[nodiscard]] HRESULT VarBstrCat(BSTR left, BSTR right, BSTR* result) noexcept {
  if (!result) return E_INVALIDARG;
  *result = nullptr;
  const UINT leftBytes = SysStringByteLen(left);
  const UINT rightBytes = SysStringByteLen(right);
  // Written as a subtraction so the sum cannot wrap. leftBytes is at most kMaxBstrBytes, so the
  // right side cannot underflow. With left 0x70000000 and right 0x10000000, the limit 0x0FFFFFF0
  // is exceeded and the call fails.
  if (rightBytes > kMaxBstrBytes - leftBytes) return E_OUTOFMEMORY;
  BSTR joined = AllocateBytes(nullptr, leftBytes + rightBytes);
  if (!joined) return E_OUTOFMEMORY;
  auto* data = reinterpret_cast<unsigned char*>(joined);
  // Copies bytes rather than characters, which keeps embedded zeros and an odd left count. A null
  // side has 0 bytes and is skipped.
  if (leftBytes) std::memcpy(data, left, leftBytes);
  if (rightBytes) std::memcpy(data + leftBytes, right, rightBytes);
  *result = joined;
  return S_OK;
}

namespace com {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Example: U+00E9 becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // Example: U+1F600 minus 0x10000 is 0xF600, which gives 0xD800+0x3D and 0xDC00+0x200.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

// Decodes one scalar value at text[i], advancing i past it. A malformed
// sequence (bad lead byte, missing or bad continuation, overlong form,
// surrogate, above U+10FFFF) yields one U+FFFD for its longest valid prefix,
// at least one byte, as Unicode recommends.
char32_t DecodeUtf8(std::string_view text, size_t& i) {
  // The caller must ensure i < text.size(). Lone continuation bytes, 0xC0, 0xC1 and 0xF5 to 0xFF
  // fall to the final else branch.
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  int more;
  char32_t c;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2, c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3, c = lead & 0x07;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < more; ++k) {
    // A truncated sequence yields one replacement for the bytes already consumed.
    if (i >= text.size()) return kReplacement;
    const auto next = static_cast<unsigned char>(text[i]);
    // A bad continuation byte is not consumed, so the next call decodes it.
    if ((next & 0xC0) != 0x80) return kReplacement;
    // Overlong, surrogate and out-of-range forms show in the second byte;
    // that byte is left to start afresh.
    if (k == 0) {
      // E0 below A0 is overlong, ED above 9F is a surrogate, F0 below 90 is overlong, and F4 above
      // 8F exceeds U+10FFFF. For example, ED A0 80 yields three U+FFFD.
      if (lead == 0xE0 && next < 0xA0) return kReplacement;
      if (lead == 0xED && next > 0x9F) return kReplacement;
      if (lead == 0xF0 && next < 0x90) return kReplacement;
      if (lead == 0xF4 && next > 0x8F) return kReplacement;
    }
    c = (c << 6) | (next & 0x3F);
    ++i;
  }
  return c;
}

// The length of the text's leading run of ASCII characters.
template <class Char>
size_t AsciiPrefix(std::basic_string_view<Char> text) noexcept {
  size_t n = 0;
  while (n < text.size() && static_cast<std::make_unsigned_t<Char>>(text[n]) < 0x80) ++n;
  return n;
}

// Widens or narrows ASCII characters one to one.
template <class To, class From>
void CopyAscii(To* to, const From* from, size_t count) noexcept {
  for (size_t k = 0; k < count; ++k) to[k] = static_cast<To>(from[k]);
}

}  // namespace

std::u16string Utf16FromUtf8(std::string_view text) {
  std::u16string out;
  // Each scalar value takes no more UTF-16 units than UTF-8 bytes, so this reservation is enough.
  out.reserve(text.size());
  // ASCII, what the driver's names and commands are, maps one to one.
  size_t i = AsciiPrefix(text);
  out.resize(i);
  CopyAscii(out.data(), text.data(), i);
  while (i < text.size()) AppendUtf16(out, DecodeUtf8(text, i));
  return out;
}

std::string Utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  // ASCII maps one to one.
  size_t i = AsciiPrefix(text);
  out.resize(i);
  CopyAscii(out.data(), text.data(), i);
  for (; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate
      // without a following low one becomes U+FFFD, and the next unit is decoded on its own.
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      } else {
        c = kReplacement;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string_view View(BSTR text) noexcept {
  if (!text) return {};
  // The length comes from the prefix, so embedded zeros are included and an odd trailing byte is
  // dropped.
  return {text, SysStringLen(text)};
}

BSTR BstrFromUtf8(std::string_view text) noexcept {
  // All ASCII: the characters are widened straight into the new BSTR, with no intermediate string.
  if (AsciiPrefix(text) == text.size()) {
    if (text.size() > kMaxBstrBytes / 2) return nullptr;
    BSTR out = AllocateBytes(nullptr, static_cast<UINT>(text.size() * 2));
    if (out) CopyAscii(out, text.data(), text.size());
    return out;
  }
  // Utf16FromUtf8 can throw bad_alloc, which this noexcept function reports as null.
  try {
    const std::u16string wide = Utf16FromUtf8(text);
    if (wide.size() > kMaxBstrBytes / 2) return nullptr;
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::string Utf8FromBstr(BSTR text) {
  return Utf8FromUtf16(View(text));
}

HRESULT Bstr::CopyTo(BSTR* out) const noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!m_text) return S_OK;
  // Copies by byte count so that embedded zeros and an odd length survive, which SysAllocString
  // would not keep.
  BSTR copy = SysAllocStringByteLen(reinterpret_cast<const char*>(m_text), SysStringByteLen(m_text));
  if (!copy) return E_OUTOFMEMORY;
  *out = copy;
  return S_OK;
}

}  // namespace com
