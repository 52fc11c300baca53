#include "io/session/InstrBuffer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "io/engine/FormattedIo.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"

namespace {

constexpr int kDefaultCapacity = 4096;
constexpr int kDrainChunk = 1000;

std::string WithNumber(const char* before, long long n, const char* after) {
  return before + std::to_string(n) + after;
}

// Whether bytes ends with terminator. Terminators are a byte or two: a loop
// costs less than a call to memcmp, and the last byte, compared first,
// settles nearly every case.
inline bool EndsWith(const uint8_t* bytes, int count, std::string_view terminator) {
  const int t = static_cast<int>(terminator.size());
  if (count < t) return false;
  if (t == 0) return true;
  if (bytes[count - 1] != static_cast<uint8_t>(terminator.back())) return false;
  for (int i = 0; i < t - 1; ++i)
    if (bytes[count - t + i] != static_cast<uint8_t>(terminator[static_cast<size_t>(i)])) return false;
  return true;
}

// A response ends at the read terminator's last byte, a line feed when there is none.
uint8_t FramingTerminator(std::string_view terminator) {
  return terminator.empty() ? uint8_t{'\n'} : static_cast<uint8_t>(terminator.back());
}

[[gnu::noinline]] HRESULT ReportShortWrite(IErrorReporter* reporter, int sent, int count) {
  return reporter->ReportIoError("Flush of formatted I/O write buffer only successfully sent " +
                                 std::to_string(sent) + " of " + std::to_string(count) +
                                 " bytes to the device.");
}

}  // namespace

CInstrBuffer::CInstrBuffer(ILowLevelIo* transport, IErrorReporter* reporter, std::string_view readTerminator,
                           std::string_view writeTerminator, IMessageGate* gate)
    : m_transport(transport),
      m_reporter(reporter),
      m_gate(gate),
      m_writeTerminator(writeTerminator),
      m_readTerminator(readTerminator) {
  // A longer block than any reply the session reads is not waited for.
  m_framing = orx::ResponseFraming(FramingTerminator(readTerminator), kMaxReplyBytes);
  (void)AllocateReadBuffer(kDefaultCapacity);
  (void)AllocateWriteBuffer(kDefaultCapacity);
}

HRESULT CInstrBuffer::AllocateReadBuffer(int size) {
  m_readBuffer.reset();
  m_readUsable = false;
  try {
    if (size < 1) throw std::bad_alloc();
    m_readBuffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size) + 1);
  } catch (const std::bad_alloc&) {
    return m_reporter->ReportOutOfMemory(
        WithNumber("Couldn't allocate formatted I/O read buffer with a capacity of ", size, " bytes."));
  }
  m_readCapacity = size;
  m_readPosition = m_readEnd = m_dataEnd = 1;
  m_lastIndex = -1;
  m_end = true;
  m_endAtTermChar = false;
  m_readUsable = true;
  return S_OK;
}

HRESULT CInstrBuffer::AllocateWriteBuffer(int size) {
  m_writeBuffer.reset();
  m_writeUsable = false;
  try {
    if (size < 1) throw std::bad_alloc();
    m_writeBuffer =
        std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size) + m_writeTerminator.size());
  } catch (const std::bad_alloc&) {
    return m_reporter->ReportOutOfMemory(
        WithNumber("Couldn't allocate formatted I/O write buffer with a capacity of ", size, " bytes."));
  }
  m_writeCapacity = size;
  m_writeCount = 0;
  m_blockAtEnd = false;
  m_writeUsable = true;
  return S_OK;
}

void CInstrBuffer::SetReadTerminator(std::string_view terminator) {
  m_readTerminator.assign(terminator);
  m_framing.SetTerminator(FramingTerminator(terminator));
  UpdateDataEnd();
}

HRESULT CInstrBuffer::SetWriteTerminator(std::string_view terminator) {
  const size_t room = m_writeTerminator.size();
  m_writeTerminator.assign(terminator);
  if (!m_writeUsable || terminator.size() <= room) return S_OK;
  try {
    auto grown =
        std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(m_writeCapacity) + terminator.size());
    std::memcpy(grown.get(), m_writeBuffer.get(), static_cast<size_t>(m_writeCount));
    m_writeBuffer = std::move(grown);
  } catch (const std::bad_alloc&) {
    m_writeUsable = false;
    return m_reporter->ReportOutOfMemory(WithNumber(
        "Couldn't allocate formatted I/O write buffer with a capacity of ", m_writeCapacity, " bytes."));
  }
  return S_OK;
}

