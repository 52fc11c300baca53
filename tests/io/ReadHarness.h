// Runs the read engine on a scripted reply through the session's buffer, and
// renders what it stored as one line of text for tables of cases.
//
// A case names its destinations by letters, in argument order:
//   i int32_t   h int16_t   b uint8_t   I int64_t   f float   d double
//   C driver string   c char buffer (64 bytes)   B BSTR
//   # int32_t count (starts with the case's `hash` value)
//   S SAFEARRAY*   A int32_t[8]   H int16_t[8]   D double[8]   Y uint8_t[8]
//   L std::string[4]   P char* buffers[3] (16 bytes each)   W BSTR[3]
// Untouched integers show as 77, strings as "~".
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "io/engine/FormattedIo.h"
#include "io/session/InstrBuffer.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "support/FakeCallbacks.h"
#include "support/FakeTransport.h"

namespace orxtest {

inline std::string Num(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, ec == std::errc() ? end : buf);
}

inline std::string SafeArrayText(SAFEARRAY* psa) {
  if (!psa) return "null";
  VARTYPE vt = VT_EMPTY;
  (void)SafeArrayGetVartype(psa, &vt);
  const ULONG n = com::ElementCount(psa);
  std::string out;
  for (ULONG k = 0; k < n; ++k) {
    if (k) out += ',';
    switch (vt) {
      case VT_UI1:
        out += std::to_string(static_cast<uint8_t*>(psa->pvData)[k]);
        break;
      case VT_I2:
        out += std::to_string(static_cast<int16_t*>(psa->pvData)[k]);
        break;
      case VT_I4:
        out += std::to_string(static_cast<int32_t*>(psa->pvData)[k]);
        break;
      case VT_I8:
        out += std::to_string(static_cast<int64_t*>(psa->pvData)[k]);
        break;
      case VT_R4:
        out += Num(static_cast<float*>(psa->pvData)[k]);
        break;
      case VT_R8:
        out += Num(static_cast<double*>(psa->pvData)[k]);
        break;
      case VT_BSTR:
        out += com::Utf8FromBstr(static_cast<BSTR*>(psa->pvData)[k]);
        break;
      default:
        out += '?';
    }
  }
  const char* name = vt == VT_UI1    ? "UI1"
                     : vt == VT_I2   ? "I2"
                     : vt == VT_I4   ? "I4"
                     : vt == VT_I8   ? "I8"
                     : vt == VT_R4   ? "R4"
                     : vt == VT_R8   ? "R8"
                     : vt == VT_BSTR ? "BSTR"
                                     : "?";
  return std::string(name) + "[" + out + "]";
}

// The destinations of one read, by kind.
struct Slots {
  std::deque<int32_t> ints;
  std::deque<int16_t> shorts;
  std::deque<uint8_t> bytes;
  std::deque<int64_t> longs;
  std::deque<float> floats;
  std::deque<double> doubles;
  std::deque<std::string> strings;
  std::deque<std::array<char, 64>> buffers;
  std::deque<BSTR> bstrs;
  std::deque<SAFEARRAY*> arrays;
  std::deque<std::array<int32_t, 8>> intArrays;
  std::deque<std::array<int16_t, 8>> shortArrays;
  std::deque<std::array<double, 8>> doubleArrays;
  std::deque<std::array<uint8_t, 8>> byteArrays;
  std::deque<std::array<std::string, 4>> stringArrays;
  std::deque<std::array<std::array<char, 16>, 3>> charBuffers;
  std::deque<std::array<char*, 3>> charPointers;
  std::deque<std::array<BSTR, 3>> bstrArrays;

  ~Slots() {
    for (BSTR b : bstrs) SysFreeString(b);
    for (SAFEARRAY* a : arrays) (void)SafeArrayDestroy(a);
    for (auto& w : bstrArrays)
      for (BSTR b : w) SysFreeString(b);
  }

