// CStringReader: one whole response, already read, as the source of the
// formatted read engine (CFormattedIo::VScanf). It serves the response's
// data as the session's read buffer serves a response that has fully
// arrived: each byte with S_IO_MORE_DATA while more follow, the last one
// with S_OK, and an empty response as a single NUL with S_OK. The whole rest
// of the response is lent (PeekBuffered), so the engine scans numbers and
// words in place. Reading past the end gives E_UNEXPECTED (there is no next
// response to wait for); block data reads as text data. Its views always
// reach the end of the response (LendsToTheEnd), so the engine reads the last
// byte from them too. Writes and buffer sizes are E_NOTIMPL.
//
//   CStringReader source(reply);
//   HRESULT hr = CFormattedIo::VScanf(&source, enums, "%lf;%lf", args);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/engine/IoInterfaces.h"
#include "platform/os/HotPath.h"

class CStringReader final : public IIoBuffer {
 public:
  // data must outlive the reader.
  explicit CStringReader(std::string_view data) noexcept : m_data(data) {}

  // What is left of the response.
  std::string_view Rest() const noexcept { return m_data.substr(m_position); }

  [[nodiscard]] HRESULT ReadChar(char* out) override;
  [[nodiscard]] HRESULT ReadBstr(BSTR* pbstrBuf, int count, bool flushRead) override;
  [[nodiscard]] HRESULT ReadSafeArray(SAFEARRAY** ppsaBuf, int count, bool flushRead) override;
  [[nodiscard]] HRESULT Read(char* pBuf, int count, int* read, bool flushRead) override;
  [[nodiscard]] HRESULT Read(BYTE* pBuf, int count, int* read, bool flushRead) override;
  [[nodiscard]] HRESULT PushBack() override;
  [[nodiscard]] HRESULT ReadBinary(BYTE* pBuf, int count, int* read, bool flushRead) override;
  [[nodiscard]] HRESULT WriteChar(char, bool) override { return E_NOTIMPL; }
  [[nodiscard]] HRESULT WriteBstr(BSTR, int*, bool) override { return E_NOTIMPL; }
  [[nodiscard]] HRESULT WriteSafeArray(SAFEARRAY*, int, int*, bool) override { return E_NOTIMPL; }
  [[nodiscard]] HRESULT WriteCString(const char*, int*, bool) override { return E_NOTIMPL; }
  [[nodiscard]] HRESULT Write(const void*, int, int*, bool) override { return E_NOTIMPL; }
  [[nodiscard]] HRESULT FlushRead() override;
  [[nodiscard]] HRESULT FlushWrite(bool) override { return E_NOTIMPL; }
  [[nodiscard]] HRESULT SetBufferSize(int, int) override { return E_NOTIMPL; }
  [[nodiscard]] HRESULT GetReadBufferSize(int*) override { return E_NOTIMPL; }
  [[nodiscard]] HRESULT GetWriteBufferSize(int*) override { return E_NOTIMPL; }
  // Block elements in host order.
  bool GetOption() override { return false; }
  [[nodiscard]] HRESULT SetOption(bool) override { return S_OK; }
  ORX_HOT_PATH std::string_view PeekBuffered() override;
  ORX_HOT_PATH bool LendsToTheEnd() override { return m_lent > 0; }
  ORX_HOT_PATH [[nodiscard]] HRESULT ConsumeBuffered(size_t count) override;

 private:
  // S_IO_MORE_DATA while bytes remain, else S_OK.
  HRESULT Status() const noexcept { return m_position < m_data.size() ? S_IO_MORE_DATA : S_OK; }

  std::string_view m_data;
  std::size_t m_position = 0;
  std::size_t m_lent = 0;    // the size of the view PeekBuffered handed out last; 0: none or ended
  int64_t m_last = -1;       // the position of the last byte read, for PushBack; -1: none
  bool m_emptyRead = false;  // the NUL of an empty response has been read
};
