// What a session keeps between the proofs of a line that cannot stop a reply
// on its way (a serial line). A proof writes two nonces, one after the other,
// into the instrument's standard event status enable register and reads each
// back:
//
//   *ESE?;*ESE <a>;*ESE?;*ESE <b>;*ESE?      answered      <value>;<a>;<b>
//
// Three whole numbers: no reply that the driver asks for has that shape, and
// a late reply of a client's own query of three numbers carries the pair
// (a, b) by chance at most once in 65,536. Then the register is set back to
// <value>.
//
// A proof whose answer did not come may have left its second nonce in the
// register: the pairs set since the register was last set back are kept (the
// first of them for as long as the register is not set back, the latest ones
// besides), so that a later proof neither picks one of them (an answer to any
// of those proofs may still arrive) nor sets the register back to one.
// Answers come in the order the proofs went out: the first failed proof's
// answer, whenever it comes whole, tells what the register held before any of
// them, and that is the value set back. The answers of the latest proofs are
// kept too: an instrument that sends an answer twice sends a line that must
// answer nothing (CInstrBuffer drops it), and a later proof never picks their
// pairs.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class IEnumFormatter;

namespace orx {

// The numbers of a proof's answer.
struct ProofAnswer {
  int value = 0;      // the register's value before the proof
  uint16_t pair = 0;  // the two nonces read back, the first in the high byte
};

// Whether line (without its terminator; white space around it allowed) has
// the shape of a proof's answer: exactly three whole numbers 0 to 255, in any
// numeric form, separated by ';'.
bool ReadProofAnswer(std::string_view line, IEnumFormatter* enums, ProofAnswer& answer);

class LineProofState {
 public:
  // The longest answer line kept whole, its terminator included (three
  // numbers in NR3 form with their signs fit).
  static constexpr size_t kAnswerMax = 64;
  // How many of the latest proofs' pairs are kept while their answers may
  // still come (besides the first since the register was last set back,
  // which is kept until it is), and how many answers that came are kept.
  static constexpr size_t kPending = 16;
  static constexpr size_t kAnswered = 8;

  // The pair of nonces for the next proof, noted as set: it differs from
  // every pair kept while its answer may still come and from the pairs of
  // the answers kept, and, by the process id, between the processes that
  // share a session (a forked child).
  uint16_t NextPair() noexcept;
  // The same from a draw of the caller's: the first pair from draw on (by
  // steps of one, modulo 65,536) that is free.
  uint16_t NextPair(uint32_t draw) noexcept;
  // Whether an answer carrying pair may still come: the pair of the first
  // proof since the register was last set back, or of one of the latest.
  bool IsPending(uint16_t pair) const noexcept;
  // A line with the shape of an answer was dropped before the proof's answer:
  // when it answers the first proof since the register was last set back, its
  // value is what the register held before any of the proofs since.
  void NoteEarlierAnswer(const ProofAnswer& answer) noexcept;
  // The answer to the latest proof read value as the register's value before
  // it: the value to set back. The second nonce of an earlier proof since the
  // register was last set back stands for the value that the first of them
  // found, when its answer told it, else for 0 (the value at power-on).
  int ValueToRestore(int value) const noexcept;
  // The value the register is to be set back to, found by the proof that
  // sets it back: should that fail, a later proof finds its own nonce there.
  void NoteOriginal(int value) noexcept {
    if (m_original < 0) m_original = value;
  }
  // The register was set back: none of the nonces is in it any more.
  void Restored() noexcept {
    m_pendingCount = 0;
    m_hasFirst = false;
    m_left.reset();
    m_original = -1;
  }

  // The lines still owed before the latest proof's answer: replies owed
  // (owedReplies, at least one) when it starts a run of proofs, else those
  // the proofs before it left, and one for each proof before it that failed
  // before its answer came (an answer with other numbers than its proof's is
  // not owed any more).
  // Every whole line read before the answer takes one (TakeOwedLine); a line
  // read when none is owed can be nothing but the proof's answer.
  void StartOwedLines(int owedReplies) noexcept;
  // A line read before the proof's answer: false when no line was owed any more.
  bool TakeOwedLine() noexcept {
    if (m_owedLines == 0) return false;
    --m_owedLines;
    return true;
  }
  // The latest proof failed before a line that can be nothing but its answer
  // came: its answer is owed too.
  void ProofFailed() noexcept;

  // The latest proof's answer line, as it came (its terminator included);
  // one longer than kAnswerMax is not kept.
  void NoteAnswered(uint16_t pair, std::string_view line) noexcept;
  // Whether line, a whole line as it came, is one of the answers kept.
  bool IsAnswered(std::span<const uint8_t> line) const noexcept {
    return m_answeredCount > 0 && FindAnswered(line);
  }

  // The start of a line that a failed proof had read when its time ran out
  // (its rest may be the answer of that proof); at most kAnswerMax bytes,
  // else nothing is kept.
  void KeepPartial(std::string_view bytes) noexcept;
  // Takes the start kept by KeepPartial.
  std::string TakePartial();

 private:
  bool FindAnswered(std::span<const uint8_t> line) const noexcept;
  bool IsAnsweredPair(uint16_t pair) const noexcept;

  struct Answered {
    uint16_t pair = 0;
    uint8_t length = 0;
    std::array<char, kAnswerMax> line{};
  };

  uint16_t m_first = 0;  // the pair of the first proof since the register was set back
  bool m_hasFirst = false;
  std::array<uint16_t, kPending> m_pending{};  // the latest pairs set, oldest first
  size_t m_pendingCount = 0;
  std::bitset<256> m_left;                       // the second nonces of the proofs before the latest
  std::array<Answered, kAnswered> m_answered{};  // a ring of the latest answers
  size_t m_answeredCount = 0;
  size_t m_answeredNext = 0;
  std::array<char, kAnswerMax> m_partial{};
  size_t m_partialLength = 0;
  uint32_t m_proofs = 0;
  uint32_t m_owedLines = 0;
  int m_original = -1;  // the register's own value, when known; -1 when not
};

}  // namespace orx
