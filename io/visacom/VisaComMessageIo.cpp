// CVisaComSession: the message transport (status byte, device clear,
// termination character, END, low-level reads and writes) and direct I/O.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "io/session/ReplyRoom.h"
#include "io/session/SessionGuards.h"
#include "io/visacom/VisaComSession.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"

namespace {

// VISA-COM's completion codes of a read (VI_SUCCESS_TERM_CHAR, VI_SUCCESS_MAX_CNT).
constexpr HRESULT kVisaTermChar = 0x00040005;
constexpr HRESULT kVisaCountReached = 0x00040006;

// Whether a read stopped at its count, in either spelling.
constexpr bool MoreData(HRESULT hr) {
  return hr == kVisaCountReached || hr == S_IO_MORE_DATA;
}

constexpr VARIANT_BOOL ToVariantBool(bool value) {
  return value ? VARIANT_TRUE : VARIANT_FALSE;
}

// A one-dimensional array with one-byte elements; its element count.
bool ByteVector(SAFEARRAY* array, size_t& count) {
  // Rejects a null array, more than one dimension or elements wider than a byte before any count
  // is taken, so a caller may copy count bytes straight from the array's data.
  if (!array || SafeArrayGetDim(array) != 1 || SafeArrayGetElemsize(array) != 1) return false;
  VARTYPE vt = VT_EMPTY;
  // A failed type query does not reject the array; only a known type other than the two one-byte
  // kinds does, since the element size check above already holds.
  if (SUCCEEDED(SafeArrayGetVartype(array, &vt)) && vt != VT_UI1 && vt != VT_I1) return false;
  count = com::ElementCount(array);
  return true;
}

}  // namespace

// Records whether this read stopped at the termination character, then translates the result. A
// count-limited stop becomes S_IO_MORE_DATA and a termination-character stop becomes plain S_OK.
// Every other code, failures included, passes through unchanged, and any such code clears
// m_lastReadAtTermChar.
HRESULT CVisaComSession::MapReadStatus(HRESULT hr) {
  m_lastReadAtTermChar = hr == kVisaTermChar;
  if (hr == kVisaCountReached) return S_IO_MORE_DATA;
  if (hr == kVisaTermChar) return S_OK;
  return hr;
}

// ------------------------------------------------------ message-level settings

HRESULT CVisaComSession::ReadStatusByte(int16_t* psStatusByte) {
  if (!psStatusByte) return ReportNull("ReadStatusBte", "psStatusByte");
  if (Closed()) return NotInitialized();
  orx::TimeoutGuard guard(*this, kIoKeepTimeout);  // the session's door
  SHORT statusByte = 0;
  // The guard holds until the method returns, so ReadSTB runs under the timeout it set. The
  // caller's value is written only on success and left as it was on failure.
  const HRESULT hr = m_message->ReadSTB(&statusByte);
  if (SUCCEEDED(hr)) *psStatusByte = statusByte;
  return hr;
}

HRESULT CVisaComSession::Clear() {
  if (Closed()) return NotInitialized();
  orx::TimeoutGuard guard(*this, kIoKeepTimeout);  // the session's door
  const HRESULT hr = m_message->Clear();
  // No part of a reply from before the clear may answer a later query.
  const HRESULT dropped = DropBufferedInput();
  // The buffered input is dropped even when the device clear failed. The clear's failure takes
  // precedence over the drop's, and when both succeed the clear's own success code is returned.
  return FAILED(hr) ? hr : (FAILED(dropped) ? dropped : hr);
}

HRESULT CVisaComSession::DiscardPendingInput() {
  if (Closed()) return NotInitialized();
  if (!m_input) return S_OK;  // the resource keeps no input of its own
  return m_input->DiscardInput();
}

HRESULT CVisaComSession::AbandonReplies(bool& newConnection) {
  newConnection = false;
  if (Closed()) return NotInitialized();
  VARIANT_BOOL anew = VARIANT_FALSE;
  // Without a connection-level input there is no reply to abandon, so a device clear stands in for
  // it, and anew stays false.
  HRESULT hr = m_input ? m_input->AbandonReplies(&anew) : m_message->Clear();
  newConnection = anew != VARIANT_FALSE;
  // After a fresh connection, a failure is re-reported as an I/O error naming the resource. A
  // locked resource keeps its own code.
  if (FAILED(hr) && newConnection && hr != E_IO_RESOURCE_LOCKED)
    hr = ReportIo("Failed to reconnect to VISA resource " + m_resourceName + ".");
  const HRESULT dropped = DropBufferedInput();
  // Buffered input is dropped whatever hr is. The abandon failure wins over the drop's result, and
  // on success the drop's result is returned.
  return FAILED(hr) ? hr : dropped;
}

