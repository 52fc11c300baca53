// The functions on a load input's regulation-mode interfaces and arbitrary
// curve (include/tvorx4n_input_sub.def). All but two are rows of the shared
// families; tvorx4n_SetData and tvorx4n_GetData hand the whole curve between
// a C array and the input's SAFEARRAY of doubles and are written out here.
#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

#include "ivic/Exports.h"
#include "platform/com/SafeArray.h"

// The rows, defined by the macros of ivic/Exports.h.
#include "include/tvorx4n_input_sub.def"

namespace {

// A new one-dimensional array, lower bound 0, of the caller's count numbers
// from data, in *array. VI_SUCCESS; IVI_ERROR_OUT_OF_MEMORY (thrown) when it
// cannot be made; VI_ERROR, recorded, when its data cannot be reached: the
// input never gets an array that does not hold the caller's numbers.
[[nodiscard]] ViStatus CurveArray(ViSession vi, const ViReal64 data[], ViInt32 count,
                                  com::SafeArrayPtr* array) {
  array->Reset(SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(count)));
  if (!*array) throw std::bad_alloc();
  if (count == 0) return VI_SUCCESS;
  com::SafeArrayData target(array->Get());
  if (FAILED(target.Result())) return IviCSetError(vi, VI_ERROR, GetStatusText(VI_ERROR));
  std::copy_n(data, static_cast<std::size_t>(count), static_cast<ViReal64*>(target.Data()));
  return VI_SUCCESS;
}

}  // namespace

// On each input the selector names, in order, with an array of its own made
// anew from the caller's numbers (a null Data: no array, which the input
// refuses); stops at the first status other than 0.
extern "C" ORX_EXPORT ViStatus tvorx4n_SetData(ViSession Vi, ViConstString RepCapIdentifier,
                                               ViInt32 DataBufferSize, ViReal64 Data[]) {
  return IviCGuarded(Vi, [&]() -> ViStatus {
    ViStatus status = IviCCheckArraySize(Vi, DataBufferSize, "tvorx4n_SetData", "DataBufferSize");
    if (status != VI_SUCCESS) return status;
    std::vector<com::ComPtr<ITorvaneOrx4nInputArbitary>> inputs;
    status = GetRepCapInterfaces(Vi, RepCapIdentifier, true, &inputs);
    if (status != VI_SUCCESS) return status;
    for (const com::ComPtr<ITorvaneOrx4nInputArbitary>& input : inputs) {
      com::SafeArrayPtr array;
      if (Data) {
        status = CurveArray(Vi, Data, DataBufferSize, &array);
        if (status != VI_SUCCESS) return status;
      }
      SAFEARRAY* given = array.Get();
      status = IviCStatusFromHResult(Vi, input->SetData(&given));
      if (status != VI_SUCCESS) break;
    }
    return status;
  });
}

// The curve of the first input the selector names into Data: at most
// DataBufferSize numbers, *DataActualSize the number copied. The input's
// status when it is not 0 (a warning, also when the copy fails), else the
// copy's: VI_ERROR, recorded, for a null Data, with *DataActualSize as it was.
extern "C" ORX_EXPORT ViStatus tvorx4n_GetData(ViSession Vi, ViConstString RepCapIdentifier,
                                               ViInt32 DataBufferSize, ViReal64 Data[],
                                               ViInt32* DataActualSize) {
  return IviCGuarded(Vi, [&]() -> ViStatus {
    if (!DataActualSize) return ivic::NullParameter(Vi, "DataActualSize");
    ViStatus status = IviCCheckArraySize(Vi, DataBufferSize, "tvorx4n_GetData", "DataBufferSize");
    if (status != VI_SUCCESS) return status;
    com::ComPtr<ITorvaneOrx4nInputArbitary> input;
    status = GetRepCapInterface(Vi, RepCapIdentifier, &input);
    if (status != VI_SUCCESS) return status;
    com::SafeArrayPtr curve;
    status = IviCStatusFromHResult(Vi, input->GetData(curve.ReleaseAndGetAddressOf()));
    if (status < 0) return status;
    SAFEARRAY* points = curve.Get();
    return ivic::WithCopy(Vi, status,
                          CopySafeArrayToReal64Buffer(&points, DataBufferSize, Data, DataActualSize));
  });
}
