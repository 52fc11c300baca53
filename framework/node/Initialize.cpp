// Initialize and Close of the root driver node.
//
// Initialize runs, in order: the configuration (store and option string),
// the interchange-check refusal, the trace start, the session open, "*CLS"
// (QueryInstrumentStatus on), "*IDN?", the model check of IdQuery, the node
// tree and the optional reset. A failure after the configuration leaves the
// driver as it was before the call, apart from the configuration and the
// identity strings: the session is closed, a tree it built is closed and
// released, a trace file it opened is ended and listeners it loaded are
// dropped, so that the next Initialize starts afresh.
#include <mutex>
#include <string>
#include <string_view>

#include "framework/error/HResultException.h"
#include "framework/error/MessageTable.h"
#include "framework/member/MemberReply.h"
#include "framework/node/Driver.h"
#include "framework/trace/TraceLog.h"
#include "io/engine/IoInterfaces.h"
#include "platform/os/Registry.h"
#include "platform/os/Text.h"

namespace {

// How far Initialize got, for the unwinding of a failure.
struct CInitializeProgress {
  bool traceStarted = false;
  bool treeStarted = false;  // the build ran: links and instances may exist
  bool treeBuilt = false;    // the build succeeded: every node was initialised
};

// The supported model that model names apart from the case of its letters, or "".
std::string_view ModelDifferingInCase(std::string_view supportedModels, std::string_view model) {
  while (!supportedModels.empty()) {
    const size_t comma = supportedModels.find(',');
    const std::string_view candidate = supportedModels.substr(0, comma);
    if (os::EqualsNoCase(candidate, model)) return candidate;
    if (comma == std::string_view::npos) break;
    supportedModels.remove_prefix(comma + 1);
  }
  return {};
}

std::string ListText(std::string_view commaSeparated) {
  std::string out;
  for (const char c : commaSeparated) {
    out += c;
    if (c == ',') out += ' ';
  }
  return out;
}

// Initialize's refusal of interchange checking, naming what asked for it:
// the option string's value as written, or else the configuration store's
// driver session, which turns it on where the option string is silent.
std::string InterchangeCheckRefusal(const std::string& written) {
  const std::string source = written.empty()
                                 ? std::string("InterchangeCheck in the configuration store's driver session")
                                 : "'InterchangeCheck=" + written + "' in the option string";
  return "TorvaneOrx4n: Does not support this class-compliant feature: interchange checking, asked for by " +
         source + ".";
}

}  // namespace

// The extra text of a failed ID query: the model, where it came from (the
// instrument's reply, or the Model that simulation uses), what to do.
std::string CDriver::UnrecognizedModelText() const {
  // A reply without a model field has nothing to name: its quote below says what came.
  std::string text =
      m_instrumentModel.empty() ? std::string() : "Unrecognized model: " + m_instrumentModel + ".";
  const std::string_view near = ModelDifferingInCase(m_identity.supportedModels, m_instrumentModel);
  if (m_flags.simulate) {
    if (!near.empty())
      return text + "\r\nModel names are case-sensitive: the Model value '" + m_instrumentModel +
             "' differs from " + std::string(near) +
             " only in case; use DriverSetup=Model=" + std::string(near) + ".";
    text += "\r\nWhile simulating, the model is the DriverSetup (or configuration store) value Model.";
  } else {
    text += (text.empty() ? "" : "\r\n") + std::string("The instrument answered *IDN? with ") +
            orx::QuotedReply(m_idnReply) + ".";
    if (!near.empty())
      text += "\r\nThe model differs from the supported " + std::string(near) + " only in case.";
  }
  return text + "\r\nSupported models: " + ListText(m_identity.supportedModels) + ".";
}

HRESULT CDriver::StartTrace() {
  if (!m_traceLog) return E_UNEXPECTED;
  // A Close whose own trace could not end the file asked for it to end.
  if (m_traceLog->HasFile() && m_traceLog->IsClosePending()) m_traceLog->CloseTraceLog();
  const HRESULT hr = m_traceLog->StartTrace(m_identity.identifier);
  // The log's code stays (the system's error for a file); the text says which
  // file or registry and why.
  if (FAILED(hr) && !m_traceLog->GetFailureText().empty())
    return Reporter().ReportHResult(hr, "TorvaneOrx4n: " + m_traceLog->GetFailureText() + ".");
  return hr;
}

HRESULT CDriver::Initialize(BSTR resourceName, VARIANT_BOOL idQuery, VARIANT_BOOL reset, BSTR optionString) {
  // The tree and the initialized flag change only under the lifetime lock,
  // which a release of the driver or of an input reads them under.
  std::lock_guard lifetime(GetLifetimeLock());
  // Its steps (the configuration, the trace listeners) read the registry of
  // one moment, each store once.
  const os::RegistryReadScope registryReads;
  CInitializeProgress progress;
  HRESULT hr = S_OK;
  try {
    if (!resourceName) return ReportInvalidLong("Initialize", "ResourceName", 0);
    if (m_initialized) return Reporter().ReportAlreadyInitialized("");
    m_idQueryOnInit = idQuery != 0;
    m_resetOnInit = reset != 0;

    hr = LoadConfiguration(resourceName, optionString);
    if (FAILED(hr)) return hr;
    if (m_flags.interchangeCheck && !m_identity.interchangeCheckSupported)
      // The status stays that of a refused option value, which callers may test for.
      return Reporter().ReportHResult(orx::MessageHResult(orx::kMsgBadOptionValue),
                                      InterchangeCheckRefusal(GetInitOption("InterchangeCheck")));

    progress.traceStarted = true;  // a failing start is undone as well
    hr = StartTrace();
    if (SUCCEEDED(hr)) hr = OpenIoSession();
    if (SUCCEEDED(hr)) {
      m_initialized = true;
      if (m_flags.queryInstrumentStatus) hr = ClearStatus();
    }
    if (SUCCEEDED(hr)) hr = QueryInstrumentIdentity();
    if (SUCCEEDED(hr) && m_idQueryOnInit && !IsModelSupported())
      hr = Reporter().ReportIdQueryFailed(UnrecognizedModelText());
    if (SUCCEEDED(hr)) {
      progress.treeStarted = true;
      hr = BuildNodeTree();
      progress.treeBuilt = SUCCEEDED(hr);
    }
    if (SUCCEEDED(hr) && m_resetOnInit) {
      hr = CallUtilityReset();
      if (FAILED(hr)) hr = Reporter().ReportResetFailed("");
    }
  } catch (...) {
    hr = orx::HResultFromCurrentException();
  }
  if (FAILED(hr) && progress.traceStarted) {
    (void)CloseIoSession();
    m_initialized = false;
    ClearCache();
    if (progress.treeBuilt) {
      (void)CloseNodeTree(*this);
      (void)OnClose();
    }
    if (progress.treeStarted) (void)ReleaseNodeTree(*this);
    if (m_traceLog) m_traceLog->UndoStartTrace();
  }
  return hr;
}

HRESULT CDriver::Close() {
  std::lock_guard lifetime(GetLifetimeLock());
  if (!m_initialized) return Reporter().ReportNotInitialized("");
  // The trace of this Close call ends the file.
  if (m_traceLog) m_traceLog->SetClosePending();
  (void)CloseIoSession();
  ClearCache();
  m_initialized = false;
  HRESULT hr = CloseNodeTree(*this);
  if (SUCCEEDED(hr)) hr = OnClose();
  // The tree is released also when a node failed to close: the links
  // between the driver and its inputs would otherwise keep both alive.
  (void)ReleaseNodeTree(*this);
  return FAILED(hr) ? hr : S_OK;
}
