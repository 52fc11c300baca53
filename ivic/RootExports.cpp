// The functions on the driver's own interfaces (include/tvorx4n_root.def):
// the rows of the families, and the six functions of their own shape, which
// hand arrays, raw bytes and an input's name between C callers and the
// session's driver object.
//
// Each of the six checks its result pointer (where it has one) first, then a
// size or count it is given (a negative one is refused with its name), then
// looks the driver object up, calls one member and converts its HRESULT. A
// result is copied only when the member did not fail; the status is then the
// member's when it is not 0, else the copy's. A failure of the copy itself
// (the caller's array is null) is recorded with its own text, so that no
// older error stands as the current one. A null array for a result is found
// once the member has run (what it read is lost with it): VI_ERROR with a
// text that names the parameter.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "ivic/Buffers.h"
#include "ivic/Exports.h"
#include "ivic/Session.h"
#include "ivic/Status.h"
#include "platform/com/Bstr.h"
#include "platform/com/Exceptions.h"
#include "platform/com/SafeArray.h"

// The rows, defined by the macros of ivic/Exports.h.
#include "include/tvorx4n_root.def"

namespace {

// The most bytes one call writes: the largest count the driver's 32-bit
// write takes.
constexpr ViInt64 kLargestWrite = 0x7FFFFFFF;

// What a direct-I/O member's HRESULT means here. The member passes VISA-COM's
// completion code on: a read that ended at the termination character
// succeeds with 0x00040005. A success code that no status stands for is a
// completed transfer, not a failure (which would drop what was read); every
// other HRESULT stays as it is.
[[nodiscard]] HRESULT Transferred(HRESULT hr) noexcept {
  if (FAILED(hr) || hr == S_OK) return hr;
  for (const ivic::StatusRow& row : ivic::StatusRows())
    if (row.fromHResult && row.hresult == hr) return hr;
  return S_OK;
}

// A new one-dimensional SAFEARRAY of vt with lower bound 0 holding a copy of
// the count elements of elementSize bytes at values. When it cannot be made
// std::bad_alloc is thrown (IVI_ERROR_OUT_OF_MEMORY through IviCGuarded),
// rather than handing the member an array that is missing or zeroed.
[[nodiscard]] com::SafeArrayPtr CopyToSafeArray(VARTYPE vt, const void* values, ViInt64 count,
                                                std::size_t elementSize) {
  com::SafeArrayPtr array(SafeArrayCreateVector(vt, 0, static_cast<ULONG>(count)));
  if (!array) throw std::bad_alloc();
  if (count > 0) {
    com::SafeArrayData data(array.Get());
    if (FAILED(data.Result())) throw com::HResultError(data.Result());
    std::memcpy(data.Data(), values, static_cast<std::size_t>(count) * elementSize);
  }
  return array;
}

// GetDataFormat and Remove: the array that the member makes (it is handed a
// null one), copied into the caller's array of bufferSize elements.
template <class T>
using CopyArray = ViStatus (*)(SAFEARRAY**, ViInt32, T[], ViInt32*) noexcept;

struct ArrayNames {
  const char* function;
  const char* bufferSize;
  const char* array;
  const char* actualSize;
  const char* lost;  // what a missing array loses, or ""
};

// The status of a call whose caller gave no array for its result, once the
// member has run: the member's when it is not 0, else VI_ERROR with a text
// that names the parameter and what was lost with it.
[[nodiscard]] ViStatus NoArray(ViSession vi, ViStatus status, std::string_view parameter,
                               std::string_view lost) {
  if (status != VI_SUCCESS) return status;
  const std::string text = "Parameter " + std::string(parameter) + " is VI_NULL" +
                           (lost.empty() ? std::string() : ": " + std::string(lost)) + ".";
  return IviCSetError(vi, VI_ERROR, text.c_str());
}

template <class T>
[[nodiscard]] ViStatus DataArray(ViSession vi, HRESULT (ITorvaneOrx4nData::*member)(SAFEARRAY**),
                                 CopyArray<T> copy, const ArrayNames& names, ViInt32 bufferSize, T out[],
                                 ViInt32* actualSize) noexcept {
  return IviCGuarded(vi, [&]() -> ViStatus {
    if (!actualSize) return ivic::NullParameter(vi, names.actualSize);
    const ViStatus size = IviCCheckArraySize(vi, bufferSize, names.function, names.bufferSize);
    if (size != VI_SUCCESS) return size;
    com::ComPtr<ITorvaneOrx4nData> data;
    const ViStatus found = GetSessionInterface(vi, data.ReleaseAndGetAddressOf());
    if (found != VI_SUCCESS) return found;
    com::SafeArrayPtr result;
    const ViStatus status = IviCStatusFromHResult(vi, (data.Get()->*member)(result.ReleaseAndGetAddressOf()));
    if (status < 0) return status;
    if (!out) return NoArray(vi, status, names.array, names.lost);
    SAFEARRAY* raw = result.Get();
    return ivic::WithCopy(vi, status, copy(&raw, bufferSize, out, actualSize));
  });
}

}  // namespace