// --- Read side ---

// Inline: a step of every fill of the read buffer.
inline void CInstrBuffer::UpdateDataEnd() noexcept {
  const int t = static_cast<int>(m_readTerminator.size());
  m_dataEnd = m_readEnd;
  if (m_end && t > 0 && m_readEnd - m_readPosition >= t &&
      EndsWith(m_readBuffer.get(), m_readEnd, m_readTerminator)) {
    m_dataEnd = m_readEnd - t;
  }
}

// Inline: a step of every fill of the read buffer.
inline HRESULT CInstrBuffer::TransportRead(BYTE* destination, int count, int* got) {
  *got = 0;
  const HRESULT hr = m_transport->LowLevelReadNoPoll(destination, count, got, kIoKeepTimeout);
  if (FAILED(hr)) {
    // What came before the failure still moves the framing on; the rest of
    // this response may still come and must not answer a later query.
    NoteReceived(destination, std::clamp(*got, 0, count), false);
    ++m_owed;
    NoteFailure(hr);
    return hr;
  }
  m_end = hr != S_IO_MORE_DATA;
  m_endAtTermChar = m_end && m_transport->LastReadEndedAtTermChar();
  NoteReceived(destination, std::clamp(*got, 0, count), m_end && !m_endAtTermChar);
  return hr;
}

void CInstrBuffer::NoteReceived(const uint8_t* bytes, int count, bool messageEnded) noexcept {
  int ended = count > 0 ? m_framing.Feed({bytes, static_cast<size_t>(count)}) : 0;
  if (messageEnded) ended += m_framing.EndOfMessage();
  // While replies are owed, each response that ends is the oldest of them.
  if (ended > 0) m_owed = std::max(0, m_owed - ended);
}

HRESULT CInstrBuffer::FillReadBuffer() {
  // Keep the byte handed out last for PushBack while the response goes on.
  const bool continuing = !m_end;
  if (m_lastIndex >= 0 && continuing) {
    m_readBuffer[0] = m_readBuffer[static_cast<size_t>(m_lastIndex)];
    m_lastIndex = 0;
  }
  int got = 0;
  HRESULT hr = S_OK;
  for (;;) {
    const bool atStart = !m_framing.InResponse();
    const int owed = m_owed;
    hr = TransportRead(m_readBuffer.get() + 1, m_readCapacity, &got);
    if (FAILED(hr)) return hr;
    if (!atStart || !RepeatsProofAnswer(m_readBuffer.get() + 1, got, m_end && m_endAtTermChar)) break;
    // A proof's answer sent again answers nothing, nor ends an owed reply.
    m_owed = owed;
  }
  if (!continuing) m_lastIndex = -1;
  m_readPosition = 1;
  m_readEnd = 1 + std::clamp(got, 0, m_readCapacity);
  UpdateDataEnd();
  return hr;
}

void CInstrBuffer::CopyFromReadBuffer(uint8_t* destination, int n, bool textMode) {
  if (n <= 0 || n > (textMode ? DataLength() : ReadCount())) return;
  std::memcpy(destination, m_readBuffer.get() + m_readPosition, static_cast<size_t>(n));
  Consume(n, textMode);
}

void CInstrBuffer::Consume(int n, bool textMode) noexcept {
  m_readPosition += n;
  m_lastIndex = m_readPosition - 1;
  // A text read that leaves only the terminator of the response consumes it.
  if (textMode && m_end && !m_readTerminator.empty() && DataLength() == 0) m_readPosition = m_readEnd;
}

HRESULT CInstrBuffer::PendingStatus() {
  if (DataLength() > 0) return S_IO_MORE_DATA;
  if (m_end) return S_OK;
  // The buffer ran empty in the middle of the response: fetch the next piece
  // now, so that S_IO_MORE_DATA is never followed by a read that finds only
  // the read terminator.
  if (HRESULT hr = FillReadBuffer(); FAILED(hr)) return hr;
  return DataLength() > 0 || !m_end ? S_IO_MORE_DATA : S_OK;
}

HRESULT CInstrBuffer::Read(BYTE* pBuf, int count, int* read, bool flushRead) {
  if (!pBuf) return m_reporter->ReportNullPointer("pBuf", "");
  return ReadText(count, read, flushRead, [pBuf](int offset, const uint8_t* bytes, int n) {
    std::memcpy(pBuf + offset, bytes, static_cast<size_t>(n));
  });
}

