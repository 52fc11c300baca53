// The block conversions of the formatted I/O engine: IEEE 488.2 definite
// and indefinite length blocks and raw data, from a SAFEARRAY or from a
// pointer with a count.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "io/engine/BlockHeader.h"
#include "io/engine/ElementTypes.h"
#include "io/engine/WriteEngine.h"
#include "platform/com/SafeArray.h"

using orx::IoArgList;
using namespace orx::fmt;

namespace {

// The table row of a block conversion's size letter.
const orx::ElementTypeRow& BlockRow(const WriteSpec& s) {
  // An unknown size letter falls back to the byte row, so such a block is written as one-byte
  // elements.
  const orx::ElementTypeRow* row = orx::FindBlockElementType(s.size);
  return row ? *row : orx::RowOf<uint8_t>();
}

// Takes the data of a block: a SAFEARRAY (one dimension, lower bound 0,
// elements of the row's size) or a pointer with a count.
[[nodiscard]] HRESULT TakeBlockArgument(const WriteSpec& s, IoArgList& args, const orx::ElementTypeRow& row,
                                        int32_t count, bool pointerFirst, ArrayArg& a) {
  const size_t elementSize = row.size;
  if (s.safeArray) {
    SAFEARRAY* psa = nullptr;
    if (HRESULT hr = args.TakeSafeArray(&psa); FAILED(hr)) return hr;
    // A two-dimensional array, or one whose element size differs from the row's, gives
    // E_INVALIDARG before anything is locked.
    if (!psa || SafeArrayGetDim(psa) != 1 || SafeArrayGetElemsize(psa) != elementSize) return E_INVALIDARG;
    LONG lower = 0, upper = 0;
    if (FAILED(SafeArrayGetLBound(psa, 1, &lower)) || lower != 0) return E_INVALIDARG;
    void* data = nullptr;
    if (HRESULT hr = SafeArrayAccessData(psa, &data); FAILED(hr)) return hr;
    // Set right after SafeArrayAccessData succeeds, so ArrayArg's destructor unlocks the data on
    // any later early return, such as a failing SafeArrayGetUBound.
    a.psa = psa;
    a.data = data;
    if (HRESULT hr = SafeArrayGetUBound(psa, 1, &upper); FAILED(hr)) return hr;
    // With lower bound 0 the length is the upper bound plus one; an empty vector has upper bound
    // -1 and so a count of 0.
    a.count = static_cast<size_t>(int64_t{upper} + 1);
    // A count can only shorten the array: count 3 on a 10-element vector writes 3, count 20 writes
    // 10, and a count below 1 keeps all.
    if (count >= 1 && static_cast<size_t>(count) < a.count) a.count = count;
  } else {
    // A block conversion with no count fails before taking its pointer; a raw one takes the
    // pointer first and fails at the check after it.
    if (!pointerFirst && count < 0) return E_UNEXPECTED;
    const void* p = nullptr;
    if (HRESULT hr = args.TakePointer(row.elem, false, &p); FAILED(hr)) return hr;
    if (!p) return E_INVALIDARG;
    if (count < 0) return E_UNEXPECTED;
    a.data = p;
    a.count = static_cast<size_t>(count);
  }
  // Caps the block's bytes at kMaxBlockBytes, dividing so the product cannot overflow; it also
  // keeps count * size in WriteBlockData and the header length in range.
  if (a.count > orx::kMaxBlockBytes / elementSize) return E_INVALIDARG;
  return S_OK;
}

// Writes count elements of size bytes, each byte-reversed when swap is set,
// through a small staging buffer.
[[nodiscard]] HRESULT WriteBlockData(IIoBuffer* sink, const uint8_t* data, size_t count, size_t size,
                                     bool swap) {
  if (!swap || size == 1) {
    // One write of all bytes, in pieces an int can count.
    size_t total = count * size;
    while (total > 0) {
      // Pieces of at most 2^30 bytes keep n within an int: 3 * 2^30 bytes go as three writes.
      const int n = static_cast<int>(std::min<size_t>(total, size_t{1} << 30));
      int written = 0;
      if (HRESULT hr = sink->WriteBinary(data, n, &written, false); FAILED(hr)) return hr;
      if (written != n) return E_UNEXPECTED;
      data += n;
      total -= static_cast<size_t>(n);
    }
    return S_OK;
  }
  std::array<uint8_t, 4096> stage{};
  // Only whole elements fit in a pass, so none is split between writes: 512 eight-byte elements or
  // 1024 four-byte ones.
  const size_t perStage = stage.size() / size;
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(perStage, count - done);
    // Reversing a copy leaves the caller's array unchanged.
    std::memcpy(stage.data(), data + done * size, n * size);
    ReverseElementBytes(stage.data(), n, size);
    int written = 0;
    if (HRESULT hr = sink->WriteBinary(stage.data(), static_cast<int>(n * size), &written, false); FAILED(hr))
      return hr;
    if (static_cast<size_t>(written) != n * size) return E_UNEXPECTED;
    done += n;
  }
  return S_OK;
}

}  // namespace

namespace orx::fmt {

[[nodiscard]] HRESULT WriteBlockToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args, bool definite) {
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  const orx::ElementTypeRow& row = BlockRow(s);
  const size_t size = row.size;
  ArrayArg a;
  if (HRESULT hr = TakeBlockArgument(s, args, row, count, false, a); FAILED(hr)) return hr;
  const orx::BlockHeader definiteHeader(a.count * size);
  const std::string_view header = definite ? definiteHeader.Text() : orx::kIndefiniteBlockHeader;
  HRESULT hr = sink->Write(header.data(), static_cast<int>(header.size()), nullptr, false);
  if (SUCCEEDED(hr)) {
    hr = WriteBlockData(sink, static_cast<const uint8_t*>(a.data), a.count, size, sink->GetOption());
  }
  // An indefinite block is closed by a line feed after its data.
  if (SUCCEEDED(hr) && !definite) {
    int written = 0;
    hr = sink->WriteCString("\n", &written, false);
    if (SUCCEEDED(hr) && written != 1) hr = E_UNEXPECTED;
  }
  // Unlock runs whether or not the writes succeeded; a write error is returned in preference to an
  // unlock error.
  HRESULT unlock = a.Unlock();
  return FAILED(hr) ? hr : unlock;
}

[[nodiscard]] HRESULT WriteRawBlockToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  const orx::ElementTypeRow& row = BlockRow(s);
  const size_t size = row.size;
  ArrayArg a;
  if (HRESULT hr = TakeBlockArgument(s, args, row, count, true, a); FAILED(hr)) return hr;
  // Raw data is byte-reversed unless the byte order is 'l', whereas WriteBlockToken asks the
  // sink's option.
  HRESULT hr = WriteBlockData(sink, static_cast<const uint8_t*>(a.data), a.count, size, s.byteOrder != 'l');
  HRESULT unlock = a.Unlock();
  return FAILED(hr) ? hr : unlock;
}

}  // namespace orx::fmt

// Element bytes 01 02 03 04 become 04 03 02 01; elements of one byte are left as they are.
void ReverseElementBytes(void* data, size_t count, size_t size) noexcept {
  auto* p = static_cast<uint8_t*>(data);
  if (size < 2) return;
  for (size_t i = 0; i < count; ++i, p += size) std::reverse(p, p + size);
}
