// The block readers of the formatted I/O engine: IEEE 488.2 definite and
// indefinite-length blocks and raw binary data, into a caller's array or a
// new SAFEARRAY.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "io/engine/BlockReader.h"
#include "io/engine/ElementTypes.h"
#include "io/engine/ReadEngine.h"
#include "platform/com/SafeArray.h"

using orx::IoArgList;
using namespace orx::fmt;

namespace {

// The table row of a block conversion's size letter.
const orx::ElementTypeRow& BlockRow(const ReadSpec& s) {
  const orx::ElementTypeRow* row = orx::FindBlockElementType(s.size);
  return row ? *row : orx::RowOf<uint8_t>();
}

// The most bytes one read of block data asks for: what a read's count holds,
// in whole 64 KiB pieces.
constexpr uint64_t kMaxPiece = uint64_t{1} << 30;

// Where the kept bytes of a block go: straight into the caller's memory
// (room for keep bytes), or collected in a vector that grows as they arrive.
struct BlockSink {
  uint8_t* direct = nullptr;
  std::vector<uint8_t>* collected = nullptr;
  size_t keep = 0;
  size_t kept = 0;
};

// Reads block data with ReadBinary: a definite block's whole data (fewer
// bytes is a short block, E_UNEXPECTED), or up to limit bytes of data that
// runs to the end of the response (limit < 0: all of it, up to the cap).
// The first keep bytes go to the sink, the rest is drained; bytes bound for
// the caller's memory are read straight into it.
[[nodiscard]] HRESULT ReadBlockBytes(IIoBuffer* src, orx::BlockReader* definite, int64_t limit,
                                     BlockSink& sink, HRESULT status, bool dropFinalLf, uint64_t* totalOut) {
  std::array<uint8_t, 4096> chunk{};
  uint64_t total = 0;
  bool lastWasLf = false;
  // An indefinite block runs to the end of the response, which only the
  // session's own rule can find: END, or on a socket or serial line the
  // termination character. So it is read as text, which also hides the read
  // terminator; a binary read would switch the termination character off and
  // wait for a count that such a transport never fills.
  const bool textToEnd = !definite && dropFinalLf;
  while (status == kMore) {
    uint64_t want = kMaxPiece;
    if (definite) {
      if (definite->Remaining() == 0) break;
      want = std::min<uint64_t>(want, definite->Remaining());
    } else if (limit >= 0) {
      if (total >= static_cast<uint64_t>(limit)) break;
      want = std::min<uint64_t>(want, static_cast<uint64_t>(limit) - total);
    }
    const bool intoCaller = sink.direct && sink.kept < sink.keep;
    uint8_t* into = chunk.data();
    if (intoCaller) {
      into = sink.direct + sink.kept;
      want = std::min<uint64_t>(want, sink.keep - sink.kept);
    } else {
      want = std::min<uint64_t>(want, chunk.size());
    }
    int read = 0;
    status = textToEnd ? src->Read(into, static_cast<int>(want), &read, false)
                       : src->ReadBinary(into, static_cast<int>(want), &read, false);
    if (FAILED(status)) return status;
    if (read < 0 || static_cast<uint64_t>(read) > want) return E_UNEXPECTED;
    if (read == 0 && status == kMore) return E_UNEXPECTED;  // no progress
    std::span<const uint8_t> got(into, static_cast<size_t>(read));
    if (definite) {
      size_t used = 0;
      std::span<const uint8_t> data;
      (void)definite->Feed(got, &used, &data);
    }
    total += static_cast<uint64_t>(read);
    if (!definite && total > kMaxReplyBytes) return E_UNEXPECTED;
    if (intoCaller) {
      sink.kept += got.size();
    } else if (sink.collected && sink.kept < sink.keep) {
      const size_t n = std::min(got.size(), sink.keep - sink.kept);
      sink.collected->insert(sink.collected->end(), got.begin(),
                             got.begin() + static_cast<std::ptrdiff_t>(n));
      sink.kept += n;
    }
    if (read > 0) lastWasLf = got.back() == '\n';
  }
  if (status == kMore) {
    // The data asked for is complete: whether the response goes on is told by
    // a read of nothing, which fetches under the termination character again.
    int none = 0;
    status = src->Read(chunk.data(), 0, &none, false);
    if (FAILED(status)) return status;
  }
  if (definite) {
    if (definite->Remaining() != 0) return E_UNEXPECTED;  // the response ended inside the block
  } else if (dropFinalLf && !textToEnd && status != kMore && lastWasLf && total > 0) {
    --total;  // the line feed that ends the response is no data
    if (sink.kept > total) {
      sink.kept = static_cast<size_t>(total);
      if (sink.collected) sink.collected->pop_back();
    }
  }
  *totalOut = total;
  return status;
}

[[nodiscard]] HRESULT ReadBlock(IIoBuffer* src, const ReadSpec& s, IoArgList& args) {
  ReadFields f;
  if (HRESULT hr = TakeHashArguments(s, args, f); FAILED(hr)) return hr;
  const bool raw = s.kind == ReadKind::RawBinary;
  const orx::ElementTypeRow& row = BlockRow(s);
  const size_t size = row.size;
  const int32_t count = f.width;  // the element count: -1 none
  orx::BlockReader reader(kMaxReplyBytes);
  HRESULT status = kMore;
  bool swap = false;
  if (raw) {
    swap = s.byteOrder != 'l';
  } else {
    status = CFormattedIo::ReadBlockHeader(src, reader);
    if (FAILED(status)) return status;
    swap = src->GetOption();
  }
  const bool definite = !raw && !reader.Indefinite();
  const uint64_t countBytes = count >= 0 ? static_cast<uint64_t>(count) * size : 0;
  if (count >= 0 && countBytes > kMaxReplyBytes) return E_INVALIDARG;

  SAFEARRAY** psaOut = nullptr;
  void* array = nullptr;
  if (s.suppress) {
    if (raw && count < 0) {
      HRESULT hr = src->FlushRead();
      if (SUCCEEDED(hr) && f.countPtr) *f.countPtr = 0;
      return hr;
    }
    if (!definite && count < 0) return E_OUTOFMEMORY;
  } else if (s.safeArray) {
    if (HRESULT hr = args.TakeOut(&psaOut); FAILED(hr)) return hr;
    if (!psaOut) return E_INVALIDARG;
    if (!raw && !definite && count < 0) return E_OUTOFMEMORY;
  } else {
    if (count < 0) return E_UNEXPECTED;
    const void* p = nullptr;
    if (HRESULT hr = args.TakePointer(row.elem, true, &p); FAILED(hr)) return hr;
    if (!p) return E_INVALIDARG;
    array = const_cast<void*>(p);
  }

  // How many bytes to keep: whole elements, no more than the array holds.
  size_t keep = 0;
  if (!s.suppress) {
    uint64_t want = definite ? reader.Length() : (count >= 0 ? countBytes : kMaxReplyBytes);
    if (count > 0 || (array && count == 0)) want = std::min<uint64_t>(want, countBytes);
    keep = static_cast<size_t>(want - want % size);
  }
  // A block that fits the caller's array is read straight into it; one that
  // holds more is collected first, so the array gets only its first elements.
  std::vector<uint8_t> bytes;
  BlockSink sink{nullptr, &bytes, keep, 0};
  if (array && (!definite || reader.Length() <= countBytes))
    sink = {static_cast<uint8_t*>(array), nullptr, keep, 0};
  const int64_t limit = definite ? -1 : (count >= 0 ? static_cast<int64_t>(countBytes) : -1);
  uint64_t total = 0;
  status = ReadBlockBytes(src, definite ? &reader : nullptr, limit, sink, status, !raw, &total);
  if (FAILED(status)) return status;
  if (s.suppress) {
    if (f.countPtr) *f.countPtr = static_cast<int32_t>(total / size);
    return status;
  }

  const size_t n = sink.kept / size;
  if (sink.direct) {
    if (swap) ReverseElementBytes(sink.direct, n, size);
    if (f.countPtr) *f.countPtr = static_cast<int32_t>(n);
    return status;
  }
  bytes.resize(n * size);
  if (swap) ReverseElementBytes(bytes.data(), n, size);
  if (array) {
    if (!bytes.empty()) std::memcpy(array, bytes.data(), bytes.size());
  } else if (psaOut) {
    SAFEARRAY* fresh = SafeArrayCreateVector(row.vt, 0, static_cast<ULONG>(n));
    if (!fresh) return E_OUTOFMEMORY;
    if (!bytes.empty()) std::memcpy(fresh->pvData, bytes.data(), bytes.size());
    if (HRESULT hr = StoreSafeArray(psaOut, fresh); FAILED(hr)) return hr;
  }
  if (f.countPtr) *f.countPtr = static_cast<int32_t>(n);
  return status;
}

}  // namespace

HRESULT CFormattedIo::ReadBlockHeader(IIoBuffer* source, orx::BlockReader& reader) {
  if (!source) return E_INVALIDARG;
  HRESULT status = kMore;
  while (!reader.HeaderComplete()) {
    if (status != kMore) return reader.Finish() == orx::ScanResult::Complete ? status : E_UNEXPECTED;
    char ch = 0;
    status = source->ReadChar(&ch);
    if (FAILED(status)) return status;
    const uint8_t byte = static_cast<uint8_t>(ch);
    size_t used = 0;
    std::span<const uint8_t> data;
    if (reader.Feed({&byte, 1}, &used, &data) == orx::ScanResult::Invalid) return E_UNEXPECTED;
  }
  return status;
}

namespace orx::fmt {

[[nodiscard]] HRESULT ReadBlockConversion(IIoBuffer* src, const ReadSpec& s, IoArgList& args) {
  return ReadBlock(src, s, args);
}

}  // namespace orx::fmt
