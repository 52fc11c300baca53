/*
 * Implements the reader as a state machine that steps through the header (Hash, DigitCount,
 * LengthDigits) one byte at a time and then hands out runs of data bytes in one step. The state
 * lives in the object, so successive Feed calls continue a block across chunk boundaries. Finish
 * decides at message end whether an indefinite block or a cut-off block is acceptable.
 */
#include "io/engine/BlockReader.h"

#include <algorithm>

namespace orx {

ScanResult BlockReader::Feed(std::span<const uint8_t> in, size_t* used,
                             std::span<const uint8_t>* data) noexcept {
  *used = 0;
  *data = {};
  size_t i = 0;
  while (i < in.size()) {
    const uint8_t b = in[i];
    switch (m_state) {
      case State::Hash:
        // *used stays at i, so the offending byte is not counted as consumed.
        if (b != '#') {
          m_state = State::Bad;
          *used = i;
          return ScanResult::Invalid;
        }
        m_state = State::DigitCount;
        ++i;
        break;
      case State::DigitCount:
        if (b < '0' || b > '9') {
          m_state = State::Bad;
          *used = i;
          return ScanResult::Invalid;
        }
        ++i;
        m_digitsLeft = b - '0';
        if (m_digitsLeft == 0) {
          m_indefinite = true;
          m_state = State::Data;
        } else {
          m_state = State::LengthDigits;
        }
        break;
      case State::LengthDigits:
        if (b < '0' || b > '9') {
          m_state = State::Bad;
          *used = i;
          return ScanResult::Invalid;
        }
        ++i;
        m_length = m_length * 10 + (b - '0');  // at most nine digits: no overflow
        // The bound is checked after every digit. For example, with maxLength 100 the header
        // "#41000" fails at its fourth length digit, after 1000 is formed, and that digit counts
        // as consumed.
        if (m_length > m_maxLength) {
          m_state = State::Bad;
          *used = i;
          return ScanResult::Invalid;
        }
        if (--m_digitsLeft == 0) {
          // A zero length such as "#10" has no data, so the block completes right after its last
          // length digit.
          m_state = m_length == 0 ? State::Done : State::Data;
          if (m_state == State::Done) {
            *used = i;
            return ScanResult::Complete;
          }
        }
        break;
      case State::Data: {
        size_t n = in.size() - i;
        // An indefinite block takes the whole rest of the chunk. A definite one takes at most
        // Remaining bytes, so bytes after the block stay unconsumed for the caller.
        if (!m_indefinite) n = static_cast<size_t>(std::min<uint64_t>(n, Remaining()));
        *data = in.subspan(i, n);
        i += n;
        m_received += n;
        if (!m_indefinite && Remaining() == 0) {
          m_state = State::Done;
          *used = i;
          return ScanResult::Complete;
        }
        break;
      }
      case State::Done:
        *used = i;
        return ScanResult::Complete;
      case State::Bad:
        *used = i;
        return ScanResult::Invalid;
    }
  }
  *used = i;
  if (m_state == State::Done) return ScanResult::Complete;
  if (m_state == State::Bad) return ScanResult::Invalid;
  return ScanResult::NeedMore;
}

ScanResult BlockReader::Finish() const noexcept {
  if (m_state == State::Done || (m_state == State::Data && m_indefinite)) return ScanResult::Complete;
  return ScanResult::Invalid;
}

}  // namespace orx
