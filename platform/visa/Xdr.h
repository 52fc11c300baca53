// XDR (RFC 4506) encoding of the few types that ONC RPC and VXI-11 use:
// 32-bit integers, booleans and variable-length opaque data and strings, all
// big-endian and padded to a multiple of four bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace visa {

// Stores 32-bit words most significant byte first from out on; returns the
// byte after the last word.
inline uint8_t* StoreWords(uint8_t* out, std::span<const uint32_t> words) noexcept {
  for (const uint32_t word : words) {
    out[0] = static_cast<uint8_t>(word >> 24);
    out[1] = static_cast<uint8_t>(word >> 16);
    out[2] = static_cast<uint8_t>(word >> 8);
    out[3] = static_cast<uint8_t>(word);
    out += 4;
  }
  return out;
}

// The 32-bit word stored most significant byte first at p.
inline uint32_t LoadWord(const uint8_t* p) noexcept {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The bytes of variable-length opaque data of n bytes: length, bytes, padding.
constexpr size_t XdrOpaqueSize(size_t n) noexcept {
  return 4 + (n + 3) / 4 * 4;
}

// Stores variable-length opaque data (length, bytes, zero padding) from out
// on; returns the byte after its padding.
inline uint8_t* StoreOpaque(uint8_t* out, std::span<const uint8_t> data) noexcept {
  const auto length = static_cast<uint32_t>(data.size());
  out = StoreWords(out, {&length, 1});
  if (!data.empty()) std::memcpy(out, data.data(), data.size());
  out += data.size();
  for (size_t pad = data.size(); pad % 4 != 0; ++pad) *out++ = 0;
  return out;
}

// Appends XDR items to a byte vector.
class XdrWriter {
 public:
  // Room for n bytes in all, so that the items put after it allocate nothing.
  void Reserve(size_t n) { m_bytes.reserve(n); }
  // Drops the items put, keeping the room (a writer reused call after call
  // allocates nothing once it has grown); room beyond maxKept goes as well.
  void Clear(size_t maxKept) {
    if (m_bytes.capacity() > maxKept) std::vector<uint8_t>().swap(m_bytes);
    m_bytes.clear();
  }
  void PutUint32(uint32_t value) { PutWords({&value, 1}); }
  // 32-bit words one after the other, with one growth of the bytes.
  void PutWords(std::span<const uint32_t> words);
  void PutInt32(int32_t value) { PutUint32(static_cast<uint32_t>(value)); }
  void PutBool(bool value) { PutUint32(value ? 1u : 0u); }
  // Variable-length opaque data: length, bytes, zero padding.
  void PutOpaque(std::span<const uint8_t> data);
  void PutString(std::string_view text);

  const std::vector<uint8_t>& Bytes() const { return m_bytes; }
  std::vector<uint8_t> Take() { return std::move(m_bytes); }

 private:
  std::vector<uint8_t> m_bytes;
};

// Reads XDR items from a span that it does not own. Every getter checks the
// remaining length first and returns false, consuming nothing, when the item
// does not fit or is not valid XDR.
class XdrReader {
 public:
  explicit XdrReader(std::span<const uint8_t> data) : m_data(data) {}

  [[nodiscard]] bool GetUint32(uint32_t* value) {
    if (Remaining() < 4) return false;
    *value = LoadWord(m_data.data() + m_offset);
    m_offset += 4;
    return true;
  }
  [[nodiscard]] bool GetInt32(int32_t* value) {
    uint32_t raw = 0;
    if (!GetUint32(&raw)) return false;
    *value = static_cast<int32_t>(raw);
    return true;
  }
  // Only 0 and 1 are booleans.
  [[nodiscard]] bool GetBool(bool* value);
  // Variable-length opaque data of at most maxLength bytes; the result points
  // into the reader's span. The padding must be present (its value is not checked).
  [[nodiscard]] bool GetOpaque(size_t maxLength, std::span<const uint8_t>* data) {
    if (Remaining() < 4) return false;
    const uint32_t length = LoadWord(m_data.data() + m_offset);
    const size_t left = Remaining() - 4;
    // Compare before adding the padding so that a length near 2^32 cannot wrap.
    if (length > maxLength || length > left) return false;
    const size_t padded = length + (4 - length % 4) % 4;
    if (padded > left) return false;
    *data = m_data.subspan(m_offset + 4, length);
    m_offset += 4 + padded;
    return true;
  }

  size_t Remaining() const { return m_data.size() - m_offset; }
  std::span<const uint8_t> Rest() const { return m_data.subspan(m_offset); }

 private:
  std::span<const uint8_t> m_data;
  size_t m_offset = 0;
};

}  // namespace visa