HRESULT CVisaComSession::AbandonInheritedReplies(bool& newConnection) {
  newConnection = false;
  if (Closed()) return NotInitialized();
  // A session of another library cannot tell: the reply is awaited.
  if (!m_input) return S_FALSE;
  VARIANT_BOOL anew = VARIANT_FALSE;
  HRESULT hr = m_input->AbandonInheritedReplies(&anew);
  newConnection = anew != VARIANT_FALSE;
  // A connection of the child's own that could not be made fails as any reconnect does.
  if (FAILED(hr) && newConnection && hr != E_IO_RESOURCE_LOCKED)
    hr = ReportIo("Failed to reconnect to VISA resource " + m_resourceName + ".");
  // Both S_FALSE (the reply is still awaited) and failures return here, before the buffer is
  // dropped. So buffered bytes are kept unless the abandonment fully succeeded.
  if (hr != S_OK) return hr;
  const HRESULT dropped = DropBufferedInput();
  return FAILED(dropped) ? dropped : S_OK;
}

bool CVisaComSession::RepliesStoppable() {
  // With no connection-level input, replies count as stoppable. A failed query also answers true,
  // so only an explicit VARIANT_FALSE gives false.
  if (Closed() || !m_input) return true;
  VARIANT_BOOL stoppable = VARIANT_TRUE;
  return FAILED(m_input->RepliesStoppable(&stoppable)) || stoppable != VARIANT_FALSE;
}

bool CVisaComSession::ConnectsAnewInChild() {
  // The opposite default to RepliesStoppable: this is true only when the query succeeds and
  // reports a nonzero VARIANT_BOOL.
  if (Closed() || !m_input) return false;
  VARIANT_BOOL anew = VARIANT_FALSE;
  return SUCCEEDED(m_input->ConnectsAnewInChild(&anew)) && anew != VARIANT_FALSE;
}

// The message session counts a deadline in the steady clock's nanoseconds,
// INT64_MAX (time_point::max()) for one that never passes, 0 for none fixed.
static_assert(std::is_same_v<std::chrono::steady_clock::duration, std::chrono::nanoseconds>);
static_assert(std::chrono::steady_clock::time_point::max().time_since_epoch().count() == INT64_MAX);

int64_t CVisaComSession::DeadlineNs() const noexcept {
  std::chrono::steady_clock::time_point at;
  // Returns 0 when the call has no fixed deadline, which the message session reads as none.
  if (!FixedCallDeadline(at)) return 0;
  // A deadline already past still lets a read take what is there.
  return std::max<int64_t>(1, at.time_since_epoch().count());
}

void CVisaComSession::KeepDeadline(int64_t deadlineNs) const noexcept {
  if (deadlineNs == 0) return;  // the call was refused before it fixed one
  // The input receives the deadline by pointer, and whatever value it leaves there is stored back
  // as the call's deadline.
  KeepCallDeadline(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadlineNs)));
}

HRESULT CVisaComSession::SetTerminationCharacter(char termChar) {
  if (Closed()) return NotInitialized();
  // The char keeps its bit pattern as a BYTE, so a negative char on a signed-char platform becomes
  // the matching value above 127.
  return m_message->put_TerminationCharacter(static_cast<BYTE>(termChar));
}

HRESULT CVisaComSession::GetTerminationCharacter(char* pcTermChar) {
  if (!pcTermChar) return ReportNull("GetTerminationCharacter", "pcTermChar");
  if (Closed()) return NotInitialized();
  BYTE value = 0;
  const HRESULT hr = m_message->get_TerminationCharacter(&value);
  if (SUCCEEDED(hr)) *pcTermChar = static_cast<char>(value);
  return hr;
}

HRESULT CVisaComSession::SetTerminationCharacterEnabled(bool enabled) {
  if (Closed()) return NotInitialized();
  return m_message->put_TerminationCharacterEnabled(ToVariantBool(enabled));
}

HRESULT CVisaComSession::GetTerminationCharacterEnabled(bool* pbEnabled) {
  if (!pbEnabled) return ReportNull("GetTerminationCharacterEnabled", "pbEnabled");
  if (Closed()) return NotInitialized();
  VARIANT_BOOL value = VARIANT_FALSE;
  const HRESULT hr = m_message->get_TerminationCharacterEnabled(&value);
  // Any nonzero VARIANT_BOOL reads as true, not only VARIANT_TRUE.
  if (SUCCEEDED(hr)) *pbEnabled = value != VARIANT_FALSE;
  return hr;
}

