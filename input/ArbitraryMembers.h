// The arbitrary I-V characteristic (ITorvaneOrx4nInputArbitary) is built on the instrument point by point
// (Count, SetMap) and takes effect only with Apply, so the driver keeps none of it: the five methods have no
// simulation branch. SetData and GetData are Own because the characteristic travels whole as one IEEE 488.2
// definite-length block of 4-byte values, each the caller's number times 1e6 as a signed 32-bit integer,
// least significant byte first (ArbitraryMembers.cpp); SetData refuses a value that does not fit with
// InvalidValue (8) before anything is sent. Response is refused on the 4N series, also while simulating.
// ARB:MAP is the one template without a leading colon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::input::arbitrary {

// clang-format off
inline constexpr RowsOf kArbitary{"ITorvaneOrx4nInputArbitary"};

inline constexpr MemberRow kInputArbitary_Apply        = kArbitary.Row("Apply")                                  .Send(":ARB:APPL");
inline constexpr MemberRow kInputArbitary_Clear        = kArbitary.Row("Clear")                                  .Send(":ARB:CLE");
inline constexpr MemberRow kInputArbitary_SetMap       = kArbitary.Row("SetMap")                                 .Send("ARB:MAP %d,%0.15lg,%0.15lg");
inline constexpr MemberRow kInputArbitary_SetData      = kArbitary.Row("SetData");
inline constexpr MemberRow kInputArbitary_GetData      = kArbitary.Row("GetData");
inline constexpr MemberRow kInputArbitary_get_Count    = kArbitary.Row("get_Count")   .Cache()                   .Query(":ARB:COUN?", "%d");
inline constexpr MemberRow kInputArbitary_put_Count    = kArbitary.Row("put_Count")   .Cache()                   .Send(":ARB:COUN %d");
inline constexpr MemberRow kInputArbitary_get_Response = kArbitary.Row("get_Response").Refuse("4NSeries").Cache().Query(":ARB:RESP?", "%@3lf");
inline constexpr MemberRow kInputArbitary_put_Response = kArbitary.Row("put_Response").Refuse("4NSeries").Cache().Send(":ARB:RESP %0@3.15lg");

inline constexpr const MemberRow* kRows[] = {
    &kInputArbitary_Apply, &kInputArbitary_Clear, &kInputArbitary_SetMap, &kInputArbitary_SetData, &kInputArbitary_GetData,
    &kInputArbitary_get_Count, &kInputArbitary_put_Count, &kInputArbitary_get_Response, &kInputArbitary_put_Response,
};
// clang-format on

inline constexpr RowTable kRowTable{"input arbitrary", kRows};

// --- The I-V block: pure conversions, tested byte by byte ---

// Bytes per value of the block.
inline constexpr std::size_t kIvValueBytes = 4;
// The instrument's unit of a block value: one millionth.
inline constexpr double kIvScale = 1e6;

// The block value of x: x times 1e6 rounded to the nearest integer, halves away from zero; false when that is
// not a finite number inside the signed 32-bit range (NaN and infinities among them).
bool IvValueOf(double x, int32_t* value) noexcept;
// The four bytes of a block value, least significant first.
void PutIvValue(int32_t value, std::span<uint8_t, kIvValueBytes> out) noexcept;
// The number of the block's four bytes, least significant first, taken as a signed 32-bit integer.
double IvNumberOf(std::span<const uint8_t, kIvValueBytes> bytes) noexcept;

}  // namespace orx::input::arbitrary
