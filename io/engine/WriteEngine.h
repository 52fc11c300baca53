// Internals of the write half of the formatted I/O engine, shared by the
// dispatcher with the scalar and text conversions (FormattedWrite.cpp) and
// the number, list and block writers (WriteNumbers.cpp, WriteLists.cpp,
// WriteBlocks.cpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "io/engine/FormatSpec.h"
#include "io/engine/FormattedIo.h"
#include "platform/com/SafeArray.h"
#include "platform/os/HotPath.h"

namespace orx::fmt {

// Resolves the stars of a conversion, left to right: width, precision, count.
// A negative star width is the "-" flag and its magnitude; a negative star
// precision is no precision; a negative star count is unusable. A fixed
// conversion takes its field as parsed.
[[nodiscard]] HRESULT ResolveStarArguments(const WriteSpec& s, orx::IoArgList& args, Field& f,
                                           int32_t* count);
[[nodiscard]] inline HRESULT ResolveStars(const WriteSpec& s, orx::IoArgList& args, Field& f,
                                          int32_t* count) {
  if (!s.fixed) return ResolveStarArguments(s, args, f, count);
  f = s.field;
  *count = s.count.source == NumSource::Value ? s.count.value : -1;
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
inline void Pad(ConvText& body, const Field& f, bool zeroFill, size_t signLength) {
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

// Writes the text of a conversion; a sink that takes fewer bytes than the
// text holds gives E_UNEXPECTED.
[[nodiscard]] inline HRESULT WriteText(IIoBuffer* sink, std::string_view text) {
  int written = 0;
  HRESULT hr = sink->Write(text.data(), static_cast<int>(text.size()), &written, false);
  if (FAILED(hr)) return hr;
  return static_cast<size_t>(written) == text.size() ? hr : E_UNEXPECTED;
}
[[nodiscard]] inline HRESULT WriteText(IIoBuffer* sink, const ConvText& text) {
  return WriteText(sink, text.view());
}

// The bytes ShortGeneral may write into its output (its text is shorter).
inline constexpr size_t kShortGeneralRoom = 48;

// printf's g of a normal value at precision 1 to 15 whose shortest digits
// fit the precision (most settings): its text, written into out, which has
// room for kShortGeneralRoom bytes; returns its length, 0 when the value
// needs the general formatter.
ORX_HOT_PATH size_t ShortGeneral(char* out, double value, int precision);

// Whether a field leaves the text of a number as it is: no width to pad to and
// no sign to add ("-" and "0" only matter with a width).
inline bool LeavesTextAsItIs(const Field& f) {
  return f.width < 0 && !f.plus && !f.space;
}

// Writes one number under its conversion.
[[nodiscard]] HRESULT WriteNumberValue(IIoBuffer* sink, const WriteSpec& s, const Field& f, const Number& n);

// A client text argument: refused when it holds a control character.
[[nodiscard]] HRESULT WriteClientText(IIoBuffer* sink, const WriteSpec& s, const Field& f,
                                      std::string_view text);
// A BSTR client text; a null BSTR is refused.
[[nodiscard]] HRESULT WriteBstrText(IIoBuffer* sink, const WriteSpec& s, const Field& f, BSTR text);
// The keyword of an enum value, from enums.
[[nodiscard]] HRESULT WriteEnumValue(IIoBuffer* sink, IEnumFormatter* enums, const WriteSpec& s,
                                     const Field& f, int32_t value);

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

// The list and block conversions.
[[nodiscard]] HRESULT WriteIntegerListToken(IIoBuffer* sink, const WriteSpec& s, orx::IoArgList& args);
[[nodiscard]] HRESULT WriteRealListToken(IIoBuffer* sink, const WriteSpec& s, orx::IoArgList& args);
[[nodiscard]] HRESULT WriteStringListToken(IIoBuffer* sink, const WriteSpec& s, orx::IoArgList& args);
[[nodiscard]] HRESULT WriteEnumListToken(IIoBuffer* sink, IEnumFormatter* enums, const WriteSpec& s,
                                         orx::IoArgList& args);
[[nodiscard]] HRESULT WriteBlockToken(IIoBuffer* sink, const WriteSpec& s, orx::IoArgList& args,
                                      bool definite);
[[nodiscard]] HRESULT WriteRawBlockToken(IIoBuffer* sink, const WriteSpec& s, orx::IoArgList& args);

}  // namespace orx::fmt
