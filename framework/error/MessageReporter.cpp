/*
 * Implements the named reports of CMessageReporter. Each report picks its message id, orders the
 * insertions and funnels through ReportWithInfo or ReportWithInfoV, which a derived reporter
 * overrides to format and raise. Overloads without a method name fill it from CurrentMethod.
 * Numbers in invalid-value reports use the caller's format when it passes IsNumberFormat, else a
 * fixed fallback. A message that cannot be formatted from the table becomes an Internal Error text
 * raised through ReportHResult.
 */
#include "framework/error/MessageReporter.h"

#include <vector>

#include "framework/error/MessageTable.h"
#include "io/engine/FormatSpec.h"
#include "io/engine/FormattedIo.h"
#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"

namespace {

using namespace orx;

// Internal error texts longer than this are cut to this many characters before raising.
constexpr size_t kMaxInternalErrorText = 499;
// The widest field width or precision a caller's number format may ask for.
constexpr int32_t kMaxNumberField = 99;

// Whether format holds exactly one conversion of the kind, besides literal
// text and "%%", that formats one value of its own: no "*" width or
// precision, no "@" form, a width and precision of at most two digits.
bool IsNumberFormat(std::string_view format, fmt::WriteKind kind) {
  // Skips literal specs and rejects any spec of another kind or with a non-zero form. It also
  // rejects a width or precision taken from an argument, and a given width or precision above 99.
  // The count must end at exactly 1, so a format with two conversions of the kind fails, as does
  // one of literal text only.
  std::vector<fmt::Token> tokens;
  std::vector<fmt::WriteSpec> specs;
  if (FAILED(fmt::TokenizeWriteFormat(format, tokens, specs))) return false;
  int conversions = 0;
  for (const fmt::WriteSpec& s : specs) {
    if (s.kind == fmt::WriteKind::Literal) continue;
    if (s.kind != kind || s.form != 0) return false;
    for (const fmt::NumField& field : {s.width, s.precision}) {
      if (field.source == fmt::NumSource::Arg) return false;
      if (field.source == fmt::NumSource::Value && field.value > kMaxNumberField) return false;
    }
    ++conversions;
  }
  return conversions == 1;
}

// value under format when it is a usable number format of the kind and can
// format the value, else under fallback.
std::string NumberText(const std::string& format, fmt::WriteKind kind, const IoArg& value,
                       const char* fallback) {
  // FormatToString only sees the caller's format once it is known to hold one matching conversion.
  // text is cleared before the fallback runs, and the fallback's status is ignored.
  std::string text;
  if (IsNumberFormat(format, kind) && SUCCEEDED(CFormattedIo::FormatToString(text, nullptr, format, {value})))
    return text;
  text.clear();
  (void)CFormattedIo::FormatToString(text, nullptr, fallback, {value});
  return text;
}

}  // namespace

// --- Raising by id ---

HRESULT CMessageReporter::Report(int32_t messageId, std::initializer_list<const char*> insertions) {
  // Report, ReportV and ReportWithInfo all reach the virtual ReportWithInfoV. The first two pass
  // an empty extra text, which appends nothing.
  return ReportWithInfoV(messageId, "", std::span<const char* const>(insertions.begin(), insertions.size()));
}

HRESULT CMessageReporter::ReportV(int32_t messageId, std::span<const char* const> insertions) {
  return ReportWithInfoV(messageId, "", insertions);
}

HRESULT CMessageReporter::ReportWithInfo(int32_t messageId, const char* extra,
                                         std::initializer_list<const char*> insertions) {
  return ReportWithInfoV(messageId, extra,
                         std::span<const char* const>(insertions.begin(), insertions.size()));
}

HRESULT CMessageReporter::FormatMessageText(int32_t messageId, std::span<const char* const> insertions,
                                            std::string& text) {
  std::string reason;
  // On failure the text names the id, language 0 and the table's reason. It is cut to 499
  // characters and raised with HRESULT 0, which CErrorReporter returns as DISP_E_EXCEPTION. That
  // failure code tells ReportWithInfoV to stop instead of raising the message.
  if (FormatMessageFromTable(messageId, insertions, text, reason)) return S_OK;
  std::string internal =
      "Internal Error: Unable to retrieve and format error message from message table.\nResource ID = " +
      std::to_string(messageId) + "\nLanguage ID = 0\nReason = '" + reason + "'";
  if (internal.size() > kMaxInternalErrorText) internal.resize(kMaxInternalErrorText);
  return ReportHResult(0, internal);
}

