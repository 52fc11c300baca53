// The power and voltage settings (ITorvaneOrx4nInputPower, ITorvaneOrx4nInputVoltage).
//
// - The voltage ProtectionBehavior is refused on the 4N series, the voltage Range on the 4NR and 4NT series,
//   the models without those functions. None checks its range; the instrument does.
// - The power protection behaviour is asked in long forms (":POWER:PROT:STATE?") and set in short ones, and
//   travels as OFF and ON while the voltage one travels as LIM and TRIP (framework/enums/EnumTables.h).
// - ProtectionState is the instrument setting of ITorvaneOrx4nInput::UVPEnabled under another key: a
//   simulated get answers VARIANT_TRUE until a value is put, while UVPEnabled answers VARIANT_FALSE.
#pragma once

#include <span>

#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::input::powervoltage {

// clang-format off
inline constexpr RowsOf kPower  {"ITorvaneOrx4nInputPower"};
// Rows made from kPower are members of the power interface and rows from kVoltage of the voltage
// interface. Each get row below is paired with a put row for the same property and the same
// command header.
inline constexpr RowsOf kVoltage{"ITorvaneOrx4nInputVoltage"};

// Every row in this file calls Cache(), so every property of both interfaces keeps a simulated
// value. A get asks its header with a trailing '?' and the matching put sends the same header
// followed by the value.
inline constexpr MemberRow kInputPower_get_Limit                = kPower.Row("get_Limit")               .Cache()                                 .Query(":POW?", "%@3lf");
inline constexpr MemberRow kInputPower_put_Limit                = kPower.Row("put_Limit")               .Cache()                                 .Send(":POW %0@3.15lg");
inline constexpr MemberRow kInputPower_get_Protection           = kPower.Row("get_Protection")          .Cache()                                 .Query(":POW:PROT?", "%@3lf");
inline constexpr MemberRow kInputPower_put_Protection           = kPower.Row("put_Protection")          .Cache()                                 .Send(":POW:PROT %0@3.15lg");
// The query uses the long header forms and the put uses the short ones; SCPI accepts either form
// of a header, so both address the same setting. The reply is read up to the line end and turned
// into an enum value through the named keyword table.
inline constexpr MemberRow kInputPower_get_ProtectionBehavior   = kPower.Row("get_ProtectionBehavior")  .Cache()                                 .Query(":POWER:PROT:STATE?", "%{TorvaneOrx4nProtectionEnum}[^\n]");
// The put writes the keyword that the same table gives for the client's enum value, so a get and a
// put round-trip through one table.
inline constexpr MemberRow kInputPower_put_ProtectionBehavior   = kPower.Row("put_ProtectionBehavior")  .Cache()                                 .Send(":POW:PROT:STAT %{TorvaneOrx4nProtectionEnum}s");
// Unlike the voltage Range, the power Range carries no Refuse gate, so it is sent on every model
// series.
inline constexpr MemberRow kInputPower_get_Range                = kPower.Row("get_Range")               .Cache()                                 .Query(":POW:RANG?", "%{TorvaneOrx4nRangeTypeEnum}[^\n]");
inline constexpr MemberRow kInputPower_put_Range                = kPower.Row("put_Range")               .Cache()                                 .Send(":POW:RANG %{TorvaneOrx4nRangeTypeEnum}s");

