// How the IVI-C functions hand strings and arrays between C callers and the
// driver's COM members.
//
// Text results follow the IVI-C buffer rule. The BSTR is converted to 8-bit
// text (UTF-8, the platform's ANSI code page; a null BSTR is the empty text)
// of n bytes, and the caller needs n + 1:
//   - no buffer, or a buffer size of 0: nothing is written, the result is n + 1;
//   - a negative buffer size: the caller vouches for room for the whole text,
//     which is copied with its NUL; the result is 0;
//   - n < buffer size: the text and its NUL are copied; the result is 0;
//   - otherwise the first size - 1 bytes and a NUL are copied (a multibyte
//     character may be cut); the result is n + 1.
// An exported function returns that result as its status when its COM call
// gave 0, so a positive status tells the caller the size it needs.
//
// Array results: the caller gives a size in elements, the array and where the
// actual size goes. The copy takes min(size, element count) elements and
// reads nothing outside the SAFEARRAY: it must have one dimension of elements
// of the caller's element size. A negative size is refused (exported
// functions refuse it with its text through IviCCheckArraySize before they
// call the driver).
//
// The text helpers and AnsiToBstr throw std::bad_alloc when memory runs out;
// the exported functions run under IviCGuarded, which turns that into
// IVI_ERROR_OUT_OF_MEMORY.
#pragma once

#include <string_view>

#include "include/tvorx4n.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Types.h"
#include "platform/ivi/VisaTypes.h"

// The BSTR (which stays the caller's) into the caller's buffer by the rule
// above: 0, or the size the text needs.
[[nodiscard]] ViStatus CopyBstrToBuffer(BSTR value, ViChar buffer[], ViInt32 bufferSize);
// The same for a string held by a com::Bstr (which may hold none).
[[nodiscard]] ViStatus CopyBstrObjectToBuffer(const com::Bstr& value, ViChar buffer[], ViInt32 bufferSize);

// The SAFEARRAY at *array (4-byte elements) into the caller's array by the
// rule above; the caller keeps and destroys the SAFEARRAY. 0 (also when there
// is no SAFEARRAY: nothing copied, *actualSize 0); VI_ERROR for a null
// caller's array, an array of another shape or a failure to reach its data;
// IVI_ERROR_INVALID_VALUE for a negative buffer size, with nothing written.
// *actualSize (when actualSize is not null) is the number copied.
[[nodiscard]] ViStatus CopySafeArrayToInt32Buffer(SAFEARRAY** array, ViInt32 bufferSize, ViInt32 out[],
                                                  ViInt32* actualSize) noexcept;
// The same with 8-byte elements.
[[nodiscard]] ViStatus CopySafeArrayToReal64Buffer(SAFEARRAY** array, ViInt32 bufferSize, ViReal64 out[],
                                                   ViInt32* actualSize) noexcept;
// The same with 1-byte elements (the bytes of a direct-I/O read).
[[nodiscard]] ViStatus CopySafeArrayToByteBuffer(SAFEARRAY** array, ViInt32 bufferSize, ViByte out[],
                                                 ViInt32* actualSize) noexcept;

// A BSTR of the caller's string (UTF-8); none for a null string.
[[nodiscard]] com::Bstr AnsiToBstr(ViConstString text);

namespace ivic {

// The text rule for 8-bit text that needs no conversion.
[[nodiscard]] ViStatus CopyTextToBuffer(std::string_view text, ViChar buffer[], ViInt32 bufferSize) noexcept;

}  // namespace ivic

// An array size or count that the caller gives (32 or 64 bits): 0 when it
// is not negative; else IVI_ERROR_INVALID_VALUE, recorded against session
// with a text naming the value, the function and the parameter ("Invalid
// value '-1' for function 'tvorx4n_GetDataFormat', parameter 'ArraySize'.").
// Exported functions check before they call the driver.
[[nodiscard]] ViStatus IviCCheckArraySize(ViSession session, ViInt64 size, const char* function,
                                          const char* parameter) noexcept;
