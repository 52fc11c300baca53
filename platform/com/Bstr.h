// BSTR: the length-prefixed UTF-16 string of OLE Automation, its Sys*
// functions, UTF-8 conversions and an owning wrapper.
//
// Layout: a 32-bit byte count, the characters, then a zero OLECHAR. The BSTR
// points at the first character, so it reads as a zero-terminated string, but
// its length is the prefix (embedded zeros and an odd byte count are kept:
// the instrument buffer stores raw bytes in a BSTR). A null BSTR has length 0.
//
// The "ANSI code page" of this platform is UTF-8: text crosses between 8-bit
// strings and BSTRs with BstrFromUtf8 and Utf8FromBstr, which replace an
// invalid sequence (a bad UTF-8 byte, a lone surrogate) with U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/com/Types.h"

// Largest byte count a BSTR may hold; larger requests return null.
inline constexpr UINT kMaxBstrBytes = 0x7FFFFFF0u;

// A copy of the zero-terminated text, or null when text is null or memory runs out.
[[nodiscard]] BSTR SysAllocString(const OLECHAR* text) noexcept;
// length characters copied from text; with a null text, length zeroed
// characters. Null when memory runs out or length is too large.
[[nodiscard]] BSTR SysAllocStringLen(const OLECHAR* text, UINT length) noexcept;
// A BSTR holding exactly byteLength bytes copied from bytes (zeroed when bytes
// is null), with no code-page conversion.
[[nodiscard]] BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength) noexcept;
// Replaces *target with a copy of text (null text gives a null BSTR). False,
// with *target unchanged, when memory runs out.
[[nodiscard]] INT SysReAllocString(BSTR* target, const OLECHAR* text) noexcept;
[[nodiscard]] INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) noexcept;
// Frees a BSTR; null is ignored.
void SysFreeString(BSTR text) noexcept;
// Length in characters (bytes / 2, rounded down); 0 for null.
UINT SysStringLen(BSTR text) noexcept;
// Length in bytes; 0 for null.
UINT SysStringByteLen(BSTR text) noexcept;

// *result = left followed by right (either may be null). E_INVALIDARG for a
// null result pointer, E_OUTOFMEMORY when the result cannot be allocated.
[[nodiscard]] HRESULT VarBstrCat(BSTR left, BSTR right, BSTR* result) noexcept;

namespace com {

// UTF-8 to UTF-16 and back; invalid input becomes U+FFFD.
std::u16string Utf16FromUtf8(std::string_view text);
std::string Utf8FromUtf16(std::u16string_view text);

// A new BSTR of the text; null only when memory runs out.
[[nodiscard]] BSTR BstrFromUtf8(std::string_view text) noexcept;
// The BSTR's characters as UTF-8; a null BSTR gives "".
std::string Utf8FromBstr(BSTR text);
// The BSTR's characters (its full length, embedded zeros included).
std::u16string_view View(BSTR text) noexcept;

// Owns one BSTR and frees it on destruction.
class Bstr {
 public:
  Bstr() noexcept = default;
  // Adopts text; use Bstr(SysAllocString(...)) or Bstr::FromUtf8(...).
  explicit Bstr(BSTR text) noexcept : m_text(text) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& other) noexcept : m_text(std::exchange(other.m_text, nullptr)) {}
  Bstr& operator=(Bstr&& other) noexcept {
    Reset(std::exchange(other.m_text, nullptr));
    return *this;
  }
  ~Bstr() { SysFreeString(m_text); }

  // Null when memory runs out.
  static Bstr FromUtf8(std::string_view text) noexcept { return Bstr(BstrFromUtf8(text)); }

  BSTR Get() const noexcept { return m_text; }
  UINT Length() const noexcept { return SysStringLen(m_text); }
  std::string ToUtf8() const { return Utf8FromBstr(m_text); }
  explicit operator bool() const noexcept { return m_text != nullptr; }

  // Frees what is held and adopts text.
  void Reset(BSTR text = nullptr) noexcept {
    if (text != m_text) SysFreeString(std::exchange(m_text, text));
  }
  // Gives up ownership.
  [[nodiscard]] BSTR Detach() noexcept { return std::exchange(m_text, nullptr); }
  // Address for an out parameter; frees what was held first.
  BSTR* ReleaseAndGetAddressOf() noexcept {
    Reset();
    return &m_text;
  }
  // A copy for an out parameter. E_POINTER for null out, E_OUTOFMEMORY when
  // the copy cannot be made; a null BSTR copies as null.
  [[nodiscard]] HRESULT CopyTo(BSTR* out) const noexcept;

 private:
  BSTR m_text = nullptr;
};

}  // namespace com
