/*
 * Formats the driver's error messages and stores them as the thread's COM error information. A
 * Report call looks up the message ID in the message table, fills in the insertions, appends any
 * extra text after a line break and passes the result to Raise. Raise takes the HRESULT and help
 * context for that ID and the interface of the current call, and SetErrorInformation stores them
 * with the class's registered ProgID as the source. CErrorReporter holds the generic formatting
 * steps; CTorvaneOrx4nErrorReporter supplies the source, the call context and the many wrappers
 * that pick a message ID and order the insertions. Numbers in invalid-value messages are printed
 * under the C locale, using a format that is checked first.
 */
#include "framework/ErrorReporter.h"

#include <locale.h>

#include <clocale>
#include <cstdio>
#include <string_view>

#include "framework/DriverClass.h"
#include "framework/MessageTable.h"
#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"

namespace {

using namespace orx;

// Internal-error texts longer than this are cut to this many characters.
constexpr size_t kMaxInternalErrorText = 499;

// The C locale, for number formatting that ignores the process locale.
locale_t CLocale() {
  // Created once, on the first call; if newlocale fails, the null result makes FormatPinned print
  // under the thread's own locale.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// snprintf under the C locale, whatever the thread's locale is.
template <class... Args>
std::string FormatPinned(const std::string& format, Args... args) {
  char buffer[256];
  const locale_t c = CLocale();
  // uselocale changes only the calling thread's locale, and the previous locale is restored right
  // after, so the C locale's '.' decimal point is used without affecting other threads.
  const locale_t previous = c ? uselocale(c) : static_cast<locale_t>(nullptr);
  const int n = std::snprintf(buffer, sizeof buffer, format.c_str(), args...);
  if (c) uselocale(previous);
  if (n < 0) return {};
  // snprintf returns the full length even when it truncates, so a 300-character result keeps only
  // its first 255 characters.
  return std::string(buffer,
                     static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

enum class NumberKind { Integer, Real };

// Checks that format holds exactly one conversion of the kind (flags, a width
// and a precision of at most two digits each, an ignored length modifier)
// plus literal text and "%%", and returns it without the length modifier.
// Empty when the format does not qualify.
std::string SanitizeNumberFormat(std::string_view format, NumberKind kind) {
  // For example, "%08.3lf V" for a real becomes "%08.3f V", while "%d of %d" (two conversions),
  // "%123d" (three digits), "%s" and "volts" (no conversion) all give an empty string.
  std::string out;
  int conversions = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    out += c;
    if (c != '%') continue;
    // "%%" is kept as both characters, so snprintf prints a single '%' and it is not counted as a
    // conversion.
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    ++i;
    // Only the flags '-', '+', space, '#' and '0' are copied here.
    while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos)
      out += format[i++];
    // Copies up to three digits; more than two refuses the format.
    auto copyDigits = [&] {
      int digits = 0;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9' && digits < 3) {
        out += format[i++];
        ++digits;
      }
      return digits <= 2;
    };
    if (!copyDigits()) return {};
    if (i < format.size() && format[i] == '.') {
      out += format[i++];
      if (!copyDigits()) return {};
    }
    while (i < format.size() && (format[i] == 'l' || format[i] == 'h' || format[i] == 'L')) ++i;
    // Length modifiers were skipped because the value is always passed as int, unsigned or double.
    // A format that ends right after '%' or its flags has no conversion and is refused.
    if (i >= format.size()) return {};
    const char conversion = format[i];
    // Integer formats accept d, i, u, x, X and o; real formats accept e, E, f, F, g, G, a and A.
    // Any other character, such as s or n, refuses the format.
    const std::string_view allowed = kind == NumberKind::Integer ? "diuxXo" : "eEfFgGaA";
    if (allowed.find(conversion) == std::string_view::npos) return {};
    out += conversion;
    ++conversions;
  }
  return conversions == 1 ? out : std::string();
}

std::string FormatInteger(int32_t value, const std::string& format) {
  std::string safe = SanitizeNumberFormat(format, NumberKind::Integer);
  if (safe.empty()) safe = "%d";
  // The last of d, i, u, x, X and o in the checked format picks the argument type: signed for d or
  // i, otherwise the same bits as unsigned, so -1 with "%X" prints FFFFFFFF.
  const char conversion = safe[safe.find_last_of("diuxXo")];
  if (conversion == 'd' || conversion == 'i') return FormatPinned(safe, static_cast<int>(value));
  return FormatPinned(safe, static_cast<unsigned>(value));
}

std::string FormatReal(double value, const std::string& format) {
  std::string safe = SanitizeNumberFormat(format, NumberKind::Real);
  // The fallback prints up to 15 significant digits, so 0.1 prints as "0.1".
  if (safe.empty()) safe = "%.15g";
  return FormatPinned(safe, value);
}

// A provider that answers one fixed context.
class CFixedContext final : public ICallContextProvider {
 public:
  // Keeps only a reference, so the provider is usable only while the context it was built from
  // lives, as it does inside ReportFor.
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
  // A help file is named only when the message has a help context.
  const std::u16string helpFile = helpContext != 0 ? com::Utf16FromUtf8(kHelpFile) : std::u16string();
  com::ErrorFields fields;
  fields.iid = interfaceId;
  fields.source = source;
  fields.description = description;
  fields.helpFile = helpFile;
  fields.helpContext = helpContext;
  // Without an error object the HRESULT still goes back to the caller.
  (void)com::SetThreadError(fields);
  // An HRESULT of 0 becomes DISP_E_EXCEPTION, so the caller never returns success for a reported
  // error; FormatMessageText relies on this by passing 0.
  return hr == 0 ? DISP_E_EXCEPTION : hr;
}

// Reports a ready-made text with no interface ID and no help context.
HRESULT CErrorReporter::ReportHResult(HRESULT hr, const std::string& text) {
  return SetErrorInformation(hr, GUID_NULL, text, 0);
}

// Report and ReportWithInfo take brace-listed insertions and pass them on as a span to their V
// forms.
HRESULT CErrorReporter::Report(int32_t messageId, std::initializer_list<const char*> insertions) {
  return ReportV(messageId, std::span<const char* const>(insertions.begin(), insertions.size()));
}

HRESULT CErrorReporter::ReportV(int32_t messageId, std::span<const char* const> insertions) {
  std::string text;
  const HRESULT hr = FormatMessageText(messageId, insertions, text);
  // When formatting fails, the internal error is already set and its HRESULT is returned; Raise is
  // not called.
  if (FAILED(hr)) return hr;
  return Raise(messageId, text);
}

HRESULT CErrorReporter::ReportWithInfo(int32_t messageId, const char* extra,
                                       std::initializer_list<const char*> insertions) {
  return ReportWithInfoV(messageId, extra,
                         std::span<const char* const>(insertions.begin(), insertions.size()));
}

HRESULT CErrorReporter::ReportWithInfoV(int32_t messageId, const char* extra,
                                        std::span<const char* const> insertions) {
  std::string text;
  const HRESULT hr = FormatMessageText(messageId, insertions, text);
  if (FAILED(hr)) return hr;
  // Extra text is added after CRLF only when it is non-null and non-empty.
  if (extra && *extra) text.append("\r\n").append(extra);
  return Raise(messageId, text);
}

HRESULT CErrorReporter::FormatMessageText(int32_t messageId, std::span<const char* const> insertions,
                                          std::string& text) {
  std::string reason;
  // FormatMessageFromTable fills text on success; on failure it fills a reason, which goes into
  // the internal error below.
  if (FormatMessageFromTable(messageId, insertions, text, reason)) return S_OK;
  std::string internal =
      "Internal Error: Unable to retrieve and format error message from message table.\nResource ID = " +
      std::to_string(messageId) + "\nLanguage ID = 0\nReason = '" + reason + "'";
  if (internal.size() > kMaxInternalErrorText) internal.resize(kMaxInternalErrorText);
  // Goes straight to SetErrorInformation rather than through Raise, so it carries no interface ID
  // and no help context.
  return ReportHResult(0, internal);
}

// --- CTorvaneOrx4nErrorReporter ---

HRESULT CTorvaneOrx4nErrorReporter::ReportFor(const CCallContext& context, int32_t messageId,
                                              std::initializer_list<const char*> insertions) {
  // Serves callers that hold a call context but no reporter: a temporary reporter on the stack
  // answers that context for one Report, so the error carries its interface ID and method name.
  CFixedContext provider(context);
  CTorvaneOrx4nErrorReporter reporter(CLSID_TorvaneOrx4n, &provider);
  return reporter.Report(messageId, insertions);
}

std::u16string CTorvaneOrx4nErrorReporter::ErrorSource() {
  LPOLESTR progId = nullptr;
  // The source is empty when COM has no ProgID registered for the class; from here on, the guard
  // frees the COM-allocated string after it has been copied.
  if (FAILED(ProgIDFromCLSID(m_driverClassId, &progId))) return {};
  struct Free {
    LPOLESTR p;
    ~Free() { CoTaskMemFree(p); }
  } free{progId};
  // The OLE string is copied straight into a u16string, and a null pointer gives an empty source.
  return progId ? std::u16string(progId) : std::u16string();
}

// Any exception from the provider is read as no call in progress; with a null context, Raise uses
// GUID_NULL and CurrentMethod gives an empty name.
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
  // The HRESULT comes from the message ID, not from any failure code the caller held; a message
  // missing from the table gets help context 0.
  const HRESULT hr = MessageHResult(messageId);
  const CCallContext* context = CurrentContext();
  return SetErrorInformation(hr, context ? context->GetInterfaceId() : GUID_NULL, text,
                             entry ? entry->helpContext : 0);
}

