/*
 * Parses a length-prefixed block ("#", a digit count, that many length digits, then the data) and
 * finds the end of a terminator-ended message, each fed in chunks of any size. BlockReader keeps
 * its position in m_state between Feed calls, returns data as spans into the caller's input, and
 * leaves the final verdict to Finish once input ends. TerminatorScanner keeps its partial match in
 * m_matched and counts bytes against m_maxLength.
 */
#include "io/BlockReader.h"

#include <algorithm>

namespace orx {

// At most one data span comes back per call, because the data state takes the rest of the chunk or
// the rest of the block. Example: "#15hello" passes '#', digit count 1 and length 5, then returns
// "hello" with Complete and *used 8.
ScanResult BlockReader::Feed(std::span<const uint8_t> in, size_t* used,
                             std::span<const uint8_t>* data) noexcept {
  *used = 0;
  *data = {};
  size_t i = 0;
  while (i < in.size()) {
    const uint8_t b = in[i];
    switch (m_state) {
      case State::Hash:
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
        // "#0" opens an indefinite block. Its data runs to the end of input, and only Finish can
        // complete it.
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
        if (m_length > m_maxLength) {
          m_state = State::Bad;
          *used = i;
          return ScanResult::Invalid;
        }
        if (--m_digitsLeft == 0) {
          // Length zero, as in "#10", completes with no data.
          m_state = m_length == 0 ? State::Done : State::Data;
          if (m_state == State::Done) {
            *used = i;
            return ScanResult::Complete;
          }
        }
        break;
      case State::Data: {
        size_t n = in.size() - i;
        // Bytes after a definite block stay unconsumed for the caller.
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

ScanResult TerminatorScanner::Feed(std::span<const uint8_t> chunk, size_t* used) noexcept {
  *used = 0;
  // After the terminator has been seen, later calls consume nothing.
  if (m_done) return ScanResult::Complete;
  if (m_terminator.empty()) {
    // Without a terminator a message never ends by itself.
    const size_t room = m_maxLength > m_length ? m_maxLength - m_length : 0;
    if (chunk.size() > room) {
      *used = room;
      m_length += room;
      return ScanResult::Invalid;
    }
    *used = chunk.size();
    m_length += chunk.size();
    return ScanResult::NeedMore;
  }
  const auto* t = reinterpret_cast<const uint8_t*>(m_terminator.data());
  for (size_t i = 0; i < chunk.size(); ++i) {
    // Terminator bytes count toward m_maxLength like any other byte.
    if (m_length >= m_maxLength) {
      *used = i;
      return ScanResult::Invalid;
    }
    const uint8_t b = chunk[i];
    // Extend the match, or fall back to the longest terminator prefix that
    // still ends here (the terminator may overlap itself, as in "\r\r\n").
    while (m_matched > 0 && t[m_matched] != b) {
      // Take "\r\r\n" with two bytes matched and another '\r' arriving. The '\n' fails to match, k
      // 1 fits because t[0] equals t[1], and the new '\r' brings the match back to 2.
      size_t k = m_matched - 1;
      while (k > 0 && !std::equal(t, t + k, t + m_matched - k)) --k;
      m_matched = k;
    }
    if (t[m_matched] == b) ++m_matched;
    ++m_length;
    if (m_matched == m_terminator.size()) {
      m_done = true;
      *used = i + 1;
      return ScanResult::Complete;
    }
  }
  *used = chunk.size();
  return ScanResult::NeedMore;
}

}  // namespace orx
