// A pure, incremental reader of instrument bytes: it is fed a reply in
// chunks of any size and says whether what it looks for is complete, needs
// more bytes, or can never be valid. It never allocates and never reads past
// the chunk it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orx {

enum class ScanResult : uint8_t {
  Complete,  // found: the consumed bytes end exactly there
  NeedMore,  // everything given was consumed; feed the next chunk
  Invalid,   // the bytes can never form what is looked for
};

// An IEEE 488.2 arbitrary block (7.7.6): definite length "#", one digit n
// (1 to 9), n decimal digits giving the byte count, the data; or indefinite
// length "#0", then data up to the end of the message. Only digits are taken
// in the header, and a definite length above maxLength is Invalid.
class BlockReader {
 public:
  explicit BlockReader(uint64_t maxLength) noexcept : m_maxLength(maxLength) {}

  // Consumes a prefix of in (*used bytes). The block's data bytes within that
  // prefix are handed out in *data (a part of in, possibly empty). Complete
  // once the last data byte of a definite block has been consumed; an
  // indefinite block stays NeedMore until Finish.
  ScanResult Feed(std::span<const uint8_t> in, size_t* used, std::span<const uint8_t>* data) noexcept;
  // The message has ended: Complete for a whole definite block or an
  // indefinite one, Invalid for a cut header or a short block.
  ScanResult Finish() const noexcept;

  bool HeaderComplete() const noexcept { return m_state == State::Data || m_state == State::Done; }
  bool Indefinite() const noexcept { return m_indefinite; }
  // The announced data length (definite blocks).
  uint64_t Length() const noexcept { return m_length; }
  // Data bytes still to come (definite blocks).
  uint64_t Remaining() const noexcept { return m_length - m_received; }
  uint64_t Received() const noexcept { return m_received; }

 private:
  enum class State : uint8_t { Hash, DigitCount, LengthDigits, Data, Done, Bad };
  uint64_t m_maxLength;
  State m_state = State::Hash;
  bool m_indefinite = false;
  int m_digitsLeft = 0;
  uint64_t m_length = 0;
  uint64_t m_received = 0;
};

}  // namespace orx