  // The argument list for the letters; every destination starts marked.
  orx::IoArgList Args(const std::string& letters, int32_t hash) {
    std::vector<orx::IoArg> list;
    for (char l : letters) {
      switch (l) {
        case 'i':
          list.emplace_back(&ints.emplace_back(77));
          break;
        case '#':
          list.emplace_back(&ints.emplace_back(hash));
          break;
        case 'h':
          list.emplace_back(&shorts.emplace_back(77));
          break;
        case 'b':
          list.emplace_back(&bytes.emplace_back(77));
          break;
        case 'I':
          list.emplace_back(&longs.emplace_back(77));
          break;
        case 'f':
          list.emplace_back(&floats.emplace_back(77));
          break;
        case 'd':
          list.emplace_back(&doubles.emplace_back(77));
          break;
        case 'C':
          list.emplace_back(&strings.emplace_back("~"));
          break;
        case 'c': {
          auto& b = buffers.emplace_back();
          b.fill('\0');
          b[0] = '~';
          list.emplace_back(b.data());
          break;
        }
        case 'B':
          list.emplace_back(&bstrs.emplace_back(nullptr));
          break;
        case 'S':
          list.emplace_back(&arrays.emplace_back(nullptr));
          break;
        case 'A':
          list.emplace_back(intArrays.emplace_back().data());
          intArrays.back().fill(77);
          break;
        case 'H':
          list.emplace_back(shortArrays.emplace_back().data());
          shortArrays.back().fill(77);
          break;
        case 'D':
          list.emplace_back(doubleArrays.emplace_back().data());
          doubleArrays.back().fill(77);
          break;
        case 'Y':
          list.emplace_back(byteArrays.emplace_back().data());
          byteArrays.back().fill(77);
          break;
        case 'L': {
          auto& a = stringArrays.emplace_back();
          a.fill("~");
          list.emplace_back(a.data());
          break;
        }
        case 'P': {
          auto& buf = charBuffers.emplace_back();
          for (auto& one : buf) one.fill('\0');
          auto& ptrs = charPointers.emplace_back();
          for (size_t k = 0; k < 3; ++k) ptrs[k] = buf[k].data();
          list.emplace_back(ptrs.data());
          break;
        }
        case 'W': {
          auto& w = bstrArrays.emplace_back();
          w.fill(nullptr);
          list.emplace_back(w.data());
          break;
        }
        default:
          ADD_FAILURE() << "unknown slot letter " << l;
      }
    }
    return orx::IoArgList(std::move(list));
  }

  // The stored values, in argument order, joined by "|".
  std::string Render(const std::string& letters) const {
    size_t i = 0, h = 0, b = 0, I = 0, f = 0, d = 0, C = 0, c = 0, B = 0, S = 0, A = 0, H = 0, D = 0, L = 0,
           P = 0, W = 0, Y = 0;
    std::string out;
    for (char l : letters) {
      if (!out.empty()) out += '|';
      switch (l) {
        case 'i':
        case '#':
          out += std::to_string(ints[i++]);
          break;
        case 'h':
          out += std::to_string(shorts[h++]);
          break;
        case 'b':
          out += std::to_string(bytes[b++]);
          break;
        case 'I':
          out += std::to_string(longs[I++]);
          break;
        case 'f':
          out += Num(floats[f++]);
          break;
        case 'd':
          out += Num(doubles[d++]);
          break;
        case 'C':
          out += strings[C++];
          break;
        case 'c':
          out += buffers[c++].data();
          break;
        case 'B':
          out += bstrs[B] ? com::Utf8FromBstr(bstrs[B]) : "null";
          ++B;
          break;
        case 'S':
          out += SafeArrayText(arrays[S++]);
          break;
        case 'A':
          for (int32_t v : intArrays[A++]) out += std::to_string(v) + ",";
          break;
        case 'H':
          for (int16_t v : shortArrays[H++]) out += std::to_string(v) + ",";
          break;
        case 'D':
          for (double v : doubleArrays[D++]) out += Num(v) + ",";
          break;
        case 'Y':
          for (uint8_t v : byteArrays[Y++]) out += std::to_string(v) + ",";
          break;
        case 'L':
          for (const std::string& v : stringArrays[L++]) out += v + ",";
          break;
        case 'P':
          for (const auto& v : charBuffers[P++]) out += std::string(v.data()) + ",";
          break;
        case 'W':
          for (BSTR v : bstrArrays[W++]) out += (v ? com::Utf8FromBstr(v) : "null") + ",";
          break;
      }
    }
    return out;
  }
};

// The session's buffer over a scripted transport, with a read buffer of the
// given capacity so that a reply arrives in pieces of that size.
class ReadHarness {
 public:
  explicit ReadHarness(int capacity = 4096) { EXPECT_EQ(m_buffer.SetBufferSize(0, capacity), S_OK); }

  FakeTransport& Transport() { return m_transport; }
  FakeErrorReporter& Reporter() { return m_reporter; }
  CInstrBuffer& Buffer() { return m_buffer; }

  HRESULT Scan(IEnumFormatter* enums, const std::string& format, orx::IoArgList& args,
               ReadRules rules = ReadRules::Scanf) {
    return CFormattedIo::VScanf(&m_buffer, enums, format, args, rules);
  }

  // The data of the response still unread; only asked while the engine said
  // more data is pending.
  std::string Rest() {
    std::string rest;
    HRESULT hr = S_IO_MORE_DATA;
    while (hr == S_IO_MORE_DATA) {
      char c = 0;
      int n = 0;
      hr = m_buffer.Read(&c, 1, &n, false);
      if (n == 1) rest += c;
    }
    return rest;
  }

 private:
  FakeTransport m_transport;
  FakeErrorReporter m_reporter;
  CInstrBuffer m_buffer{&m_transport, &m_reporter, "\n", "\n"};
};

// A read buffer that holds one whole response (its data, without the read
// terminator) and lends it (IIoBuffer::PeekBuffered) in views of at most
// `lend` bytes, so that the engine meets the end of a view at every position;
// 0 lends nothing. Its text reads behave as the session's buffer does within
// one response; reading past the end fails with FakeTransport::kTimeout, as
// waiting for a next response would. With toTheEnd it says when a view
// reaches the end of the response (IIoBuffer::LendsToTheEnd). A
// ConsumeBuffered that breaks the lending contract fails with
// kBrokenContract. Block reads are not supported.
class LendingReply final : public IIoBuffer {
 public:
  static constexpr HRESULT kBrokenContract = static_cast<HRESULT>(0x8004BAD0u);