HRESULT CInstrBuffer::ReadAppend(std::string& out, int count) {
  return ReadText(count, nullptr, false, [&out](int, const uint8_t* bytes, int n) {
    out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
  });
}

template <class Copy>
HRESULT CInstrBuffer::ReadText(int count, int* read, bool flushRead, Copy&& copy) {
  if (!m_readUsable) return E_OUTOFMEMORY;
  HRESULT status = S_OK;
  if (count > 0 && DataLength() == 0) status = FillReadBuffer();
  int got = 0;
  while (SUCCEEDED(status)) {
    if (const int data = DataLength(); data > 0 && got < count) {
      const int n = std::min(count - got, data);
      copy(got, m_readBuffer.get() + m_readPosition, n);
      Consume(n, true);
      got += n;
    }
    if (got < count && DataLength() == 0 && !m_end) {
      status = FillReadBuffer();
      continue;
    }
    break;
  }
  if (read) *read = got;
  if (FAILED(status)) return status;
  if (flushRead) return FlushRead();
  return PendingStatus();
}

std::string_view CInstrBuffer::PeekBuffered() {
  const int n = DataLength();
  if (!m_readUsable || n <= 0) return {};
  return {reinterpret_cast<const char*>(m_readBuffer.get()) + m_readPosition, static_cast<size_t>(n)};
}

HRESULT CInstrBuffer::ConsumeBuffered(size_t count) {
  if (count == 0) return S_OK;
  // The view's last byte always goes through ReadChar, whose status tells
  // whether the response goes on.
  if (count >= static_cast<size_t>(std::max(DataLength(), 0))) return E_INVALIDARG;
  m_readPosition += static_cast<int>(count);
  m_lastIndex = m_readPosition - 1;  // PushBack un-reads the last byte consumed
  return S_OK;
}

HRESULT CInstrBuffer::Read(char* pBuf, int count, int* read, bool flushRead) {
  return Read(reinterpret_cast<BYTE*>(pBuf), count, read, flushRead);
}

HRESULT CInstrBuffer::ReadChar(char* out) {
  if (!out) return m_reporter->ReportNullPointer("pBuf", "");
  if (m_readPosition + 1 < m_dataEnd) {
    // More data follows this byte in the buffer.
    m_lastIndex = m_readPosition;
    *out = static_cast<char>(m_readBuffer[static_cast<size_t>(m_readPosition++)]);
    return S_IO_MORE_DATA;
  }
  int got = 0;
  HRESULT hr = Read(out, 1, &got, false);
  if (SUCCEEDED(hr) && got == 0) *out = '\0';  // an empty response
  return hr;
}

HRESULT CInstrBuffer::ReadBstr(BSTR* pbstrBuf, int count, bool flushRead) {
  if (!pbstrBuf) return m_reporter->ReportNullPointer("pbstrBuf", "");
  *pbstrBuf = nullptr;
  std::vector<char> bytes;
  try {
    bytes.assign(static_cast<size_t>(std::max(count, 0)) + 1, '\0');
  } catch (const std::bad_alloc&) {
    return m_reporter->ReportOutOfMemory("Could not allocate BSTR memory for Read.");
  }
  int got = 0;
  HRESULT hr = Read(bytes.data(), count, &got, flushRead);
  if (FAILED(hr)) return hr;
  BSTR text = SysAllocStringByteLen(bytes.data(), static_cast<UINT>(got));
  if (!text) return m_reporter->ReportOutOfMemory("Could not allocate BSTR memory for Read.");
  *pbstrBuf = text;
  return hr;
}

HRESULT CInstrBuffer::ReadSafeArray(SAFEARRAY** ppsaBuf, int count, bool flushRead) {
  if (!ppsaBuf) return m_reporter->ReportNullPointer("ppsaBuf", "");
  *ppsaBuf = nullptr;
  com::SafeArrayPtr array(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(std::max(count, 0))));
  if (!array) return m_reporter->ReportOutOfMemory("Could not allocate SAFEARRAY memory for Read.");
  int got = 0;
  std::vector<BYTE> bytes(static_cast<size_t>(std::max(count, 0)) + 1);
  HRESULT hr = Read(bytes.data(), count, &got, flushRead);
  if (FAILED(hr)) return hr;
  if (got > 0) std::memcpy(array.Get()->pvData, bytes.data(), static_cast<size_t>(got));
  hr = S_OK;
  if (got < count) {
    SAFEARRAYBOUND bound{static_cast<ULONG>(got), 0};
    hr = SafeArrayRedim(array.Get(), &bound);
    if (FAILED(hr)) return hr;
  }
  *ppsaBuf = array.Detach();
  return hr;
}

