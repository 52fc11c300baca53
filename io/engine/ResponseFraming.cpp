#include "io/engine/ResponseFraming.h"

namespace orx {

int ResponseFraming::Feed(std::span<const uint8_t> in) noexcept {
  int ended = 0;
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    switch (m_state) {
      case State::Idle:
        // Any byte, a bare terminator too, begins a response.
        m_state = State::ElementStart;
        [[fallthrough]];
      case State::ElementStart: {
        const uint8_t b = in[i];
        if (b == m_terminator) {
          ++i;
          End();
          ++ended;
        } else if (b == ' ' || b == '\t' || b == '\r') {
          ++i;
        } else if (b == '#' && m_replyFraming == ReplyFraming::Blocks) {
          m_block = BlockReader(kMaxBlockBytes);
          m_state = State::Block;
        } else if (b == '"') {
          ++i;
          m_state = State::Quoted;
        } else {
          m_state = State::Text;
        }
        break;
      }
      case State::Text: {
        while (i < n && in[i] != m_terminator && in[i] != ',' && in[i] != ';') ++i;
        if (i == n) break;
        if (in[i++] == m_terminator) {
          End();
          ++ended;
        } else {
          m_state = State::ElementStart;
        }
        break;
      }
      case State::Quoted: {
        // A terminator ends the response even inside a string: an instrument
        // that never closes its quote must not hide every later end.
        while (i < n && in[i] != '"' && in[i] != m_terminator) ++i;
        if (i == n) break;
        if (in[i++] == m_terminator) {
          End();
          ++ended;
        } else {
          m_state = State::QuoteEnd;
        }
        break;
      }
      case State::QuoteEnd:
        if (in[i] == '"') {
          ++i;  // a doubled quote: the string goes on
          m_state = State::Quoted;
        } else {
          m_state = State::Text;
        }
        break;
      case State::Oversized:
        i = n;
        break;
      case State::Block: {
        size_t used = 0;
        std::span<const uint8_t> data;
        if (!m_block.HeaderComplete()) {
          // The header a byte at a time, so that no data byte is taken
          // before it is known whether the block has a length.
          const ScanResult r = m_block.Feed(in.subspan(i, 1), &used, &data);
          i += used;
          if (r == ScanResult::Invalid) {
            m_state = State::Text;  // not a block header: the byte is text
          } else if (r == ScanResult::Complete) {
            m_state = State::Text;  // an empty block
          } else if (m_block.Indefinite()) {
            m_indefiniteSeen = true;
          } else if (m_block.HeaderComplete() && m_block.Length() > m_maxBlock) {
            m_state = State::Oversized;
          }
        } else if (m_block.Indefinite()) {
          while (i < n && in[i] != m_terminator) ++i;
          if (i < n) {
            ++i;
            End();
            ++ended;
          }
        } else {
          // Data: skipped by its declared length, whatever bytes it holds.
          if (m_block.Feed(in.subspan(i), &used, &data) == ScanResult::Complete) m_state = State::Text;
          i += used;
        }
        break;
      }
    }
  }
  return ended;
}

int ResponseFraming::EndOfMessage() noexcept {
  if (!InResponse()) return 0;
  End();
  return 1;
}

void ResponseFraming::Reset() noexcept {
  m_state = State::Idle;
  m_indefiniteSeen = false;
  m_block = BlockReader(kMaxBlockBytes);
}

}  // namespace orx