  LendingReply(std::string data, size_t lend, bool toTheEnd = false)
      : m_data(std::move(data)), m_lend(lend), m_toTheEnd(toTheEnd) {}

  std::string Rest() const { return m_data.substr(m_position); }
  // Views of at least two bytes handed out: the engine had bytes to scan in place.
  int UsefulViews() const { return m_usefulViews; }

  [[nodiscard]] HRESULT ReadChar(char* out) override {
    m_view = 0;
    if (m_position >= m_data.size()) {
      if (!m_data.empty() || m_emptyRead) return FakeTransport::kTimeout;
      m_emptyRead = true;
      *out = '\0';
      return S_OK;
    }
    *out = m_data[m_position];
    m_last = static_cast<int64_t>(m_position++);
    return Status();
  }
  [[nodiscard]] HRESULT Read(char* pBuf, int count, int* read, bool flushRead) override {
    m_view = 0;
    if (count > 0 && m_position >= m_data.size()) return FakeTransport::kTimeout;
    const size_t n = std::min(static_cast<size_t>(std::max(count, 0)), m_data.size() - m_position);
    std::copy_n(m_data.data() + m_position, n, pBuf);
    m_position += n;
    if (n > 0) m_last = static_cast<int64_t>(m_position) - 1;
    *read = static_cast<int>(n);
    if (flushRead) return FlushRead();
    return Status();
  }
  [[nodiscard]] HRESULT Read(BYTE* pBuf, int count, int* read, bool flushRead) override {
    return Read(reinterpret_cast<char*>(pBuf), count, read, flushRead);
  }
  [[nodiscard]] HRESULT PushBack() override {
    m_view = 0;
    if (m_last < 0) return E_FAIL;
    m_position = static_cast<size_t>(m_last);
    m_last = -1;
    return S_OK;
  }
  [[nodiscard]] HRESULT FlushRead() override {
    m_view = 0;
    m_position = m_data.size();
    return S_OK;
  }
  std::string_view PeekBuffered() override {
    m_view = std::min(m_lend, m_data.size() - m_position);
    if (m_view >= 2) ++m_usefulViews;
    return std::string_view(m_data).substr(m_position, m_view);
  }
  bool LendsToTheEnd() override { return m_toTheEnd && m_view > 0 && m_view == m_data.size() - m_position; }
  [[nodiscard]] HRESULT ConsumeBuffered(size_t count) override {
    if (count == 0) return S_OK;
    // Also when another call came in between.
    if (count > m_view || (count == m_view && !LendsToTheEnd())) return kBrokenContract;
    m_view = 0;
    m_position += count;
    m_last = static_cast<int64_t>(m_position) - 1;
    return S_OK;
  }

  [[nodiscard]] HRESULT ReadBstr(BSTR*, int, bool) override { return E_NOTIMPL; }
  [[nodiscard]] HRESULT ReadSafeArray(SAFEARRAY**, int, bool) override { return E_NOTIMPL; }
  [[nodiscard]] HRESULT ReadBinary(BYTE*, int, int*, bool) override { return E_NOTIMPL; }
  [[nodiscard]] HRESULT WriteChar(char, bool) override { return E_NOTIMPL; }
  [[nodiscard]] HRESULT WriteBstr(BSTR, int*, bool) override { return E_NOTIMPL; }
  [[nodiscard]] HRESULT WriteSafeArray(SAFEARRAY*, int, int*, bool) override { return E_NOTIMPL; }
  [[nodiscard]] HRESULT WriteCString(const char*, int*, bool) override { return E_NOTIMPL; }
  [[nodiscard]] HRESULT Write(const void*, int, int*, bool) override { return E_NOTIMPL; }
  [[nodiscard]] HRESULT FlushWrite(bool) override { return E_NOTIMPL; }
  [[nodiscard]] HRESULT SetBufferSize(int, int) override { return E_NOTIMPL; }
  [[nodiscard]] HRESULT GetReadBufferSize(int*) override { return E_NOTIMPL; }
  [[nodiscard]] HRESULT GetWriteBufferSize(int*) override { return E_NOTIMPL; }
  bool GetOption() override { return true; }
  [[nodiscard]] HRESULT SetOption(bool) override { return S_OK; }

 private:
  HRESULT Status() const { return m_position < m_data.size() ? S_IO_MORE_DATA : S_OK; }

  std::string m_data;
  size_t m_lend;
  bool m_toTheEnd;
  size_t m_position = 0;
  int64_t m_last = -1;  // the byte PushBack restores, -1 none
  size_t m_view = 0;    // size of the view lent last, 0 once another call came
  bool m_emptyRead = false;
  int m_usefulViews = 0;
};

}  // namespace orxtest