HRESULT CInstrBuffer::PushBack() {
  if (m_lastIndex < 0) {
    return m_reporter->ReportOutOfMemory(
        "Can't push character back into read buffer.  Buffer has not been read from.");
  }
  m_readPosition = m_lastIndex;
  m_lastIndex = -1;
  return S_OK;
}

HRESULT CInstrBuffer::ReadBinary(BYTE* pBuf, int count, int* read, bool flushRead) {
  if (!pBuf) return m_reporter->ReportNullPointer("pBuf", "");
  if (!m_readUsable) return E_OUTOFMEMORY;
  bool enabled = false;
  if (HRESULT hr = m_transport->GetTerminationCharacterEnabled(&enabled); FAILED(hr)) return hr;
  if (enabled) {
    if (HRESULT hr = m_transport->SetTerminationCharacterEnabled(false); FAILED(hr)) return hr;
  }
  const int n = std::clamp(count, 0, ReadCount());
  CopyFromReadBuffer(pBuf, n, false);
  HRESULT hr = S_OK;
  int got = n;
  // Fetch the rest straight into the caller's memory; the tail of a response
  // that has ended is never joined with the next response. A stop at the
  // termination character is no end here: the line feed was block data.
  if (count - n >= 1 && !(n > 0 && m_end && !m_endAtTermChar)) {
    int direct = 0;
    hr = TransportRead(pBuf + n, count - n, &direct);
    if (SUCCEEDED(hr)) {
      got += std::clamp(direct, 0, count - n);
      m_lastIndex = -1;
    }
  }
  // The termination character goes back on before anything else is read:
  // with it off, a transport without END (a socket, a serial line) could only
  // end a read at its count.
  if (enabled) {
    HRESULT restore = m_transport->SetTerminationCharacterEnabled(true);
    if (SUCCEEDED(hr) && FAILED(restore)) hr = restore;
  }
  if (SUCCEEDED(hr)) {
    if (read) *read = got;
    // Nothing more is fetched here: S_OK once the response has ended and only
    // its read terminator (or nothing) is left, else S_IO_MORE_DATA.
    hr = (DataLength() > 0 || !m_end) ? S_IO_MORE_DATA : S_OK;
    if (flushRead) hr = FlushRead();
  }
  return hr;
}

HRESULT CInstrBuffer::ReadBlockEnd() {
  if (!m_readUsable) return E_OUTOFMEMORY;
  if (ReadCount() > 0) {
    // The byte is buffered already (with the rest of a short response).
    ++m_readPosition;
    m_lastIndex = -1;
    return (DataLength() > 0 || !m_end) ? S_IO_MORE_DATA : S_OK;
  }
  if (m_end) return S_OK;  // the response ended with the block's last byte
  // Read with the termination character as the session has it, so that on a
  // socket the line feed ends the read instead of a count that never fills.
  char byte = 0;
  int got = 0;
  return Read(&byte, 1, &got, false);
}

HRESULT CInstrBuffer::FlushRead() {
  const HRESULT result = m_end ? S_OK : DrainResponse();
  m_readPosition = m_readEnd = m_dataEnd = 1;
  m_lastIndex = -1;
  m_end = true;
  m_endAtTermChar = false;
  return result;
}

HRESULT CInstrBuffer::DrainResponse() {
  HRESULT hr = S_IO_MORE_DATA;
  size_t drained = 0;
  std::array<BYTE, kDrainChunk> sink;
  while (hr == S_IO_MORE_DATA) {
    int got = 0;
    hr = TransportRead(sink.data(), kDrainChunk, &got);
    drained += static_cast<size_t>(std::max(got, 0));
    if (hr == S_IO_MORE_DATA && drained > kMaxReplyBytes) {
      ++m_owed;
      hr = m_reporter->ReportIoError(WithNumber("Discarding the rest of the response stopped after ",
                                                static_cast<long long>(drained), " bytes."));
    }
  }
  return hr;
}

