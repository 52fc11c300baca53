// What a session keeps between the proofs of a line that cannot stop a reply
// on its way (a serial line). A proof sets a nonce in the instrument's
// standard event status enable register and reads it back, so that its
// answer cannot be mistaken for anything the instrument still owes; then it
// sets the register back. A proof whose answer did not come may have left
// its nonce in the register: the nonces set since the register was last set
// back are kept, so that a later proof neither picks one of them (an answer
// to any of those proofs may still arrive) nor sets the register back to one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace orx {

class LineProofState {
 public:
  // A nonce for the next proof, 0 to 255, noted as set: it differs from
  // every nonce set since the register was last set back and, by the process
  // id, between the processes that share a session (a forked child).
  int NextNonce() noexcept;
  // Whether value is a nonce set since the register was last set back.
  bool IsOwnNonce(int value) const noexcept;
  // A line "<enable>;<nonce>" was dropped before the proof's answer: when the
  // nonce is an earlier proof's, enable is what the register held before
  // that proof, unless it is the nonce of a proof before that one.
  void NoteEarlierAnswer(int enable, int nonce) noexcept;
  // The answer to the latest proof read enable as the register's value
  // before it: the value to set back. The nonce of an earlier proof stands
  // for the value that the first proof found, when a late answer told it,
  // else for 0 (the value at power-on).
  int ValueToRestore(int enable) const noexcept;
  // The value the register is to be set back to, found by the proof that
  // sets it back: should that fail, a later proof finds its own nonce there.
  void NoteOriginal(int value) noexcept {
    if (m_original < 0) m_original = value;
  }
  // The register was set back: none of the nonces is in it any more.
  void Restored() noexcept {
    m_count = 0;
    m_original = -1;
  }

 private:
  // Whether value is one of the first `before` nonces kept.
  bool SetBefore(int value, size_t before) const noexcept;

  static constexpr size_t kKept = 16;
  std::array<int16_t, kKept> m_set{};  // the latest nonces set, oldest first
  size_t m_count = 0;                  // how many of them are kept
  uint32_t m_proofs = 0;
  int m_original = -1;  // the register's own value, when known; -1 when not
};

}  // namespace orx
