/*
 * Implements FakeIoSession, an I/O session that sends nothing. It records each call as a
 * "Name(arguments)" line in calls, passes that line to observer, and answers from queues that a
 * test fills beforehand. Every entry point first takes a CallGuard, which counts in overlaps the
 * calls that begin while another is still running, and then goes through Enter, which pops the
 * next HRESULT scripted under that call name. Written text gathers in pending until a flush or
 * completion moves it to messages, with the reply framing stored beside it in framings. Reads pop
 * replies, scans pop queued ScanHandler entries, and typed calls go through Run, which logs their
 * arguments and then either returns the scripted result or runs a small model of the call;
 * successful calls that would poll the instrument add to polls.
 */
#include "support/FakeIoSession.h"

#include <charconv>
#include <type_traits>

#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"

namespace orxtest {

namespace {

// Escapes only LF and CR so that a logged call stays on one line, for example "*IDN?\n" is shown
// as *IDN?\n with a literal backslash; every other character passes through unchanged.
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

// Only the specialised element types have a tag, and the static_assert in Put rejects any other
// pointee at compile time; a new pointer parameter type needs a tag here first.
template <class T>
constexpr const char* kTag = nullptr;
template <>
constexpr const char* kTag<uint8_t> = "u8";
template <>
constexpr const char* kTag<int16_t> = "i16";
template <>
constexpr const char* kTag<int32_t> = "i32";
template <>
constexpr const char* kTag<float> = "f32";
template <>
constexpr const char* kTag<double> = "f64";
// A BSTR* argument has OLECHAR* as its element type, so it logs as bstr*, in the same way that
// SAFEARRAY** logs as sa* and std::string* as str*.
template <>
constexpr const char* kTag<OLECHAR*> = "bstr";
template <>
constexpr const char* kTag<std::string> = "str";
template <>
constexpr const char* kTag<SAFEARRAY*> = "sa";

// Writes the arguments of a typed call, comma-separated.
class ArgText {
 public:
  // Holds the session's pointers vector by reference: each pointer argument is appended to it in
  // argument order, so a test can check which buffer a call received while the text shows only its
  // tag.
  explicit ArgText(std::vector<const void*>& pointers) : m_pointers(pointers) {}
  void Put(const std::string& text) { Add(Quote(text)); }
  void Put(bool value) { Add(value ? "1" : "0"); }
  void Put(uint8_t value) { Add(std::to_string(value)); }
  void Put(int16_t value) { Add(std::to_string(value)); }
  void Put(int32_t value) { Add(std::to_string(value)); }
  void Put(IoElementType value) { Add(std::to_string(static_cast<int32_t>(value))); }
  void Put(float value) { PutReal(value); }
  void Put(double value) { PutReal(value); }
  // This non-template overload wins for a plain SAFEARRAY*, which logs as "sa" with no star, while
  // a SAFEARRAY** goes to the template and logs as "sa*"; null logs as "null" either way.
  void Put(SAFEARRAY* array) {
    m_pointers.push_back(array);
    Add(array ? "sa" : "null");
  }
  template <class T>
  void Put(T* p) {
    using E = std::remove_const_t<T>;
    static_assert(kTag<E> != nullptr, "no tag for this element type");
    m_pointers.push_back(p);
    Add(p ? std::string(kTag<E>) + "*" : std::string("null"));
  }
  const std::string& Text() const { return m_text; }

 private:
  // A float is widened to double first, so to_chars prints the double's shortest round-trip form:
  // 0.1f logs as 0.10000000149011612, while 0.5f logs as 0.5.
  void PutReal(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    Add(std::string(buffer, result.ptr));
  }
  // Puts a comma before every part but the first, so three arguments log as a,b,c with no trailing
  // comma.
  void Add(const std::string& text) {
    if (!m_first) m_text += ',';
    m_first = false;
    m_text += text;
  }

  std::vector<const void*>& m_pointers;
  std::string m_text;
  bool m_first = true;
};

// Maps the element type to the VARTYPE of the arrays that NewArray creates; a value outside the
// enum falls through to VT_EMPTY.
VARTYPE VarTypeOf(IoElementType type) {
  switch (type) {
    case IoElementType::Byte:
      return VT_UI1;
    case IoElementType::Short:
      return VT_I2;
    case IoElementType::Long:
      return VT_I4;
    case IoElementType::Float:
      return VT_R4;
    case IoElementType::Double:
      return VT_R8;
    case IoElementType::String:
      return VT_BSTR;
  }
  return VT_EMPTY;
}

}  // namespace

class FakeIoSession::CallGuard {
 public:
  explicit CallGuard(FakeIoSession& session) : m_session(session) {
    // fetch_add returns the count from before this call, so a nonzero value means another call on
    // this session is still running. Each entry point must take exactly one guard, because a
    // second guard on the same thread would count as an overlap.
    if (m_session.m_active.fetch_add(1) > 0) ++m_session.overlaps;
  }
  ~CallGuard() { m_session.m_active.fetch_sub(1); }