HRESULT CInstrBuffer::DrainOwedReplies() {
  m_readPosition = m_readEnd = m_dataEnd = 1;
  m_lastIndex = -1;
  m_end = true;
  m_endAtTermChar = false;
  // A response that was not read to its end owes its rest.
  if (m_owed == 0 && m_framing.InResponse()) m_owed = 1;
  (void)m_framing.TakeIndefiniteSeen();
  std::array<BYTE, kDrainChunk> sink;
  size_t drained = 0;
  while (m_owed > 0) {
    // An indefinite block ends with the message, which a terminator in its
    // data cannot be told from, and a block longer than any reply the
    // session reads is not waited for: where the reply ends is unknown.
    if (m_framing.EndUnknown()) return E_FAIL;
    // Block data is read by its length: nothing past the block is taken.
    const uint64_t block = m_framing.BlockRemaining();
    const int want = block > 0 ? static_cast<int>(std::min<uint64_t>(block, kDrainChunk)) : kDrainChunk;
    int got = 0;
    // Straight from the transport: a failure here owes nothing more.
    const HRESULT hr = m_transport->LowLevelReadNoPoll(sink.data(), want, &got, kIoKeepTimeout);
    got = std::clamp(got, 0, want);
    const int owed = m_owed;
    // A proof's answer sent again is no owed reply.
    if (SUCCEEDED(hr) && !m_framing.InResponse() &&
        RepeatsProofAnswer(sink.data(), got, hr != S_IO_MORE_DATA && m_transport->LastReadEndedAtTermChar()))
      continue;
    NoteReceived(sink.data(), FAILED(hr) ? 0 : got,
                 SUCCEEDED(hr) && hr != S_IO_MORE_DATA && !m_transport->LastReadEndedAtTermChar());
    if (FAILED(hr)) {
      NoteFailure(hr);
      return hr;
    }
    if (m_framing.TakeIndefiniteSeen()) return E_FAIL;
    drained += static_cast<size_t>(got);
    if (m_owed < owed) {
      drained = 0;
    } else if (drained > kMaxReplyBytes) {
      return E_UNEXPECTED;
    }
  }
  return S_OK;
}

// --- Write side ---

// Inline, as WriteBytes: the steps of every message written.
inline HRESULT CInstrBuffer::SendWritten(bool end) {
  int n = m_writeCount;
  const int t = static_cast<int>(m_writeTerminator.size());
  // Text that already ends with the terminator is complete; block data that
  // happens to end with the same bytes is not.
  const bool terminated = !m_blockAtEnd && EndsWith(m_writeBuffer.get(), m_writeCount, m_writeTerminator);
  if (end && t > 0 && !terminated) {
    std::copy(m_writeTerminator.begin(), m_writeTerminator.end(), m_writeBuffer.get() + m_writeCount);
    n += t;
  }
  HRESULT result = S_OK;
  // A new message waits until what earlier failures left behind is settled:
  // the replies they owe dropped, a lost connection replaced.
  if (!m_messageOpen && Unsettled() && m_gate) result = m_gate->SettleBeforeMessage();
  int sent = 0;
  if (SUCCEEDED(result)) {
    // Its reply is framed by what it asks, from its first byte on.
    NoteMessageSent();
    result = m_transport->LowLevelWriteNoPoll(m_writeBuffer.get(), n, &sent, kIoKeepTimeout);
  }
  if (SUCCEEDED(result) && sent < n) result = ReportShortWrite(m_reporter, sent, n);
  NoteFailure(result);
  m_messageOpen = SUCCEEDED(result) && !end;
  // Sent or not, the bytes are gone: a failed send must neither resend what
  // already went out nor put the rest of its message in front of a later one.
  m_writeCount = 0;
  m_blockAtEnd = false;
  return result;
}

inline HRESULT CInstrBuffer::WriteBytes(const uint8_t* data, int count, int* written, bool flush,
                                        bool block) {
  if (!m_writeUsable) return E_OUTOFMEMORY;
  int done = 0;
  HRESULT status = S_OK;
  while (done < count) {
    // A full buffer goes out (without END) only now that more bytes follow:
    // the message's last piece, terminator included, leaves with the flush.
    if (m_writeCount >= m_writeCapacity) {
      status = FlushWrite(false);
      if (FAILED(status)) return status;
    }
    const int n = std::min(count - done, m_writeCapacity - m_writeCount);
    std::memcpy(m_writeBuffer.get() + m_writeCount, data + done, static_cast<size_t>(n));
    done += n;
    m_writeCount += n;
    m_blockAtEnd = block;
  }
  // The message ends here: it leaves as FlushWrite(true) sends it.
  if (flush && m_writeCount > 0) status = SendWritten(true);
  if (SUCCEEDED(status) && written) *written = done;
  return status;
}

