// VARIANT: OLE Automation's tagged value, the Variant* functions and an owner.
//
// A VARIANT owns what its tag says it holds: a BSTR (VT_BSTR), one reference
// (VT_UNKNOWN, VT_DISPATCH) or an array (VT_ARRAY | type). With VT_BYREF it
// only points at a value that someone else owns. VariantClear frees what is
// owned and leaves VT_EMPTY.
//
// VariantChangeType converts among the numeric types, VT_BOOL and VT_BSTR.
// Text is read and written in the C locale whatever the process locale:
// numbers as "1.5", reals with up to 15 significant digits (7 for VT_R4),
// booleans as "-1" and "0" (or "True" and "False" with VARIANT_ALPHABOOL);
// text converted to VT_BOOL takes "True"/"False" in any case or a number.
// Reals become integers by rounding half to even; a value outside the target
// type gives DISP_E_OVERFLOW, text that is not a number DISP_E_TYPEMISMATCH.
#pragma once

#include <utility>

#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"

struct IDispatch;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    LONGLONG* pllVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    void* byref;
    char cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    char* pcVal;
    USHORT* puiVal;
    ULONG* pulVal;
    ULONGLONG* pullVal;
    INT* pintVal;
    UINT* puintVal;
  };
};
using VARIANTARG = VARIANT;

// Flags of VariantChangeType.
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
inline constexpr USHORT VARIANT_ALPHABOOL = 0x02;

// Sets VT_EMPTY without freeing anything.
void VariantInit(VARIANT* pvarg) noexcept;
// Frees what the VARIANT owns and sets VT_EMPTY. E_INVALIDARG for null,
// DISP_E_BADVARTYPE for an unknown tag, DISP_E_ARRAYISLOCKED for a locked
// array; on failure the VARIANT is unchanged.
[[nodiscard]] HRESULT VariantClear(VARIANT* pvarg) noexcept;
// Clears dest, then makes it a deep copy of src (a by-reference VARIANT is
// copied as the reference). dest may be src (nothing happens).
[[nodiscard]] HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc) noexcept;
// Converts src (read through a reference when VT_BYREF) into a value of type
// vt in dest; dest may be src. On failure dest is unchanged.
[[nodiscard]] HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvarSrc, USHORT wFlags,
                                        VARTYPE vt) noexcept;

namespace com {

// Owns one VARIANT and clears it on destruction.
class Variant {
 public:
  Variant() noexcept { VariantInit(&m_value); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  Variant(Variant&& other) noexcept : m_value(other.m_value) { VariantInit(&other.m_value); }
  Variant& operator=(Variant&& other) noexcept {
    if (this != &other) {
      Clear();
      m_value = other.m_value;
      VariantInit(&other.m_value);
    }
    return *this;
  }
  ~Variant() { Clear(); }

  VARIANT* Get() noexcept { return &m_value; }
  const VARIANT* Get() const noexcept { return &m_value; }
  VARIANT* operator->() noexcept { return &m_value; }
  const VARIANT* operator->() const noexcept { return &m_value; }
  // Clears (a failure, such as a locked array, is ignored) and returns the
  // address for an out parameter.
  VARIANT* ReleaseAndGetAddressOf() noexcept {
    Clear();
    return &m_value;
  }
  void Clear() noexcept {
    if (FAILED(VariantClear(&m_value))) VariantInit(&m_value);
  }
  // Gives the value to the caller, leaving VT_EMPTY.
  [[nodiscard]] VARIANT Detach() noexcept {
    VARIANT out = m_value;
    VariantInit(&m_value);
    return out;
  }

 private:
  VARIANT m_value;
};

}  // namespace com
