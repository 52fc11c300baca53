#include "io/session/LineProof.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "io/engine/FormattedIo.h"
#include "io/engine/StringReader.h"
#include "io/session/IoSession.h"

namespace orx {

int LineProofState::NextNonce() noexcept {
  uint32_t mix = static_cast<uint32_t>(::getpid()) * 2654435761u ^ (++m_proofs * 40503u);
  mix ^= mix >> 16;
  int nonce = static_cast<int>(mix & 0xFFu);
  while (IsOwnNonce(nonce)) nonce = (nonce + 1) & 0xFF;
  if (m_count == kKept) {
    // The oldest proof's answer has had fifteen proofs' time to come.
    std::copy(m_set.begin() + 1, m_set.end(), m_set.begin());
    --m_count;
  }
  m_set[m_count++] = static_cast<int16_t>(nonce);
  return nonce;
}

bool LineProofState::SetBefore(int value, size_t before) const noexcept {
  return std::find(m_set.begin(), m_set.begin() + static_cast<std::ptrdiff_t>(before), value) !=
         m_set.begin() + static_cast<std::ptrdiff_t>(before);
}

bool LineProofState::IsOwnNonce(int value) const noexcept {
  return SetBefore(value, m_count);
}

void LineProofState::NoteEarlierAnswer(int enable, int nonce) noexcept {
  const auto at = std::find(m_set.begin(), m_set.begin() + static_cast<std::ptrdiff_t>(m_count), nonce);
  const auto index = static_cast<size_t>(at - m_set.begin());
  if (m_original < 0 && index < m_count && !SetBefore(enable, index)) m_original = enable;
}

int LineProofState::ValueToRestore(int enable) const noexcept {
  if (m_count == 0 || !SetBefore(enable, m_count - 1)) return enable;
  return m_original >= 0 ? m_original : 0;
}

}  // namespace orx

namespace {

// The register's value and the nonce of a line "<enable>;<nonce>", each a
// whole number 0 to 255 in any numeric form, white space around allowed.
bool ReadProofAnswer(std::string_view line, IEnumFormatter* enums, int& enable, int& nonce) {
  while (!line.empty() &&
         (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n'))
    line.remove_suffix(1);
  int32_t first = -1;
  int32_t second = -1;
  orx::IoArgList args{&first, &second};
  CStringReader source(line);
  const HRESULT hr = CFormattedIo::VScanf(&source, enums, "%d;%d", args, ReadRules::Member);
  if (FAILED(hr) || args.Remaining() != 0 || !source.Rest().empty()) return false;
  if (first < 0 || first > 255 || second < 0 || second > 255) return false;
  enable = first;
  nonce = second;
  return true;
}

}  // namespace

HRESULT CIoSession::ProveLine() {
  // What the read buffer holds is the start of a late reply; its rest is
  // dropped with the lines that follow it.
  if (HRESULT hr = DropBufferedInput(); FAILED(hr)) return hr;
  const int nonce = m_lineProof.NextNonce();
  const std::string query = "*ESE?;*ESE " + std::to_string(nonce) + ";*ESE?" + m_writeTerminator;
  int sent = 0;
  HRESULT hr = LowLevelWriteNoPoll(reinterpret_cast<const BYTE*>(query.data()),
                                   static_cast<int>(query.size()), &sent, kIoKeepTimeout);
  if (FAILED(hr)) return hr;
  // Every line before the answer is a reply that was owed, or one to an
  // earlier proof, which may tell what the register held before it.
  size_t dropped = 0;
  int enable = 0;
  for (;;) {
    std::string line;
    hr = ReadStringNoPoll(&line, kIoKeepTimeout);
    if (FAILED(hr)) return hr;
    int seen = -1;
    if (ReadProofAnswer(line, m_enums, enable, seen)) {
      if (seen == nonce) break;
      m_lineProof.NoteEarlierAnswer(enable, seen);
    }
    dropped += line.size();
    if (dropped > kMaxReplyBytes)
      return m_reporter->ReportIoError(
          "Discarding the replies owed before the answer to *ESE? stopped after " + std::to_string(dropped) +
          " bytes.");
  }
  const int restore = m_lineProof.ValueToRestore(enable);
  m_lineProof.NoteOriginal(restore);
  if (restore != nonce) {
    const std::string back = "*ESE " + std::to_string(restore) + m_writeTerminator;
    hr = LowLevelWriteNoPoll(reinterpret_cast<const BYTE*>(back.data()), static_cast<int>(back.size()), &sent,
                             kIoKeepTimeout);
    if (FAILED(hr)) return hr;
  }
  m_lineProof.Restored();
  return S_OK;
}
