/*
 * Implements SAFEARRAY on the C heap. Each array is one block holding a small header with the
 * element type, followed by the descriptor and its bounds, plus a separate calloc'd data block;
 * HeaderOf steps back from the descriptor to find the type. Bounds are stored in reverse of the
 * caller's order, so public dimension n lives at index cDims - n, and stored index 0 varies
 * fastest in addressing. Cells that own resources (BSTR, interfaces, VARIANT) are copied by
 * CopyCell and freed by ReleaseCells. The lock count makes Destroy and Redim fail while the data
 * is being accessed.
 */
#include "platform/com/SafeArray.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/com/Variant.h"

namespace {

// Also sizes the fixed bound arrays that SafeArrayCopy and SafeArrayRedim build on the stack.
constexpr UINT kMaxDims = 64;
// SafeArrayLock refuses to count past this and returns E_UNEXPECTED.
constexpr ULONG kMaxLocks = 0xFFFF;

// The element type lives in a header in front of the descriptor.
struct Header {
  VARTYPE vt;
};
constexpr size_t kHeaderSize = 16;  // keeps the descriptor pointer-aligned
static_assert(sizeof(Header) <= kHeaderSize);

// Byte size of one cell. A result of 0 marks a type that SafeArrayCreate rejects, such as
// VT_EMPTY.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
      return 8;
    case VT_BSTR:
      return sizeof(BSTR);
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return sizeof(IUnknown*);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

// Every array records that it carries its type; an owning element type adds the flag that names
// its cell kind.
USHORT FeaturesOf(VARTYPE vt) {
  USHORT features = FADF_HAVEVARTYPE;
  if (vt == VT_BSTR) features |= FADF_BSTR;
  if (vt == VT_UNKNOWN) features |= FADF_UNKNOWN;
  if (vt == VT_DISPATCH) features |= FADF_DISPATCH;
  if (vt == VT_VARIANT) features |= FADF_VARIANT;
  return features;
}

// Valid only for a descriptor made by SafeArrayCreate, which places it kHeaderSize bytes into its
// block.
Header* HeaderOf(SAFEARRAY* psa) {
  return reinterpret_cast<Header*>(reinterpret_cast<unsigned char*>(psa) - kHeaderSize);
}

SAFEARRAYBOUND* Bounds(SAFEARRAY* psa) {
  return psa->rgsabound;
}

// Element count over all dimensions, or nullopt-like false on overflow.
bool CellCount(UINT cDims, const SAFEARRAYBOUND* bounds, size_t elementSize, size_t& cells) {
  cells = 1;
  for (UINT i = 0; i < cDims; ++i) {
    const size_t n = bounds[i].cElements;
    if (n != 0 && cells > kMaxSafeArrayBytes / n) return false;
    cells *= n;
  }
  return elementSize == 0 || cells <= kMaxSafeArrayBytes / elementSize;
}

// Multiplies without overflow checks, so it is only for arrays whose bounds already passed the
// checked CellCount.
size_t CellCount(SAFEARRAY* psa) {
  size_t cells = 1;
  for (UINT i = 0; i < psa->cDims; ++i) cells *= Bounds(psa)[i].cElements;
  return cells;
}

// Frees what cells [first, last) own and, unless they are about to be freed
// themselves, zeroes them. Cells of plain numbers own nothing: no walk.
void ReleaseCells(SAFEARRAY* psa, size_t first, size_t last, bool zero = true) {
  // An array with no cells has no data block, so there is nothing to walk or zero.
  if (!psa->pvData) return;
  auto* data = static_cast<unsigned char*>(psa->pvData);
  const VARTYPE vt = HeaderOf(psa)->vt;
  const bool owning = vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH || vt == VT_VARIANT;
  for (size_t i = first; owning && i < last; ++i) {
    void* cell = data + i * psa->cbElements;
    if (vt == VT_BSTR) {
      BSTR text;
      std::memcpy(&text, cell, sizeof text);
      SysFreeString(text);
    } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
      IUnknown* unknown;
      std::memcpy(&unknown, cell, sizeof unknown);
      if (unknown) unknown->Release();
    } else if (vt == VT_VARIANT) {
      (void)VariantClear(static_cast<VARIANT*>(cell));
    }
  }
  // Zeroing leaves the freed cells null, so a later release or copy sees empty values. Destroy
  // passes false because the block is freed right after.
  if (zero && last > first) std::memset(data + first * psa->cbElements, 0, (last - first) * psa->cbElements);
}

