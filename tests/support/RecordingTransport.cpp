/*
 * Implements the recording device's raw operations and forwards RecordingSession's calls to them.
 * Write records each write with its END flag and timeout. Only a write with END takes the next
 * scripted entry, so a queued reply arrives only after a completed message. Read records the
 * timeout in force, returns any one-shot failure, and otherwise reads from the reply queue,
 * looking for the termination character only while it is enabled. Every low-level session call
 * reduces to this byte Read or Write, with the call's timeout swapped in for the duration and then
 * restored. The string and SAFEARRAY variants copy through a std::string.
 */
#include "support/RecordingTransport.h"

#include <cstring>
#include <utility>

#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "support/WriteLog.h"

namespace orxtest {

std::string RecordingTransport::Sent() const {
  return AllBytes(m_writes);
}

std::vector<std::string> RecordingTransport::Messages() const {
  return EndedMessages(m_writes);
}

HRESULT RecordingTransport::Read(BYTE* buffer, int count, int* read) {
  // The timeout is recorded before any early return. This way ReadCalls counts failed and
  // zero-byte reads too.
  m_readTimeouts.push_back(m_timeout);
  if (read) *read = 0;
  if (m_readFailure) return *std::exchange(m_readFailure, std::nullopt);
  // A zero-byte read succeeds even with no input queued, because this check comes before the
  // empty-queue timeout.
  if (count <= 0) return S_OK;
  if (m_input.Empty()) return kTimeout;
  const ReplyQueue::ReadResult r =
      m_input.Read(buffer, count, m_termEnabled ? std::optional<char>(m_termChar) : std::nullopt);
  if (read) *read = r.got;
  // A read that stops at `count` bytes or runs dry reports S_IO_MORE_DATA. Only END or the
  // termination character give S_OK.
  return r.Ended() ? S_OK : S_IO_MORE_DATA;
}

HRESULT RecordingTransport::Write(const BYTE* buffer, int count, int* written) {
  if (written) *written = 0;
  // A failing write records nothing and does not take a scripted reply.
  if (m_writeFailure) return *std::exchange(m_writeFailure, std::nullopt);
  m_writes.push_back(
      {std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(count)), m_sendEnd, m_timeout});
  if (written) *written = count;
  if (m_sendEnd && !m_script.empty()) {
    std::optional<std::string> reply = std::move(m_script.front());
    m_script.pop_front();
    // A silence entry is used up here without any input arriving.
    if (reply) Arrive(std::move(*reply));
  }
  return S_OK;
}

HRESULT RecordingTransport::SetTimeout(int32_t timeout) {
  m_timeoutSets.push_back(timeout);
  m_timeout = timeout;
  return S_OK;
}

HRESULT RecordingTransport::GetTimeout(int32_t* timeout) {
  if (m_failGetTimeout) return E_FAIL;
  *timeout = m_timeout;
  return S_OK;
}

HRESULT RecordingSession::ReadStatusByte(int16_t* psStatusByte) {
  if (!psStatusByte) return E_POINTER;
  *psStatusByte = statusByte;
  return S_OK;
}

HRESULT RecordingSession::Clear() {
  m_device.Discard();
  return DropBufferedInput();
}

HRESULT RecordingSession::GetTerminationCharacter(char* pcTermChar) {
  if (!pcTermChar) return E_POINTER;
  *pcTermChar = m_device.m_termChar;
  return S_OK;
}

HRESULT RecordingSession::GetTerminationCharacterEnabled(bool* pbEnabled) {
  if (!pbEnabled) return E_POINTER;
  *pbEnabled = m_device.m_termEnabled;
  return S_OK;
}

HRESULT RecordingSession::GetSendEndEnabled(bool* pbEnabled) {
  if (!pbEnabled) return E_POINTER;
  *pbEnabled = m_device.m_sendEnd;
  return S_OK;
}

