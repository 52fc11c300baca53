// The member rows of the arbitrary I-V characteristic (ITorvaneOrx4nInputArbitary), and the block that
// carries it whole.
//
// - Count and SetMap build the characteristic point by point and Apply makes it take effect; Clear returns it
//   to the instrument's default. ARB:MAP is the one template without a leading colon.
// - SetData and GetData send and read the whole characteristic as one IEEE 488.2 definite-length block of
//   4-byte values (ArbitraryMembers.cpp): each the caller's number times 1e6 as a signed 32-bit integer,
//   least significant byte first. SetData refuses a value that does not fit with InvalidValue (8) before
//   anything is sent.
// - Response is refused on the 4N series, also while simulating. While simulating, Count and Response keep
//   their values in the input's cache; the five methods have no simulation branch and fail with
//   NotInitialized (12).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::input::arbitrary {

// clang-format off
inline constexpr MemberRow kInputArbitary_Apply       {.iid = ITorvaneOrx4nInputArbitary::kIid, .interfaceName = "ITorvaneOrx4nInputArbitary", .memberName = "Apply",        .kind = MemberKind::Method, .params = {},                                                                                                                                                                                      .command = ":ARB:APPL",                                            .hook = HookKind::Send};
inline constexpr MemberRow kInputArbitary_Clear       {.iid = ITorvaneOrx4nInputArbitary::kIid, .interfaceName = "ITorvaneOrx4nInputArbitary", .memberName = "Clear",        .kind = MemberKind::Method, .params = {},                                                                                                                                                                                      .command = ":ARB:CLE",                                             .hook = HookKind::Send};
inline constexpr MemberRow kInputArbitary_SetMap      {.iid = ITorvaneOrx4nInputArbitary::kIid, .interfaceName = "ITorvaneOrx4nInputArbitary", .memberName = "SetMap",       .kind = MemberKind::Method, .params = {In<int32_t>("Index"), In<double>("Voltage"), In<double>("Current")},                                                                                                                     .command = "ARB:MAP %d,%0.15lg,%0.15lg",                           .hook = HookKind::Send};
inline constexpr MemberRow kInputArbitary_SetData     {.iid = ITorvaneOrx4nInputArbitary::kIid, .interfaceName = "ITorvaneOrx4nInputArbitary", .memberName = "SetData",      .kind = MemberKind::Method, .params = {InArray<double>("*Data")},                                                                                                                                                                                                                                    .hook = HookKind::Own};
inline constexpr MemberRow kInputArbitary_GetData     {.iid = ITorvaneOrx4nInputArbitary::kIid, .interfaceName = "ITorvaneOrx4nInputArbitary", .memberName = "GetData",      .kind = MemberKind::Method, .params = {InOutArray<double>("Data")},                                                                                                                                                                                                                                  .hook = HookKind::Own};
inline constexpr MemberRow kInputArbitary_get_Count   {.iid = ITorvaneOrx4nInputArbitary::kIid, .interfaceName = "ITorvaneOrx4nInputArbitary", .memberName = "get_Count",    .kind = MemberKind::Get,    .params = {Out<int32_t*>("val")},                                          .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nInputArbitary.Count",    .command = ":ARB:COUN?",         .response = "%d",    .hook = HookKind::Query};
inline constexpr MemberRow kInputArbitary_put_Count   {.iid = ITorvaneOrx4nInputArbitary::kIid, .interfaceName = "ITorvaneOrx4nInputArbitary", .memberName = "put_Count",    .kind = MemberKind::Put,    .params = {In<int32_t>("val")},                                            .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nInputArbitary.Count",    .command = ":ARB:COUN %d",                            .hook = HookKind::Send};
inline constexpr MemberRow kInputArbitary_get_Response{.iid = ITorvaneOrx4nInputArbitary::kIid, .interfaceName = "ITorvaneOrx4nInputArbitary", .memberName = "get_Response", .kind = MemberKind::Get,    .params = {Out<double*>("val")},   .refusedSeries = {"4NSeries"},          .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nInputArbitary.Response", .command = ":ARB:RESP?",         .response = "%@3lf", .hook = HookKind::Query};
inline constexpr MemberRow kInputArbitary_put_Response{.iid = ITorvaneOrx4nInputArbitary::kIid, .interfaceName = "ITorvaneOrx4nInputArbitary", .memberName = "put_Response", .kind = MemberKind::Put,    .params = {In<double>("val")},     .refusedSeries = {"4NSeries"},          .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nInputArbitary.Response", .command = ":ARB:RESP %0@3.15lg",                     .hook = HookKind::Send};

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
