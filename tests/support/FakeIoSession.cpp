#include "support/FakeIoSession.h"

#include "platform/com/Bstr.h"

namespace orxtest {

namespace {

std::string Show(const std::string& text) {
  std::string shown;
  for (char c : text) {
    if (c == '\n')
      shown += "\\n";
    else if (c == '\r')
      shown += "\\r";
    else
      shown += c;
  }
  return shown;
}

std::string Quote(const std::string& text) {
  std::string quoted(1, '"');
  quoted += Show(text);
  quoted += '"';
  return quoted;
}

}  // namespace

class FakeIoSession::CallGuard {
 public:
  explicit CallGuard(FakeIoSession& session) : m_session(session) {
    if (m_session.m_active.fetch_add(1) > 0) ++m_session.overlaps;
  }
  ~CallGuard() { m_session.m_active.fetch_sub(1); }

 private:
  FakeIoSession& m_session;
};

void FakeIoSession::ClearLog() {
  calls.clear();
  messages.clear();
  scanFormats.clear();
  pending.clear();
  polls = 0;
}

HRESULT FakeIoSession::Enter(const std::string& name, const std::string& arguments) {
  const std::string line = name + "(" + arguments + ")";
  calls.push_back(line);
  if (observer) observer(line);
  auto it = m_failures.find(name);
  if (it == m_failures.end() || it->second.empty()) return S_OK;
  const HRESULT hr = it->second.front();
  it->second.pop_front();
  return hr;
}

HRESULT FakeIoSession::Unscripted(const char* name) {
  CallGuard guard(*this);
  const HRESULT hr = Enter(name, "");
  return FAILED(hr) ? hr : E_NOTIMPL;
}

void FakeIoSession::Complete() {
  messages.push_back(pending);
  pending.clear();
}

HRESULT FakeIoSession::Write(const char* name, const std::string& text, bool flush, int32_t callTimeout,
                             bool poll) {
  CallGuard guard(*this);
  const HRESULT hr =
      Enter(name, Quote(text) + "," + std::to_string(flush ? 1 : 0) + "," + std::to_string(callTimeout));
  if (FAILED(hr)) return hr;
  pending += text;
  if (flush) {
    Complete();
    if (poll) ++polls;
  }
  return S_OK;
}

HRESULT FakeIoSession::Format(const char* name, const std::string& format, orx::IoArgList& args,
                              int32_t callTimeout, bool complete, bool poll) {
  CallGuard guard(*this);
  const HRESULT hr = Enter(name, Quote(format) + "," + std::to_string(callTimeout));
  if (FAILED(hr)) return hr;
  std::string text = format;
  if (printfHandler) {
    text.clear();
    const HRESULT formatted = printfHandler(format, args, text);
    if (FAILED(formatted)) return formatted;
  }
  pending += text;
  if (complete) {
    Complete();
    if (poll) ++polls;
  }
  return S_OK;
}

HRESULT FakeIoSession::Scan(const char* name, const std::string& format, orx::IoArgList& args,
                            int32_t callTimeout, bool poll) {
  CallGuard guard(*this);
  const HRESULT hr = Enter(name, Quote(format) + "," + std::to_string(callTimeout));
  if (FAILED(hr)) return hr;
  scanFormats.push_back(format);
  if (m_scans.empty()) return E_UNEXPECTED;
  ScanHandler handler = std::move(m_scans.front());
  m_scans.pop_front();
  const HRESULT scanned = handler(format, args);
  if (SUCCEEDED(scanned) && poll) ++polls;
  return scanned;
}

HRESULT FakeIoSession::Initialize(const std::string& resource, IInstrErrorPoller*, IErrorReporter*,
                                  IEnumFormatter*) {
  CallGuard guard(*this);
  return Enter("Initialize", Quote(resource));
}

HRESULT FakeIoSession::Close() {
  CallGuard guard(*this);
  return Enter("Close", "");
}

HRESULT FakeIoSession::SetReadTerminator(const std::string& terminator) {
  CallGuard guard(*this);
  const HRESULT hr = Enter("SetReadTerminator", Quote(terminator));
  if (SUCCEEDED(hr)) readTerminator = terminator;
  return hr;
}

HRESULT FakeIoSession::SetWriteTerminator(const std::string& terminator) {
  CallGuard guard(*this);
  const HRESULT hr = Enter("SetWriteTerminator", Quote(terminator));
  if (SUCCEEDED(hr)) writeTerminator = terminator;
  return hr;
}

HRESULT FakeIoSession::SetTimeout(int32_t milliseconds) {
  CallGuard guard(*this);
  const HRESULT hr = Enter("SetTimeout", std::to_string(milliseconds));
  if (SUCCEEDED(hr)) timeout = milliseconds;
  return hr;
}

HRESULT FakeIoSession::GetTimeout(int32_t* plTimeout) {
  CallGuard guard(*this);
  const HRESULT hr = Enter("GetTimeout", "");
  if (FAILED(hr)) return hr;
  if (!plTimeout) return E_POINTER;
  *plTimeout = timeout;
  return S_OK;
}

HRESULT FakeIoSession::FlushWrite(bool sendEnd, int32_t callTimeout) {
  CallGuard guard(*this);
  const HRESULT hr = Enter("FlushWrite", std::to_string(sendEnd ? 1 : 0) + "," + std::to_string(callTimeout));
  if (FAILED(hr)) return hr;
  if (sendEnd && !pending.empty()) Complete();
  return S_OK;
}

HRESULT FakeIoSession::FlushRead(int32_t callTimeout) {
  CallGuard guard(*this);
  return Enter("FlushRead", std::to_string(callTimeout));
}

HRESULT FakeIoSession::PollInstrumentErrors() {
  CallGuard guard(*this);
  const HRESULT hr = Enter("PollInstrumentErrors", "");
  if (SUCCEEDED(hr)) ++polls;
  return hr;
}

HRESULT FakeIoSession::Printf(const std::string& format, orx::IoArgList args) {
  return Format("Printf", format, args, kIoKeepTimeout, true, true);
}
HRESULT FakeIoSession::PrintfNoFlush(const std::string& format, orx::IoArgList args) {
  return Format("PrintfNoFlush", format, args, kIoKeepTimeout, false, false);
}
HRESULT FakeIoSession::VPrintf(const std::string& format, orx::IoArgList& args, int32_t callTimeout) {
  return Format("VPrintf", format, args, callTimeout, true, true);
}
HRESULT FakeIoSession::VPrintfNoFlush(const std::string& format, orx::IoArgList& args, int32_t callTimeout) {
  return Format("VPrintfNoFlush", format, args, callTimeout, false, false);
}
HRESULT FakeIoSession::Scanf(const std::string& format, orx::IoArgList args) {
  return Scan("Scanf", format, args, kIoKeepTimeout, true);
}
HRESULT FakeIoSession::ScanfNoFlush(const std::string& format, orx::IoArgList args) {
  return Scan("ScanfNoFlush", format, args, kIoKeepTimeout, false);
}
HRESULT FakeIoSession::ScanfWithTimeout(const std::string& format, int32_t callTimeout, orx::IoArgList args) {
  return Scan("ScanfWithTimeout", format, args, callTimeout, true);
}
HRESULT FakeIoSession::ScanfNoFlushWithTimeout(const std::string& format, int32_t callTimeout,
                                               orx::IoArgList args) {
  return Scan("ScanfNoFlushWithTimeout", format, args, callTimeout, false);
}
HRESULT FakeIoSession::VScanf(const std::string& format, orx::IoArgList& args, int32_t callTimeout) {
  return Scan("VScanf", format, args, callTimeout, true);
}
HRESULT FakeIoSession::VScanfNoFlush(const std::string& format, orx::IoArgList& args, int32_t callTimeout) {
  return Scan("VScanfNoFlush", format, args, callTimeout, false);
}

HRESULT FakeIoSession::WriteString(const char* text, bool flush, int32_t callTimeout) {
  return Write("WriteString", text ? text : "", flush, callTimeout, true);
}
HRESULT FakeIoSession::WriteString(BSTR text, bool flush, int32_t callTimeout) {
  return Write("WriteString", com::Utf8FromBstr(text), flush, callTimeout, true);
}
HRESULT FakeIoSession::WriteString(const std::string& text, bool flush, int32_t callTimeout) {
  return Write("WriteString", text, flush, callTimeout, true);
}
HRESULT FakeIoSession::WriteStringNoPoll(const char* text, bool flush, int32_t callTimeout) {
  return Write("WriteStringNoPoll", text ? text : "", flush, callTimeout, false);
}
HRESULT FakeIoSession::WriteStringNoPoll(BSTR text, bool flush, int32_t callTimeout) {
  return Write("WriteStringNoPoll", com::Utf8FromBstr(text), flush, callTimeout, false);
}
HRESULT FakeIoSession::WriteStringNoPoll(const std::string& text, bool flush, int32_t callTimeout) {
  return Write("WriteStringNoPoll", text, flush, callTimeout, false);
}

// --- Not modelled ---

HRESULT FakeIoSession::ReadStatusByte(int16_t*) {
  return Unscripted("ReadStatusByte");
}
HRESULT FakeIoSession::Clear() {
  return Unscripted("Clear");
}
HRESULT FakeIoSession::SetBufferOption(bool) {
  return Unscripted("SetBufferOption");
}
HRESULT FakeIoSession::SetTerminationCharacter(char) {
  return Unscripted("SetTerminationCharacter");
}
HRESULT FakeIoSession::GetTerminationCharacter(char*) {
  return Unscripted("GetTerminationCharacter");
}
HRESULT FakeIoSession::SetTerminationCharacterEnabled(bool) {
  return Unscripted("SetTerminationCharacterEnabled");
}
HRESULT FakeIoSession::GetTerminationCharacterEnabled(bool*) {
  return Unscripted("GetTerminationCharacterEnabled");
}
HRESULT FakeIoSession::SetBufferSize(int, int) {
  return Unscripted("SetBufferSize");
}
HRESULT FakeIoSession::GetReadBufferSize(int*) {
  return Unscripted("GetReadBufferSize");
}
HRESULT FakeIoSession::GetWriteBufferSize(int*) {
  return Unscripted("GetWriteBufferSize");
}
HRESULT FakeIoSession::Lock(int32_t, int32_t, const std::string&, std::string*) {
  return Unscripted("Lock");
}
HRESULT FakeIoSession::Unlock() {
  return Unscripted("Unlock");
}
HRESULT FakeIoSession::Queryf(const std::string&, const std::string&, orx::IoArgList) {
  return Unscripted("Queryf");
}
HRESULT FakeIoSession::QueryfNoPoll(const std::string&, const std::string&, orx::IoArgList) {
  return Unscripted("QueryfNoPoll");
}
HRESULT FakeIoSession::QueryfWithTimeout(const std::string&, const std::string&, int32_t, orx::IoArgList) {
  return Unscripted("QueryfWithTimeout");
}
HRESULT FakeIoSession::QueryfNoPollWithTimeout(const std::string&, const std::string&, int32_t,
                                               orx::IoArgList) {
  return Unscripted("QueryfNoPollWithTimeout");
}
HRESULT FakeIoSession::VQueryf(const std::string&, const std::string&, orx::IoArgList&, int32_t) {
  return Unscripted("VQueryf");
}
HRESULT FakeIoSession::VQueryfNoPoll(const std::string&, const std::string&, orx::IoArgList&, int32_t) {
  return Unscripted("VQueryfNoPoll");
}
HRESULT FakeIoSession::QueryString(const std::string&, BSTR*, int32_t) {
  return Unscripted("QueryString");
}
HRESULT FakeIoSession::QueryString(const std::string&, std::string*, int32_t) {
  return Unscripted("QueryString");
}
HRESULT FakeIoSession::QueryStringNoPoll(const std::string&, BSTR*, int32_t) {
  return Unscripted("QueryStringNoPoll");
}
HRESULT FakeIoSession::QueryStringNoPoll(const std::string&, std::string*, int32_t) {
  return Unscripted("QueryStringNoPoll");
}
HRESULT FakeIoSession::QueryNumber(const std::string&, BYTE*, bool, int32_t) {
  return Unscripted("QueryNumber");
}
HRESULT FakeIoSession::QueryNumber(const std::string&, int16_t*, bool, int32_t) {
  return Unscripted("QueryNumber");
}
HRESULT FakeIoSession::QueryNumber(const std::string&, int32_t*, bool, int32_t) {
  return Unscripted("QueryNumber");
}
HRESULT FakeIoSession::QueryNumber(const std::string&, float*, bool, int32_t) {
  return Unscripted("QueryNumber");
}
HRESULT FakeIoSession::QueryNumber(const std::string&, double*, bool, int32_t) {
  return Unscripted("QueryNumber");
}
HRESULT FakeIoSession::QueryNumberNoPoll(const std::string&, BYTE*, bool, int32_t) {
  return Unscripted("QueryNumberNoPoll");
}
HRESULT FakeIoSession::QueryNumberNoPoll(const std::string&, int16_t*, bool, int32_t) {
  return Unscripted("QueryNumberNoPoll");
}
HRESULT FakeIoSession::QueryNumberNoPoll(const std::string&, int32_t*, bool, int32_t) {
  return Unscripted("QueryNumberNoPoll");
}
HRESULT FakeIoSession::QueryNumberNoPoll(const std::string&, float*, bool, int32_t) {
  return Unscripted("QueryNumberNoPoll");
}
HRESULT FakeIoSession::QueryNumberNoPoll(const std::string&, double*, bool, int32_t) {
  return Unscripted("QueryNumberNoPoll");
}
HRESULT FakeIoSession::QueryList(const std::string&, SAFEARRAY**, IoElementType, const std::string&,
                                 int32_t) {
  return Unscripted("QueryList");
}
HRESULT FakeIoSession::QueryList(const std::string&, BSTR*, int, int*, const std::string&, int32_t) {
  return Unscripted("QueryList");
}
HRESULT FakeIoSession::QueryList(const std::string&, BYTE*, int, int*, const std::string&, int32_t) {
  return Unscripted("QueryList");
}
HRESULT FakeIoSession::QueryList(const std::string&, int16_t*, int, int*, const std::string&, int32_t) {
  return Unscripted("QueryList");
}
HRESULT FakeIoSession::QueryList(const std::string&, int32_t*, int, int*, const std::string&, int32_t) {
  return Unscripted("QueryList");
}
HRESULT FakeIoSession::QueryList(const std::string&, float*, int, int*, const std::string&, int32_t) {
  return Unscripted("QueryList");
}
HRESULT FakeIoSession::QueryList(const std::string&, double*, int, int*, const std::string&, int32_t) {
  return Unscripted("QueryList");
}
HRESULT FakeIoSession::QueryListNoPoll(const std::string&, SAFEARRAY**, IoElementType, const std::string&,
                                       int32_t) {
  return Unscripted("QueryListNoPoll");
}
HRESULT FakeIoSession::QueryListNoPoll(const std::string&, BSTR*, int, int*, const std::string&, int32_t) {
  return Unscripted("QueryListNoPoll");
}
HRESULT FakeIoSession::QueryListNoPoll(const std::string&, BYTE*, int, int*, const std::string&, int32_t) {
  return Unscripted("QueryListNoPoll");
}
HRESULT FakeIoSession::QueryListNoPoll(const std::string&, int16_t*, int, int*, const std::string&, int32_t) {
  return Unscripted("QueryListNoPoll");
}
HRESULT FakeIoSession::QueryListNoPoll(const std::string&, int32_t*, int, int*, const std::string&, int32_t) {
  return Unscripted("QueryListNoPoll");
}
HRESULT FakeIoSession::QueryListNoPoll(const std::string&, float*, int, int*, const std::string&, int32_t) {
  return Unscripted("QueryListNoPoll");
}
HRESULT FakeIoSession::QueryListNoPoll(const std::string&, double*, int, int*, const std::string&, int32_t) {
  return Unscripted("QueryListNoPoll");
}
HRESULT FakeIoSession::WriteBytes(SAFEARRAY*, int, int*, bool, int32_t) {
  return Unscripted("WriteBytes");
}
HRESULT FakeIoSession::WriteBytes(const BYTE*, int, int*, bool, int32_t) {
  return Unscripted("WriteBytes");
}
HRESULT FakeIoSession::WriteBytes(BYTE, bool, int32_t) {
  return Unscripted("WriteBytes");
}
HRESULT FakeIoSession::WriteBytesNoPoll(SAFEARRAY*, int, int*, bool, int32_t) {
  return Unscripted("WriteBytesNoPoll");
}
HRESULT FakeIoSession::WriteBytesNoPoll(const BYTE*, int, int*, bool, int32_t) {
  return Unscripted("WriteBytesNoPoll");
}
HRESULT FakeIoSession::WriteBytesNoPoll(BYTE, bool, int32_t) {
  return Unscripted("WriteBytesNoPoll");
}
HRESULT FakeIoSession::WriteNumber(const std::string&, BYTE, bool, int32_t) {
  return Unscripted("WriteNumber");
}
HRESULT FakeIoSession::WriteNumber(const std::string&, int16_t, bool, int32_t) {
  return Unscripted("WriteNumber");
}
HRESULT FakeIoSession::WriteNumber(const std::string&, int32_t, bool, int32_t) {
  return Unscripted("WriteNumber");
}
HRESULT FakeIoSession::WriteNumber(const std::string&, float, bool, int32_t) {
  return Unscripted("WriteNumber");
}
HRESULT FakeIoSession::WriteNumber(const std::string&, double, bool, int32_t) {
  return Unscripted("WriteNumber");
}
HRESULT FakeIoSession::WriteNumber(BYTE, bool, int32_t) {
  return Unscripted("WriteNumber");
}
HRESULT FakeIoSession::WriteNumber(int16_t, bool, int32_t) {
  return Unscripted("WriteNumber");
}
HRESULT FakeIoSession::WriteNumber(int32_t, bool, int32_t) {
  return Unscripted("WriteNumber");
}
HRESULT FakeIoSession::WriteNumber(float, bool, int32_t) {
  return Unscripted("WriteNumber");
}
HRESULT FakeIoSession::WriteNumber(double, bool, int32_t) {
  return Unscripted("WriteNumber");
}
HRESULT FakeIoSession::WriteNumberNoPoll(const std::string&, BYTE, bool, int32_t) {
  return Unscripted("WriteNumberNoPoll");
}
HRESULT FakeIoSession::WriteNumberNoPoll(const std::string&, int16_t, bool, int32_t) {
  return Unscripted("WriteNumberNoPoll");
}
HRESULT FakeIoSession::WriteNumberNoPoll(const std::string&, int32_t, bool, int32_t) {
  return Unscripted("WriteNumberNoPoll");
}
HRESULT FakeIoSession::WriteNumberNoPoll(const std::string&, float, bool, int32_t) {
  return Unscripted("WriteNumberNoPoll");
}
HRESULT FakeIoSession::WriteNumberNoPoll(const std::string&, double, bool, int32_t) {
  return Unscripted("WriteNumberNoPoll");
}
HRESULT FakeIoSession::WriteNumberNoPoll(BYTE, bool, int32_t) {
  return Unscripted("WriteNumberNoPoll");
}
HRESULT FakeIoSession::WriteNumberNoPoll(int16_t, bool, int32_t) {
  return Unscripted("WriteNumberNoPoll");
}
HRESULT FakeIoSession::WriteNumberNoPoll(int32_t, bool, int32_t) {
  return Unscripted("WriteNumberNoPoll");
}
HRESULT FakeIoSession::WriteNumberNoPoll(float, bool, int32_t) {
  return Unscripted("WriteNumberNoPoll");
}
HRESULT FakeIoSession::WriteNumberNoPoll(double, bool, int32_t) {
  return Unscripted("WriteNumberNoPoll");
}
HRESULT FakeIoSession::WriteList(const std::string&, SAFEARRAY*, const std::string&, bool, int32_t) {
  return Unscripted("WriteList");
}
HRESULT FakeIoSession::WriteList(const std::string&, const BYTE*, int, const std::string&, bool, int32_t) {
  return Unscripted("WriteList");
}
HRESULT FakeIoSession::WriteList(const std::string&, const int16_t*, int, const std::string&, bool, int32_t) {
  return Unscripted("WriteList");
}
HRESULT FakeIoSession::WriteList(const std::string&, const int32_t*, int, const std::string&, bool, int32_t) {
  return Unscripted("WriteList");
}
HRESULT FakeIoSession::WriteList(const std::string&, const float*, int, const std::string&, bool, int32_t) {
  return Unscripted("WriteList");
}
HRESULT FakeIoSession::WriteList(const std::string&, const double*, int, const std::string&, bool, int32_t) {
  return Unscripted("WriteList");
}
HRESULT FakeIoSession::WriteList(SAFEARRAY*, const std::string&, bool, int32_t) {
  return Unscripted("WriteList");
}
HRESULT FakeIoSession::WriteList(const BYTE*, int, const std::string&, bool, int32_t) {
  return Unscripted("WriteList");
}
HRESULT FakeIoSession::WriteList(const int16_t*, int, const std::string&, bool, int32_t) {
  return Unscripted("WriteList");
}
HRESULT FakeIoSession::WriteList(const int32_t*, int, const std::string&, bool, int32_t) {
  return Unscripted("WriteList");
}
HRESULT FakeIoSession::WriteList(const float*, int, const std::string&, bool, int32_t) {
  return Unscripted("WriteList");
}
HRESULT FakeIoSession::WriteList(const double*, int, const std::string&, bool, int32_t) {
  return Unscripted("WriteList");
}
HRESULT FakeIoSession::WriteListNoPoll(const std::string&, SAFEARRAY*, const std::string&, bool, int32_t) {
  return Unscripted("WriteListNoPoll");
}
HRESULT FakeIoSession::WriteListNoPoll(const std::string&, const BYTE*, int, const std::string&, bool,
                                       int32_t) {
  return Unscripted("WriteListNoPoll");
}
HRESULT FakeIoSession::WriteListNoPoll(const std::string&, const int16_t*, int, const std::string&, bool,
                                       int32_t) {
  return Unscripted("WriteListNoPoll");
}
HRESULT FakeIoSession::WriteListNoPoll(const std::string&, const int32_t*, int, const std::string&, bool,
                                       int32_t) {
  return Unscripted("WriteListNoPoll");
}
HRESULT FakeIoSession::WriteListNoPoll(const std::string&, const float*, int, const std::string&, bool,
                                       int32_t) {
  return Unscripted("WriteListNoPoll");
}
HRESULT FakeIoSession::WriteListNoPoll(const std::string&, const double*, int, const std::string&, bool,
                                       int32_t) {
  return Unscripted("WriteListNoPoll");
}
HRESULT FakeIoSession::WriteListNoPoll(SAFEARRAY*, const std::string&, bool, int32_t) {
  return Unscripted("WriteListNoPoll");
}
HRESULT FakeIoSession::WriteListNoPoll(const BYTE*, int, const std::string&, bool, int32_t) {
  return Unscripted("WriteListNoPoll");
}
HRESULT FakeIoSession::WriteListNoPoll(const int16_t*, int, const std::string&, bool, int32_t) {
  return Unscripted("WriteListNoPoll");
}
HRESULT FakeIoSession::WriteListNoPoll(const int32_t*, int, const std::string&, bool, int32_t) {
  return Unscripted("WriteListNoPoll");
}
HRESULT FakeIoSession::WriteListNoPoll(const float*, int, const std::string&, bool, int32_t) {
  return Unscripted("WriteListNoPoll");
}
HRESULT FakeIoSession::WriteListNoPoll(const double*, int, const std::string&, bool, int32_t) {
  return Unscripted("WriteListNoPoll");
}
HRESULT FakeIoSession::WriteBinaryBlock(const std::string&, SAFEARRAY*, bool, int32_t) {
  return Unscripted("WriteBinaryBlock");
}
HRESULT FakeIoSession::WriteBinaryBlock(const std::string&, const BYTE*, int, bool, int32_t) {
  return Unscripted("WriteBinaryBlock");
}
HRESULT FakeIoSession::WriteBinaryBlock(const std::string&, const int16_t*, int, bool, int32_t) {
  return Unscripted("WriteBinaryBlock");
}
HRESULT FakeIoSession::WriteBinaryBlock(const std::string&, const int32_t*, int, bool, int32_t) {
  return Unscripted("WriteBinaryBlock");
}
HRESULT FakeIoSession::WriteBinaryBlock(const std::string&, const float*, int, bool, int32_t) {
  return Unscripted("WriteBinaryBlock");
}
HRESULT FakeIoSession::WriteBinaryBlock(const std::string&, const double*, int, bool, int32_t) {
  return Unscripted("WriteBinaryBlock");
}
HRESULT FakeIoSession::WriteBinaryBlock(SAFEARRAY*, bool, int32_t) {
  return Unscripted("WriteBinaryBlock");
}
HRESULT FakeIoSession::WriteBinaryBlock(const BYTE*, int, bool, int32_t) {
  return Unscripted("WriteBinaryBlock");
}
HRESULT FakeIoSession::WriteBinaryBlock(const int16_t*, int, bool, int32_t) {
  return Unscripted("WriteBinaryBlock");
}
HRESULT FakeIoSession::WriteBinaryBlock(const int32_t*, int, bool, int32_t) {
  return Unscripted("WriteBinaryBlock");
}
HRESULT FakeIoSession::WriteBinaryBlock(const float*, int, bool, int32_t) {
  return Unscripted("WriteBinaryBlock");
}
HRESULT FakeIoSession::WriteBinaryBlock(const double*, int, bool, int32_t) {
  return Unscripted("WriteBinaryBlock");
}
HRESULT FakeIoSession::WriteBinaryBlockNoPoll(const std::string&, SAFEARRAY*, bool, int32_t) {
  return Unscripted("WriteBinaryBlockNoPoll");
}
HRESULT FakeIoSession::WriteBinaryBlockNoPoll(const std::string&, const BYTE*, int, bool, int32_t) {
  return Unscripted("WriteBinaryBlockNoPoll");
}
HRESULT FakeIoSession::WriteBinaryBlockNoPoll(const std::string&, const int16_t*, int, bool, int32_t) {
  return Unscripted("WriteBinaryBlockNoPoll");
}
HRESULT FakeIoSession::WriteBinaryBlockNoPoll(const std::string&, const int32_t*, int, bool, int32_t) {
  return Unscripted("WriteBinaryBlockNoPoll");
}
HRESULT FakeIoSession::WriteBinaryBlockNoPoll(const std::string&, const float*, int, bool, int32_t) {
  return Unscripted("WriteBinaryBlockNoPoll");
}
HRESULT FakeIoSession::WriteBinaryBlockNoPoll(const std::string&, const double*, int, bool, int32_t) {
  return Unscripted("WriteBinaryBlockNoPoll");
}
HRESULT FakeIoSession::WriteBinaryBlockNoPoll(SAFEARRAY*, bool, int32_t) {
  return Unscripted("WriteBinaryBlockNoPoll");
}
HRESULT FakeIoSession::WriteBinaryBlockNoPoll(const BYTE*, int, bool, int32_t) {
  return Unscripted("WriteBinaryBlockNoPoll");
}
HRESULT FakeIoSession::WriteBinaryBlockNoPoll(const int16_t*, int, bool, int32_t) {
  return Unscripted("WriteBinaryBlockNoPoll");
}
HRESULT FakeIoSession::WriteBinaryBlockNoPoll(const int32_t*, int, bool, int32_t) {
  return Unscripted("WriteBinaryBlockNoPoll");
}
HRESULT FakeIoSession::WriteBinaryBlockNoPoll(const float*, int, bool, int32_t) {
  return Unscripted("WriteBinaryBlockNoPoll");
}
HRESULT FakeIoSession::WriteBinaryBlockNoPoll(const double*, int, bool, int32_t) {
  return Unscripted("WriteBinaryBlockNoPoll");
}
HRESULT FakeIoSession::ReadBytes(SAFEARRAY**, int, bool, int32_t) {
  return Unscripted("ReadBytes");
}
HRESULT FakeIoSession::ReadBytes(BYTE*, int, int*, bool, int32_t) {
  return Unscripted("ReadBytes");
}
HRESULT FakeIoSession::ReadBytes(BYTE*, int32_t) {
  return Unscripted("ReadBytes");
}
HRESULT FakeIoSession::ReadBytesNoPoll(SAFEARRAY**, int, bool, int32_t) {
  return Unscripted("ReadBytesNoPoll");
}
HRESULT FakeIoSession::ReadBytesNoPoll(BYTE*, int, int*, bool, int32_t) {
  return Unscripted("ReadBytesNoPoll");
}
HRESULT FakeIoSession::ReadBytesNoPoll(BYTE*, int32_t) {
  return Unscripted("ReadBytesNoPoll");
}
HRESULT FakeIoSession::ReadString(BSTR*, int32_t) {
  return Unscripted("ReadString");
}
HRESULT FakeIoSession::ReadString(std::string*, int32_t) {
  return Unscripted("ReadString");
}
HRESULT FakeIoSession::ReadStringNoPoll(BSTR*, int32_t) {
  return Unscripted("ReadStringNoPoll");
}
HRESULT FakeIoSession::ReadStringNoPoll(std::string*, int32_t) {
  return Unscripted("ReadStringNoPoll");
}
HRESULT FakeIoSession::ReadNumber(BYTE*, bool, int32_t) {
  return Unscripted("ReadNumber");
}
HRESULT FakeIoSession::ReadNumber(int16_t*, bool, int32_t) {
  return Unscripted("ReadNumber");
}
HRESULT FakeIoSession::ReadNumber(int32_t*, bool, int32_t) {
  return Unscripted("ReadNumber");
}
HRESULT FakeIoSession::ReadNumber(float*, bool, int32_t) {
  return Unscripted("ReadNumber");
}
HRESULT FakeIoSession::ReadNumber(double*, bool, int32_t) {
  return Unscripted("ReadNumber");
}
HRESULT FakeIoSession::ReadNumberNoPoll(BYTE*, bool, int32_t) {
  return Unscripted("ReadNumberNoPoll");
}
HRESULT FakeIoSession::ReadNumberNoPoll(int16_t*, bool, int32_t) {
  return Unscripted("ReadNumberNoPoll");
}
HRESULT FakeIoSession::ReadNumberNoPoll(int32_t*, bool, int32_t) {
  return Unscripted("ReadNumberNoPoll");
}
HRESULT FakeIoSession::ReadNumberNoPoll(float*, bool, int32_t) {
  return Unscripted("ReadNumberNoPoll");
}
HRESULT FakeIoSession::ReadNumberNoPoll(double*, bool, int32_t) {
  return Unscripted("ReadNumberNoPoll");
}
HRESULT FakeIoSession::ReadList(SAFEARRAY**, IoElementType, const std::string&, int32_t) {
  return Unscripted("ReadList");
}
HRESULT FakeIoSession::ReadList(BSTR*, int, int*, const std::string&, int32_t) {
  return Unscripted("ReadList");
}
HRESULT FakeIoSession::ReadList(BYTE*, int, int*, const std::string&, int32_t) {
  return Unscripted("ReadList");
}
HRESULT FakeIoSession::ReadList(int16_t*, int, int*, const std::string&, int32_t) {
  return Unscripted("ReadList");
}
HRESULT FakeIoSession::ReadList(int32_t*, int, int*, const std::string&, int32_t) {
  return Unscripted("ReadList");
}
HRESULT FakeIoSession::ReadList(float*, int, int*, const std::string&, int32_t) {
  return Unscripted("ReadList");
}
HRESULT FakeIoSession::ReadList(double*, int, int*, const std::string&, int32_t) {
  return Unscripted("ReadList");
}
HRESULT FakeIoSession::ReadListNoPoll(SAFEARRAY**, IoElementType, const std::string&, int32_t) {
  return Unscripted("ReadListNoPoll");
}
HRESULT FakeIoSession::ReadListNoPoll(BSTR*, int, int*, const std::string&, int32_t) {
  return Unscripted("ReadListNoPoll");
}
HRESULT FakeIoSession::ReadListNoPoll(BYTE*, int, int*, const std::string&, int32_t) {
  return Unscripted("ReadListNoPoll");
}
HRESULT FakeIoSession::ReadListNoPoll(int16_t*, int, int*, const std::string&, int32_t) {
  return Unscripted("ReadListNoPoll");
}
HRESULT FakeIoSession::ReadListNoPoll(int32_t*, int, int*, const std::string&, int32_t) {
  return Unscripted("ReadListNoPoll");
}
HRESULT FakeIoSession::ReadListNoPoll(float*, int, int*, const std::string&, int32_t) {
  return Unscripted("ReadListNoPoll");
}
HRESULT FakeIoSession::ReadListNoPoll(double*, int, int*, const std::string&, int32_t) {
  return Unscripted("ReadListNoPoll");
}
HRESULT FakeIoSession::ReadBinaryBlock(SAFEARRAY**, IoElementType, bool, bool, int32_t) {
  return Unscripted("ReadBinaryBlock");
}
HRESULT FakeIoSession::ReadBinaryBlock(BYTE*, int, int*, bool, bool, int32_t) {
  return Unscripted("ReadBinaryBlock");
}
HRESULT FakeIoSession::ReadBinaryBlock(int16_t*, int, int*, bool, bool, int32_t) {
  return Unscripted("ReadBinaryBlock");
}
HRESULT FakeIoSession::ReadBinaryBlock(int32_t*, int, int*, bool, bool, int32_t) {
  return Unscripted("ReadBinaryBlock");
}
HRESULT FakeIoSession::ReadBinaryBlock(float*, int, int*, bool, bool, int32_t) {
  return Unscripted("ReadBinaryBlock");
}
HRESULT FakeIoSession::ReadBinaryBlock(double*, int, int*, bool, bool, int32_t) {
  return Unscripted("ReadBinaryBlock");
}
HRESULT FakeIoSession::ReadBinaryBlockNoPoll(SAFEARRAY**, IoElementType, bool, bool, int32_t) {
  return Unscripted("ReadBinaryBlockNoPoll");
}
HRESULT FakeIoSession::ReadBinaryBlockNoPoll(BYTE*, int, int*, bool, bool, int32_t) {
  return Unscripted("ReadBinaryBlockNoPoll");
}
HRESULT FakeIoSession::ReadBinaryBlockNoPoll(int16_t*, int, int*, bool, bool, int32_t) {
  return Unscripted("ReadBinaryBlockNoPoll");
}
HRESULT FakeIoSession::ReadBinaryBlockNoPoll(int32_t*, int, int*, bool, bool, int32_t) {
  return Unscripted("ReadBinaryBlockNoPoll");
}
HRESULT FakeIoSession::ReadBinaryBlockNoPoll(float*, int, int*, bool, bool, int32_t) {
  return Unscripted("ReadBinaryBlockNoPoll");
}
HRESULT FakeIoSession::ReadBinaryBlockNoPoll(double*, int, int*, bool, bool, int32_t) {
  return Unscripted("ReadBinaryBlockNoPoll");
}

}  // namespace orxtest
