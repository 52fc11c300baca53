#include "ivic/Status.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Exceptions.h"
#include "platform/com/Unknown.h"
#include "platform/ivi/IviSession.h"
#include "platform/visa/VisaStatus.h"

namespace ivic {
namespace {

constexpr ViStatus AsStatus(std::uint32_t value) {
  return static_cast<ViStatus>(value);
}
constexpr HRESULT AsHResult(std::uint32_t value) {
  return static_cast<HRESULT>(value);
}

// clang-format off
constexpr StatusRow kRows[] = {
#define TVORX4N_STATUS(name, status, hresult, text) {AsStatus(status), true, AsHResult(hresult), text},
#define TVORX4N_STATUS_NO_HRESULT(name, status, text) {AsStatus(status), false, 0, text},
#include "include/tvorx4n_status.def"
};
// clang-format on

// What the compiler can check of the list.
consteval bool RowsAreSound() {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const StatusRow& row = kRows[i];
    // The fixed 256-byte message buffers of the IVI-C functions hold every text.
    if (row.text.empty() || row.text.size() >= 256) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (kRows[j].status == row.status) return false;
      if (row.fromHResult && kRows[j].fromHResult && kRows[j].hresult == row.hresult) return false;
    }
    if (!row.fromHResult) continue;
    // A status keeps the low 12 bits of its HRESULT (0x80047010 becomes
    // 0xBFFA0010, 0x80044214 0xBFFA4214) and its severity: errors stay
    // errors, warnings stay warnings.
    if ((static_cast<std::uint32_t>(row.status) & 0xFFFu) !=
        (static_cast<std::uint32_t>(row.hresult) & 0xFFFu))
      return false;
    if ((row.status < 0) != (row.hresult < 0) || (row.status == 0) != (row.hresult == 0)) return false;
  }
  return true;
}
static_assert(RowsAreSound(),
              "statuses and HRESULTs unique, codes and severities kept, texts under 256 bytes");

// The I/O layer's failures that the C header has statuses for: the VISA
// statuses of a timeout, of a lost connection and of a resource that
// another session or link has locked, as HRESULTs.
struct IoFailureRow {
  HRESULT hresult;
  ViStatus status;
};
constexpr IoFailureRow kIoFailures[] = {
    {visa::HresultFromStatus(visa::kErrorTimeout), TVORX4N_ERROR_IO_TIMEOUT},
    {visa::HresultFromStatus(visa::kErrorConnectionLost), TVORX4N_ERROR_IO_GENERAL},
    {visa::HresultFromStatus(visa::kErrorIo), TVORX4N_ERROR_IO_GENERAL},
    {visa::HresultFromStatus(visa::kErrorResourceLocked), TVORX4N_ERROR_IO_GENERAL},
};

const StatusRow* FindByHResult(HRESULT hr) noexcept {
  const auto it = std::find_if(std::begin(kRows), std::end(kRows),
                               [hr](const StatusRow& row) { return row.fromHResult && row.hresult == hr; });
  return it == std::end(kRows) ? nullptr : it;
}

// The thread's COM error text, taken from the thread: false when the thread
// holds no error object; an empty text when it has no description.
bool TakeErrorText(std::string* text) noexcept {
  com::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.ReleaseAndGetAddressOf()) != S_OK || !info) return false;
  com::Bstr description;
  if (FAILED(info->GetDescription(description.ReleaseAndGetAddressOf()))) return true;
  try {
    *text = com::Utf8FromBstr(description.Get());
  } catch (...) {
    text->clear();  // no memory for the text: the status is still recorded
  }
  return true;
}

// Whether text holds an insertion ("%1" to "%9").
bool HasInsertion(std::string_view text) noexcept {
  for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 1))
    if (at + 1 < text.size() && text[at + 1] >= '1' && text[at + 1] <= '9') return true;
  return false;
}

