/*
 * Holds the steps of the member body that need no parameter types: error reports, the
 * refused-series check, the range and finite checks, and the array-shape check. Report picks the
 * reporter: with a driver the node reports, and without one the error information is built from
 * the call context alone. Range and finite failures with a driver go to the node's typed
 * reporters. Without a driver they write the value as locale-independent text and report
 * InvalidValue. InInterval widens each bound by a tolerance.
 */
#include "framework/member/MethodBody.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "framework/error/ErrorReporter.h"
#include "framework/error/MessageTable.h"
#include "platform/com/SafeArray.h"

namespace orx {

namespace {

// |x - bound| is below the bound's tolerance.
bool NearBound(double x, double bound) noexcept {
  // The tolerance is relative, with a floor of 1e-14 near zero. For bound 10 and x = 10 + 1e-13,
  // the tolerance is max(5e-13, 1e-14) = 5e-13, so x passes. For bound 0 and x = 5e-15, the floor
  // 1e-14 decides, and x passes.
  const double tolerance = std::max(5.0 * 1e-14 * std::max(std::fabs(x), std::fabs(bound)), 1e-14);
  return std::fabs(x - bound) < tolerance;
}

std::string Decimal(int32_t value) {
  // Sixteen characters hold any int32_t, "-2147483648" being eleven; to_chars writes no
  // terminator, so the string is built from the range up to ptr.
  char text[16];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// "%.15g", whatever the process locale.
std::string Real(double value) {
  char text[40];
  return std::string(text,
                     std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15).ptr);
}

// The element type that an array of the parameter's type holds.
VARTYPE ElementType(const TypeDesc& type) noexcept {
  // An enum parameter's array carries its values as VT_I4 elements, so that is the element type it
  // must be compared with.
  return type.user == typelib::UserKind::Enum ? static_cast<VARTYPE>(VT_I4) : type.vt;
}

}  // namespace

bool InInterval(double x, double min, double max) noexcept {
  const bool lower = x >= min || NearBound(x, min);
  const bool upper = x <= max || NearBound(x, max);
  return lower && upper;
}

namespace body {

HRESULT Report(CCallScope& call, CNode& node, const CCallContext& context, int32_t messageId,
               std::initializer_list<const char*> insertions) {
  if (call.GetDriver()) return node.ReportError(messageId, insertions);
  return CTorvaneOrx4nErrorReporter::ReportFor(context, messageId, insertions);
}

namespace {

// A traced parameter name as a text names it: "*DataFromat" is "DataFromat".
std::string ParameterName(std::string_view traced) {
  if (!traced.empty() && traced.front() == '*') traced.remove_prefix(1);
  return std::string(traced);
}

}  // namespace

HRESULT ReportNullPointer(CCallScope& call, CNode& node, const CCallContext& context,
                          std::string_view traced) {
  const std::string parameter = ParameterName(traced);
  return Report(call, node, context, kMsgNullPointer, {context.GetMethodName().c_str(), parameter.c_str()});
}

HRESULT ReportAbsentArray(CCallScope& call, CNode& node, const CCallContext& context,
                          std::string_view traced) {
  const std::string parameter = ParameterName(traced);
  const char* const insertions[] = {context.GetMethodName().c_str(), parameter.c_str()};
  // Without a driver, or when the message text cannot be formatted, the call answers bare
  // E_INVALIDARG with no text.
  std::string text;
  std::string reason;
  if (!call.GetDriver() || !FormatMessageFromTable(kMsgNullPointer, insertions, text, reason))
    return E_INVALIDARG;
  return node.ReportHResult(E_INVALIDARG, text);
}

HRESULT CheckSeries(CCallScope& call, CNode& node, const CCallContext& context, const MemberRow& row) {
  for (std::string_view series : row.refusedSeries) {
    // The second slot may be empty; an empty entry ends the list, so a row refusing one series
    // asks only once.
    if (series.empty()) break;
    if (node.IsModelInSeries(std::string(series)))
      return Report(call, node, context, kMsgModelNotSupported, {context.GetMethodName().c_str()});
  }
  return S_OK;
}

HRESULT CheckRange(CCallScope& call, CNode& node, const CCallContext& context, const MemberRow& row,
                   double value, bool integral) {
  bool accepted = true;
  if (row.range.kind == RangeKind::OneOf) {
    // A OneOf table holds int32_t values, so the value is compared after conversion to int32_t.
    accepted = std::find(row.range.values.begin(), row.range.values.begin() + row.range.count,
                         static_cast<int32_t>(value)) != row.range.values.begin() + row.range.count;
  } else if (row.range.kind == RangeKind::Interval) {
    accepted = InInterval(value, row.range.min, row.range.max);
  }
  if (accepted) return S_OK;
  // The put's value is always its last parameter, so that parameter's traced name is the one the
  // message names.
  const std::string parameter(row.params[row.params.size() - 1].traced);
  const char* method = context.GetMethodName().c_str();
  if (call.GetDriver()) {
    return integral ? node.ReportInvalidLong(method, parameter.c_str(), static_cast<int32_t>(value))
                    : node.ReportInvalidDouble(method, parameter.c_str(), value);
  }
  const std::string text = integral ? Decimal(static_cast<int32_t>(value)) : Real(value);
  return Report(call, node, context, kMsgInvalidValue, {text.c_str(), method, parameter.c_str()});
}

HRESULT CheckFinite(CCallScope& call, CNode& node, const CCallContext& context, std::string_view traced,
                    double value) {
  if (std::isfinite(value)) return S_OK;
  const std::string parameter(traced);
  const char* method = context.GetMethodName().c_str();
  if (call.GetDriver()) return node.ReportInvalidDouble(method, parameter.c_str(), value);
  const std::string text = Real(value);
  return Report(call, node, context, kMsgInvalidValue, {text.c_str(), method, parameter.c_str()});
}

HRESULT CheckArray(SAFEARRAY* array, const TypeDesc& type, bool required) noexcept {
  // Only an [in] array is required; an absent [in, out] array passes this check.
  if (!array) return required ? E_INVALIDARG : S_OK;
  if (SafeArrayGetDim(array) != 1) return E_INVALIDARG;
  VARTYPE element = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(array, &element)) || element != ElementType(type)) return E_INVALIDARG;
  return S_OK;
}

}  // namespace body

}  // namespace orx
