// Basic COM and OLE Automation types, result codes and their helpers.
//
// Widths follow the platform decisions: the Windows `long` is int32_t,
// `short` is int16_t, BYTE is uint8_t and HRESULT is int32_t, never the
// 64-bit C++ `long` of Linux.
#pragma once

#include <cstdint>

#include "platform/com/Cpp20.h"  // first: the one error of an older standard

using HRESULT = int32_t;
using SCODE = int32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using INT = int32_t;
using UINT = uint32_t;
using DOUBLE = double;
using FLOAT = float;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;  // a string with a 32-bit byte-length prefix (platform/com/Bstr.h)
using VARIANT_BOOL = int16_t;
using DATE = double;

// VARIANT_TRUE is -1, all sixteen bits set, not 1; ReadNumber in Variant.cpp maps any nonzero
// VT_BOOL to -1 to match.
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Type tags of VARIANTs and SAFEARRAY elements.
using VARTYPE = uint16_t;
// Base tags occupy the low twelve bits; VT_EMPTY is 0, so a zeroed VARIANT reads as empty.
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R4 = 4;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_CY = 6;
inline constexpr VARTYPE VT_DATE = 7;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_VARIANT = 12;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_DECIMAL = 14;
// No tag is defined with value 15, so the numbering skips from VT_DECIMAL to VT_I1.
inline constexpr VARTYPE VT_I1 = 16;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_INT = 22;
inline constexpr VARTYPE VT_UINT = 23;
inline constexpr VARTYPE VT_VOID = 24;
inline constexpr VARTYPE VT_HRESULT = 25;
// VT_ARRAY and VT_BYREF are flag bits ORed onto a base tag, e.g. VT_ARRAY | VT_I4 is 0x2003.
inline constexpr VARTYPE VT_ARRAY = 0x2000;
inline constexpr VARTYPE VT_BYREF = 0x4000;
// Masks a tag down to its base: 0x2003 & 0x0FFF gives 3, VT_I4. Bit 0x1000 lies in neither the
// mask nor a flag, so IsValidTag rejects any tag carrying it.
inline constexpr VARTYPE VT_TYPEMASK = 0x0FFF;

// Builds an HRESULT from its severity, facility and code fields.
[[nodiscard]] constexpr HRESULT MAKE_HRESULT(uint32_t severity, uint32_t facility, uint32_t code) {
  // Severity goes to bit 31, facility to bit 16 and code to the low bits with no masking, so
  // callers must keep code below 0x10000 and facility within 13 bits. MAKE_HRESULT(1, 7, 5) gives
  // 0x80070005, equal to E_ACCESSDENIED.
  return static_cast<HRESULT>((severity << 31) | (facility << 16) | code);
}
// Only the sign bit decides, so S_FALSE (1) counts as success just like S_OK.
constexpr bool SUCCEEDED(HRESULT hr) {
  return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
  return hr < 0;
}
// The low sixteen bits: HRESULT_CODE(E_INVALIDARG) is 0x57, decimal 87.
constexpr uint32_t HRESULT_CODE(HRESULT hr) {
  return static_cast<uint32_t>(hr) & 0xFFFFu;
}
// Thirteen bits above the code: HRESULT_FACILITY(TYPE_E_CANTLOADLIBRARY) is 2, FACILITY_DISPATCH,
// and for E_FAIL it is 0.
constexpr uint32_t HRESULT_FACILITY(HRESULT hr) {
  return (static_cast<uint32_t>(hr) >> 16) & 0x1FFFu;
}

inline constexpr uint32_t FACILITY_NULL = 0;
inline constexpr uint32_t FACILITY_RPC = 1;
inline constexpr uint32_t FACILITY_DISPATCH = 2;
inline constexpr uint32_t FACILITY_ITF = 4;
inline constexpr uint32_t FACILITY_WIN32 = 7;

// A Win32 error code as an HRESULT (0 stays S_OK).
[[nodiscard]] constexpr HRESULT HRESULT_FROM_WIN32(uint32_t error) {
  // Only the low sixteen bits of error survive: HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER) is
  // 0x80070057, the same value as E_INVALIDARG, and ERROR_ACCESS_DENIED maps to E_ACCESSDENIED.
  return error == 0 ? 0 : MAKE_HRESULT(1, FACILITY_WIN32, error & 0xFFFFu);
}

// The two success codes are the only non-negative results here; every failure below has bit 31
// set.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
// Each failure is written as an unsigned literal and cast, so bit 31 becomes the sign and FAILED
// reports true for all of them.
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
// E_UNEXPECTED has facility 0 and code 0xFFFF, the largest value HRESULT_CODE can return.
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
// E_ACCESSDENIED through E_INVALIDARG carry facility 7, FACILITY_WIN32, the same form
// HRESULT_FROM_WIN32 builds.
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
// The CLASS_E, REGDB_E and CO_E values carry facility 4, FACILITY_ITF.
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT REGDB_E_READREGDB = static_cast<HRESULT>(0x80040150u);
inline constexpr HRESULT REGDB_E_WRITEREGDB = static_cast<HRESULT>(0x80040151u);
inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
// RPC_E_CHANGED_MODE carries facility 1, FACILITY_RPC.
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
// The TYPE_E and DISP_E values carry facility 2, FACILITY_DISPATCH; Variant.cpp returns
// DISP_E_OVERFLOW, DISP_E_TYPEMISMATCH and DISP_E_BADVARTYPE from its conversions.
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802Bu);
inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = static_cast<HRESULT>(0x8002801Du);
inline constexpr HRESULT TYPE_E_CANTLOADLIBRARY = static_cast<HRESULT>(0x80029C4Au);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
inline constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
inline constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000Du);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = static_cast<HRESULT>(0x8002000Fu);
inline constexpr HRESULT DISP_E_NOTACOLLECTION = static_cast<HRESULT>(0x80020011u);
inline constexpr HRESULT DISP_E_DIVBYZERO = static_cast<HRESULT>(0x80020012u);

// Win32 error codes the substitutes report through HRESULT_FROM_WIN32.
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
// Every error code here is below 0x10000, so HRESULT_FROM_WIN32 keeps it whole;
// ERROR_NO_MORE_ITEMS, 259, needs more than a byte but still survives the mask.
inline constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_DATA = 13;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_MORE_DATA = 234;
inline constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;
inline constexpr uint32_t ERROR_MOD_NOT_FOUND = 126;
inline constexpr uint32_t ERROR_PROC_NOT_FOUND = 127;
// Through HRESULT_FROM_WIN32, ERROR_ALREADY_EXISTS (183) becomes 0x800700B7.
inline constexpr uint32_t ERROR_ALREADY_EXISTS = 183;

// Marks a function that leaves libtvorx4n.so.
#define ORX_EXPORT __attribute__((visibility("default")))