HRESULT CVisaComSession::SetSendEndEnabled(bool enabled) {
  if (Closed()) return NotInitialized();
  return m_message->put_SendEndEnabled(ToVariantBool(enabled));
}

HRESULT CVisaComSession::GetSendEndEnabled(bool* pbEnabled) {
  if (!pbEnabled) return ReportNull("GetSendEndEnabled", "pbEnabled");
  if (Closed()) return NotInitialized();
  VARIANT_BOOL value = VARIANT_FALSE;
  const HRESULT hr = m_message->get_SendEndEnabled(&value);
  if (SUCCEEDED(hr)) *pbEnabled = value != VARIANT_FALSE;
  return hr;
}

// ------------------------------------------------------ low-level reads, writes

HRESULT CVisaComSession::LowLevelReadNoPoll(SAFEARRAY** ppsaBuf, int count, int32_t timeout) {
  if (!ppsaBuf) return ReportNull("LowLevelReadNoPoll", "ppsaBuf");
  if (Closed()) return NotInitialized();
  orx::TimeoutGuard guard(*this, timeout);
  // VISA-COM fills the array itself; only the status is mapped, so a read cut short by count
  // returns S_IO_MORE_DATA.
  return MapReadStatus(m_message->Read(count, ppsaBuf));
}

HRESULT CVisaComSession::LowLevelReadNoPoll(BYTE* pBuf, int count, int* read, int32_t timeout) {
  if (!pBuf) return ReportNull("LowLevelReadNoPoll", "pBuf");
  if (Closed()) return NotInitialized();
  orx::TimeoutGuard guard(*this, timeout);
  // Without a connection-level input, the read goes through a SAFEARRAY and is copied into pBuf.
  if (!m_input) return ReadThroughArray(pBuf, count, read);
  // Straight into the caller's memory, by the deadline of the whole operation.
  LONG got = 0;
  int64_t deadline = DeadlineNs();
  // The count is passed through as given; the input reads straight into pBuf and reports the bytes
  // taken in got.
  const HRESULT hr = m_input->ReadInto(pBuf, count, &deadline, &got);
  KeepDeadline(deadline);
  // A failed read still tells what it received before the failure: those
  // bytes are gone from the connection.
  if (read) *read = static_cast<int>(got);
  return MapReadStatus(hr);
}

