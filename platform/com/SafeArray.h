// SAFEARRAY: OLE Automation's self-describing array, its SafeArray*
// functions, and owners for it.
//
// An array knows its element type (SafeArrayGetVartype), its dimensions with
// their lower bounds, and a lock count: while AccessData or Lock holds it,
// Destroy and Redim refuse with DISP_E_ARRAYISLOCKED. As in OLE Automation,
// `rgsabound` holds the dimensions in reverse order of creation (rgsabound[0]
// is the last dimension, the one Redim changes), an index vector rgIndices[i]
// goes with rgsabound[i], and elements whose rgIndices[0] differ by one are
// adjacent in memory. Every array here is in fact one-dimensional.
//
// Arrays of VT_BSTR own their strings, of VT_UNKNOWN/VT_DISPATCH hold one
// reference per element, of VT_VARIANT own their VARIANTs; Destroy, Redim and
// PutElement free what they drop. Sizes are checked: a request whose data
// would pass kMaxSafeArrayBytes, or whose size arithmetic overflows, fails
// (Create returns null).
#pragma once

#include <cstddef>
#include <utility>

#include "platform/com/Bstr.h"
#include "platform/com/Types.h"

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];  // cDims entries, allocated with the array
};
using LPSAFEARRAY = SAFEARRAY*;

// fFeatures flags.
inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
inline constexpr USHORT FADF_BSTR = 0x0100;
inline constexpr USHORT FADF_UNKNOWN = 0x0200;
inline constexpr USHORT FADF_DISPATCH = 0x0400;
inline constexpr USHORT FADF_VARIANT = 0x0800;

// The largest data block an array may have.
inline constexpr size_t kMaxSafeArrayBytes = size_t{1} << 31;

// Element types an array may hold: VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4,
// VT_UI4, VT_INT, VT_UINT, VT_I8, VT_UI8, VT_R4, VT_R8, VT_BOOL, VT_ERROR,
// VT_DATE, VT_BSTR, VT_UNKNOWN, VT_DISPATCH, VT_VARIANT. Others: null.
// Elements start zeroed. Null for 0 or more than 64 dimensions, a bad type,
// an oversized request or no memory.
[[nodiscard]] SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound) noexcept;
// One dimension of cElements elements starting at lLbound.
[[nodiscard]] SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) noexcept;
// Frees the array and what its elements own. S_OK for null; DISP_E_ARRAYISLOCKED
// while locked (the array stays).
[[nodiscard]] HRESULT SafeArrayDestroy(SAFEARRAY* psa) noexcept;
// A deep copy (strings copied, references added) in *ppsaOut; a null psa
// gives a null copy. E_INVALIDARG for null ppsaOut, E_OUTOFMEMORY.
[[nodiscard]] HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) noexcept;

// Number of dimensions; 0 for null.
UINT SafeArrayGetDim(SAFEARRAY* psa) noexcept;
// Element size in bytes; 0 for null.
UINT SafeArrayGetElemsize(SAFEARRAY* psa) noexcept;
// Bounds of dimension nDim (1 = first). E_INVALIDARG for null arguments,
// DISP_E_BADINDEX for a dimension out of range. The upper bound of an empty
// dimension is its lower bound - 1.
[[nodiscard]] HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) noexcept;
[[nodiscard]] HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) noexcept;
// The element type. E_INVALIDARG for null arguments.
[[nodiscard]] HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) noexcept;

// Raise and lower the lock count. E_INVALIDARG for null; E_UNEXPECTED when
// unlocking an unlocked array or past 65535 locks.
[[nodiscard]] HRESULT SafeArrayLock(SAFEARRAY* psa) noexcept;
[[nodiscard]] HRESULT SafeArrayUnlock(SAFEARRAY* psa) noexcept;
// Lock and hand out the data pointer (null for an empty array); undo with
// SafeArrayUnaccessData.
[[nodiscard]] HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) noexcept;
[[nodiscard]] HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) noexcept;

// Address of the element at rgIndices (one index per dimension, in the order
// of rgsabound). DISP_E_BADINDEX when an index is outside its bounds.
[[nodiscard]] HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppvData) noexcept;
// Copies the element out: a BSTR is copied, an interface gets a reference, a
// VARIANT is VariantCopy'd into pv (which must be initialised).
[[nodiscard]] HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) noexcept;
// Stores a copy of the value. pv points at the value, except for VT_BSTR,
// VT_UNKNOWN and VT_DISPATCH arrays, where pv is the BSTR or the interface
// pointer itself. The element's old content is freed.
[[nodiscard]] HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) noexcept;
// Changes the last dimension (rgsabound[0]) to *psaboundNew: elements past the
// new end are freed, new ones start zeroed. DISP_E_ARRAYISLOCKED while locked.
[[nodiscard]] HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* psaboundNew) noexcept;

namespace com {

// Owns one SAFEARRAY and destroys it on destruction (the array must be
// unlocked by then).
class SafeArrayPtr {
 public:
  SafeArrayPtr() noexcept = default;
  explicit SafeArrayPtr(SAFEARRAY* psa) noexcept : m_psa(psa) {}
  SafeArrayPtr(const SafeArrayPtr&) = delete;
  SafeArrayPtr& operator=(const SafeArrayPtr&) = delete;
  SafeArrayPtr(SafeArrayPtr&& other) noexcept : m_psa(std::exchange(other.m_psa, nullptr)) {}
  SafeArrayPtr& operator=(SafeArrayPtr&& other) noexcept {
    Reset(std::exchange(other.m_psa, nullptr));
    return *this;
  }
  ~SafeArrayPtr() { Reset(); }

  SAFEARRAY* Get() const noexcept { return m_psa; }
  explicit operator bool() const noexcept { return m_psa != nullptr; }
  // Destroys what is held (a failure to destroy a locked array is ignored,
  // leaving it to its locker) and adopts psa.
  void Reset(SAFEARRAY* psa = nullptr) noexcept {
    if (SAFEARRAY* old = std::exchange(m_psa, psa); old && old != psa) (void)SafeArrayDestroy(old);
  }
  [[nodiscard]] SAFEARRAY* Detach() noexcept { return std::exchange(m_psa, nullptr); }
  SAFEARRAY** ReleaseAndGetAddressOf() noexcept {
    Reset();
    return &m_psa;
  }

 private:
  SAFEARRAY* m_psa = nullptr;
};

// Holds an array's data locked for a scope (SafeArrayAccessData /
// SafeArrayUnaccessData).
class SafeArrayData {
 public:
  explicit SafeArrayData(SAFEARRAY* psa) noexcept : m_psa(psa) {
    m_hr = SafeArrayAccessData(psa, &m_data);
    if (FAILED(m_hr)) m_psa = nullptr;
  }
  SafeArrayData(const SafeArrayData&) = delete;
  SafeArrayData& operator=(const SafeArrayData&) = delete;
  ~SafeArrayData() {
    if (m_psa) (void)SafeArrayUnaccessData(m_psa);
  }
  // The result of the access; the data is valid only when it succeeded.
  [[nodiscard]] HRESULT Result() const noexcept { return m_hr; }
  void* Data() const noexcept { return m_data; }
  // Unlocks early and returns the unlock's result.
  [[nodiscard]] HRESULT Unaccess() noexcept {
    if (!m_psa) return S_OK;
    return SafeArrayUnaccessData(std::exchange(m_psa, nullptr));
  }

 private:
  SAFEARRAY* m_psa;
  void* m_data = nullptr;
  HRESULT m_hr;
};

// Number of elements over all dimensions; 0 for null.
ULONG ElementCount(SAFEARRAY* psa) noexcept;

}  // namespace com