HRESULT CInstrBuffer::Write(const void* data, int count, int* written, bool flush) {
  if (!data) return m_reporter->ReportNullPointer("pBuf", "");
  return WriteBytes(static_cast<const uint8_t*>(data), count, written, flush, false);
}

HRESULT CInstrBuffer::WriteBinary(const void* data, int count, int* written, bool flush) {
  if (!data) return m_reporter->ReportNullPointer("pBuf", "");
  return WriteBytes(static_cast<const uint8_t*>(data), count, written, flush, true);
}

HRESULT CInstrBuffer::WriteChar(char value, bool flush) {
  return Write(&value, 1, nullptr, flush);
}

HRESULT CInstrBuffer::WriteCString(const char* text, int* written, bool flush) {
  if (!text) return m_reporter->ReportNullPointer("pBuf", "");
  return Write(text, static_cast<int>(std::strlen(text)), written, flush);
}

HRESULT CInstrBuffer::WriteBstr(BSTR text, int* written, bool flush) {
  const std::string converted = com::Utf8FromBstr(text);
  return Write(converted.data(), static_cast<int>(converted.size()), written, flush);
}

HRESULT CInstrBuffer::WriteSafeArray(SAFEARRAY* bytes, int count, int* written, bool flush) {
  if (!bytes) return m_reporter->ReportNullPointer("SAFEARRAY is NULL.", "");
  LONG lower = 0;
  VARTYPE vt = VT_EMPTY;
  if (SafeArrayGetDim(bytes) != 1) {
    return m_reporter->ReportInvalidValue("psa", "<Unknown Value>", "SAFEARRAY is not one-dimensional.");
  }
  if (FAILED(SafeArrayGetLBound(bytes, 1, &lower)) || lower != 0) {
    return m_reporter->ReportInvalidValue("psa", "<Unknown Value>", "SAFEARRAY is not zero-based.");
  }
  if (FAILED(SafeArrayGetVartype(bytes, &vt)) || vt != VT_UI1) {
    return m_reporter->ReportInvalidValue("psa", "<Unknown Value>",
                                          "SAFEARRAY was not of the expected type.");
  }
  if (count < 0 || static_cast<ULONG>(count) > com::ElementCount(bytes)) return E_INVALIDARG;
  com::SafeArrayData data(bytes);
  if (FAILED(data.Result())) return data.Result();
  if (count == 0) {
    static const uint8_t kNothing = 0;
    return WriteBytes(&kNothing, 0, written, flush, false);
  }
  return WriteBytes(static_cast<const uint8_t*>(data.Data()), count, written, flush, false);
}

HRESULT CInstrBuffer::FlushWrite(bool end) {
  if (m_writeCount < 1) return S_OK;
  if (end) return SendWritten(true);
  // A piece that does not end its message leaves with END off.
  bool endWasOn = false;
  if (HRESULT hr = m_transport->GetSendEndEnabled(&endWasOn); FAILED(hr)) return hr;
  HRESULT result = endWasOn ? m_transport->SetSendEndEnabled(false) : S_OK;
  if (SUCCEEDED(result)) result = SendWritten(false);
  if (endWasOn) {
    HRESULT restore = m_transport->SetSendEndEnabled(true);
    if (SUCCEEDED(result)) result = restore;
  }
  return result;
}

HRESULT CInstrBuffer::SetBufferSize(int mask, int size) {
  if (mask < 0 || mask > 2) return S_OK;
  if (size < 1) return E_INVALIDARG;
  if (mask == 0 || mask == 2) {
    if (HRESULT hr = FlushRead(); FAILED(hr)) return hr;
    if (HRESULT hr = AllocateReadBuffer(size); FAILED(hr)) return hr;
  }
  if (mask == 1 || mask == 2) {
    if (HRESULT hr = FlushWrite(true); FAILED(hr)) return hr;
    return AllocateWriteBuffer(size);
  }
  return S_OK;
}

HRESULT CInstrBuffer::GetReadBufferSize(int* size) {
  if (!size) return E_POINTER;
  *size = m_readCapacity;
  return S_OK;
}

HRESULT CInstrBuffer::GetWriteBufferSize(int* size) {
  if (!size) return E_POINTER;
  *size = m_writeCapacity;
  return S_OK;
}
