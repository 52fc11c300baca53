// The inherent functions of the IVI-C library (include/tvorx4n_inherent.def):
// each calls one or two members of an IVI inherent interface of the
// session's driver object and converts the result; tvorx4n_error_message
// only looks a text up. Each is defined against its declaration in
// include/tvorx4n.h.
#include <cstdint>
#include <string>

#include "include/tvorx4n.h"
#include "ivic/Buffers.h"
#include "ivic/Session.h"
#include "ivic/Status.h"
#include "platform/com/Bstr.h"
#include "platform/com/ErrorCause.h"
#include "platform/com/Types.h"

namespace {

// The size of the fixed text buffers of these functions.
constexpr ViInt32 kFixedBuffer = 256;

// A member of interface I without parameters, on the session's driver object.
template <class I>
[[nodiscard]] ViStatus CallMember(ViSession vi, HRESULT (I::*member)()) {
  return IviCGuarded(vi, [&]() -> ViStatus {
    com::ComPtr<I> face;
    const ViStatus status = GetSessionInterface(vi, face.ReleaseAndGetAddressOf());
    if (status != VI_SUCCESS) return status;
    return IviCStatusFromHResult(vi, (face.Get()->*member)());
  });
}

// A failure that the driver reports in place of the one it met (the error
// query's unexpected response for a query that was not answered): the C
// functions report what was met, with its text, as every other call does.
[[nodiscard]] HRESULT TheFailureMet(HRESULT hr) noexcept {
  if (SUCCEEDED(hr)) return hr;
  HRESULT cause = S_OK;
  com::ComPtr<IErrorInfo> causeInfo;
  if (com::PeekErrorCause(&cause, causeInfo.ReleaseAndGetAddressOf()) != S_OK) return hr;
  (void)SetErrorInfo(0, causeInfo.Get());
  return cause;
}

// SelfTest and ErrorQuery: a 32-bit value and a message. The value starts as
// the caller's; both results are stored only when the call did not fail.
template <class Value>
[[nodiscard]] ViStatus ValueAndMessage(ViSession vi, Value* value, const char* valueName, ViChar message[],
                                       HRESULT (IIviDriverUtility::*member)(int32_t*, BSTR*)) {
  return IviCGuarded(vi, [&]() -> ViStatus {
    if (!value) {
      const std::string text = std::string("Parameter ") + valueName + " is VI_NULL.";
      return IviCSetError(vi, IVI_ERROR_NULL_POINTER, text.c_str());
    }
    com::ComPtr<IIviDriverUtility> utility;
    const ViStatus found = GetSessionInterface(vi, utility.ReleaseAndGetAddressOf());
    if (found != VI_SUCCESS) return found;
    int32_t result = *value;
    com::Bstr text;
    const ViStatus status = IviCStatusFromHResult(
        vi, TheFailureMet((utility.Get()->*member)(&result, text.ReleaseAndGetAddressOf())));
    if (status < 0) return status;
    *value = static_cast<Value>(result);  // ViInt16: the low 16 bits
    return ivic::WithCopy(vi, status, CopyBstrObjectToBuffer(text, message, kFixedBuffer));
  });
}

// GetNextCoercionRecord and GetNextInterchangeWarning: a text into the
// caller's buffer of the caller's size.
[[nodiscard]] ViStatus NextText(ViSession vi, ViInt32 bufferSize, ViChar buffer[],
                                HRESULT (IIviDriverOperation::*member)(BSTR*)) {
  return IviCGuarded(vi, [&]() -> ViStatus {
    com::ComPtr<IIviDriverOperation> operation;
    const ViStatus found = GetSessionInterface(vi, operation.ReleaseAndGetAddressOf());
    if (found != VI_SUCCESS) return found;
    com::Bstr text;
    const ViStatus status =
        IviCStatusFromHResult(vi, (operation.Get()->*member)(text.ReleaseAndGetAddressOf()));
    if (status < 0) return status;
    return ivic::WithCopy(vi, status, CopyBstrObjectToBuffer(text, buffer, bufferSize));
  });
}

}  // namespace

extern "C" ORX_EXPORT ViStatus tvorx4n_reset(ViSession Vi) {
  return CallMember(Vi, &IIviDriverUtility::Reset);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_ResetWithDefaults(ViSession Vi) {
  return CallMember(Vi, &IIviDriverUtility::ResetWithDefaults);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_Disable(ViSession Vi) {
  return CallMember(Vi, &IIviDriverUtility::Disable);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_self_test(ViSession Vi, ViInt16* TestResult, ViChar TestMessage[]) {
  return ValueAndMessage(Vi, TestResult, "TestResult", TestMessage, &IIviDriverUtility::SelfTest);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_error_query(ViSession Vi, ViInt32* ErrorCode, ViChar ErrorMessage[]) {
  return ValueAndMessage(Vi, ErrorCode, "ErrorCode", ErrorMessage, &IIviDriverUtility::ErrorQuery);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_revision_query(ViSession Vi, ViChar DriverRev[], ViChar InstrRev[]) {
  return IviCGuarded(Vi, [&]() -> ViStatus {
    com::ComPtr<IIviDriverIdentity> identity;
    const ViStatus found = GetSessionInterface(Vi, identity.ReleaseAndGetAddressOf());
    if (found != VI_SUCCESS) return found;
    com::Bstr revision;
    ViStatus status = IviCStatusFromHResult(Vi, identity->get_Revision(revision.ReleaseAndGetAddressOf()));
    if (status < 0) return status;
    (void)CopyBstrObjectToBuffer(revision, DriverRev, kFixedBuffer);
    com::Bstr firmware;
    status = IviCStatusFromHResult(
        Vi, identity->get_InstrumentFirmwareRevision(firmware.ReleaseAndGetAddressOf()));
    if (status < 0) return status;
    return ivic::WithCopy(Vi, status, CopyBstrObjectToBuffer(firmware, InstrRev, kFixedBuffer));
  });
}

extern "C" ORX_EXPORT ViStatus tvorx4n_error_message(ViSession, ViStatus ErrorCode, ViChar ErrorMessage[]) {
  // Needs neither a session nor COM.
  return ivic::CopyTextToBuffer(GetStatusText(ErrorCode), ErrorMessage, kFixedBuffer);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_InvalidateAllAttributes(ViSession Vi) {
  return CallMember(Vi, &IIviDriverOperation::InvalidateAllAttributes);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_ClearInterchangeWarnings(ViSession Vi) {
  return CallMember(Vi, &IIviDriverOperation::ClearInterchangeWarnings);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_GetNextInterchangeWarning(ViSession Vi, ViInt32 BufferSize,
                                                                 ViChar InterchangeWarning[]) {
  return NextText(Vi, BufferSize, InterchangeWarning, &IIviDriverOperation::GetNextInterchangeWarning);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_ResetInterchangeCheck(ViSession Vi) {
  return CallMember(Vi, &IIviDriverOperation::ResetInterchangeCheck);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_GetNextCoercionRecord(ViSession Vi, ViInt32 BufferSize,
                                                             ViChar CoercionRecord[]) {
  return NextText(Vi, BufferSize, CoercionRecord, &IIviDriverOperation::GetNextCoercionRecord);
}