// Copies one cell's value from source into the zeroed or freed target cell.
[[nodiscard]] HRESULT CopyCell(VARTYPE vt, void* target, const void* source, size_t size) {
  switch (vt) {
    case VT_BSTR: {
      BSTR text;
      std::memcpy(&text, source, sizeof text);
      BSTR copy = nullptr;
      if (text) {
        // Copies by byte length so that embedded zeros and odd byte counts survive.
        copy = SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
        if (!copy) return E_OUTOFMEMORY;
      }
      std::memcpy(target, &copy, sizeof copy);
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown* unknown;
      std::memcpy(&unknown, source, sizeof unknown);
      if (unknown) unknown->AddRef();
      std::memcpy(target, &unknown, sizeof unknown);
      return S_OK;
    }
    case VT_VARIANT:
      VariantInit(static_cast<VARIANT*>(target));
      return VariantCopy(static_cast<VARIANT*>(target), static_cast<const VARIANT*>(source));
    default:
      std::memcpy(target, source, size);
      return S_OK;
  }
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound) noexcept {
  const ULONG size = ElementSize(vt);
  if (size == 0 || cDims == 0 || cDims > kMaxDims || !rgsabound) return nullptr;
  size_t cells;
  if (!CellCount(cDims, rgsabound, size, cells)) return nullptr;
  // rgsabound is the trailing array of the descriptor, so the block grows by one SAFEARRAYBOUND
  // per dimension.
  const size_t descriptor = offsetof(SAFEARRAY, rgsabound) + cDims * sizeof(SAFEARRAYBOUND);
  // calloc zeroes the header and the descriptor, so any field not set below starts at zero.
  auto* block = static_cast<unsigned char*>(std::calloc(1, kHeaderSize + descriptor));
  if (!block) return nullptr;
  auto* psa = reinterpret_cast<SAFEARRAY*>(block + kHeaderSize);
  reinterpret_cast<Header*>(block)->vt = vt;
  psa->cDims = static_cast<USHORT>(cDims);
  psa->fFeatures = FeaturesOf(vt);
  psa->cbElements = size;
  psa->cLocks = 0;
  // Stored reversed: passing {3,0},{4,1} leaves rgsabound[0] as {4,1}.
  for (UINT i = 0; i < cDims; ++i) Bounds(psa)[i] = rgsabound[cDims - 1 - i];
  psa->pvData = nullptr;
  // A zero-element array keeps pvData null instead of allocating.
  if (cells > 0) {
    psa->pvData = std::calloc(cells, size);
    if (!psa->pvData) {
      // Only the descriptor block exists at this point, so it is the only thing freed.
      std::free(block);
      return nullptr;
    }
  }
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) noexcept {
  const SAFEARRAYBOUND bound{cElements, lLbound};
  return SafeArrayCreate(vt, 1, &bound);
}

[[nodiscard]] HRESULT SafeArrayDestroy(SAFEARRAY* psa) noexcept {
  if (!psa) return S_OK;
  // A locked array is held by a Lock or AccessData caller and is left intact.
  if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  ReleaseCells(psa, 0, CellCount(psa), false);
  std::free(psa->pvData);
  // The header starts the allocated block, so freeing it also frees the descriptor.
  std::free(HeaderOf(psa));
  return S_OK;
}

