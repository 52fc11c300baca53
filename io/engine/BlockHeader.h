// The header of an IEEE 488.2 definite-length arbitrary block (7.7.6.2), as
// every writer of blocks sends it: "#", one digit n, then the data length in
// n decimal digits. io/engine/BlockReader.h reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orx {

// The largest definite-length block: nine length digits.
inline constexpr uint64_t kMaxBlockBytes = 999'999'999;

class BlockHeader {
 public:
  // The header of a block of length data bytes (at most kMaxBlockBytes).
  explicit constexpr BlockHeader(uint64_t length) noexcept {
    char digits[9] = {};
    size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + length % 10);
      length /= 10;
    } while (length > 0 && n < sizeof digits);
    m_text[m_size++] = '#';
    m_text[m_size++] = static_cast<char>('0' + n);
    while (n > 0) m_text[m_size++] = digits[--n];
  }

  constexpr std::string_view Text() const noexcept { return {m_text, m_size}; }

 private:
  char m_text[11] = {};
  size_t m_size = 0;
};

// The header of an indefinite-length block, whose data runs to the end of
// the message (IEEE 488.2 7.7.6.2).
inline constexpr std::string_view kIndefiniteBlockHeader = "#0";

}  // namespace orx
