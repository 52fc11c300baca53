/*
 * A scripted ILowLevelIo that replays queued replies and records every write. Every read overload
 * ends up in the BYTE* LowLevelReadNoPoll, which first serves read failures queued by FailNextRead
 * and then takes bytes from the ReplyQueue, stopping at the termination character only while it is
 * enabled. Every write overload ends up in the BYTE* LowLevelWriteNoPoll, which first serves
 * queued write failures, then applies the one-shot byte limit and records the bytes with the
 * current send-END flag. The polling and no-poll variants behave the same, and the timeout
 * argument is never used.
 */
#include "FakeTransport.h"

#include <algorithm>
#include <cstring>

#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "support/WriteLog.h"

namespace orxtest {

std::string FakeTransport::Sent() const {
  return AllBytes(m_writes);
}

std::vector<std::string> FakeTransport::Messages() const {
  return EndedMessages(m_writes);
}

HRESULT FakeTransport::SetTerminationCharacterEnabled(bool enabled) {
  // Only a real change is counted, so enabling twice in a row adds one switch, not two.
  if (enabled != m_termEnabled) ++m_termSwitches;
  m_termEnabled = enabled;
  return S_OK;
}

HRESULT FakeTransport::GetTerminationCharacterEnabled(bool* pbEnabled) {
  if (!pbEnabled) return E_POINTER;
  *pbEnabled = m_termEnabled;
  return S_OK;
}

HRESULT FakeTransport::SetSendEndEnabled(bool enabled) {
  m_sendEnd = enabled;
  return S_OK;
}

HRESULT FakeTransport::GetSendEndEnabled(bool* pbEnabled) {
  if (!pbEnabled) return E_POINTER;
  *pbEnabled = m_sendEnd;
  return S_OK;
}

HRESULT FakeTransport::LowLevelReadNoPoll(BYTE* pBuf, int count, int* read, int32_t) {
  // Counted before the failure check, so an injected failure still shows in ReadCalls.
  ++m_readCalls;
  // Cleared first, so a call that fails, whether injected or by bad argument, reports zero bytes
  // read.
  if (read) *read = 0;
  // Queued failures come before any queued reply, in FIFO order, and use up no reply bytes.
  if (!m_readFailures.empty()) {
    HRESULT hr = m_readFailures.front();
    m_readFailures.pop_front();
    return hr;
  }
  if (!pBuf || count < 0) return E_INVALIDARG;
  // With the termination character disabled, the read stops only at END, at count, or when the
  // queue runs dry.
  const ReplyQueue::ReadResult r =
      m_replies.Read(pBuf, count, m_termEnabled ? std::optional<char>(m_termChar) : std::nullopt);
  if (read) *read = r.got;
  if (r.Ended()) return S_OK;
  // A dry queue after 3 bytes gives S_IO_MORE_DATA with *read set to 3, while a dry queue with
  // nothing delivered gives kTimeout.
  return r.stop == ReplyQueue::Stop::kDry && r.got == 0 ? kTimeout : S_IO_MORE_DATA;
}

HRESULT FakeTransport::LowLevelRead(BYTE* pBuf, int count, int* read, int32_t timeout) {
  return LowLevelReadNoPoll(pBuf, count, read, timeout);
}

HRESULT FakeTransport::LowLevelReadNoPoll(SAFEARRAY** ppsaBuf, int count, int32_t timeout) {
  if (!ppsaBuf) return E_POINTER;
  // A negative count becomes an empty scratch buffer, and the BYTE* read then rejects it with
  // E_INVALIDARG.
  std::string bytes(static_cast<size_t>(std::max(count, 0)), '\0');
  int got = 0;
  HRESULT hr = LowLevelReadNoPoll(reinterpret_cast<BYTE*>(bytes.data()), count, &got, timeout);
  if (FAILED(hr)) return hr;
  // The array is sized to the bytes actually read, so a 0-byte read yields an empty array rather
  // than null. A success such as S_IO_MORE_DATA is passed through unchanged.
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(got));
  if (!psa) return E_OUTOFMEMORY;
  if (got > 0) std::memcpy(psa->pvData, bytes.data(), static_cast<size_t>(got));
  *ppsaBuf = psa;
  return hr;
}

HRESULT FakeTransport::LowLevelRead(SAFEARRAY** ppsaBuf, int count, int32_t timeout) {
  return LowLevelReadNoPoll(ppsaBuf, count, timeout);
}

