/*
 * Reports failures of the VISA COM objects through the thread's COM error information, and maps
 * transport results to VISA statuses. ReportStatus turns a status into its HRESULT, builds the
 * text from StatusDescription and the caller's detail, and hands both to SetError. ReportHresult
 * goes straight to SetError. StatusFromIo reads kIoStatusMap by index, and the layout of that
 * table is checked when the code is built.
 */
#include "platform/visa/VisaError.h"

#include <iterator>
#include <string>

#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"

namespace visa {
namespace {

struct IoStatusRow {
  IoStatus io;
  Status status;
};

// One row per IoStatus, in the enum's order: StatusFromIo looks a status up
// by its value.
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
    {IoStatus::kLocked, kErrorResourceLocked},
    {IoStatus::kBusy, kErrorResourceBusy},
    {IoStatus::kIoError, kErrorIo},
};

// Passes only when each row's IoStatus value equals its position, which lets StatusFromIo index
// the table instead of searching it.
constexpr bool InEnumOrder() {
  for (size_t i = 0; i < std::size(kIoStatusMap); ++i)
    if (static_cast<size_t>(kIoStatusMap[i].io) != i) return false;
  return true;
}
// The size check is added because a table that is in order but stops early would also pass
// InEnumOrder.
static_assert(InEnumOrder() && std::size(kIoStatusMap) == static_cast<size_t>(IoStatus::kIoError) + 1,
              "kIoStatusMap lists every IoStatus in the enum's order");

// The UTF-16 conversion and the record can throw. If they do, the thread's error information is
// cleared so that no older record describes this failure. hr is returned unchanged either way, so
// callers can return the call's result directly.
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

// For example, kErrorTimeout with detail "read" gives "Timeout expired before operation completed.
// (read)". A status with no description gives the detail alone.
HRESULT ReportStatus(Status status, std::string_view detail, const IID& iid) noexcept {
  const HRESULT hr = HresultFromStatus(status);
  // Success codes such as kSuccessTermChar (0x00040005) leave the thread's error information
  // untouched.
  if (SUCCEEDED(hr)) return hr;
  try {
    std::string text(StatusDescription(status));
    if (!detail.empty()) text = text.empty() ? std::string(detail) : text + " (" + std::string(detail) + ")";
    return SetError(hr, text, iid);
  } catch (...) {
    // If building the text fails, for example on allocation, the failure is still reported, with
    // an empty description.
    return SetError(hr, {}, iid);
  }
}

[[nodiscard]] HRESULT ReportHresult(HRESULT hr, std::string_view text, const IID& iid) noexcept {
  return SetError(hr, text, iid);
}

Status StatusFromIo(IoStatus status) {
  const auto index = static_cast<size_t>(status);
  // A value outside the table, such as an integer cast to IoStatus, becomes kErrorSystem.
  return index < std::size(kIoStatusMap) ? kIoStatusMap[index].status : kErrorSystem;
}

}  // namespace visa