 private:
  FakeIoSession& m_session;
};

// Resets only the record of what happened; scripted failures, queued scans and replies, the
// terminators, timeout and overlaps keep their values.
void FakeIoSession::ClearLog() {
  calls.clear();
  messages.clear();
  framings.clear();
  scanFormats.clear();
  pending.clear();
  pointers.clear();
  polls = 0;
}

// Each scripted HRESULT is consumed once, in order, from the queue of the logged name, so all
// overloads that share a name also share a queue. For example, with {E_FAIL} scripted for "Close",
// the first Close returns E_FAIL and the second returns S_OK.
HRESULT FakeIoSession::Enter(const std::string& name, const std::string& arguments) {
  const std::string line = name + "(" + arguments + ")";
  calls.push_back(line);
  if (observer) observer(line);
  auto it = m_failures.find(name);
  // With no script, or once the queue is empty, the call goes on as a success; a scripted S_OK is
  // consumed and behaves the same as no script.
  if (it == m_failures.end() || it->second.empty()) return S_OK;
  const HRESULT hr = it->second.front();
  it->second.pop_front();
  return hr;
}

// Logs the name with empty arguments, whatever parameters the call had, and leaves every output
// untouched; a scripted failure is returned, but anything else, including a scripted success,
// becomes E_NOTIMPL.
HRESULT FakeIoSession::Unscripted(const char* name) {
  CallGuard guard(*this);
  const HRESULT hr = Enter(name, "");
  return FAILED(hr) ? hr : E_NOTIMPL;
}

// Pushes a message and its framing together, so messages and framings always have the same length
// and entry i of one belongs to entry i of the other.
void FakeIoSession::Complete() {
  messages.push_back(pending);
  framings.push_back(m_replyFraming);
  pending.clear();
}

// The text reaches pending only after Enter succeeds, so a scripted failure sends nothing. For
// example, "A" without flush and then "B" with flush give the single message "AB".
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
  // Without printfHandler the format string itself is sent unexpanded; with it, the handler's
  // output is sent instead, and a handler failure returns before pending changes.
  if (printfHandler) {
    text.clear();
    const HRESULT formatted = printfHandler(format, args, text);
    if (FAILED(formatted)) return formatted;
  }
  pending += text;
  // When complete is false the text stays in pending for a later flush or completion to join to
  // the next message.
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
  // The format is recorded before the handler check, so a scan with nothing queued still shows in
  // scanFormats and then fails with E_UNEXPECTED.
  scanFormats.push_back(format);
  if (m_scans.empty()) return E_UNEXPECTED;
  // Handlers are consumed one per scan in queue order, and a handler that fails is consumed too; a
  // poll is counted only when it succeeded.
  ScanHandler handler = std::move(m_scans.front());
  m_scans.pop_front();
  const HRESULT scanned = handler(format, args);
  if (SUCCEEDED(scanned) && poll) ++polls;
  return scanned;
}

// Only the resource is logged; the poller, reporter and formatter are ignored, so nothing reaches
// them from this session.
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
  // The terminator is stored only when the call succeeds; NextReply later strips it from each
  // reply.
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
  // A scripted failure leaves the previous timeout, which GetTimeout then reports.
  if (SUCCEEDED(hr)) timeout = milliseconds;
  return hr;
}

HRESULT FakeIoSession::GetTimeout(int32_t* plTimeout) {
  CallGuard guard(*this);
  const HRESULT hr = Enter("GetTimeout", "");
  if (FAILED(hr)) return hr;
  // The pointer is checked only after logging and scripting, so a scripted failure takes
  // precedence over E_POINTER.
  if (!plTimeout) return E_POINTER;
  *plTimeout = timeout;
  return S_OK;
}

