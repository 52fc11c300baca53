/*
 * Serves reads of a response held whole in memory. Every read copies from the view at m_position
 * and moves it on. It records in m_last where the last byte taken sits, so one PushBack can step
 * back to it. Status then reports S_IO_MORE_DATA or S_OK by what is left. The char and byte reads,
 * PushBack and FlushRead clear m_lent, so a view from PeekBuffered can be consumed only before one
 * of them runs.
 */
#include "io/engine/StringReader.h"

#include <algorithm>

#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"

HRESULT CStringReader::ReadChar(char* out) {
  m_lent = 0;
  if (m_position >= m_data.size()) {
    // An empty response is one NUL, once.
    if (!m_data.empty() || m_emptyRead) return E_UNEXPECTED;
    // m_last stays -1 and m_position stays 0, so PushBack cannot return the NUL and a second
    // ReadChar fails.
    m_emptyRead = true;
    *out = '\0';
    return S_OK;
  }
  *out = m_data[m_position];
  // m_last takes the position before the increment: reading "ab" from the start sets m_last to 0
  // and m_position to 1, and Status gives S_IO_MORE_DATA.
  m_last = static_cast<int64_t>(m_position++);
  return Status();
}

HRESULT CStringReader::Read(char* pBuf, int count, int* read, bool flushRead) {
  m_lent = 0;
  if (read) *read = 0;
  if (count < 0 || (count > 0 && !pBuf)) return E_INVALIDARG;
  // A count of 0 at the end is allowed and returns S_OK with nothing read; a positive count there
  // has no later byte to wait for.
  if (count > 0 && m_position >= m_data.size()) return E_UNEXPECTED;
  // A short read copies only what remains: count 10 at position 6 of an 8-byte response copies 2,
  // sets *read to 2 and returns S_OK.
  const std::size_t n = std::min(static_cast<std::size_t>(count), m_data.size() - m_position);
  std::copy_n(m_data.data() + m_position, n, pBuf);
  m_position += n;
  if (n > 0) m_last = static_cast<int64_t>(m_position) - 1;
  if (read) *read = static_cast<int>(n);
  if (flushRead) return FlushRead();
  return Status();
}

HRESULT CStringReader::Read(BYTE* pBuf, int count, int* read, bool flushRead) {
  return Read(reinterpret_cast<char*>(pBuf), count, read, flushRead);
}

HRESULT CStringReader::ReadBinary(BYTE* pBuf, int count, int* read, bool flushRead) {
  return Read(pBuf, count, read, flushRead);
}

HRESULT CStringReader::ReadBstr(BSTR* pbstrBuf, int count, bool flushRead) {
  if (!pbstrBuf) return E_POINTER;
  *pbstrBuf = nullptr;
  // Unlike Read, a BSTR read at the end is not an error: n is 0 and the caller gets an empty BSTR.
  if (count < 0) return E_INVALIDARG;
  const std::size_t n = std::min(static_cast<std::size_t>(count), m_data.size() - m_position);
  // SysAllocStringByteLen copies the bytes as they are, without widening them to UTF-16.
  BSTR text = SysAllocStringByteLen(m_data.data() + m_position, static_cast<UINT>(n));
  if (!text) return E_OUTOFMEMORY;
  m_position += n;
  if (n > 0) m_last = static_cast<int64_t>(m_position) - 1;
  *pbstrBuf = text;
  if (flushRead) return FlushRead();
  return Status();
}

HRESULT CStringReader::ReadSafeArray(SAFEARRAY** ppsaBuf, int count, bool flushRead) {
  if (!ppsaBuf) return E_POINTER;
  *ppsaBuf = nullptr;
  if (count < 0) return E_INVALIDARG;
  const std::size_t n = std::min(static_cast<std::size_t>(count), m_data.size() - m_position);
  com::SafeArrayPtr array(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(n)));
  if (!array) return E_OUTOFMEMORY;
  if (n > 0) {
    com::SafeArrayData data(array.Get());
    if (FAILED(data.Result())) return data.Result();
    std::copy_n(m_data.data() + m_position, n, static_cast<char*>(data.Data()));
  }
  m_position += n;
  if (n > 0) m_last = static_cast<int64_t>(m_position) - 1;
  *ppsaBuf = array.Detach();
  if (flushRead) return FlushRead();
  return Status();
}

HRESULT CStringReader::PushBack() {
  m_lent = 0;
  // Only one step back: m_last is reset to -1, so a second PushBack with no read in between fails,
  // as does one before any read or after FlushRead.
  if (m_last < 0) return E_FAIL;
  m_position = static_cast<std::size_t>(m_last);
  m_last = -1;
  return S_OK;
}

HRESULT CStringReader::FlushRead() {
  m_lent = 0;
  m_position = m_data.size();
  m_last = -1;
  return S_OK;
}

std::string_view CStringReader::PeekBuffered() {
  // The view's length is both ConsumeBuffered's limit and LendsToTheEnd's mark; at the end the
  // rest is empty, m_lent is 0 and LendsToTheEnd is false.
  m_lent = m_data.size() - m_position;
  return m_data.substr(m_position);
}

HRESULT CStringReader::ConsumeBuffered(size_t count) {
  if (count == 0) return S_OK;
  // The view reaches the end of the response, so all of it may be consumed;
  // another call in between ends the loan.
  if (count > m_lent) return E_INVALIDARG;
  m_lent = 0;
  // m_last moves to the last consumed byte so PushBack can return it: consuming 3 at position 2
  // leaves m_position 5 and m_last 4.
  m_position += count;
  m_last = static_cast<int64_t>(m_position) - 1;
  return S_OK;
}