extern "C" ORX_EXPORT ViStatus tvorx4n_SetDataFormat(ViSession Vi, ViInt32 DataFormatCount,
                                                     const ViInt32 DataFormat[]) {
  return IviCGuarded(Vi, [&]() -> ViStatus {
    const ViStatus size = IviCCheckArraySize(Vi, DataFormatCount, "tvorx4n_SetDataFormat", "DataFormatCount");
    if (size != VI_SUCCESS) return size;
    com::ComPtr<ITorvaneOrx4nData> data;
    const ViStatus found = GetSessionInterface(Vi, data.ReleaseAndGetAddressOf());
    if (found != VI_SUCCESS) return found;
    // A null list reaches the driver as a null array, for it to judge.
    com::SafeArrayPtr formats;
    if (DataFormat) formats = CopyToSafeArray(VT_I4, DataFormat, DataFormatCount, sizeof(ViInt32));
    SAFEARRAY* raw = formats.Get();
    return IviCStatusFromHResult(Vi, data->SetDataFormat(&raw));
  });
}

extern "C" ORX_EXPORT ViStatus tvorx4n_GetDataFormat(ViSession Vi, ViInt32 DataFormatBufferSize,
                                                     ViInt32 DataFormat[], ViInt32* DataFormatActualSize) {
  // The formats are TorvaneOrx4nDataFormatEnum values in 4-byte elements.
  return DataArray<ViInt32>(
      Vi, &ITorvaneOrx4nData::GetDataFormat, &CopySafeArrayToInt32Buffer,
      {"tvorx4n_GetDataFormat", "DataFormatBufferSize", "DataFormat", "DataFormatActualSize", ""},
      DataFormatBufferSize, DataFormat, DataFormatActualSize);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_Remove(ViSession Vi, ViInt32 DataBufferSize, ViReal64 Data[],
                                              ViInt32* DataActualSize) {
  return DataArray<ViReal64>(Vi, &ITorvaneOrx4nData::Remove, &CopySafeArrayToReal64Buffer,
                             {"tvorx4n_Remove", "DataBufferSize", "Data", "DataActualSize",
                              "the points removed from the data logger are lost"},
                             DataBufferSize, Data, DataActualSize);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_GetInputName(ViSession Vi, ViInt32 Index, ViInt32 BufferSize,
                                                    ViChar Name[]) {
  return IviCGuarded(Vi, [&]() -> ViStatus {
    com::ComPtr<ITorvaneOrx4nInputs> inputs;
    const ViStatus found = GetSessionInterface(Vi, inputs.ReleaseAndGetAddressOf());
    if (found != VI_SUCCESS) return found;
    // The driver checks the index.
    com::Bstr name;
    const ViStatus status = IviCStatusFromHResult(Vi, inputs->get_Name(Index, name.ReleaseAndGetAddressOf()));
    if (status < 0) return status;
    return ivic::WithCopy(Vi, status, CopyBstrObjectToBuffer(name, Name, BufferSize));
  });
}

extern "C" ORX_EXPORT ViStatus tvorx4n_viRead(ViSession Vi, ViInt32 Count, ViByte Buffer[],
                                              ViInt64* ReturnCount) {
  return IviCGuarded(Vi, [&]() -> ViStatus {
    if (!ReturnCount) return ivic::NullParameter(Vi, "ReturnCount");
    const ViStatus size = IviCCheckArraySize(Vi, Count, "tvorx4n_viRead", "Count");
    if (size != VI_SUCCESS) return size;
    com::ComPtr<ITorvaneOrx4nSystem> system;
    const ViStatus found = GetSessionInterface(Vi, system.ReleaseAndGetAddressOf());
    if (found != VI_SUCCESS) return found;
    // The member reads the whole reply; what does not fit Count is dropped
    // with the array, so no later read sees it.
    com::SafeArrayPtr reply;
    const ViStatus status =
        IviCStatusFromHResult(Vi, Transferred(system->ReadBytes(reply.ReleaseAndGetAddressOf())));
    if (status < 0) return status;
    if (!Buffer) return NoArray(Vi, status, "Buffer", "the reply read is lost");
    SAFEARRAY* raw = reply.Get();
    ViInt32 copied = 0;
    const ViStatus copy = CopySafeArrayToByteBuffer(&raw, Count, Buffer, &copied);
    if (copy == VI_SUCCESS) *ReturnCount = copied;
    return ivic::WithCopy(Vi, status, copy);
  });
}

extern "C" ORX_EXPORT ViStatus tvorx4n_viWrite(ViSession Vi, ViInt64 Count, const ViByte Buffer[],
                                               ViInt64* ReturnCount) {
  return IviCGuarded(Vi, [&]() -> ViStatus {
    if (!ReturnCount) return ivic::NullParameter(Vi, "ReturnCount");
    const ViStatus size = IviCCheckArraySize(Vi, Count, "tvorx4n_viWrite", "Count");
    if (size != VI_SUCCESS) return size;
    com::ComPtr<ITorvaneOrx4nSystem> system;
    const ViStatus found = GetSessionInterface(Vi, system.ReleaseAndGetAddressOf());
    if (found != VI_SUCCESS) return found;
    // One call sends at most kLargestWrite bytes. The caller vouches for Count
    // bytes at Buffer; the clamp only ever lowers that number, so no byte past
    // the caller's buffer is read. ReturnCount tells the caller where to go on.
    const ViInt64 sent = std::min(Count, kLargestWrite);
    // A null buffer reaches the driver as a null array, for it to refuse.
    com::SafeArrayPtr bytes;
    if (Buffer) bytes = CopyToSafeArray(VT_UI1, Buffer, sent, sizeof(ViByte));
    SAFEARRAY* raw = bytes.Get();
    int64_t written = 0;
    const ViStatus status = IviCStatusFromHResult(Vi, Transferred(system->WriteBytes(&raw, &written)));
    if (status >= 0) *ReturnCount = written;
    return status;
  });
}
