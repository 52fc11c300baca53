// The IVI inherent instrument operations of the root driver node: identity
// query, clear, reset, disable, self test, error query, the session's open
// and close, and the instrument-status poll (IEEE 488.2 "*ESR?").
#include <charconv>
#include <string>
#include <string_view>

#include "framework/member/MemberReply.h"
#include "framework/node/Driver.h"
#include "framework/node/OptionString.h"
#include "io/engine/IoInterfaces.h"
#include "platform/com/Bstr.h"
#include "platform/com/ErrorCause.h"
#include "platform/com/ErrorInfo.h"
#include "platform/os/Text.h"

namespace {

constexpr const char* kResetCommand = "*RST;*OPC?";
constexpr const char* kSelfTestCommand = "*TST?";
constexpr const char* kErrorQueryCommand = ":SYST:ERR?";
// The error code, before the first comma of the reply; the text follows it.
constexpr const char* kErrorCodeFormat = "%d";
constexpr const char* kIdentityCommand = "*IDN?";
constexpr const char* kEventStatusCommand = "*ESR?";
// IEEE 488.2 event status bits 2 to 5: query, device-dependent, execution
// and command error.
constexpr int64_t kEventStatusErrorMask = 0x3C;

// The text of an error-queue entry: blanks, then enclosing double quotes
// (a run of them at either end), then blanks again are removed.
std::string_view TrimErrorText(std::string_view text) {
  text = os::TrimSpace(text);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return os::TrimSpace(text);
}

// An IEEE 488.2 NR1 reply (blanks around it allowed); nothing for any other text.
bool ParseEventStatus(std::string_view reply, int64_t* value) {
  reply = os::TrimSpace(reply);
  const bool plus = !reply.empty() && reply.front() == '+';
  if (plus) reply.remove_prefix(1);
  if (reply.empty() || (plus && reply.front() == '-')) return false;
  const char* end = reply.data() + reply.size();
  const auto [ptr, ec] = std::from_chars(reply.data(), end, *value);
  return ec == std::errc() && ptr == end;
}

}  // namespace

