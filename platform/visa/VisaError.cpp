#include "platform/visa/VisaError.h"

#include <string>

#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"

namespace visa {
namespace {

struct IoStatusRow {
  IoStatus io;
  Status status;
};

constexpr IoStatusRow kIoStatusMap[] = {
    {IoStatus::kSuccess, kSuccess},
    {IoStatus::kEnd, kSuccess},
    {IoStatus::kTermChar, kSuccessTermChar},
    {IoStatus::kCountReached, kSuccessMaxCount},
    {IoStatus::kTimeout, kErrorTimeout},
    {IoStatus::kConnectionRefused, kErrorMachineNotAvailable},
    {IoStatus::kHostNotFound, kErrorResourceNotFound},
    {IoStatus::kConnectionLost, kErrorConnectionLost},
    {IoStatus::kUnsupported, kErrorUnsupportedOperation},
    {IoStatus::kNotImplemented, kErrorNotImplemented},
    {IoStatus::kNoLibrary, kErrorLibraryNotFound},
    {IoStatus::kNotFound, kErrorResourceNotFound},
    {IoStatus::kAccessDenied, kErrorNoPermission},
    {IoStatus::kInvalidSetting, kErrorUnsupportedAttributeState},
    {IoStatus::kIoError, kErrorIo},
};

[[nodiscard]] HRESULT SetError(HRESULT hr, std::string_view text, const IID& iid) noexcept {
  try {
    const std::u16string description = com::Utf16FromUtf8(text);
    (void)com::SetThreadError({iid, kErrorSource, description, {}, 0});
  } catch (...) {
    (void)SetErrorInfo(0, nullptr);
  }
  return hr;
}

}  // namespace

HRESULT ReportStatus(Status status, std::string_view detail, const IID& iid) noexcept {
  const HRESULT hr = HresultFromStatus(status);
  if (SUCCEEDED(hr)) return hr;
  try {
    std::string text(StatusDescription(status));
    if (!detail.empty()) text = text.empty() ? std::string(detail) : text + " (" + std::string(detail) + ")";
    return SetError(hr, text, iid);
  } catch (...) {
    return SetError(hr, {}, iid);
  }
}

[[nodiscard]] HRESULT ReportHresult(HRESULT hr, std::string_view text, const IID& iid) noexcept {
  return SetError(hr, text, iid);
}

Status StatusFromIo(IoStatus status) {
  for (const IoStatusRow& row : kIoStatusMap)
    if (row.io == status) return row.status;
  return kErrorSystem;
}

}  // namespace visa