[[nodiscard]] HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) noexcept {
  if (!ppsaOut) return E_INVALIDARG;
  *ppsaOut = nullptr;
  // A null source gives a null copy and success.
  if (!psa) return S_OK;
  SAFEARRAYBOUND bounds[kMaxDims] = {};
  // Puts the bounds back into caller order, because SafeArrayCreate reverses them again.
  for (UINT i = 0; i < psa->cDims; ++i) bounds[i] = Bounds(psa)[psa->cDims - 1 - i];
  const VARTYPE vt = HeaderOf(psa)->vt;
  // Held in a SafeArrayPtr until every cell is copied, then detached to the caller.
  com::SafeArrayPtr copy(SafeArrayCreate(vt, psa->cDims, bounds));
  if (!copy) return E_OUTOFMEMORY;
  const size_t cells = CellCount(psa);
  auto* from = static_cast<const unsigned char*>(psa->pvData);
  auto* to = static_cast<unsigned char*>(copy.Get()->pvData);
  for (size_t i = 0; i < cells; ++i) {
    const HRESULT hr = CopyCell(vt, to + i * psa->cbElements, from + i * psa->cbElements, psa->cbElements);
    // Cells not yet reached are still zero from calloc.
    if (FAILED(hr)) return hr;
  }
  *ppsaOut = copy.Detach();
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) noexcept {
  return psa ? psa->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY* psa) noexcept {
  return psa ? psa->cbElements : 0;
}

[[nodiscard]] HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) noexcept {
  if (!psa || !plLbound) return E_INVALIDARG;
  // Dimensions are numbered from 1 in caller order, and number n is stored at index cDims - n.
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = Bounds(psa)[psa->cDims - nDim].lLbound;
  return S_OK;
}

[[nodiscard]] HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) noexcept {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& bound = Bounds(psa)[psa->cDims - nDim];
  // Wraps like the 32-bit arithmetic of OLE Automation for bounds near the limits.
  *plUbound = static_cast<LONG>(static_cast<uint32_t>(bound.lLbound) + bound.cElements - 1u);
  return S_OK;
}

[[nodiscard]] HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) noexcept {
  if (!psa || !pvt) return E_INVALIDARG;
  *pvt = HeaderOf(psa)->vt;
  return S_OK;
}

[[nodiscard]] HRESULT SafeArrayLock(SAFEARRAY* psa) noexcept {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks >= kMaxLocks) return E_UNEXPECTED;
  ++psa->cLocks;
  return S_OK;
}

[[nodiscard]] HRESULT SafeArrayUnlock(SAFEARRAY* psa) noexcept {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

[[nodiscard]] HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) noexcept {
  if (!psa || !ppvData) return E_INVALIDARG;
  const HRESULT hr = SafeArrayLock(psa);
  *ppvData = SUCCEEDED(hr) ? psa->pvData : nullptr;
  return hr;
}

// Each successful AccessData needs one of these calls, or Destroy and Redim keep returning
// DISP_E_ARRAYISLOCKED.
[[nodiscard]] HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) noexcept {
  return SafeArrayUnlock(psa);
}

[[nodiscard]] HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppvData) noexcept {
  if (!psa || !rgIndices || !ppvData) return E_INVALIDARG;
  *ppvData = nullptr;
  size_t cell = 0;
  size_t stride = 1;
  // rgIndices is read in stored order, so rgIndices[0] pairs with the creator's last bound and
  // varies fastest. With stored bounds {4,1},{3,0} and indices {2,1}, the offsets are 1 and 1,
  // giving cell 1 + 1×4 = 5.
  for (UINT i = 0; i < psa->cDims; ++i) {
    const SAFEARRAYBOUND& bound = Bounds(psa)[i];
    // int64_t keeps the subtraction from overflowing for bounds near the LONG limits.
    const int64_t offset = int64_t{rgIndices[i]} - bound.lLbound;
    if (offset < 0 || offset >= int64_t{bound.cElements}) return DISP_E_BADINDEX;
    cell += static_cast<size_t>(offset) * stride;
    stride *= bound.cElements;
  }
  *ppvData = static_cast<unsigned char*>(psa->pvData) + cell * psa->cbElements;
  return S_OK;
}