HRESULT FakeIoSession::FlushWrite(bool sendEnd, int32_t callTimeout) {
  CallGuard guard(*this);
  const HRESULT hr = Enter("FlushWrite", std::to_string(sendEnd ? 1 : 0) + "," + std::to_string(callTimeout));
  if (FAILED(hr)) return hr;
  // An empty pending produces no message, and sendEnd false leaves pending for a later write; no
  // poll is counted either way.
  if (sendEnd && !pending.empty()) Complete();
  return S_OK;
}

HRESULT FakeIoSession::FlushRead(int32_t callTimeout) {
  CallGuard guard(*this);
  return Enter("FlushRead", std::to_string(callTimeout));
}

HRESULT FakeIoSession::DiscardStaleReplies(int32_t callTimeout) {
  CallGuard guard(*this);
  return Enter("DiscardStaleReplies", std::to_string(callTimeout));
}

HRESULT FakeIoSession::PollInstrumentErrors() {
  CallGuard guard(*this);
  const HRESULT hr = Enter("PollInstrumentErrors", "");
  // Any successful result counts a poll, including a scripted success code.
  if (SUCCEEDED(hr)) ++polls;
  return hr;
}

HRESULT FakeIoSession::Printf(const std::string& format, orx::IoArgList args) {
  // The Printf and Scanf forms differ only in the logged name, the timeout and two flags: the
  // flush forms complete the message and count a poll, the NoFlush forms do neither, and the non-V
  // forms log kIoKeepTimeout as their timeout.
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
  // A null char pointer is sent as empty text and a BSTR is converted to UTF-8 first; every
  // overload logs as WriteString, so a test cannot tell from the log which overload was called.
  return Write("WriteString", text ? text : "", flush, callTimeout, true);
}
HRESULT FakeIoSession::WriteString(BSTR text, bool flush, int32_t callTimeout) {
  return Write("WriteString", com::Utf8FromBstr(text), flush, callTimeout, true);
}
HRESULT FakeIoSession::WriteString(const std::string& text, bool flush, int32_t callTimeout) {
  return Write("WriteString", text, flush, callTimeout, true);
}
HRESULT FakeIoSession::WriteStringNoPoll(const char* text, bool flush, int32_t callTimeout) {
  // Same as WriteString, but a flush never counts a poll.
  return Write("WriteStringNoPoll", text ? text : "", flush, callTimeout, false);
}
HRESULT FakeIoSession::WriteStringNoPoll(BSTR text, bool flush, int32_t callTimeout) {
  return Write("WriteStringNoPoll", com::Utf8FromBstr(text), flush, callTimeout, false);
}
HRESULT FakeIoSession::WriteStringNoPoll(const std::string& text, bool flush, int32_t callTimeout) {
  return Write("WriteStringNoPoll", text, flush, callTimeout, false);
}

// --- Not modelled ---

