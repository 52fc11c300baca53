#include "io/session/LineProof.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "io/engine/FormattedIo.h"
#include "io/engine/StringReader.h"
#include "io/session/IoSession.h"
#include "platform/com/ErrorInfo.h"
#include "platform/os/Fork.h"
#include "platform/os/Text.h"

namespace orx {

bool ReadProofAnswer(std::string_view line, IEnumFormatter* enums, ProofAnswer& answer) {
  while (!line.empty() &&
         (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n'))
    line.remove_suffix(1);
  int32_t fields[3] = {-1, -1, -1};
  orx::IoArgList args{&fields[0], &fields[1], &fields[2]};
  CStringReader source(line);
  const HRESULT hr = CFormattedIo::VScanf(&source, enums, "%d;%d;%d", args, ReadRules::Member);
  if (FAILED(hr) || args.Remaining() != 0 || !source.Rest().empty()) return false;
  for (const int32_t field : fields)
    if (field < 0 || field > 255) return false;
  answer.value = fields[0];
  answer.pair = static_cast<uint16_t>(fields[1] << 8 | fields[2]);
  return true;
}

uint16_t LineProofState::NextPair() noexcept {
  uint32_t mix = static_cast<uint32_t>(os::ProcessId()) * 2654435761u ^ ((m_proofs + 1) * 40503u);
  mix ^= mix >> 15;
  mix *= 2246822519u;
  mix ^= mix >> 13;
  return NextPair(mix);
}

uint16_t LineProofState::NextPair(uint32_t draw) noexcept {
  ++m_proofs;
  auto pair = static_cast<uint16_t>(draw);
  while (IsPending(pair) || IsAnsweredPair(pair)) ++pair;
  if (m_pendingCount > 0) m_left.set(m_pending[m_pendingCount - 1] & 0xFF);
  if (!m_hasFirst) {
    // Its answer is the one that tells what the register held: kept until
    // the register is set back, however many proofs fail after it.
    m_first = pair;
    m_hasFirst = true;
  }
  if (m_pendingCount == kPending) {
    // The oldest of the latest proofs' answers has had fifteen proofs' time to come.
    std::copy(m_pending.begin() + 1, m_pending.end(), m_pending.begin());
    --m_pendingCount;
  }
  m_pending[m_pendingCount++] = pair;
  return pair;
}

bool LineProofState::IsPending(uint16_t pair) const noexcept {
  const auto end = m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingCount);
  return (m_hasFirst && pair == m_first) || std::find(m_pending.begin(), end, pair) != end;
}

void LineProofState::NoteEarlierAnswer(const ProofAnswer& answer) noexcept {
  if (m_hasFirst && answer.pair == m_first && m_original < 0) m_original = answer.value;
}

int LineProofState::ValueToRestore(int value) const noexcept {
  if (value < 0 || value > 255 || !m_left.test(static_cast<size_t>(value))) return value;
  return m_original >= 0 ? m_original : 0;
}

void LineProofState::StartOwedLines(int owedReplies) noexcept {
  if (m_pendingCount == 0) m_owedLines = static_cast<uint32_t>(std::max(owedReplies, 1));
}

void LineProofState::ProofFailed() noexcept {
  if (m_owedLines < UINT32_MAX) ++m_owedLines;
}

void LineProofState::NoteAnswered(uint16_t pair, std::string_view line) noexcept {
  if (line.size() > kAnswerMax) return;
  Answered& slot = m_answered[m_answeredNext];
  slot.pair = pair;
  slot.length = static_cast<uint8_t>(line.size());
  std::copy(line.begin(), line.end(), slot.line.begin());
  m_answeredNext = (m_answeredNext + 1) % kAnswered;
  m_answeredCount = std::min(m_answeredCount + 1, kAnswered);
}

bool LineProofState::FindAnswered(std::span<const uint8_t> line) const noexcept {
  for (size_t i = 0; i < m_answeredCount; ++i) {
    const Answered& slot = m_answered[i];
    if (slot.length == line.size() && std::memcmp(slot.line.data(), line.data(), line.size()) == 0)
      return true;
  }
  return false;
}

bool LineProofState::IsAnsweredPair(uint16_t pair) const noexcept {
  for (size_t i = 0; i < m_answeredCount; ++i)
    if (m_answered[i].pair == pair) return true;
  return false;
}

void LineProofState::KeepPartial(std::string_view bytes) noexcept {
  m_partialLength = bytes.size() <= kAnswerMax ? bytes.size() : 0;
  std::copy_n(bytes.begin(), m_partialLength, m_partial.begin());
}

std::string LineProofState::TakePartial() {
  std::string partial(m_partial.data(), m_partialLength);
  m_partialLength = 0;
  return partial;
}

}  // namespace orx

namespace {

// The proof's query for a pair of nonces.
std::string ProofQuery(uint16_t pair) {
  return "*ESE?;*ESE " + std::to_string(pair >> 8) + ";*ESE?;*ESE " + std::to_string(pair & 0xFF) + ";*ESE?";
}

}  // namespace

HRESULT CIoSession::ProveLine() {
  // What the read buffer holds is the start of a late reply; its rest is
  // dropped with the lines that follow it.
  if (HRESULT hr = DropBufferedInput(); FAILED(hr)) return hr;
  m_lineProof.StartOwedLines(m_buffer->OwedReplies());
  const uint16_t pair = m_lineProof.NextPair();
  const std::string query = ProofQuery(pair) + m_writeTerminator;
  int sent = 0;
  HRESULT hr = LowLevelWriteNoPoll(reinterpret_cast<const BYTE*>(query.data()),
                                   static_cast<int>(query.size()), &sent, kIoKeepTimeout);
  if (FAILED(hr)) return hr;
  // Every line before the answer is a reply that was owed, or one to an
  // earlier proof, which may tell what the register held before it. The
  // lines are read straight from the transport, up to their terminator, and
  // only their first kAnswerMax bytes are kept (no answer is longer). The
  // first starts with what a failed proof had read of a line when its time
  // ran out: joined, they may be that proof's answer.
  const char terminator = m_readTerminator.empty() ? '\n' : m_readTerminator.back();
  std::string line = m_lineProof.TakePartial();
  line.reserve(orx::LineProofState::kAnswerMax);
  size_t carried = line.size();
  bool overlong = false;
  size_t dropped = 0;
  orx::ProofAnswer answer;
  std::string answerLine;
  std::string unechoed;  // the last line shaped as an answer that answers no proof
  bool ownLine = false;  // a line came when none was owed: this proof's answer, whatever it says
  // Takes a whole line; true when it is the answer. A line that answers no
  // proof is blamed on the instrument's *ESE? only when no other line is owed
  // before the answer: then it can be nothing else.
  const auto take = [&](std::string_view whole) {
    const auto text = [&](std::string_view l) { return l.substr(0, l.size() - 1); };
    const auto earlier = [&](const orx::ProofAnswer& seen) {
      m_lineProof.NoteEarlierAnswer(seen);
      m_lineProof.NoteAnswered(seen.pair, whole);
      (void)m_lineProof.TakeOwedLine();
      return false;
    };
    orx::ProofAnswer seen;
    if (carried > 0 && orx::ReadProofAnswer(text(whole), m_enums, seen) && seen.pair != pair &&
        m_lineProof.IsPending(seen.pair))
      return earlier(seen);
    whole.remove_prefix(carried);
    const bool shaped = orx::ReadProofAnswer(text(whole), m_enums, seen);
    if (shaped && seen.pair == pair) {
      answer = seen;
      answerLine.assign(whole);
      return true;
    }
    if (shaped && m_lineProof.IsPending(seen.pair)) return earlier(seen);
    if (shaped && m_lineProof.IsAnswered({reinterpret_cast<const uint8_t*>(whole.data()), whole.size()}))
      return false;  // an answer sent twice: no line owed
    if (m_lineProof.TakeOwedLine()) return false;
    ownLine = true;
    if (shaped) unechoed.assign(text(whole));
    return false;
  };
  std::array<BYTE, 256> chunk;
  bool answered = false;
  while (!answered) {
    int got = 0;
    hr = LowLevelReadNoPoll(chunk.data(), static_cast<int>(chunk.size()), &got, kIoKeepTimeout);
    // A failed read still hands over what it received.
    std::string_view bytes(reinterpret_cast<const char*>(chunk.data()),
                           static_cast<size_t>(std::clamp(got, 0, static_cast<int>(chunk.size()))));
    while (!bytes.empty() && !answered) {
      const size_t end = bytes.find(terminator);
      const std::string_view piece = bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 1);
      bytes.remove_prefix(piece.size());
      dropped += piece.size();
      if (overlong || line.size() + piece.size() > orx::LineProofState::kAnswerMax) {
        overlong = true;
        line.clear();
      } else {
        line.append(piece);
      }
      if (end == std::string_view::npos) break;
      if (!overlong)
        answered = take(line);
      else
        (void)m_lineProof.TakeOwedLine();
      line.clear();
      overlong = false;
      carried = 0;
    }
    if (answered) break;
    // A failed proof's answer is owed by the next proof, unless it came
    // (with other numbers than the proof's).
    if (FAILED(hr)) {
      if (!ownLine) m_lineProof.ProofFailed();
      m_lineProof.KeepPartial(overlong ? std::string_view() : std::string_view(line));
      if (unechoed.empty()) return hr;
      return m_reporter->ReportHResult(
          hr, com::PeekErrorDescription() + " The instrument did not echo the proof's register value: to " +
                  ProofQuery(pair) + " it answered " + os::QuotedText(unechoed) + ", not <value>;" +
                  std::to_string(pair >> 8) + ";" + std::to_string(pair & 0xFF) +
                  ". Its event status enable register does not read back what *ESE sets, so this serial line "
                  "cannot be proved after an exchange that did not settle.");
    }
    if (dropped > kMaxReplyBytes) {
      if (!ownLine) m_lineProof.ProofFailed();
      return m_reporter->ReportIoError(
          "Discarding the replies owed before the answer to *ESE? stopped after " + std::to_string(dropped) +
          " bytes.");
    }
  }
  // Whatever came after the answer in the same read was not asked for.
  const int restore = m_lineProof.ValueToRestore(answer.value);
  m_lineProof.NoteOriginal(restore);
  if (restore != (pair & 0xFF)) {
    const std::string back = "*ESE " + std::to_string(restore) + m_writeTerminator;
    hr = LowLevelWriteNoPoll(reinterpret_cast<const BYTE*>(back.data()), static_cast<int>(back.size()), &sent,
                             kIoKeepTimeout);
    if (FAILED(hr)) return hr;
  }
  m_lineProof.Restored();
  m_lineProof.NoteAnswered(pair, answerLine);
  return S_OK;
}