std::string CMessageReporter::ThreadErrorDescription() {
  return com::TakeErrorDescription();
}

HRESULT CMessageReporter::ReportPlain(int32_t messageId, const std::string& extra) {
  return ReportWithInfo(messageId, extra.c_str(), {});
}

// --- The named reports ---

#define ORX_DEFINE_PLAIN_REPORT(operation, message)               \
  HRESULT CMessageReporter::operation(const std::string& extra) { \
    return ReportPlain(kMsg##message, extra);                     \
  }
// Defines one method per ORX_PLAIN_REPORTS pair; each reports kMsg<message> with no insertions and
// the extra text.
ORX_PLAIN_REPORTS(ORX_DEFINE_PLAIN_REPORT)
#undef ORX_DEFINE_PLAIN_REPORT

HRESULT CMessageReporter::ReportIoError(const std::string& extra) {
  // The thread's error description is read before reporting, since raising sets new thread error
  // information. It becomes the message's one insertion.
  const std::string description = ThreadErrorDescription();
  return ReportWithInfo(kMsgIoGeneral, extra.c_str(), {description.c_str()});
}

HRESULT CMessageReporter::ReportIoTimeout(const std::string& extra) {
  const std::string description = ThreadErrorDescription();
  return ReportWithInfo(kMsgIoTimeout, extra.c_str(), {description.c_str()});
}

HRESULT CMessageReporter::ReportModelNotSupported(const std::string& feature, const std::string& extra) {
  return ReportWithInfo(kMsgModelNotSupported, extra.c_str(), {feature.c_str()});
}

HRESULT CMessageReporter::ReportMethodNotSupported(const char* method, const std::string& extra) {
  return ReportWithInfo(kMsgMethodNotSupported, extra.c_str(), {method});
}

HRESULT CMessageReporter::ReportMethodNotSupported(const std::string& extra) {
  // CurrentMethod is kept in a local, so the pointer passed on stays valid until the report
  // returns.
  const std::string method = CurrentMethod();
  return ReportMethodNotSupported(method.c_str(), extra);
}

HRESULT CMessageReporter::ReportPropertyNotSupported(const char* property, const std::string& extra) {
  return ReportWithInfo(kMsgPropertyNotSupported, extra.c_str(), {property});
}

HRESULT CMessageReporter::ReportPropertyNotSupported(const std::string& extra) {
  const std::string method = CurrentMethod();
  return ReportPropertyNotSupported(method.c_str(), extra);
}

HRESULT CMessageReporter::ReportInvalidValue(const char* method, const char* parameter, const char* value,
                                             const std::string& extra) {
  // The insertion order here is value, method, parameter. Other reports order theirs differently:
  // EnumValueNotSupported passes value, parameter, method.
  return ReportWithInfo(kMsgInvalidValue, extra.c_str(), {value, method, parameter});
}

HRESULT CMessageReporter::ReportInvalidBool(const char* method, const char* parameter, bool value,
                                            const std::string& extra) {
  // A bool is shown as the word True or False.
  return ReportInvalidValue(method, parameter, value ? "True" : "False", extra);
}

HRESULT CMessageReporter::ReportInvalidLong(const char* method, const char* parameter, int32_t value,
                                            const std::string& format, const std::string& extra) {
  // A caller format that fails IsNumberFormat, such as one with two integer conversions, gives way
  // to "%d", so 7 reads "7".
  const std::string text = NumberText(format, fmt::WriteKind::Integer, value, "%d");
  return ReportInvalidValue(method, parameter, text.c_str(), extra);
}

HRESULT CMessageReporter::ReportInvalidDouble(const char* method, const char* parameter, double value,
                                              const std::string& format, const std::string& extra) {
  // The real fallback "%.15g" keeps up to 15 significant digits, so 0.1 reads "0.1".
  const std::string text = NumberText(format, fmt::WriteKind::Real, value, "%.15g");
  return ReportInvalidValue(method, parameter, text.c_str(), extra);
}

HRESULT CMessageReporter::ReportInvalidBstrValue(const char* method, const char* parameter, BSTR value,
                                                 const std::string& extra) {
  // The BSTR is converted to UTF-8 before it becomes an insertion.
  const std::string text = com::Utf8FromBstr(value);
  return ReportInvalidValue(method, parameter, text.c_str(), extra);
}

HRESULT CMessageReporter::ReportInvalidStringValue(const char* method, const char* parameter,
                                                   const std::string& value, const std::string& extra) {
  return ReportInvalidValue(method, parameter, value.c_str(), extra);
}

HRESULT CMessageReporter::ReportInvalidBool(const char* parameter, bool value, const std::string& extra) {
  // This overload and the similar ones below take the method name from CurrentMethod. They then
  // forward to the overload that takes it.
  const std::string method = CurrentMethod();
  return ReportInvalidBool(method.c_str(), parameter, value, extra);
}

HRESULT CMessageReporter::ReportInvalidLong(const char* parameter, int32_t value, const std::string& format,
                                            const std::string& extra) {
  const std::string method = CurrentMethod();
  return ReportInvalidLong(method.c_str(), parameter, value, format, extra);
}

HRESULT CMessageReporter::ReportInvalidDouble(const char* parameter, double value, const std::string& format,
                                              const std::string& extra) {
  const std::string method = CurrentMethod();
  return ReportInvalidDouble(method.c_str(), parameter, value, format, extra);
}

HRESULT CMessageReporter::ReportInvalidValue(const char* parameter, const char* value,
                                             const std::string& extra) {
  const std::string method = CurrentMethod();
  return ReportInvalidValue(method.c_str(), parameter, value, extra);
}

HRESULT CMessageReporter::ReportInvalidBstrValue(const char* parameter, BSTR value,
                                                 const std::string& extra) {
  const std::string method = CurrentMethod();
  return ReportInvalidBstrValue(method.c_str(), parameter, value, extra);
}

HRESULT CMessageReporter::ReportInvalidStringValue(const char* parameter, const std::string& value,
                                                   const std::string& extra) {
  const std::string method = CurrentMethod();
  return ReportInvalidStringValue(method.c_str(), parameter, value, extra);
}

HRESULT CMessageReporter::ReportBadOptionName(const char* name, const std::string& extra) {
  return ReportWithInfo(kMsgBadOptionName, extra.c_str(), {name});
}

HRESULT CMessageReporter::ReportBadOptionValue(const char* value, const std::string& extra) {
  return ReportWithInfo(kMsgBadOptionValue, extra.c_str(), {value});
}

HRESULT CMessageReporter::ReportInvalidNumberOfLevels(const char* repCapName, const std::string& extra) {
  return ReportWithInfo(kMsgInvalidNumberOfLevels, extra.c_str(), {repCapName});
}

HRESULT CMessageReporter::ReportInvalidRange(const char* range, const char* repCapName,
                                             const std::string& extra) {
  // The range comes before the rep-cap name in the insertions.
  return ReportWithInfo(kMsgInvalidRange, extra.c_str(), {range, repCapName});
}

HRESULT CMessageReporter::ReportNullPointer(const char* parameter, const std::string& extra) {
  const std::string method = CurrentMethod();
  return ReportNullPointer(method.c_str(), parameter, extra);
}

HRESULT CMessageReporter::ReportNullPointer(const char* method, const char* parameter,
                                            const std::string& extra) {
  // Insertions are the method, then the parameter.
  return ReportWithInfo(kMsgNullPointer, extra.c_str(), {method, parameter});
}

HRESULT CMessageReporter::ReportEnumValueNotSupported(const char* value, const char* parameter,
                                                      const std::string& extra) {
  const std::string method = CurrentMethod();
  // The method name goes last here, after the value and the parameter.
  return ReportEnumValueNotSupported(value, parameter, method.c_str(), extra);
}

HRESULT CMessageReporter::ReportEnumValueNotSupported(const char* value, const char* parameter,
                                                      const char* method, const std::string& extra) {
  return ReportWithInfo(kMsgEnumValueNotSupported, extra.c_str(), {value, parameter, method});
}