HRESULT CVisaComSession::ReadThroughArray(BYTE* pBuf, int count, int* read) {
  com::SafeArrayPtr array;
  const HRESULT hr = m_message->Read(count, array.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return MapReadStatus(hr);
  size_t received = 0;
  // The returned array must be a byte vector no longer than count. A negative count allows zero
  // bytes, so for example count -1 with 3 bytes received is refused. A null array passes with
  // received at 0.
  if (array && (!ByteVector(array.Get(), received) || received > static_cast<size_t>(count < 0 ? 0 : count)))
    return ReportIo("Read function failed to copy data into the user buffer.");
  if (received > 0) {
    com::SafeArrayData data(array.Get());
    if (FAILED(data.Result())) return ReportIo("Read function failed to copy data into the user buffer.");
    std::memcpy(pBuf, data.Data(), received);
  }
  if (read) *read = static_cast<int>(received);
  // hr is not a failure here, so the mapping only turns the count and termination-character codes
  // into S_IO_MORE_DATA or S_OK.
  return MapReadStatus(hr);
}

HRESULT CVisaComSession::LowLevelReadStringNoPoll(BSTR* pbstrBuf, int count, int32_t timeout) {
  if (!pbstrBuf) return ReportNull("LowLevelReadStringNoPoll", "pbstrBuf");
  if (Closed()) return NotInitialized();
  orx::TimeoutGuard guard(*this, timeout);
  // The BSTR's ownership passes to the caller, who must free it.
  return MapReadStatus(m_message->ReadString(count, pbstrBuf));
}

HRESULT CVisaComSession::LowLevelReadStringNoPoll(std::string* out, int count, int32_t timeout) {
  if (!out) return ReportNull("LowLevelReadStringNoPoll", "out");
  BSTR text = nullptr;
  const HRESULT hr = LowLevelReadStringNoPoll(&text, count, timeout);
  // out is replaced only on success, so a failed read leaves the caller's string as it was.
  if (SUCCEEDED(hr)) {
    out->clear();
    out->append(com::Utf8FromBstr(text));
  }
  // Runs on every path; SysFreeString accepts the null that text keeps when the read produced no
  // string.
  SysFreeString(text);
  return hr;
}

HRESULT CVisaComSession::LowLevelWriteNoPoll(SAFEARRAY* psaBuf, int count, int* written, int32_t timeout) {
  if (!psaBuf) return ReportNull("LowLevelWriteNoPoll", "psaBuf");
  if (Closed()) return NotInitialized();
  orx::TimeoutGuard guard(*this, timeout);
  LONG sent = 0;
  const HRESULT hr = m_message->Write(&psaBuf, count, &sent);
  // written is left untouched on failure, even if some bytes were sent.
  if (SUCCEEDED(hr) && written) *written = sent;
  return hr;
}

HRESULT CVisaComSession::LowLevelWriteNoPoll(const BYTE* pBuf, int count, int* written, int32_t timeout) {
  if (!pBuf) return ReportNull("LowLevelWriteNoPoll", "pBuf");
  if (Closed()) return NotInitialized();
  // The fallback takes its timeout guard inside the SAFEARRAY overload, so each path sets the
  // guard exactly once.
  if (!m_input) return WriteThroughArray(pBuf, count, written, timeout);
  orx::TimeoutGuard guard(*this, timeout);
  LONG sent = 0;
  int64_t deadline = DeadlineNs();
  // The same deadline scheme as the read: the input may update it, and KeepDeadline stores it
  // back.
  const HRESULT hr = m_input->WriteFrom(pBuf, count, &deadline, &sent);
  KeepDeadline(deadline);
  if (SUCCEEDED(hr) && written) *written = sent;
  return hr;
}

HRESULT CVisaComSession::WriteThroughArray(const BYTE* pBuf, int count, int* written, int32_t timeout) {
  // A negative count creates no array and fails as an allocation error. Count 0 makes an empty
  // vector that is written without any copy.
  com::SafeArrayPtr array(count < 0 ? nullptr : SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count)));
  if (!array) return ReportIo("Write could not allocate SAFEARRAY.");
  if (count > 0) {
    com::SafeArrayData data(array.Get());
    if (FAILED(data.Result())) return ReportIo("Write could not copy data to SAFEARRAY.");
    std::memcpy(data.Data(), pBuf, static_cast<size_t>(count));
  }
  return LowLevelWriteNoPoll(array.Get(), count, written, timeout);
}

HRESULT CVisaComSession::LowLevelWriteStringNoPoll(BSTR bstrBuf, int* written, int32_t timeout) {
  if (!bstrBuf) return ReportNull("LowLevelWriteStringNoPoll", "bstrBuf");
  if (Closed()) return NotInitialized();
  orx::TimeoutGuard guard(*this, timeout);
  LONG sent = 0;
  const HRESULT hr = m_message->WriteString(bstrBuf, &sent);
  if (SUCCEEDED(hr) && written) *written = sent;
  return hr;
}

HRESULT CVisaComSession::LowLevelWriteStringNoPoll(const std::string& text, int* written, int32_t timeout) {
  com::Bstr converted(com::BstrFromUtf8(text));
  // A null BSTR from the conversion is taken as an out-of-memory failure, and nothing is written.
  if (!converted.Get()) return E_OUTOFMEMORY;
  return LowLevelWriteStringNoPoll(converted.Get(), written, timeout);
}

// ----------------------------------------------------------------- direct I/O

template <class I>
HRESULT CVisaComSession::HandOut(const char* method, const char* parameter, const com::ComPtr<I>& held,
                                 I** out) {
  // The out pointer receives the held interface with a reference the caller owns and must release.
  // An interface that is not held yields null with S_OK.
  if (!out) return ReportNull(method, parameter);
  *out = held.Get();
  if (*out) (*out)->AddRef();
  return S_OK;
}

HRESULT CVisaComSession::GetIVisaSessionPointer(IVisaSession** ppVisaSession) {
  return HandOut("GetIVisaSessionPointer", "ppVisaSession", m_session, ppVisaSession);
}

HRESULT CVisaComSession::GetIFormattedIO488Pointer(IFormattedIO488** ppFormatted) {
  const HRESULT hr = HandOut("GetIFormattedIO488Pointer", "ppFormatted", m_formattedIo, ppFormatted);
  // Only the formatted I/O pointer reports its absence, as S_FALSE with a null output.
  return SUCCEEDED(hr) && !m_formattedIo ? S_FALSE : hr;
}

