/*
 * Gathers text from WriteString in m_write and sends it to the bound session as one byte-array
 * Write when asked to or when the buffer grows large. It also reads one whole message as bytes and
 * decodes it to a BSTR. Every member that touches m_io or m_write takes m_mutex first. Flush
 * relies on its callers holding that lock and having checked m_io. ReadString prefers the
 * session's IMessageInput, reading chunks under one deadline, and falls back to repeated
 * IMessage::Read; both loops go on while the session answers kSuccessMaxCount, which means the
 * chunk filled before the message ended.
 */
#include "platform/visa/FormattedIO488.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "platform/visa/Transport.h"
#include "platform/visa/VisaError.h"

namespace visa {
namespace {

// Bytes asked for per read call; a reply longer than this takes several rounds of the read loop.
constexpr LONG kReadChunk = 4096;

}  // namespace

HRESULT FormattedIO488::NoSession() const {
  return ReportStatus(kErrorInvalidSetup, "no session is bound to the formatted I/O object (putref_IO)",
                      IID_IFormattedIO488);
}

// Binding another session, or none, drops any text buffered for the old one without sending it.
HRESULT FormattedIO488::putref_IO(IMessage* io) {
  std::lock_guard lock(m_mutex);
  m_io = io;
  m_write.clear();
  return S_OK;
}

HRESULT FormattedIO488::get_IO(IMessage** io) {
  if (!io) return ReportHresult(E_POINTER, "null pointer", IID_IFormattedIO488);
  std::lock_guard lock(m_mutex);
  return m_io.CopyTo(io);
}

HRESULT FormattedIO488::Flush(bool sendEnd) {
  std::string pending;
  // The buffer is taken before any step that can fail, so every return below leaves m_write empty.
  pending.swap(m_write);
  if (pending.empty()) return S_OK;
  com::SafeArrayPtr array(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(pending.size())));
  if (!array) return ReportHresult(E_OUTOFMEMORY, "out of memory", IID_IFormattedIO488);
  {
    com::SafeArrayData access(array.Get());
    if (FAILED(access.Result())) return access.Result();
    std::memcpy(access.Data(), pending.data(), pending.size());
  }
  VARIANT_BOOL saved = VARIANT_TRUE;
  HRESULT hr = m_io->get_SendEndEnabled(&saved);
  const bool restore = SUCCEEDED(hr) && (saved != VARIANT_FALSE) != sendEnd;
  if (restore) hr = m_io->put_SendEndEnabled(sendEnd ? VARIANT_TRUE : VARIANT_FALSE);
  if (FAILED(hr)) return hr;
  SAFEARRAY* raw = array.Get();
  LONG written = 0;
  hr = m_io->Write(&raw, static_cast<LONG>(pending.size()), &written);
  // Put back whatever the write returned; a failure to restore it is not reported.
  if (restore) (void)m_io->put_SendEndEnabled(saved);
  return hr;
}

HRESULT FormattedIO488::WriteString(BSTR data, VARIANT_BOOL flushAndEND) {
  return Guarded(IID_IFormattedIO488, [&]() -> HRESULT {
    std::lock_guard lock(m_mutex);
    if (!m_io) return NoSession();
    m_write += com::Utf8FromBstr(data);
    if (flushAndEND != VARIANT_FALSE) return Flush(true);
    // A long message goes out in 64 KiB pieces without END, and only the flush that ends it
    // carries END.
    if (m_write.size() >= kWriteBufferSize) return Flush(false);
    return S_OK;
  });
}

HRESULT FormattedIO488::FlushWrite(VARIANT_BOOL sendEND) {
  return Guarded(IID_IFormattedIO488, [&]() -> HRESULT {
    std::lock_guard lock(m_mutex);
    if (!m_io) return NoSession();
    return Flush(sendEND != VARIANT_FALSE);
  });
}

HRESULT FormattedIO488::ReadString(BSTR* pString) {
  return Guarded(IID_IFormattedIO488, [&]() -> HRESULT {
    if (!pString) return ReportHresult(E_POINTER, "null pointer", IID_IFormattedIO488);
    *pString = nullptr;
    std::lock_guard lock(m_mutex);
    if (!m_io) return NoSession();
    // Whole message as bytes first, so that a character split between two
    // chunks is decoded whole.
    std::string bytes;
    HRESULT hr;
    // The session's timeout bounds the whole message, however it trickles in.
    com::ComPtr<IMessageInput> input;
    if (SUCCEEDED(m_io.As(&input))) {
      LONG timeout = 0;
      if (hr = m_io->get_Timeout(&timeout); FAILED(hr)) return hr;
      // The deadline is counted in steady-clock nanoseconds, with INT64_MAX as the one that never
      // passes. ReadInto is given it by pointer on every round, so the timeout bounds the whole
      // message and not each chunk.
      int64_t deadline = static_cast<uint32_t>(timeout) == kTimeoutInfinite
                             ? INT64_MAX
                             : std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   Deadline::After(static_cast<uint32_t>(timeout)).At().time_since_epoch())
                                   .count();
      do {
        const size_t before = bytes.size();
        bytes.resize(before + kReadChunk);
        LONG got = 0;
        hr = input->ReadInto(reinterpret_cast<BYTE*>(bytes.data() + before), kReadChunk, &deadline, &got);
        // Only the bytes actually received are kept; the count is clamped so that a bad value
        // cannot grow or wrap the string.
        bytes.resize(before + static_cast<size_t>(std::clamp<LONG>(got, 0, kReadChunk)));
        if (FAILED(hr)) return hr;
        // Checked after the chunk is appended, so the string may briefly hold up to kReadChunk
        // bytes past the limit.
        if (bytes.size() > kMaxMessage)
          return ReportStatus(kErrorIo, "the reply is longer than 64 MiB", IID_IFormattedIO488);
      } while (hr == HresultFromStatus(kSuccessMaxCount));
    } else {
      do {
        com::SafeArrayPtr chunk;
        hr = m_io->Read(kReadChunk, chunk.ReleaseAndGetAddressOf());
        if (FAILED(hr)) return hr;
        const ULONG n = com::ElementCount(chunk.Get());
        if (n > 0) {
          // Here the limit is checked before appending, so the string never passes it.
          if (bytes.size() + n > kMaxMessage)
            return ReportStatus(kErrorIo, "the reply is longer than 64 MiB", IID_IFormattedIO488);
          com::SafeArrayData access(chunk.Get());
          if (FAILED(access.Result())) return access.Result();
          bytes.append(static_cast<const char*>(access.Data()), n);
        }
      } while (hr == HresultFromStatus(kSuccessMaxCount));
    }
    BSTR text = com::BstrFromUtf8(bytes);
    if (!text) return ReportHresult(E_OUTOFMEMORY, "out of memory", IID_IFormattedIO488);
    *pString = text;
    return S_OK;
  });
}

HRESULT FormattedIO488::FlushRead() {
  std::lock_guard lock(m_mutex);
  if (!m_io) return NoSession();
  com::ComPtr<IMessageInput> input;
  // A session without IMessageInput offers no way to drop input, so the call succeeds and does
  // nothing.
  if (FAILED(m_io.As(&input))) return S_OK;  // a foreign session: nothing of ours to drop
  return input->DiscardInput();
}

HRESULT FormattedIO488::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IFormattedIO488 ? S_OK : S_FALSE;
}

}  // namespace visa
