// Where the bytes received from an instrument stand in its stream of
// responses: between two responses, or inside one (in text, a quoted string,
// or the data of an IEEE 488.2 arbitrary block). A read that stops at a line
// feed has not always reached the end of a response: a definite-length block
// holds any bytes, line feeds included, and only its declared length tells
// where it ends. The session feeds every byte it receives through this
// tracker, so that it knows whether the response it stopped reading has
// really ended, and can drop the rest of one by its framing.
//
// A block starts a response data element ("#" at the start of the response
// or after "," or ";"); a "#" inside an element ("SN#12") is text, and so is
// one whose header is not a block header ("#H1F", "#5x"). An indefinite block
// ("#0") runs to the end of the message; on a transport without END the
// terminator is the only mark of that end, so such a block is taken to end
// there, and EndUnknown tells a caller that must know where a response ends
// that it cannot. Nor can it for a block that announces more than the
// largest the session would ever read: that response ends only with the
// transport's END.
//
// Blocks are looked for only while the framing is ReplyFraming::Blocks; under
// ReplyFraming::Text every response is text to its terminator, "#" or not.
// The framing belongs to the query whose replies are arriving: the session
// sets it when it writes a query, so that a reply that is owed keeps the
// framing of the query that owes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "io/engine/BlockHeader.h"
#include "io/engine/BlockReader.h"
#include "io/engine/ReplyFraming.h"

namespace orx {

class ResponseFraming {
 public:
  // maxBlock: the longest block whose end is waited for.
  explicit ResponseFraming(uint8_t terminator = '\n', uint64_t maxBlock = kMaxBlockBytes) noexcept
      : m_terminator(terminator), m_maxBlock(maxBlock) {}

  // The byte that ends a response outside block data.
  void SetTerminator(uint8_t terminator) noexcept { m_terminator = terminator; }
  // How the responses fed from now on are framed; a block already started
  // goes on by its length. Reset keeps it.
  void SetReplyFraming(ReplyFraming framing) noexcept { m_replyFraming = framing; }
  ReplyFraming GetReplyFraming() const noexcept { return m_replyFraming; }

  // Feeds the bytes received next; returns how many responses ended within them.
  int Feed(std::span<const uint8_t> in) noexcept;
  // The transport says the message ended (END): the response in progress, if
  // any, ended there. Returns 1 when one did.
  int EndOfMessage() noexcept;
  // Back to between two responses (a new connection, a device clear, input dropped).
  void Reset() noexcept;

  // Some bytes of a response have arrived and its end has not.
  bool InResponse() const noexcept { return m_state != State::Idle; }
  // Inside an indefinite-length block, or one longer than maxBlock: where
  // the response ends cannot be told.
  bool EndUnknown() const noexcept {
    return m_state == State::Oversized || (m_state == State::Block && m_block.Indefinite());
  }
  // Whether an indefinite block has started since the last call; clears the mark.
  bool TakeIndefiniteSeen() noexcept {
    const bool seen = m_indefiniteSeen;
    m_indefiniteSeen = false;
    return seen;
  }
  // Data bytes of a definite block still to come; 0 outside block data.
  uint64_t BlockRemaining() const noexcept {
    return m_state == State::Block && m_block.HeaderComplete() && !m_block.Indefinite() ? m_block.Remaining()
                                                                                        : 0;
  }

 private:
  enum class State : uint8_t {
    Idle,          // between responses
    ElementStart,  // at the start of a response data element
    Text,          // inside an element that is not a block
    Quoted,        // inside a quoted string
    QuoteEnd,      // just after a quoted string's closing quote ("" goes on)
    Block,         // inside an arbitrary block, header included
    Oversized,     // inside a block longer than maxBlock: to the end of the message
  };

  // Ends the response in progress.
  void End() noexcept { m_state = State::Idle; }

  uint8_t m_terminator;
  uint64_t m_maxBlock;
  State m_state = State::Idle;
  ReplyFraming m_replyFraming = ReplyFraming::Blocks;
  bool m_indefiniteSeen = false;
  BlockReader m_block{kMaxBlockBytes};
};

}  // namespace orx