HRESULT CVisaComSession::GetIMessagePointer(IMessage** ppMessage) {
  return HandOut("GetIMessagePointer", "ppMessage", m_message, ppMessage);
}

HRESULT CVisaComSession::GetIAsyncMessagePointer(IAsyncMessage** ppAsyncMessage) {
  return HandOut("GetIAsyncMessagePointer", "ppAsyncMessage", m_asyncMessage, ppAsyncMessage);
}

HRESULT CVisaComSession::GetIRegisterPointer(IRegister** ppRegister) {
  return HandOut("GetIRegisterPointer", "ppRegister", m_register, ppRegister);
}

HRESULT CVisaComSession::GetISharedRegisterPointer(ISharedRegister** ppSharedRegister) {
  return HandOut("GetISharedRegisterPointer", "ppSharedRegister", m_sharedRegister, ppSharedRegister);
}

HRESULT CVisaComSession::GetIEventManagerPointer(IEventManager** ppEventManager) {
  return HandOut("GetIEventManagerPointer", "ppEventManager", m_eventManager, ppEventManager);
}

// got must be non-null. It is zeroed first so that the fallback's early failures report no bytes.
HRESULT CVisaComSession::ReadDirectChunk(BYTE* buffer, LONG count, LONG* got) {
  *got = 0;
  // By the deadline of the whole read.
  if (m_input) {
    int64_t deadline = DeadlineNs();
    // The count-reached status is returned raw, not mapped, because ReadDirect's loop tests it
    // through MoreData.
    const HRESULT hr = m_input->ReadInto(buffer, count, &deadline, got);
    KeepDeadline(deadline);
    return hr;
  }
  // A session of another library: each read waits for the session's timeout.
  com::SafeArrayPtr chunk;
  const HRESULT hr = m_message->Read(count, chunk.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  size_t received = 0;
  // The chunk must fit within the count asked for, or E_INVALIDARG is returned and nothing is
  // copied into buffer.
  if (chunk && (!ByteVector(chunk.Get(), received) || received > static_cast<size_t>(count)))
    return E_INVALIDARG;
  if (received > 0) {
    com::SafeArrayData data(chunk.Get());
    if (FAILED(data.Result())) return data.Result();
    std::memcpy(buffer, data.Data(), received);
  }
  *got = static_cast<LONG>(received);
  // The raw success code is returned, which may be the count-reached code that keeps ReadDirect
  // looping.
  return hr;
}

HRESULT CVisaComSession::ReadDirect(const char* method, std::vector<uint8_t>& response) {
  // One deadline for every chunk: a peer that trickles bytes without ending
  // the message cannot hold the read past the session's timeout.
  orx::TimeoutGuard guard(*this, kIoKeepTimeout);
  HRESULT hr = S_OK;
  do {
    // Checked before each chunk, so the response can reach at most one chunk past
    // kMaxDirectReadBytes before the read stops with an error.
    if (response.size() >= static_cast<size_t>(kMaxDirectReadBytes)) {
      hr = ReportIo(std::string(method) + " stopped: the response is longer than 64 MiB.");
      break;
    }
    const size_t before = response.size();
    // Room for one more chunk is made, with a cap one chunk past the maximum. The last chunk
    // allowed may start just below the maximum.
    orx::MakeReplyRoom(response, kDirectReadChunk, kMaxDirectReadBytes + kDirectReadChunk);
    // The vector grows by a whole chunk so the read can write in place, and is then cut back to
    // the bytes that arrived.
    response.resize(before + kDirectReadChunk);
    LONG got = 0;
    hr = ReadDirectChunk(response.data() + before, kDirectReadChunk, &got);
    // Clamping keeps a negative or oversized count from the input from resizing beyond the chunk
    // that was reserved.
    const LONG received = std::clamp<LONG>(got, 0, kDirectReadChunk);
    response.resize(before + static_cast<size_t>(received));
    // Every byte moves the framing on: a response that this read stops
    // inside (a line feed in block data, a failure) owes its rest, which the
    // next message drops first so that it never answers a later query.
    Buffer()->NoteReceived(response.data() + before, static_cast<int>(received), hr == S_OK);
  } while (SUCCEEDED(hr) && MoreData(hr));
  // Only a failure marks the buffer as owing the rest of a reply. The loop ends normally on a
  // termination-character stop, END, or any other success that is not a count stop.
  if (FAILED(hr)) {
    Buffer()->OweReply();
    Buffer()->NoteFailure(hr);
  }
  return hr;
}

HRESULT CVisaComSession::ReadBytes(SAFEARRAY** ppsaData) {
  if (!ppsaData) return ReportNull("ReadBytes", "ppsaData");
  *ppsaData = nullptr;
  if (Closed()) return NotInitialized();
  std::vector<uint8_t> response;
  const HRESULT hr = ReadDirect("ReadBytes", response);
  if (FAILED(hr)) return hr;

  // An empty response still yields a zero-length array rather than null.
  com::SafeArrayPtr result(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(response.size())));
  if (!result) return E_OUTOFMEMORY;
  if (!response.empty()) {
    com::SafeArrayData data(result.Get());
    if (FAILED(data.Result())) return data.Result();
    std::memcpy(data.Data(), response.data(), response.size());
  }
  *ppsaData = result.Detach();
  return hr;
}

