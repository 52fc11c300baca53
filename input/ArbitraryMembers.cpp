// The own hooks of the arbitrary I-V characteristic (rows in ArbitraryMembers.h): the whole characteristic
// as one IEEE 488.2 definite-length block (7.7.6.2) of 4-byte values, each the number times 1e6 as a signed
// 32-bit integer, least significant byte first.
//
// The hooks lay out the bytes themselves and hand the session a block of bytes, so what reaches the
// instrument does not depend on the session's byte order for wider elements.
#include "input/ArbitraryMembers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "framework/error/MessageTable.h"
#include "framework/member/MemberReply.h"
#include "input/TorvaneOrx4nInput.h"
#include "io/engine/BlockHeader.h"
#include "io/engine/IoInterfaces.h"
#include "platform/com/SafeArray.h"

namespace orx::input::arbitrary {

bool IvValueOf(double x, int32_t* value) noexcept {
  // std::round rounds halves away from zero.
  const double scaled = std::round(x * kIvScale);
  if (!(scaled >= std::numeric_limits<int32_t>::min() && scaled <= std::numeric_limits<int32_t>::max()))
    return false;
  *value = static_cast<int32_t>(scaled);
  return true;
}

void PutIvValue(int32_t value, std::span<uint8_t, kIvValueBytes> out) noexcept {
  const auto bits = static_cast<uint32_t>(value);
  for (std::size_t i = 0; i < kIvValueBytes; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

double IvNumberOf(std::span<const uint8_t, kIvValueBytes> bytes) noexcept {
  uint32_t bits = 0;
  for (std::size_t i = 0; i < kIvValueBytes; ++i) bits |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return static_cast<int32_t>(bits) / kIvScale;
}

}  // namespace orx::input::arbitrary

namespace {

using namespace orx::input::arbitrary;

constexpr const char* kDataCommand = "ARB:DATA ";
constexpr const char* kDataQuery = "ARB:DATA?";
// A definite-length block of bytes into a new array.
constexpr const char* kDataFormat = "%$Sb";

// The session the hooks talk through; NotInitialized (12) when the input reaches none.
IIoSession* SessionOf(TorvaneOrx4nInput& input, HRESULT& hr) {
  IIoSession* session = input.GetVisaComSession();
  hr = session ? S_OK : input.ReportError(orx::kMsgNotInitialized);
  return session;
}

}  // namespace

HRESULT TorvaneOrx4nInput::InputArbitary_SetData(SAFEARRAY** Data) {
  // The body has refused a null pointer, an absent array and one that is not one-dimensional of doubles.
  SAFEARRAY* values = *Data;
  const ULONG count = com::ElementCount(values);
  if (count == 0)
    return ReportHResult(E_INVALIDARG,
                         "TorvaneOrx4n: SetData was given no point: the arbitrary I-V "
                         "characteristic needs at least one.");
  if (count > orx::kMaxBlockBytes / kIvValueBytes)
    return ReportHResult(E_INVALIDARG,
                         "TorvaneOrx4n: SetData was given " + std::to_string(count) + " points: at most " +
                             std::to_string(orx::kMaxBlockBytes / kIvValueBytes) + " fit in one block.");

  std::vector<uint8_t> block(static_cast<std::size_t>(count) * kIvValueBytes);
  {
    com::SafeArrayData data(values);
    if (FAILED(data.Result())) return data.Result();
    const auto* x = static_cast<const double*>(data.Data());
    for (ULONG i = 0; i < count; ++i) {
      int32_t value = 0;
      if (!IvValueOf(x[i], &value)) return ReportInvalidDouble("SetData", "Data", x[i]);
      PutIvValue(value, std::span<uint8_t, kIvValueBytes>(block.data() + std::size_t{i} * kIvValueBytes,
                                                          kIvValueBytes));
    }
  }

  HRESULT hr = S_OK;
  IIoSession* session = SessionOf(*this, hr);
  if (!session) return hr;
  // The session terminates a message that ends with block data also when the last data byte is a line feed.
  return session->WriteBinaryBlock(kDataCommand, block.data(), static_cast<int>(block.size()), true,
                                   kIoKeepTimeout);
}

HRESULT TorvaneOrx4nInput::InputArbitary_GetData(SAFEARRAY** Data) {
  HRESULT hr = S_OK;
  IIoSession* session = SessionOf(*this, hr);
  if (!session) return hr;
  com::SafeArrayPtr bytes;
  hr = session->Queryf(kDataQuery, kDataFormat, {bytes.ReleaseAndGetAddressOf()});
  // A block header that is not '#', a digit and that many length digits, or that announces more than the
  // engine takes, fails without a text of its own. So does one without a length ("#0", "#00": data to the
  // end of the reply), which the engine refuses for a new array as if it could not size it: an I-V curve
  // always comes with its length, so that is an unreadable reply too.
  if (hr == E_OUTOFMEMORY && !orx::HasErrorText()) hr = E_UNEXPECTED;
  if (FAILED(hr))
    return orx::ExplainUnreadReply(*this, hr, "the binary block of the instrument's reply to ARB:DATA?");

  const ULONG length = com::ElementCount(bytes.Get());
  if (length % kIvValueBytes != 0) {
    const std::string extra = "The I-V block holds " + std::to_string(length) +
                              " bytes, which is not a whole number of 4-byte values.";
    return ReportErrorWithInfo(orx::kMsgUnexpectedResponse, extra.c_str());
  }
  const ULONG count = length / kIvValueBytes;

  // No array of the caller's: a new one of exactly the block's values.
  com::SafeArrayPtr created;
  SAFEARRAY* target = *Data;
  if (!target) {
    created.Reset(SafeArrayCreateVector(VT_R8, 0, count));
    if (!created) return E_OUTOFMEMORY;
    target = created.Get();
  }
  // The caller's array (the body made sure it holds doubles in one dimension) receives the values at the
  // block's indices; an index outside it stores nothing, and elements past the block keep their values.
  LONG lower = 0;
  LONG upper = -1;
  if (FAILED(hr = SafeArrayGetLBound(target, 1, &lower)) ||
      FAILED(hr = SafeArrayGetUBound(target, 1, &upper)))
    return hr;
  {
    com::SafeArrayData in(bytes.Get());
    if (FAILED(in.Result())) return in.Result();
    com::SafeArrayData out(target);
    if (FAILED(out.Result())) return out.Result();
    const auto* block = static_cast<const uint8_t*>(in.Data());
    auto* values = static_cast<double*>(out.Data());
    const int64_t first = std::max<int64_t>(lower, 0);
    const int64_t last = std::min<int64_t>(upper, static_cast<int64_t>(count) - 1);
    for (int64_t i = first; i <= last; ++i) {
      values[i - lower] = IvNumberOf(std::span<const uint8_t, kIvValueBytes>(
          block + static_cast<std::size_t>(i) * kIvValueBytes, kIvValueBytes));
    }
  }
  if (created) *Data = created.Detach();
  return S_OK;
}