// The text of a listed failure that came without one: the list's words, the
// function filled in where the text names it; a text of the call's own where
// the list's words would keep an insertion the call cannot fill.
std::string OwnText(ViStatus status, std::string_view function) {
  const std::string_view listed = GetStatusText(status);
  if (!HasInsertion(listed)) return std::string(listed);
  if (status == IVI_ERROR_FUNCTION_NOT_SUPPORTED && !function.empty())
    return FillInsertions(listed, {function});
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
  const std::string failed = function.empty() ? std::string("The call") : "Function " + std::string(function);
  return failed + " failed with status " + code + " and no further text.";
}

// IviCSetErrorFromErrorInfo, with the function for a failure without a text.
ViStatus SetErrorOfCall(ViSession session, ViStatus status, std::string_view function) noexcept {
  std::string text;
  const bool hasErrorObject = TakeErrorText(&text);
  if (status < 0 && text.empty()) {
    try {
      return IviCSetError(session, status, OwnText(status, function).c_str());
    } catch (...) {
      return IviCSetError(session, status, "");  // no memory for the text: the status is still recorded
    }
  }
  if (hasErrorObject) return IviCSetError(session, status, text.c_str());
  return status;
}

}  // namespace

std::span<const StatusRow> StatusRows() noexcept {
  return kRows;
}

}  // namespace ivic

const char* GetStatusText(ViStatus status) noexcept {
  for (const ivic::StatusRow& row : ivic::kRows)
    if (row.status == status) return row.text.data();  // a literal: NUL-terminated
  return "";
}

ViStatus IviCSetError(ViSession session, ViStatus status, const char* text) noexcept {
  (void)IviSession_SetError(session, status, text);
  return status;
}

ViStatus IviCSetErrorFromErrorInfo(ViSession session, ViStatus status) noexcept {
  return ivic::SetErrorOfCall(session, status, {});
}

ViStatus IviCSetUnmappedError(ViSession session, HRESULT) noexcept {
  return IviCSetErrorFromErrorInfo(session, VI_ERROR);
}

ViStatus IviCStatusFromHResult(ViSession session, HRESULT hr) noexcept {
  return ivic::StatusFromHResultOf(session, hr, {});
}

ViStatus ivic::StatusFromHResultOf(ViSession session, HRESULT hr, std::string_view function) noexcept {
  if (hr == S_OK) return VI_SUCCESS;
  if (const StatusRow* row = FindByHResult(hr)) return SetErrorOfCall(session, row->status, function);
  // A completed call whose success code has no status of its own succeeded.
  if (SUCCEEDED(hr)) return VI_SUCCESS;
  for (const IoFailureRow& io : kIoFailures)
    if (io.hresult == hr) return SetErrorOfCall(session, io.status, function);
  return SetErrorOfCall(session, VI_ERROR, function);
}

std::string ivic::FillInsertions(std::string_view text, std::initializer_list<std::string_view> insertions) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    const auto index = static_cast<std::size_t>(next - '1');
    if (text[i] == '%' && next >= '1' && next <= '9' && index < insertions.size()) {
      out += insertions.begin()[index];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

ViStatus ivic::SetFilledError(ViSession session, ViStatus status,
                              std::initializer_list<std::string_view> insertions) noexcept {
  return IviCGuarded(session, [&]() -> ViStatus {
    return IviCSetError(session, status, FillInsertions(GetStatusText(status), insertions).c_str());
  });
}

ViStatus ivic::WithCopy(ViSession session, ViStatus status, ViStatus copied) noexcept {
  if (status != VI_SUCCESS) return status;
  if (copied < 0) return IviCSetError(session, copied, GetStatusText(copied));
  return copied;
}

ViStatus IviCStatusFromCurrentException(ViSession session) noexcept {
  HRESULT hr = com::HResultFromCurrentException();
  if (hr == E_OUTOFMEMORY)
    return IviCSetError(session, IVI_ERROR_OUT_OF_MEMORY, GetStatusText(IVI_ERROR_OUT_OF_MEMORY));
  if (SUCCEEDED(hr)) hr = E_UNEXPECTED;  // an exception never means success
  return IviCStatusFromHResult(session, hr);
}
