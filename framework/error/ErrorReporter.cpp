/*
 * Raises driver errors as COM thread error information. Reports funnel into Raise, which looks up
 * the message's HRESULT and help context and takes the interface from the call context now
 * executing. It passes all of these to SetErrorInformation, which names the driver class's ProgID
 * as the source. ReportFor wraps one given context in a CFixedContext, so a reporter can run
 * without a driver.
 */
#include "framework/error/ErrorReporter.h"

#include "framework/error/MessageTable.h"
#include "framework/node/DriverClass.h"
#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"

namespace {

using namespace orx;

// A provider that answers one fixed context.
class CFixedContext final : public ICallContextProvider {
 public:
  // Holds only a reference, so the provider must not outlive the context, as in ReportFor where
  // both live for one call.
  explicit CFixedContext(const CCallContext& context) : m_context(context) {}
  const CCallContext* GetCallContext() override { return &m_context; }

 private:
  const CCallContext& m_context;
};

}  // namespace

// --- CErrorReporter ---

HRESULT CErrorReporter::SetErrorInformation(HRESULT hr, const GUID& interfaceId, const std::string& text,
                                            uint32_t helpContext) {
  const std::u16string description = com::Utf16FromUtf8(text);
  const std::u16string source = ErrorSource();
  // A help file is named only with a non-zero help context; otherwise it stays empty.
  const std::u16string helpFile = helpContext != 0 ? com::Utf16FromUtf8(kHelpFile) : std::u16string();
  com::ErrorFields fields;
  fields.iid = interfaceId;
  fields.source = source;
  fields.description = description;
  fields.helpFile = helpFile;
  fields.helpContext = helpContext;
  // Without an error object the HRESULT still goes back to the caller.
  (void)com::SetThreadError(fields);
  return hr == 0 ? DISP_E_EXCEPTION : hr;
}

HRESULT CErrorReporter::ReportHResult(HRESULT hr, const std::string& text) {
  return SetErrorInformation(hr, GUID_NULL, text, 0);
}

HRESULT CErrorReporter::ReportWithInfoV(int32_t messageId, const char* extra,
                                        std::span<const char* const> insertions) {
  std::string text;
  const HRESULT hr = FormatMessageText(messageId, insertions, text);
  if (FAILED(hr)) return hr;
  // A failed format has already raised its Internal Error text, so its HRESULT returns without a
  // second raise. Extra text, when it is non-null and non-empty, follows after a CR LF pair.
  if (extra && *extra) text.append("\r\n").append(extra);
  return Raise(messageId, text);
}

// --- CTorvaneOrx4nErrorReporter ---

HRESULT CTorvaneOrx4nErrorReporter::ReportFor(const CCallContext& context, int32_t messageId,
                                              std::initializer_list<const char*> insertions) {
  CFixedContext provider(context);
  CTorvaneOrx4nErrorReporter reporter(CLSID_TorvaneOrx4n, &provider);
  return reporter.Report(messageId, insertions);
}

std::u16string CTorvaneOrx4nErrorReporter::ErrorSource() {
  LPOLESTR progId = nullptr;
  // An unregistered class gives an empty source. Free releases the COM-allocated ProgID after it
  // has been copied.
  if (FAILED(ProgIDFromCLSID(m_driverClassId, &progId))) return {};
  struct Free {
    LPOLESTR p;
    ~Free() { CoTaskMemFree(p); }
  } free{progId};
  return progId ? std::u16string(progId) : std::u16string();
}

const CCallContext* CTorvaneOrx4nErrorReporter::CurrentContext() noexcept {
  if (!m_provider) return nullptr;
  try {
    return m_provider->GetCallContext();
  } catch (...) {
    return nullptr;  // no call in progress
  }
}

std::string CTorvaneOrx4nErrorReporter::CurrentMethod() {
  const CCallContext* context = CurrentContext();
  return context ? context->GetMethodName() : std::string();
}

HRESULT CTorvaneOrx4nErrorReporter::Raise(int32_t messageId, const std::string& text) {
  const MessageEntry* entry = FindMessage(messageId);
  const HRESULT hr = MessageHResult(messageId);
  const CCallContext* context = CurrentContext();
  // An id missing from the table gets help context 0, so no help file is named.
  return SetErrorInformation(hr, context ? context->GetInterfaceId() : GUID_NULL, text,
                             entry ? entry->helpContext : 0);
}