// Used for messages without insertions; extra is then the only text added.
HRESULT CTorvaneOrx4nErrorReporter::ReportPlain(int32_t messageId, const std::string& extra) {
  return ReportWithInfo(messageId, extra.c_str(), {});
}

HRESULT CTorvaneOrx4nErrorReporter::ReportFromErrorInfo(int32_t messageId, const std::string& extra) {
  // The description pending on the thread, such as one left by the I/O layer, is read before
  // SetErrorInformation replaces it, and it becomes the message's only insertion.
  const std::string description = com::TakeErrorDescription();
  return ReportWithInfo(messageId, extra.c_str(), {description.c_str()});
}

HRESULT CTorvaneOrx4nErrorReporter::ReportIoError(const std::string& extra) {
  return ReportFromErrorInfo(kMsgIoGeneral, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportIoTimeout(const std::string& extra) {
  return ReportFromErrorInfo(kMsgIoTimeout, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportModelNotSupported(const std::string& feature,
                                                            const std::string& extra) {
  return ReportWithInfo(kMsgModelNotSupported, extra.c_str(), {feature.c_str()});
}

HRESULT CTorvaneOrx4nErrorReporter::ReportMethodNotSupported(const char* method, const std::string& extra) {
  return ReportWithInfo(kMsgMethodNotSupported, extra.c_str(), {method});
}

// The overloads without a method name take the name of the current call's method, or an empty name
// when no call is in progress.
HRESULT CTorvaneOrx4nErrorReporter::ReportMethodNotSupported(const std::string& extra) {
  const std::string method = CurrentMethod();
  return ReportMethodNotSupported(method.c_str(), extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportPropertyNotSupported(const char* property,
                                                               const std::string& extra) {
  return ReportWithInfo(kMsgPropertyNotSupported, extra.c_str(), {property});
}

// The current method's name stands in as the property name.
HRESULT CTorvaneOrx4nErrorReporter::ReportPropertyNotSupported(const std::string& extra) {
  const std::string method = CurrentMethod();
  return ReportPropertyNotSupported(method.c_str(), extra);
}

// A bool is shown as "True" or "False".
HRESULT CTorvaneOrx4nErrorReporter::ReportInvalidBool(const char* method, const char* parameter, bool value,
                                                      const std::string& extra) {
  return ReportInvalidValue(method, parameter, value ? "True" : "False", extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportInvalidLong(const char* method, const char* parameter,
                                                      int32_t value, const std::string& format,
                                                      const std::string& extra) {
  // The caller's format is checked before use, so 255 with "%#x" is shown as 0xff and an unusable
  // format falls back to plain decimal.
  const std::string text = FormatInteger(value, format);
  return ReportInvalidValue(method, parameter, text.c_str(), extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportInvalidDouble(const char* method, const char* parameter,
                                                        double value, const std::string& format,
                                                        const std::string& extra) {
  // For example, 1.5 with "%.2f" is shown as 1.50.
  const std::string text = FormatReal(value, format);
  return ReportInvalidValue(method, parameter, text.c_str(), extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportInvalidValue(const char* method, const char* parameter,
                                                       const char* value, const std::string& extra) {
  // Insertions go value first, then method, then parameter; the null-pointer and enum-value
  // messages use other orders, so each wrapper keeps its own.
  return ReportWithInfo(kMsgInvalidValue, extra.c_str(), {value, method, parameter});
}

HRESULT CTorvaneOrx4nErrorReporter::ReportInvalidBstrValue(const char* method, const char* parameter,
                                                           BSTR value, const std::string& extra) {
  // The BSTR is converted to UTF-8 before it is inserted.
  const std::string text = com::Utf8FromBstr(value);
  return ReportInvalidValue(method, parameter, text.c_str(), extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportInvalidStringValue(const char* method, const char* parameter,
                                                             const std::string& value,
                                                             const std::string& extra) {
  return ReportInvalidValue(method, parameter, value.c_str(), extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportInvalidBool(const char* parameter, bool value,
                                                      const std::string& extra) {
  const std::string method = CurrentMethod();
  return ReportInvalidBool(method.c_str(), parameter, value, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportInvalidLong(const char* parameter, int32_t value,
                                                      const std::string& format, const std::string& extra) {
  const std::string method = CurrentMethod();
  return ReportInvalidLong(method.c_str(), parameter, value, format, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportInvalidDouble(const char* parameter, double value,
                                                        const std::string& format, const std::string& extra) {
  const std::string method = CurrentMethod();
  return ReportInvalidDouble(method.c_str(), parameter, value, format, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportInvalidValue(const char* parameter, const char* value,
                                                       const std::string& extra) {
  const std::string method = CurrentMethod();
  return ReportInvalidValue(method.c_str(), parameter, value, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportInvalidBstrValue(const char* parameter, BSTR value,
                                                           const std::string& extra) {
  const std::string method = CurrentMethod();
  return ReportInvalidBstrValue(method.c_str(), parameter, value, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportInvalidStringValue(const char* parameter, const std::string& value,
                                                             const std::string& extra) {
  const std::string method = CurrentMethod();
  return ReportInvalidStringValue(method.c_str(), parameter, value, extra);
}

// Each wrapper from here on that takes only extra text goes through ReportPlain and differs from
// the others in its message ID alone.
HRESULT CTorvaneOrx4nErrorReporter::ReportAlreadyInitialized(const std::string& extra) {
  return ReportPlain(kMsgAlreadyInitialized, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportBadOptionName(const char* name, const std::string& extra) {
  return ReportWithInfo(kMsgBadOptionName, extra.c_str(), {name});
}

HRESULT CTorvaneOrx4nErrorReporter::ReportBadOptionValue(const char* value, const std::string& extra) {
  return ReportWithInfo(kMsgBadOptionValue, extra.c_str(), {value});
}

HRESULT CTorvaneOrx4nErrorReporter::ReportBadlyFormedSelector(const std::string& extra) {
  return ReportPlain(kMsgBadlyFormedSelector, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportCannotChangeSimulation(const std::string& extra) {
  return ReportPlain(kMsgCannotChangeSimulation, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportCannotOpenFile(const std::string& extra) {
  return ReportPlain(kMsgCannotOpenFile, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportCannotRecover(const std::string& extra) {
  return ReportPlain(kMsgCannotRecover, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportChannelNameRequired(const std::string& extra) {
  return ReportPlain(kMsgChannelNameRequired, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportFileNotFound(const std::string& extra) {
  return ReportPlain(kMsgFileNotFound, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportIdQueryFailed(const std::string& extra) {
  return ReportPlain(kMsgIdQueryFailed, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportInstrumentError(const std::string& extra) {
  return ReportPlain(kMsgInstrumentError, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportInvalidFileFormat(const std::string& extra) {
  return ReportPlain(kMsgInvalidFileFormat, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportInvalidNumberOfLevels(const char* repCapName,
                                                                const std::string& extra) {
  return ReportWithInfo(kMsgInvalidNumberOfLevels, extra.c_str(), {repCapName});
}

HRESULT CTorvaneOrx4nErrorReporter::ReportInvalidPath(const std::string& extra) {
  return ReportPlain(kMsgInvalidPath, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportInvalidRange(const char* range, const char* repCapName,
                                                       const std::string& extra) {
  // The range comes first, then the repeated capability's name.
  return ReportWithInfo(kMsgInvalidRange, extra.c_str(), {range, repCapName});
}

HRESULT CTorvaneOrx4nErrorReporter::ReportMissingOptionName(const std::string& extra) {
  return ReportPlain(kMsgMissingOptionName, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportMissingOptionValue(const std::string& extra) {
  return ReportPlain(kMsgMissingOptionValue, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportNotInitialized(const std::string& extra) {
  return ReportPlain(kMsgNotInitialized, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportNullPointer(const char* parameter, const std::string& extra) {
  const std::string method = CurrentMethod();
  return ReportNullPointer(method.c_str(), parameter, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportNullPointer(const char* method, const char* parameter,
                                                      const std::string& extra) {
  // Here the method comes before the parameter, unlike in the invalid-value message.
  return ReportWithInfo(kMsgNullPointer, extra.c_str(), {method, parameter});
}

HRESULT CTorvaneOrx4nErrorReporter::ReportOperationPending(const std::string& extra) {
  return ReportPlain(kMsgOperationPending, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportOutOfMemory(const std::string& extra) {
  return ReportPlain(kMsgOutOfMemory, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportReadingFile(const std::string& extra) {
  return ReportPlain(kMsgReadingFile, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportResetFailed(const std::string& extra) {
  return ReportPlain(kMsgResetFailed, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportResourceUnknown(const std::string& extra) {
  return ReportPlain(kMsgResourceUnknown, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportStatusNotAvailable(const std::string& extra) {
  return ReportPlain(kMsgStatusNotAvailable, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportTooManyOpenFiles(const std::string& extra) {
  return ReportPlain(kMsgTooManyOpenFiles, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportUnexpectedResponse(const std::string& extra) {
  return ReportPlain(kMsgUnexpectedResponse, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportUnknownChannelName(const std::string& extra) {
  return ReportPlain(kMsgUnknownChannelName, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportUnknownNameInSelector(const std::string& extra) {
  return ReportPlain(kMsgUnknownNameInSelector, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportUnknownPhysicalName(const std::string& extra) {
  return ReportPlain(kMsgUnknownPhysicalName, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportEnumValueNotSupported(const char* value, const char* parameter,
                                                                const std::string& extra) {
  // The current call's method name goes last, giving the order value, parameter, method.
  const std::string method = CurrentMethod();
  return ReportEnumValueNotSupported(value, parameter, method.c_str(), extra);
}

HRESULT CTorvaneOrx4nErrorReporter::ReportEnumValueNotSupported(const char* value, const char* parameter,
                                                                const char* method,
                                                                const std::string& extra) {
  return ReportWithInfo(kMsgEnumValueNotSupported, extra.c_str(), {value, parameter, method});
}

HRESULT CTorvaneOrx4nErrorReporter::ReportWritingFile(const std::string& extra) {
  return ReportPlain(kMsgWritingFile, extra);
}

// The warnings take the same path as the errors; whether the returned HRESULT is a warning depends
// on what MessageHResult gives for the ID.
HRESULT CTorvaneOrx4nErrorReporter::WarnErrorQueryNotSupported(const std::string& extra) {
  return ReportPlain(kMsgErrorQueryNotSupported, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::WarnIdQueryNotSupported(const std::string& extra) {
  return ReportPlain(kMsgIdQueryNotSupported, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::WarnResetNotSupported(const std::string& extra) {
  return ReportPlain(kMsgResetNotSupported, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::WarnRevisionQueryNotSupported(const std::string& extra) {
  return ReportPlain(kMsgRevisionQueryNotSupported, extra);
}

HRESULT CTorvaneOrx4nErrorReporter::WarnSelfTestNotSupported(const std::string& extra) {
  return ReportPlain(kMsgSelfTestNotSupported, extra);
}
