// The functions on a load input's main interface (include/tvorx4n_input.def).
#include "ivic/Exports.h"
#include "platform/com/SafeArray.h"

// The rows, defined by the macros of ivic/Exports.h.
#include "include/tvorx4n_input.def"

namespace {

using AllValuesMember = HRESULT (ITorvaneOrx4nInput::*)(SAFEARRAY**);

// FetchAll, MeasureAll and ReadAll: every value of one reading of the first
// input the selector names, into the caller's array. A null actualSize, then
// a negative bufferSize, is refused before anything is looked up. The member
// makes a new array; at most bufferSize values of it are copied once the
// member did not fail. The result is the member's status when it is not 0,
// else the copy's (VI_ERROR for a null array of the caller's, recorded so that
// no older error stands as the current one). The member's array is destroyed
// on every path.
[[nodiscard]] ViStatus AllValues(ViSession vi, ViConstString selector, AllValuesMember member,
                                 const char* function, ViInt32 bufferSize, ViReal64 values[],
                                 ViInt32* actualSize) noexcept {
  return IviCGuarded(vi, [&]() -> ViStatus {
    if (!actualSize) return ivic::NullParameter(vi, "ValueActualSize");
    const ViStatus size = IviCCheckArraySize(vi, bufferSize, function, "ValueBufferSize");
    if (size != VI_SUCCESS) return size;
    com::ComPtr<ITorvaneOrx4nInput> input;
    const ViStatus found = GetRepCapInterface(vi, selector, &input);
    if (found != VI_SUCCESS) return found;
    com::SafeArrayPtr reading;
    const ViStatus status =
        IviCStatusFromHResult(vi, (input.Get()->*member)(reading.ReleaseAndGetAddressOf()));
    if (status < 0) return status;
    SAFEARRAY* raw = reading.Get();
    return ivic::WithCopy(vi, status, CopySafeArrayToReal64Buffer(&raw, bufferSize, values, actualSize));
  });
}

}  // namespace

extern "C" ORX_EXPORT ViStatus tvorx4n_FetchAll(ViSession Vi, ViConstString RepCapIdentifier,
                                                ViInt32 ValueBufferSize, ViReal64 Value[],
                                                ViInt32* ValueActualSize) {
  return AllValues(Vi, RepCapIdentifier, &ITorvaneOrx4nInput::FetchAll, "tvorx4n_FetchAll", ValueBufferSize,
                   Value, ValueActualSize);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_MeasureAll(ViSession Vi, ViConstString RepCapIdentifier,
                                                  ViInt32 ValueBufferSize, ViReal64 Value[],
                                                  ViInt32* ValueActualSize) {
  return AllValues(Vi, RepCapIdentifier, &ITorvaneOrx4nInput::MeasureAll, "tvorx4n_MeasureAll",
                   ValueBufferSize, Value, ValueActualSize);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_ReadAll(ViSession Vi, ViConstString RepCapIdentifier,
                                               ViInt32 ValueBufferSize, ViReal64 Value[],
                                               ViInt32* ValueActualSize) {
  return AllValues(Vi, RepCapIdentifier, &ITorvaneOrx4nInput::ReadAll, "tvorx4n_ReadAll", ValueBufferSize,
                   Value, ValueActualSize);
}
