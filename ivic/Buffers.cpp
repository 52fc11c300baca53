/*
 * Implements the helpers of Buffers.h. Every BSTR result reaches CopyTextToBuffer after conversion
 * to UTF-8, and the three array copies are one template, CopySafeArray, for three element sizes.
 * IviCCheckArraySize builds a refusal text and records it through IviCSetError.
 */
#include "ivic/Buffers.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "ivic/Status.h"

namespace {

// An array result copied by the rule of Buffers.h, for elements of type T.
template <class T>
ViStatus CopySafeArray(SAFEARRAY** array, ViInt32 bufferSize, T out[], ViInt32* actualSize) noexcept {
  // A null out is refused before a negative size, and *actualSize is cleared only after both
  // checks pass, so a refusal writes nothing.
  if (!out) return VI_ERROR;
  if (bufferSize < 0) return IVI_ERROR_INVALID_VALUE;
  if (actualSize) *actualSize = 0;
  SAFEARRAY* psa = array ? *array : nullptr;
  if (!psa) return VI_SUCCESS;
  // The COM member fixes the element type; what is checked here is only what
  // keeps the copy inside the array.
  if (SafeArrayGetDim(psa) != 1 || SafeArrayGetElemsize(psa) != sizeof(T)) return VI_ERROR;
  LONG lower = 0;
  LONG upper = 0;
  if (FAILED(SafeArrayGetLBound(psa, 1, &lower)) || FAILED(SafeArrayGetUBound(psa, 1, &upper)))
    return VI_ERROR;
  com::SafeArrayData data(psa);
  if (FAILED(data.Result())) return VI_ERROR;
  // The count is worked out in 64 bits so that upper - lower + 1 cannot overflow LONG, and it is
  // clamped at 0 for an empty array. Bounds 0..9 with bufferSize 4 give copied 4.
  const std::int64_t count = std::max<std::int64_t>(std::int64_t{upper} - lower + 1, 0);
  const auto copied = static_cast<ViInt32>(std::min<std::int64_t>(bufferSize, count));
  if (copied > 0) std::memcpy(out, data.Data(), static_cast<std::size_t>(copied) * sizeof(T));
  if (actualSize) *actualSize = copied;
  // A failed Unaccess still gives VI_ERROR after the copy, with *actualSize already set.
  return FAILED(data.Unaccess()) ? VI_ERROR : VI_SUCCESS;
}

}  // namespace

namespace ivic {

ViStatus CopyTextToBuffer(std::string_view text, ViChar buffer[], ViInt32 bufferSize) noexcept {
  constexpr std::size_t kLargest = std::numeric_limits<ViStatus>::max();
  // n + 1 is capped at the largest ViStatus so the size always fits the status. "abc" gives 4.
  const auto needed = static_cast<ViStatus>(std::min(text.size(), kLargest - 1) + 1);
  if (!buffer || bufferSize == 0) return needed;
  // A negative size counts as fitting. For "abc", size 3 keeps "ab" plus a NUL and returns 4,
  // while size 4 copies everything and returns 0.
  const bool fits = bufferSize < 0 || text.size() < static_cast<std::size_t>(bufferSize);
  const std::size_t kept = fits ? text.size() : static_cast<std::size_t>(bufferSize) - 1;
  if (kept > 0) std::memcpy(buffer, text.data(), kept);
  buffer[kept] = '\0';
  return fits ? VI_SUCCESS : needed;
}

}  // namespace ivic

ViStatus CopyBstrToBuffer(BSTR value, ViChar buffer[], ViInt32 bufferSize) {
  return ivic::CopyTextToBuffer(com::Utf8FromBstr(value), buffer, bufferSize);
}

ViStatus CopyBstrObjectToBuffer(const com::Bstr& value, ViChar buffer[], ViInt32 bufferSize) {
  return CopyBstrToBuffer(value.Get(), buffer, bufferSize);
}

ViStatus CopySafeArrayToInt32Buffer(SAFEARRAY** array, ViInt32 bufferSize, ViInt32 out[],
                                    ViInt32* actualSize) noexcept {
  return CopySafeArray(array, bufferSize, out, actualSize);
}

ViStatus CopySafeArrayToReal64Buffer(SAFEARRAY** array, ViInt32 bufferSize, ViReal64 out[],
                                     ViInt32* actualSize) noexcept {
  return CopySafeArray(array, bufferSize, out, actualSize);
}

ViStatus CopySafeArrayToByteBuffer(SAFEARRAY** array, ViInt32 bufferSize, ViByte out[],
                                   ViInt32* actualSize) noexcept {
  return CopySafeArray(array, bufferSize, out, actualSize);
}

com::Bstr AnsiToBstr(ViConstString text) {
  if (!text) return {};
  com::Bstr converted = com::Bstr::FromUtf8(text);
  // A non-null string whose conversion yields no BSTR is reported as std::bad_alloc.
  if (!converted) throw std::bad_alloc();
  return converted;
}

ViStatus IviCCheckArraySize(ViSession session, ViInt64 size, const char* function,
                            const char* parameter) noexcept {
  if (size >= 0) return VI_SUCCESS;
  char number[24] = "";
  (void)std::to_chars(number, number + sizeof number - 1, size);
  char text[256];
  // The %.80s caps keep the names from pushing the message past the 256-byte text.
  std::snprintf(text, sizeof text, "Invalid value '%s' for function '%.80s', parameter '%.80s'.", number,
                function, parameter);
  return IviCSetError(session, IVI_ERROR_INVALID_VALUE, text);
}