inline constexpr MemberRow kInputVoltage_get_Level              = kVoltage.Row("get_Level")             .Cache()                                 .Query(":VOLT?", "%@3lf");
inline constexpr MemberRow kInputVoltage_put_Level              = kVoltage.Row("put_Level")             .Cache()                                 .Send(":VOLT %0@3.15lg");
// The get and the put carry the same Refuse gate, so neither direction of the voltage
// ProtectionBehavior is sent on a 4N series instrument.
inline constexpr MemberRow kInputVoltage_get_ProtectionBehavior = kVoltage.Row("get_ProtectionBehavior").Refuse("4NSeries").Cache()              .Query(":VOLT:PROT:ACT?", "%{TorvaneOrx4nProtectionEnum}[^\n]");
inline constexpr MemberRow kInputVoltage_put_ProtectionBehavior = kVoltage.Row("put_ProtectionBehavior").Refuse("4NSeries").Cache()              .Send(":VOLT:PROT:ACT %{TorvaneOrx4nProtectionEnum}s");
// UnderProtection reads and sets the low voltage protection level, under the :VOLT:PROT:LOW node.
inline constexpr MemberRow kInputVoltage_get_UnderProtection    = kVoltage.Row("get_UnderProtection")   .Cache()                                 .Query(":VOLT:PROT:LOW?", "%@3lf");
inline constexpr MemberRow kInputVoltage_put_UnderProtection    = kVoltage.Row("put_UnderProtection")   .Cache()                                 .Send(":VOLT:PROT:LOW %0@3.15lg");
// Response moves a keyword of TorvaneOrx4nResponseSpeedEnum in both directions, through the same
// keyword table in the get and the put.
inline constexpr MemberRow kInputVoltage_get_Response           = kVoltage.Row("get_Response")          .Cache()                                 .Query(":VOLT:RESP?", "%{TorvaneOrx4nResponseSpeedEnum}[^\n]");
inline constexpr MemberRow kInputVoltage_put_Response           = kVoltage.Row("put_Response")          .Cache()                                 .Send(":VOLT:RESP %{TorvaneOrx4nResponseSpeedEnum}s");
// Cache(-1) sets the starting simulated value. -1 is VARIANT_TRUE, so before any put a simulated
// get answers on. The put row has plain Cache(), like the other puts.
inline constexpr MemberRow kInputVoltage_get_ProtectionState    = kVoltage.Row("get_ProtectionState")   .Cache(-1)                               .Query(":VOLT:PROT:STAT?", "%{VARIANT_BOOL}[^\n]");
inline constexpr MemberRow kInputVoltage_put_ProtectionState    = kVoltage.Row("put_ProtectionState")   .Cache()                                 .Send(":VOLT:PROT:STAT %{VARIANT_BOOL}s");
// Refuse takes several series at once: this Range is refused on both the 4NR and 4NT series, for
// get and put alike.
inline constexpr MemberRow kInputVoltage_get_Range              = kVoltage.Row("get_Range")             .Refuse("4NRSeries", "4NTSeries").Cache().Query(":VOLT:RANG?", "%{TorvaneOrx4nRangeTypeEnum}[^\n]");
inline constexpr MemberRow kInputVoltage_put_Range              = kVoltage.Row("put_Range")             .Refuse("4NRSeries", "4NTSeries").Cache().Send(":VOLT:RANG %{TorvaneOrx4nRangeTypeEnum}s");

// kRowTable is built from this array. Its twenty entries are the eight power rows and the twelve
// voltage rows, each get before its put; a row declared above but left out here is not part of the
// table.
inline constexpr const MemberRow* kRows[] = {
    &kInputPower_get_Limit, &kInputPower_put_Limit, &kInputPower_get_Protection, &kInputPower_put_Protection,
    &kInputPower_get_ProtectionBehavior, &kInputPower_put_ProtectionBehavior, &kInputPower_get_Range,
    &kInputPower_put_Range,
    &kInputVoltage_get_Level, &kInputVoltage_put_Level, &kInputVoltage_get_ProtectionBehavior,
    &kInputVoltage_put_ProtectionBehavior, &kInputVoltage_get_UnderProtection,
    &kInputVoltage_put_UnderProtection, &kInputVoltage_get_Response, &kInputVoltage_put_Response,
    &kInputVoltage_get_ProtectionState, &kInputVoltage_put_ProtectionState, &kInputVoltage_get_Range,
    &kInputVoltage_put_Range,
};
// clang-format on

inline constexpr RowTable kRowTable{"input power and voltage", kRows};

}  // namespace orx::input::powervoltage