HRESULT CVisaComSession::ReadString(BSTR* pbstrData) {
  if (!pbstrData) return ReportNull("ReadString", "pbstrData");
  *pbstrData = nullptr;
  if (Closed()) return NotInitialized();
  std::vector<uint8_t> response;
  const HRESULT hr = ReadDirect("ReadString", response);
  if (FAILED(hr)) return hr;
  // The whole response is converted at once: no character is cut by a chunk.
  BSTR text =
      com::BstrFromUtf8(std::string_view(reinterpret_cast<const char*>(response.data()), response.size()));
  if (!text) return E_OUTOFMEMORY;
  *pbstrData = text;
  return hr;
}

HRESULT CVisaComSession::ReadString(std::string& data) {
  // This overload goes through the base session's string read, then polls instrument errors only
  // after a successful read.
  HRESULT hr = CIoSession::ReadStringNoPoll(&data, kIoKeepTimeout);
  if (SUCCEEDED(hr)) hr = PollInstrumentErrors();
  return hr;
}

HRESULT CVisaComSession::WriteBytes(SAFEARRAY* psaData, int32_t* pcbActual) {
  if (!pcbActual) return ReportNull("WriteBytes", "pcbActual");
  if (!psaData) return ReportNull("WriteBytes", "psaData");
  if (Closed()) return NotInitialized();
  size_t count = 0;
  // The count is passed to Write as a LONG, so arrays longer than INT32_MAX are refused before
  // anything is sent.
  if (!ByteVector(psaData, count) || count > static_cast<size_t>(INT32_MAX))
    return Reporter()->ReportHResult(E_INVALIDARG, "WriteBytes needs a one-dimensional array of bytes.");
  // An operation of the session's: a child of fork() settles its parent's
  // exchange before its first message.
  orx::TimeoutGuard guard(*this, kIoKeepTimeout);
  // Settling comes after the guard, so the parent's exchange is also bounded by the session's
  // timeout.
  if (HRESULT hr = SettleConnection(); FAILED(hr)) return hr;
  // A client's own message: what it asks is not known, so blocks are looked for in its reply.
  Buffer()->NoteMessageSent();
  LONG sent = 0;
  const HRESULT hr = m_message->Write(&psaData, static_cast<LONG>(count), &sent);
  // hr is handed to the buffer on every outcome, before pcbActual is written on success.
  Buffer()->NoteFailure(hr);
  if (SUCCEEDED(hr)) *pcbActual = sent;
  return hr;
}

HRESULT CVisaComSession::WriteString(const std::string& data) {
  // Goes through the base session's formatted write, then polls instrument errors only if the
  // write succeeded.
  HRESULT hr = CIoSession::WriteStringNoPoll(data, true, kIoKeepTimeout);
  if (SUCCEEDED(hr)) hr = PollInstrumentErrors();
  return hr;
}

HRESULT CVisaComSession::WriteString(BSTR bstrData) {
  if (!bstrData) return ReportNull("WriteString", "bstrData");
  if (Closed()) return NotInitialized();
  orx::TimeoutGuard guard(*this, kIoKeepTimeout);
  if (HRESULT hr = SettleConnection(); FAILED(hr)) return hr;
  // A client's own message: what it asks is not known, so blocks are looked for in its reply.
  Buffer()->NoteMessageSent();
  LONG sent = 0;
  // Unlike WriteBytes, the count of characters sent is not passed back to the caller.
  const HRESULT hr = m_message->WriteString(bstrData, &sent);
  Buffer()->NoteFailure(hr);
  return hr;
}
