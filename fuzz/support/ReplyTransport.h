// A raw transport for the fuzz targets: it delivers one reply, which ends
// with END, and then times out. Each read hands out at most the count asked
// for and, with a schedule of piece sizes, at most the next size of the
// schedule (taken in turn, round and round), as a socket hands out what has
// arrived. Writes are not taken.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "io/engine/IoInterfaces.h"
#include "platform/com/Bstr.h"

namespace orxfuzz {

// Traps (aborts) when a checked condition does not hold.
inline void Check(bool condition) {
  if (!condition) std::abort();
}

class ReplyTransport final : public ILowLevelIo {
 public:
  // The reply and the schedule must outlive the transport; sizes of 0 in the
  // schedule count as 1.
  explicit ReplyTransport(std::span<const uint8_t> reply, std::span<const uint8_t> pieces = {})
      : m_reply(reply), m_pieces(pieces) {}

  HRESULT SetTerminationCharacterEnabled(bool) override { return S_OK; }
  HRESULT GetTerminationCharacterEnabled(bool* on) override {
    *on = false;
    return S_OK;
  }
  HRESULT SetSendEndEnabled(bool) override { return S_OK; }
  HRESULT GetSendEndEnabled(bool* on) override {
    *on = true;
    return S_OK;
  }
  HRESULT LowLevelRead(SAFEARRAY**, int, int32_t) override { return E_NOTIMPL; }
  HRESULT LowLevelRead(BYTE* buf, int count, int* read, int32_t t) override {
    return LowLevelReadNoPoll(buf, count, read, t);
  }
  HRESULT LowLevelReadNoPoll(SAFEARRAY**, int, int32_t) override { return E_NOTIMPL; }
  HRESULT LowLevelReadNoPoll(BYTE* buf, int count, int* read, int32_t) override {
    Check(count >= 0);
    if (m_done) return static_cast<HRESULT>(0x80040015u);  // timeout
    size_t n = std::min(static_cast<size_t>(count), m_reply.size() - m_pos);
    if (!m_pieces.empty()) {
      n = std::min<size_t>(n, std::max<uint8_t>(m_pieces[m_next % m_pieces.size()], 1));
      ++m_next;
    }
    if (n) std::memcpy(buf, m_reply.data() + m_pos, n);
    m_pos += n;
    *read = static_cast<int>(n);
    if (m_pos == m_reply.size()) {
      m_done = true;
      return S_OK;
    }
    return S_IO_MORE_DATA;
  }
  HRESULT LowLevelReadString(BSTR*, int, int32_t) override { return E_NOTIMPL; }
  HRESULT LowLevelReadString(std::string*, int, int32_t) override { return E_NOTIMPL; }
  HRESULT LowLevelReadStringNoPoll(BSTR* out, int count, int32_t t) override {
    std::string bytes(static_cast<size_t>(count), '\0');
    int got = 0;
    HRESULT hr = LowLevelReadNoPoll(reinterpret_cast<BYTE*>(bytes.data()), count, &got, t);
    *out = SUCCEEDED(hr) ? SysAllocStringByteLen(bytes.data(), static_cast<UINT>(got)) : nullptr;
    return hr;
  }
  HRESULT LowLevelReadStringNoPoll(std::string*, int, int32_t) override { return E_NOTIMPL; }
  HRESULT LowLevelWrite(SAFEARRAY*, int, int*, int32_t) override { return E_NOTIMPL; }
  HRESULT LowLevelWrite(const BYTE*, int, int*, int32_t) override { return E_NOTIMPL; }
  HRESULT LowLevelWriteNoPoll(SAFEARRAY*, int, int*, int32_t) override { return E_NOTIMPL; }
  HRESULT LowLevelWriteNoPoll(const BYTE*, int, int*, int32_t) override { return E_NOTIMPL; }
  HRESULT LowLevelWriteString(BSTR, int*, int32_t) override { return E_NOTIMPL; }
  HRESULT LowLevelWriteString(const std::string&, int*, int32_t) override { return E_NOTIMPL; }
  HRESULT LowLevelWriteStringNoPoll(BSTR, int*, int32_t) override { return E_NOTIMPL; }
  HRESULT LowLevelWriteStringNoPoll(const std::string&, int*, int32_t) override { return E_NOTIMPL; }

 private:
  std::span<const uint8_t> m_reply;
  std::span<const uint8_t> m_pieces;
  size_t m_pos = 0;
  size_t m_next = 0;
  bool m_done = false;
};

}  // namespace orxfuzz