HRESULT FakeTransport::LowLevelReadStringNoPoll(std::string* out, int count, int32_t timeout) {
  if (!out) return E_POINTER;
  out->assign(static_cast<size_t>(std::max(count, 0)), '\0');
  int got = 0;
  HRESULT hr = LowLevelReadNoPoll(reinterpret_cast<BYTE*>(out->data()), count, &got, timeout);
  // On failure the string is emptied instead of keeping the zero-filled scratch space.
  out->resize(SUCCEEDED(hr) ? static_cast<size_t>(got) : 0);
  return hr;
}

HRESULT FakeTransport::LowLevelReadString(std::string* out, int count, int32_t timeout) {
  return LowLevelReadStringNoPoll(out, count, timeout);
}

HRESULT FakeTransport::LowLevelReadStringNoPoll(BSTR* pbstrBuf, int count, int32_t timeout) {
  if (!pbstrBuf) return E_POINTER;
  *pbstrBuf = nullptr;
  std::string bytes;
  HRESULT hr = LowLevelReadStringNoPoll(&bytes, count, timeout);
  if (FAILED(hr)) return hr;
  *pbstrBuf = SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size()));
  // A null BSTR counts as out of memory only when there were bytes to copy.
  return *pbstrBuf || bytes.empty() ? hr : E_OUTOFMEMORY;
}

HRESULT FakeTransport::LowLevelReadString(BSTR* pbstrBuf, int count, int32_t timeout) {
  return LowLevelReadStringNoPoll(pbstrBuf, count, timeout);
}

HRESULT FakeTransport::LowLevelWriteNoPoll(const BYTE* pBuf, int count, int* written, int32_t) {
  if (written) *written = 0;
  if (!m_writeFailures.empty()) {
    HRESULT hr = m_writeFailures.front();
    m_writeFailures.pop_front();
    return hr;
  }
  // A null buffer is accepted only with count 0, and such an empty write is still recorded.
  if ((!pBuf && count > 0) || count < 0) return E_INVALIDARG;
  int n = count;
  // std::exchange clears the limit, so it applies to one write only. With a limit of 3, writing
  // "ABCDE" records "ABC" and reports 3 written. A limit above count is used up without effect.
  if (m_writeLimit) n = std::min(n, *std::exchange(m_writeLimit, std::nullopt));
  m_writes.push_back({std::string(reinterpret_cast<const char*>(pBuf), static_cast<size_t>(n)), m_sendEnd});
  if (written) *written = n;
  return S_OK;
}

HRESULT FakeTransport::LowLevelWrite(const BYTE* pBuf, int count, int* written, int32_t timeout) {
  return LowLevelWriteNoPoll(pBuf, count, written, timeout);
}

HRESULT FakeTransport::LowLevelWriteNoPoll(SAFEARRAY* psaBuf, int count, int* written, int32_t timeout) {
  if (!psaBuf) return E_POINTER;
  // count may not exceed the array's element count, so the write stays within pvData.
  if (count < 0 || static_cast<ULONG>(count) > com::ElementCount(psaBuf)) return E_INVALIDARG;
  return LowLevelWriteNoPoll(static_cast<const BYTE*>(psaBuf->pvData), count, written, timeout);
}

HRESULT FakeTransport::LowLevelWrite(SAFEARRAY* psaBuf, int count, int* written, int32_t timeout) {
  return LowLevelWriteNoPoll(psaBuf, count, written, timeout);
}

HRESULT FakeTransport::LowLevelWriteStringNoPoll(const std::string& text, int* written, int32_t timeout) {
  return LowLevelWriteNoPoll(reinterpret_cast<const BYTE*>(text.data()), static_cast<int>(text.size()),
                             written, timeout);
}

HRESULT FakeTransport::LowLevelWriteString(const std::string& text, int* written, int32_t timeout) {
  return LowLevelWriteStringNoPoll(text, written, timeout);
}

HRESULT FakeTransport::LowLevelWriteStringNoPoll(BSTR bstrBuf, int* written, int32_t timeout) {
  // The BSTR is converted to UTF-8, so the recorded bytes are UTF-8.
  return LowLevelWriteStringNoPoll(com::Utf8FromBstr(bstrBuf), written, timeout);
}

HRESULT FakeTransport::LowLevelWriteString(BSTR bstrBuf, int* written, int32_t timeout) {
  return LowLevelWriteStringNoPoll(bstrBuf, written, timeout);
}

}  // namespace orxtest