[[nodiscard]] HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) noexcept {
  if (!pv) return E_INVALIDARG;
  void* cell;
  HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &cell);
  if (FAILED(hr)) return hr;
  const VARTYPE vt = HeaderOf(psa)->vt;
  // Unlike CopyCell, there is no VariantInit here: VariantCopy clears the caller's variant before
  // overwriting it.
  if (vt == VT_VARIANT) return VariantCopy(static_cast<VARIANT*>(pv), static_cast<const VARIANT*>(cell));
  // Writes into pv without freeing what it held; a BSTR or interface handed out this way is the
  // caller's to free or release.
  return CopyCell(vt, pv, cell, psa->cbElements);
}

[[nodiscard]] HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) noexcept {
  void* cell;
  HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &cell);
  if (FAILED(hr)) return hr;
  const VARTYPE vt = HeaderOf(psa)->vt;
  switch (vt) {
    case VT_BSTR: {
      // pv is the BSTR itself.
      BSTR text = static_cast<BSTR>(pv);
      // Copies first and frees the old string after, so a failed allocation leaves the cell
      // unchanged.
      BSTR copy = nullptr;
      if (text) {
        copy = SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
        if (!copy) return E_OUTOFMEMORY;
      }
      BSTR old;
      std::memcpy(&old, cell, sizeof old);
      std::memcpy(cell, &copy, sizeof copy);
      SysFreeString(old);
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      // pv is the interface pointer itself.
      auto* unknown = static_cast<IUnknown*>(pv);
      // AddRef comes before the old pointer's Release, so storing the pointer already in the cell
      // cannot destroy it.
      if (unknown) unknown->AddRef();
      IUnknown* old;
      std::memcpy(&old, cell, sizeof old);
      std::memcpy(cell, &unknown, sizeof unknown);
      if (old) old->Release();
      return S_OK;
    }
    case VT_VARIANT:
      if (!pv) return E_INVALIDARG;
      return VariantCopy(static_cast<VARIANT*>(cell), static_cast<const VARIANT*>(pv));
    default:
      if (!pv) return E_INVALIDARG;
      std::memcpy(cell, pv, psa->cbElements);
      return S_OK;
  }
}

[[nodiscard]] HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* psaboundNew) noexcept {
  if (!psa || !psaboundNew) return E_INVALIDARG;
  if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  SAFEARRAYBOUND bounds[kMaxDims] = {};
  // Only stored bound 0, the caller's last dimension, changes; the others are copied to size the
  // new block.
  for (UINT i = 0; i < psa->cDims; ++i) bounds[i] = Bounds(psa)[i];
  bounds[0] = *psaboundNew;
  size_t newCells;
  // A size that would overflow is reported as out of memory.
  if (!CellCount(psa->cDims, bounds, psa->cbElements, newCells)) return E_OUTOFMEMORY;
  const size_t oldCells = CellCount(psa);
  // With the same cell count, for example when only the lower bound moved, the data stays where it
  // is.
  if (newCells != oldCells) {
    void* data = nullptr;
    if (newCells > 0) {
      data = std::calloc(newCells, psa->cbElements);
      if (!data) return E_OUTOFMEMORY;
    }
    // Only now, with the new block in hand, free what the dropped cells own.
    if (newCells < oldCells) ReleaseCells(psa, newCells, oldCells);
    const size_t kept = newCells < oldCells ? newCells : oldCells;
    // Kept cells keep their flat positions; when the array grows, the new tail stays zero from
    // calloc.
    if (kept > 0) std::memcpy(data, psa->pvData, kept * psa->cbElements);
    std::free(psa->pvData);
    psa->pvData = data;
  }
  Bounds(psa)[0] = *psaboundNew;
  return S_OK;
}

namespace com {

// Null gives 0, and a count beyond ULONG's range saturates instead of wrapping to a small number.
ULONG ElementCount(SAFEARRAY* psa) noexcept {
  if (!psa) return 0;
  const size_t cells = CellCount(psa);
  return cells > std::numeric_limits<ULONG>::max() ? std::numeric_limits<ULONG>::max()
                                                   : static_cast<ULONG>(cells);
}

}  // namespace com