HRESULT RecordingSession::LowLevelReadNoPoll(SAFEARRAY** ppsaBuf, int count, int32_t timeout) {
  if (!ppsaBuf || count < 0) return E_INVALIDARG;
  std::string bytes;
  HRESULT hr = LowLevelReadStringNoPoll(&bytes, count, timeout);
  if (FAILED(hr)) return hr;
  // When nothing was read, this makes an empty array. `hr` may be S_IO_MORE_DATA, and it is passed
  // on.
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (!psa) return E_OUTOFMEMORY;
  if (!bytes.empty()) std::memcpy(psa->pvData, bytes.data(), bytes.size());
  *ppsaBuf = psa;
  return hr;
}

HRESULT RecordingSession::LowLevelReadNoPoll(BYTE* pBuf, int count, int* read, int32_t timeout) {
  if (!pBuf) return E_POINTER;
  int32_t saved = 0;
  // Only a timeout above kIoKeepTimeout replaces the device's own. If GetTimeout fails, the read
  // runs under the current timeout, and there is nothing to restore.
  const bool set = timeout > kIoKeepTimeout && SUCCEEDED(m_device.GetTimeout(&saved));
  if (set) (void)m_device.SetTimeout(timeout);
  const HRESULT hr = m_device.Read(pBuf, count, read);
  if (set) (void)m_device.SetTimeout(saved);
  return hr;
}

HRESULT RecordingSession::LowLevelReadStringNoPoll(BSTR* pbstrBuf, int count, int32_t timeout) {
  if (!pbstrBuf) return E_POINTER;
  *pbstrBuf = nullptr;
  std::string bytes;
  HRESULT hr = LowLevelReadStringNoPoll(&bytes, count, timeout);
  if (FAILED(hr)) return hr;
  *pbstrBuf = SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size()));
  return *pbstrBuf ? hr : E_OUTOFMEMORY;
}

HRESULT RecordingSession::LowLevelReadStringNoPoll(std::string* out, int count, int32_t timeout) {
  if (!out || count < 0) return E_INVALIDARG;
  // Reads into a buffer of `count` bytes, then cuts it to the bytes delivered. A failed read
  // leaves it empty.
  out->assign(static_cast<size_t>(count), '\0');
  int got = 0;
  const HRESULT hr = LowLevelReadNoPoll(reinterpret_cast<BYTE*>(out->data()), count, &got, timeout);
  out->resize(SUCCEEDED(hr) ? static_cast<size_t>(got) : 0);
  return hr;
}

HRESULT RecordingSession::LowLevelWriteNoPoll(SAFEARRAY* psaBuf, int count, int* written, int32_t timeout) {
  // Refuses a count larger than the array's element count, so the byte write never reads past the
  // array.
  if (!psaBuf || count < 0 || static_cast<ULONG>(count) > com::ElementCount(psaBuf)) return E_INVALIDARG;
  return LowLevelWriteNoPoll(static_cast<const BYTE*>(psaBuf->pvData), count, written, timeout);
}

HRESULT RecordingSession::LowLevelWriteNoPoll(const BYTE* pBuf, int count, int* written, int32_t timeout) {
  // A null buffer is allowed only for zero bytes. kNothing then gives Write a valid pointer, so
  // the empty write is still recorded.
  if (!pBuf && count > 0) return E_POINTER;
  static const BYTE kNothing = 0;
  int32_t saved = 0;
  const bool set = timeout > kIoKeepTimeout && SUCCEEDED(m_device.GetTimeout(&saved));
  if (set) (void)m_device.SetTimeout(timeout);
  const HRESULT hr = m_device.Write(pBuf ? pBuf : &kNothing, count, written);
  if (set) (void)m_device.SetTimeout(saved);
  return hr;
}

HRESULT RecordingSession::LowLevelWriteStringNoPoll(BSTR bstrBuf, int* written, int32_t timeout) {
  return LowLevelWriteStringNoPoll(com::Utf8FromBstr(bstrBuf), written, timeout);
}

HRESULT RecordingSession::LowLevelWriteStringNoPoll(const std::string& text, int* written, int32_t timeout) {
  return LowLevelWriteNoPoll(reinterpret_cast<const BYTE*>(text.data()), static_cast<int>(text.size()),
                             written, timeout);
}

}  // namespace orxtest