HRESULT FakeIoSession::SetBufferOption(bool) {
  // Each call from here to the typed operations goes to Unscripted: its arguments are not logged,
  // its outputs are never written, and it returns E_NOTIMPL unless a failure is scripted.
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
HRESULT FakeIoSession::ReadBytesNoPoll(SAFEARRAY**, int, bool, int32_t) {
  return Unscripted("ReadBytesNoPoll");
}
HRESULT FakeIoSession::ReadBytesNoPoll(BYTE*, int, int*, bool, int32_t) {
  return Unscripted("ReadBytesNoPoll");
}
HRESULT FakeIoSession::ReadBytesNoPoll(BYTE*, int32_t) {
  return Unscripted("ReadBytesNoPoll");
}
HRESULT FakeIoSession::ReadStringNoPoll(BSTR*, int32_t) {
  return Unscripted("ReadStringNoPoll");
}
HRESULT FakeIoSession::ReadStringNoPoll(std::string* out, int32_t t) {
  // The only NoPoll read that is modelled: it consumes the next reply like ReadString but counts
  // no poll, and logs as, for example, ReadStringNoPoll(str*,2000).
  return Run(
      "ReadStringNoPoll", false, [&]() -> HRESULT { return out ? NextReply(out) : E_POINTER; }, out, t);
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

// --- Typed operations ---

template <class... A>
std::string FakeIoSession::Describe(const A&... args) {
  // Describe runs even when the call is then answered by a script, so pointers records the call's
  // pointer arguments either way.
  ArgText text(pointers);
  (text.Put(args), ...);
  return text.Text();
}

HRESULT FakeIoSession::Typed(const char* name, const std::string& arguments, bool& scripted) {
  // The script is checked before Enter, which pops it; checking afterwards would miss a queue that
  // held a single entry.
  auto it = m_failures.find(name);
  scripted = it != m_failures.end() && !it->second.empty();
  return Enter(name, arguments);
}

HRESULT FakeIoSession::NextReply(std::string* text) {
  // An empty reply queue gives E_UNEXPECTED, which is also what a read returns when a test queued
  // too few replies.
  if (replies.empty()) return E_UNEXPECTED;
  std::string reply = std::move(replies.front());
  replies.pop_front();
  // Exactly one trailing terminator is removed: with terminator "\n", "1.5\n" becomes "1.5" and
  // "\n\n" becomes "\n", and a reply without it is kept whole.
  if (!readTerminator.empty() && reply.size() >= readTerminator.size() &&
      reply.compare(reply.size() - readTerminator.size(), readTerminator.size(), readTerminator) == 0)
    reply.resize(reply.size() - readTerminator.size());
  *text = std::move(reply);
  return S_OK;
}

template <class T>
HRESULT FakeIoSession::NextNumber(T* out) {
  if (!out) return E_POINTER;
  std::string text;
  if (HRESULT hr = NextReply(&text); FAILED(hr)) return hr;
  double value = 0;
  // from_chars skips no leading whitespace and accepts no leading "+", so " 5" and "+5" both give
  // E_UNEXPECTED; it stops at the first character it cannot use, so "42abc" reads as 42.
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc()) return E_UNEXPECTED;
  *out = static_cast<T>(value);
  return S_OK;
}

HRESULT FakeIoSession::NewArray(SAFEARRAY** out, IoElementType type) {
  if (!out) return E_POINTER;
  *out = SafeArrayCreateVector(VarTypeOf(type), 0, arrayLength);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Runs one typed call: logs it, answers a scripted result, else runs `model`
// and counts a poll when that succeeded and `poll` is set.
template <class Model, class... A>
HRESULT FakeIoSession::Run(const char* name, bool poll, Model model, const A&... args) {
  CallGuard guard(*this);
  bool scripted = false;
  const HRESULT logged = Typed(name, Describe(args...), scripted);
  // Any scripted result is returned as is, even a success, and the model is then skipped, so a
  // scripted S_OK leaves every output unwritten and counts no poll.
  if (scripted) return logged;
  const HRESULT hr = model();
  if (SUCCEEDED(hr) && poll) ++polls;
  return hr;
}

namespace {

// Models of the simple typed calls.
auto Succeed() {
  // The model for calls that have no output to fill.
  return []() -> HRESULT { return S_OK; };
}
auto Count(int* count, int value) {
  // A null count pointer is skipped; the write forms report every byte as written, while the read
  // forms pass 0 as nothing read.
  return [count, value]() -> HRESULT {
    if (count) *count = value;
    return S_OK;
  };
}

}  // namespace

HRESULT FakeIoSession::ReadStatusByte(int16_t* psStatusByte) {
  return Run(
      "ReadStatusByte", false,
      [&]() -> HRESULT {
        // Returns the statusByte field that a test sets, and counts no poll.
        if (!psStatusByte) return E_POINTER;
        *psStatusByte = statusByte;
        return S_OK;
      },
      psStatusByte);
}
HRESULT FakeIoSession::Clear() {
  return Run("Clear", false, Succeed());
}
HRESULT FakeIoSession::SetBufferSize(int mask, int size) {
  return Run("SetBufferSize", false, Succeed(), mask, size);
}

HRESULT FakeIoSession::QueryfWithTimeout(const std::string& writeFormat, const std::string& readFormat,
                                         int32_t callTimeout, orx::IoArgList args) {
  // The write part becomes one completed message before the handler check, so it is recorded even
  // when no scan is queued and the call then fails with E_UNEXPECTED.
  auto model = [&]() -> HRESULT {
    std::string text = writeFormat;
    if (printfHandler) {
      text.clear();
      if (HRESULT hr = printfHandler(writeFormat, args, text); FAILED(hr)) return hr;
    }
    pending += text;
    Complete();
    scanFormats.push_back(readFormat);
    if (m_scans.empty()) return E_UNEXPECTED;
    ScanHandler handler = std::move(m_scans.front());
    m_scans.pop_front();
    // The same argument list goes to the handler for the read part.
    return handler(readFormat, args);
  };
  // Only the two formats and the timeout are logged, for example
  // QueryfWithTimeout("MEAS?","%lf",5000).
  return Run("QueryfWithTimeout", true, model, writeFormat, readFormat, callTimeout);
}

HRESULT FakeIoSession::WriteBytes(SAFEARRAY* bytes, int count, int* written, bool flush, int32_t t) {
  // Here flush also serves as the poll flag, so a poll is counted only for a flushed write;
  // nothing is added to messages, and the model reports all count bytes as written.
  return Run("WriteBytes", flush, Count(written, count), bytes, count, written, flush, t);
}
HRESULT FakeIoSession::WriteBytes(const BYTE* buffer, int count, int* written, bool flush, int32_t t) {
  return Run("WriteBytes", flush, Count(written, count), buffer, count, written, flush, t);
}
HRESULT FakeIoSession::WriteBytes(BYTE value, bool flush, int32_t t) {
  return Run("WriteBytes", flush, Succeed(), value, flush, t);
}
HRESULT FakeIoSession::WriteBytesNoPoll(SAFEARRAY* bytes, int count, int* written, bool flush, int32_t t) {
  // The NoPoll byte writes never count a poll, flushed or not.
  return Run("WriteBytesNoPoll", false, Count(written, count), bytes, count, written, flush, t);
}
HRESULT FakeIoSession::WriteBytesNoPoll(const BYTE* buffer, int count, int* written, bool flush, int32_t t) {
  return Run("WriteBytesNoPoll", false, Count(written, count), buffer, count, written, flush, t);
}
HRESULT FakeIoSession::WriteBytesNoPoll(BYTE value, bool flush, int32_t t) {
  return Run("WriteBytesNoPoll", false, Succeed(), value, flush, t);
}

// The forms of each element type T.
#define ORX_FAKE_TYPED_FORMS(T)                                                                              \
  HRESULT FakeIoSession::QueryNumber(const std::string& command, T* out, bool flushRead, int32_t t) {        \
    auto model = [&]() -> HRESULT {                                                                          \
      pending += command;                                                                                    \
      Complete();                                                                                            \
      return NextNumber(out);                                                                                \
    };                                                                                                       \
    return Run("QueryNumber", true, model, command, out, flushRead, t);                                      \
  }                                                                                                          \
  HRESULT FakeIoSession::WriteNumber(const std::string& command, T value, bool flush, int32_t t) {           \
    return Run("WriteNumber", flush, Succeed(), command, value, flush, t);                                   \
  }                                                                                                          \
  HRESULT FakeIoSession::WriteNumber(T value, bool flush, int32_t t) {                                       \
    return Run("WriteNumber", flush, Succeed(), value, flush, t);                                            \
  }                                                                                                          \
  HRESULT FakeIoSession::WriteList(const std::string& command, const T* values, int count,                   \
                                   const std::string& separator, bool flush, int32_t t) {                    \
    return Run("WriteList", flush, Succeed(), command, values, count, separator, flush, t);                  \
  }                                                                                                          \
  HRESULT FakeIoSession::WriteList(const T* values, int count, const std::string& separator, bool flush,     \
                                   int32_t t) {                                                              \
    return Run("WriteList", flush, Succeed(), values, count, separator, flush, t);                           \
  }                                                                                                          \
  HRESULT FakeIoSession::WriteBinaryBlock(const std::string& command, const T* values, int count,            \
                                          bool flush, int32_t t) {                                           \
    return Run("WriteBinaryBlock", flush, Succeed(), command, values, count, flush, t);                      \
  }                                                                                                          \
  HRESULT FakeIoSession::WriteBinaryBlock(const T* values, int count, bool flush, int32_t t) {               \
    return Run("WriteBinaryBlock", flush, Succeed(), values, count, flush, t);                               \
  }                                                                                                          \
  HRESULT FakeIoSession::ReadNumber(T* out, bool flushRead, int32_t t) {                                     \
    return Run(                                                                                              \
        "ReadNumber", true, [&]() -> HRESULT { return NextNumber(out); }, out, flushRead, t);                \
  }                                                                                                          \
  HRESULT FakeIoSession::ReadList(T* elements, int count, int* read, const std::string& separators,          \
                                  int32_t t) {                                                               \
    return Run("ReadList", true, Count(read, 0), elements, count, read, separators, t);                      \
  }                                                                                                          \
  HRESULT FakeIoSession::ReadBinaryBlock(T* values, int count, int* read, bool seekHeader, bool finishBlock, \
                                         int32_t t) {                                                        \
    return Run("ReadBinaryBlock", true, Count(read, 0), values, count, read, seekHeader, finishBlock, t);    \
  }
// Each expansion defines the number, list and binary-block forms for one element type. QueryNumber
// sends the command as a completed message without the write terminator and then parses the next
// reply; the writes succeed without sending anything and count a poll only when flush is set;
// ReadNumber parses the next reply; ReadList and ReadBinaryBlock read nothing and report 0
// elements.
ORX_FAKE_TYPED_FORMS(BYTE)
ORX_FAKE_TYPED_FORMS(int16_t)
ORX_FAKE_TYPED_FORMS(int32_t)
ORX_FAKE_TYPED_FORMS(float)
ORX_FAKE_TYPED_FORMS(double)
#undef ORX_FAKE_TYPED_FORMS

HRESULT FakeIoSession::WriteList(const std::string& command, SAFEARRAY* values, const std::string& separator,
                                 bool flush, int32_t t) {
  // The SAFEARRAY forms log the array as "sa" or "null" and succeed without reading it.
  return Run("WriteList", flush, Succeed(), command, values, separator, flush, t);
}
HRESULT FakeIoSession::WriteList(SAFEARRAY* values, const std::string& separator, bool flush, int32_t t) {
  return Run("WriteList", flush, Succeed(), values, separator, flush, t);
}
HRESULT FakeIoSession::WriteBinaryBlock(const std::string& command, SAFEARRAY* values, bool flush,
                                        int32_t t) {
  return Run("WriteBinaryBlock", flush, Succeed(), command, values, flush, t);
}
HRESULT FakeIoSession::WriteBinaryBlock(SAFEARRAY* values, bool flush, int32_t t) {
  return Run("WriteBinaryBlock", flush, Succeed(), values, flush, t);
}

HRESULT FakeIoSession::ReadBytes(SAFEARRAY** out, int count, bool flushRead, int32_t t) {
  // count is only logged; the returned array has arrayLength bytes and becomes the caller's to
  // free.
  return Run(
      "ReadBytes", true, [&] { return NewArray(out, IoElementType::Byte); }, out, count, flushRead, t);
}
HRESULT FakeIoSession::ReadBytes(BYTE* buffer, int count, int* read, bool flushRead, int32_t t) {
  // The buffer is left as it was and 0 is reported as read.
  return Run("ReadBytes", true, Count(read, 0), buffer, count, read, flushRead, t);
}
HRESULT FakeIoSession::ReadBytes(BYTE* value, int32_t t) {
  // The byte at value is left unchanged.
  return Run("ReadBytes", true, Succeed(), value, t);
}

HRESULT FakeIoSession::ReadString(BSTR* pbstrResult, int32_t t) {
  auto model = [&]() -> HRESULT {
    // The output is set to null before the reply is read, so a failed read leaves null rather than
    // an old pointer; on success the caller owns the new BSTR.
    if (!pbstrResult) return E_POINTER;
    *pbstrResult = nullptr;
    std::string text;
    if (HRESULT hr = NextReply(&text); FAILED(hr)) return hr;
    *pbstrResult = com::BstrFromUtf8(text);
    return *pbstrResult ? S_OK : E_OUTOFMEMORY;
  };
  return Run("ReadString", true, model, pbstrResult, t);
}
HRESULT FakeIoSession::ReadString(std::string* out, int32_t t) {
  // A null out gives E_POINTER without consuming a reply.
  return Run(
      "ReadString", true, [&]() -> HRESULT { return out ? NextReply(out) : E_POINTER; }, out, t);
}

HRESULT FakeIoSession::ReadList(SAFEARRAY** out, IoElementType eType, const std::string& separators,
                                int32_t t) {
  // The separators are only logged; the array length again comes from arrayLength.
  return Run(
      "ReadList", true, [&] { return NewArray(out, eType); }, out, eType, separators, t);
}
HRESULT FakeIoSession::ReadList(BSTR* elements, int count, int* read, const std::string& separators,
                                int32_t t) {
  // The BSTR elements are left unwritten and 0 is reported as read.
  return Run("ReadList", true, Count(read, 0), elements, count, read, separators, t);
}
HRESULT FakeIoSession::ReadBinaryBlock(SAFEARRAY** ppsaData, IoElementType eType, bool seekHeader,
                                       bool finishBlock, int32_t t) {
  // seekHeader and finishBlock are only logged; the call returns a new array of arrayLength
  // elements of eType.
  return Run(
      "ReadBinaryBlock", true, [&] { return NewArray(ppsaData, eType); }, ppsaData, eType, seekHeader,
      finishBlock, t);
}

}  // namespace orxtest