HRESULT CDriver::get_Initialized(VARIANT_BOOL* val) {
  if (!val) return Reporter().ReportNullPointer("get_Initialized", "val", "");
  *val = m_initialized ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CDriver::Disable() {
  if (GetSimulate()) return S_OK;
  IIoSession* session = GetIoSession();
  if (!session) return Reporter().ReportNotInitialized("");
  int32_t ignored = 0;
  return orx::QueryNumberReply(*this, *session, kResetCommand, &ignored, m_identity.disableTimeout);
}

HRESULT CDriver::Reset() {
  HRESULT hr = S_OK;
  if (!GetSimulate()) {
    IIoSession* session = GetIoSession();
    int32_t ignored = 0;
    hr = session ? orx::QueryNumberReply(*this, *session, kResetCommand, &ignored, m_identity.resetTimeout)
                 : Reporter().ReportNotInitialized("");
  }
  // The tree forgets its state even when the instrument did not answer.
  ResetNodeTree(*this);
  if (CNode* root = GetRootLink()) InvalidateCacheTree(*root);
  return hr;
}

HRESULT CDriver::ResetWithDefaults() {
  const HRESULT hr = Reset();
  if (FAILED(hr)) return hr;
  return RestoreInitialOptions();
}

HRESULT CDriver::SelfTest(int32_t* testResult, BSTR* testMessage) {
  if (!testMessage) return Reporter().ReportNullPointer("SelfTest", "TestMessage", "");
  SysFreeString(*testMessage);
  *testMessage = nullptr;
  if (!testResult) return Reporter().ReportNullPointer("SelfTest", "TestResult", "");
  *testResult = 0;
  HRESULT hr = S_OK;
  if (!GetSimulate()) {
    IIoSession* session = GetIoSession();
    if (!session) return Reporter().ReportNotInitialized("");
    hr = orx::QueryNumberReply(*this, *session, kSelfTestCommand, testResult, m_identity.selfTestTimeout);
    if (FAILED(hr)) return hr;
  }
  *testMessage = com::BstrFromUtf8(*testResult == 0 ? "Selftest passed" : "Selftest failed");
  return *testMessage ? hr : E_OUTOFMEMORY;
}

HRESULT CDriver::ErrorQuery(int32_t* errorCode, BSTR* errorMessage) {
  if (!errorMessage) return Reporter().ReportNullPointer("ErrorQuery", "ErrorMessage", "");
  SysFreeString(*errorMessage);
  *errorMessage = nullptr;
  if (!errorCode) return Reporter().ReportNullPointer("ErrorQuery", "ErrorCode", "");
  *errorCode = 0;
  if (GetSimulate()) {
    *errorMessage = com::BstrFromUtf8("No error.");
    return *errorMessage ? S_OK : E_OUTOFMEMORY;
  }
  IIoSession* session = GetIoSession();
  if (!session) return Reporter().ReportNotInitialized("");
  // The no-poll form: reading the error queue must not be followed by a
  // status poll, and the shared QueryInstrumentStatus flag stays as it is.
  std::string reply;
  HRESULT hr = session->QueryStringNoPoll(kErrorQueryCommand, &reply, kIoKeepTimeout);
  if (FAILED(hr)) {
    // The exchange's own failure (a timeout, a lost connection) stays on the
    // error object as its cause, which the C functions report.
    com::ComPtr<IErrorInfo> io;
    (void)GetErrorInfo(0, io.ReleaseAndGetAddressOf());
    const HRESULT reported = Reporter().ReportUnexpectedResponse("");
    (void)com::SetErrorCause(hr, io.Get());
    return reported;
  }
  // The code is read as a member reads an integer (in any decimal form, a
  // whole number); the text after the comma may be missing.
  const std::string_view view = reply;
  const size_t comma = view.find(',');
  int32_t code = 0;
  orx::IoArgList args{&code};
  hr = orx::ScanReplyField(*this, view, view.substr(0, comma), kErrorCodeFormat, args,
                           orx::ReplyFault::Unexpected);
  if (FAILED(hr)) return hr;
  const std::string_view text = comma == std::string_view::npos ? std::string_view() : view.substr(comma + 1);
  BSTR message = com::BstrFromUtf8(TrimErrorText(text));
  if (!message) return E_OUTOFMEMORY;
  *errorCode = code;
  *errorMessage = message;
  return S_OK;
}

HRESULT CDriver::LockObject() {
  return Reporter().ReportMethodNotSupported("LockObject", "");
}

HRESULT CDriver::UnlockObject() {
  return Reporter().ReportMethodNotSupported("UnlockObject", "");
}

HRESULT CDriver::QueryInstrumentIdentity() {
  if (GetSimulate()) return S_OK;
  IIoSession* session = GetIoSession();
  if (!session) return Reporter().ReportNotInitialized("");
  std::string reply;
  const HRESULT hr = session->QueryString(kIdentityCommand, &reply, kIoKeepTimeout);
  if (FAILED(hr)) return hr;
  // Manufacturer, model, serial number, firmware: the first four fields,
  // each in its place (an empty field stays empty); the rest is ignored.
  std::string fields[4];
  std::string_view rest = reply;
  for (std::string& field : fields) {
    const size_t comma = rest.find(',');
    field = os::TrimSpace(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  m_idnReply = reply;
  m_instrumentManufacturer = fields[0];
  m_instrumentModel = fields[1];
  m_serialNumber = fields[2];
  m_firmwareRevision = fields[3];
  return hr;
}

HRESULT CDriver::OpenIoSession() {
  if (GetSimulate()) return S_OK;
  IIoSession* session = GetIoSession();
  if (!session) return Reporter().ReportNotInitialized("");
  const HRESULT hr = session->Initialize(m_resourceDescriptor, static_cast<IInstrErrorPoller*>(this),
                                         GetErrorReporter(), static_cast<IEnumFormatter*>(this));
  if (SUCCEEDED(hr)) m_ioSessionOpen = true;
  if (hr == static_cast<HRESULT>(0x80047060))  // ResourceUnknown (29)
    return Reporter().ReportResourceUnknown("Resource descriptor = " + m_resourceDescriptor + ".");
  // A name that is no resource string: the text says why the configuration did not resolve it either.
  if (FAILED(hr) && !m_resourceNameNote.empty()) (void)com::AppendErrorLine(m_resourceNameNote);
  return hr;
}

HRESULT CDriver::CloseIoSession() {
  // The session that was opened is closed, even when Simulate was switched
  // on since; a driver that simulated from the start has none open.
  if (!m_ioSessionOpen) return S_OK;
  m_ioSessionOpen = false;
  IIoSession* session = GetIoSession();
  return session ? session->Close() : S_OK;
}

HRESULT CDriver::CallOptionSetter(COperationOption option, VARIANT_BOOL value) {
  switch (option) {
    case COperationOption::kCache:
      return put_Cache(value);
    case COperationOption::kInterchangeCheck:
      return put_InterchangeCheck(value);
    case COperationOption::kQueryInstrumentStatus:
      return put_QueryInstrumentStatus(value);
    case COperationOption::kRangeCheck:
      return put_RangeCheck(value);
    case COperationOption::kRecordCoercions:
      return put_RecordCoercions(value);
    case COperationOption::kSimulate:
      return put_Simulate(value);
  }
  return E_INVALIDARG;
}

HRESULT CDriver::RestoreInitialOptions() {
  const COperationFlags saved = m_savedFlags;
  const struct {
    COperationOption option;
    bool value;
  } options[] = {
      {COperationOption::kCache, saved.cache},
      {COperationOption::kInterchangeCheck, saved.interchangeCheck},
      {COperationOption::kQueryInstrumentStatus, saved.queryInstrumentStatus},
      {COperationOption::kRangeCheck, saved.rangeCheck},
      {COperationOption::kRecordCoercions, saved.recordCoercions},
      {COperationOption::kSimulate, saved.simulate},
  };
  HRESULT hr = S_OK;
  for (const auto& entry : options) {
    hr = CallOptionSetter(entry.option, entry.value ? VARIANT_TRUE : VARIANT_FALSE);
    if (FAILED(hr)) return hr;
  }
  return hr;
}

HRESULT CDriver::PollEventStatus() {
  IIoSession* session = GetIoSession();
  if (!session) return Reporter().ReportInstrumentError("");
  std::string reply;
  // A query like any other: what the connection holds is no answer to it.
  // Its reply is a number, text to its terminator.
  HRESULT hr = session->DiscardStaleReplies(kIoKeepTimeout);
  if (SUCCEEDED(hr)) {
    orx::ReplyFramingScope framing(*session, orx::ReplyFraming::Text);
    hr = session->WriteStringNoPoll(kEventStatusCommand, true, kIoKeepTimeout);
  }
  if (SUCCEEDED(hr)) hr = session->ReadStringNoPoll(&reply, kIoKeepTimeout);
  if (FAILED(hr)) {
    // The poll could not ask (a timeout, a lost connection): that failure, with
    // its own text, is the answer, not an instrument error that ErrorQuery
    // could explain.
    (void)session->Clear();
    return hr;
  }
  // The error queue is left for ErrorQuery; a reply that is no number is
  // not taken as "no error".
  int64_t status = 0;
  if (!ParseEventStatus(reply, &status)) {
    return Reporter().ReportUnexpectedResponse("The instrument's reply to " +
                                               std::string(kEventStatusCommand) + " " +
                                               orx::QuotedReply(reply) + " is no event status value.");
  }
  if ((status & kEventStatusErrorMask) != 0) return Reporter().ReportInstrumentError("");
  return S_OK;
}
