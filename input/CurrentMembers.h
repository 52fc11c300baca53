// The current settings (ITorvaneOrx4nInputCurrent).
//
// - Range is refused on the 4NR and 4NT series and the sine properties on the 4N series, the models without
//   those functions. The series gate comes before the range check.
// - SoftStartTime has no simulation branch: the driver has no model of the soft start, so while simulating it
//   still goes to the instrument, which a simulating driver never opened (NotInitialized (12)).
// - Range and SoftStartTime are Own (CurrentMembers.cpp) so that one operation per direction serves them; it
//   sends the pushed command or query as the default hooks do.
// - The pulse frequency and duty cycle are one instrument setting with those of
//   ITorvaneOrx4nInputConductance, under keys of their own.
#pragma once

#include <span>

#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::input::current {

// clang-format off
inline constexpr RowsOf kCurrent{"ITorvaneOrx4nInputCurrent"};

inline constexpr MemberRow kInputCurrent_get_Limit              = kCurrent.Row("get_Limit")             .Cache()                                 .Query(":CURR?", "%lf");
inline constexpr MemberRow kInputCurrent_put_Limit              = kCurrent.Row("put_Limit")             .Cache()                                 .Send(":CURR %0.15lg");
inline constexpr MemberRow kInputCurrent_get_Range              = kCurrent.Row("get_Range")             .Refuse("4NRSeries", "4NTSeries").Cache().Own(":CURR:RANG?", "%{TorvaneOrx4nRangeTypeEnum}[^\n]");
inline constexpr MemberRow kInputCurrent_put_Range              = kCurrent.Row("put_Range")             .Refuse("4NRSeries", "4NTSeries").Range(OneOf({0, 1, 2})).Cache().Own(":CURR:RANG %{TorvaneOrx4nRangeTypeEnum}s");
inline constexpr MemberRow kInputCurrent_get_Protection         = kCurrent.Row("get_Protection")        .Cache()                                 .Query(":CURR:PROT?", "%lf");
inline constexpr MemberRow kInputCurrent_put_Protection         = kCurrent.Row("put_Protection")        .Cache()                                 .Send(":CURR:PROT %0.15lg");
inline constexpr MemberRow kInputCurrent_get_ProtectionBehavior = kCurrent.Row("get_ProtectionBehavior").Cache()                                 .Query(":CURR:PROT:STAT?", "%{TorvaneOrx4nProtectionEnum}[^\n]");
inline constexpr MemberRow kInputCurrent_put_ProtectionBehavior = kCurrent.Row("put_ProtectionBehavior").Range(OneOf({0, 1})).Cache()            .Send(":CURR:PROT:STAT %{TorvaneOrx4nProtectionEnum}s");
inline constexpr MemberRow kInputCurrent_get_SlewRate           = kCurrent.Row("get_SlewRate")          .Cache()                                 .Query(":CURR:SLEW?", "%lf");
inline constexpr MemberRow kInputCurrent_put_SlewRate           = kCurrent.Row("put_SlewRate")          .Cache()                                 .Send(":CURR:SLEW %0.15lg");
inline constexpr MemberRow kInputCurrent_get_SoftStartTime      = kCurrent.Row("get_SoftStartTime")                                              .Own("CURR:SST?", "%lf");
inline constexpr MemberRow kInputCurrent_put_SoftStartTime      = kCurrent.Row("put_SoftStartTime")     .Range(Interval(0, 0.1))                 .Own("CURR:SST %0.15lg");
inline constexpr MemberRow kInputCurrent_get_PulseLimit         = kCurrent.Row("get_PulseLimit")        .Cache()                                 .Query(":CURR:PULS:LEV?", "%@3lf");
inline constexpr MemberRow kInputCurrent_put_PulseLimit         = kCurrent.Row("put_PulseLimit")        .Cache()                                 .Send(":CURR:PULS:LEV %0@3.15lg");
inline constexpr MemberRow kInputCurrent_get_PulseFrequency     = kCurrent.Row("get_PulseFrequency")    .Cache()                                 .Query(":CURR:PULS:FREQ?", "%@3lf");
inline constexpr MemberRow kInputCurrent_put_PulseFrequency     = kCurrent.Row("put_PulseFrequency")    .Cache()                                 .Send(":CURR:PULS:FREQ %0@3.15lg");
inline constexpr MemberRow kInputCurrent_get_PulseDutyCycle     = kCurrent.Row("get_PulseDutyCycle")    .Cache()                                 .Query(":CURR:PULS:DCYC?", "%@3lf");
inline constexpr MemberRow kInputCurrent_put_PulseDutyCycle     = kCurrent.Row("put_PulseDutyCycle")    .Cache()                                 .Send(":CURR:PULS:DCYC %0@3.15lg");
inline constexpr MemberRow kInputCurrent_get_SineAmplitude      = kCurrent.Row("get_SineAmplitude")     .Refuse("4NSeries").Cache()              .Query(":CURR:SINE:AMPL?", "%lf");
inline constexpr MemberRow kInputCurrent_put_SineAmplitude      = kCurrent.Row("put_SineAmplitude")     .Refuse("4NSeries").Cache()              .Send(":CURR:SINE:AMPL %0.15lg");
inline constexpr MemberRow kInputCurrent_get_SineFrequency      = kCurrent.Row("get_SineFrequency")     .Refuse("4NSeries").Cache()              .Query(":CURR:SINE:FREQ?", "%@3lf");
inline constexpr MemberRow kInputCurrent_put_SineFrequency      = kCurrent.Row("put_SineFrequency")     .Refuse("4NSeries").Cache()              .Send(":CURR:SINE:FREQ %0@3.15lg");

inline constexpr const MemberRow* kRows[] = {
    &kInputCurrent_get_Limit, &kInputCurrent_put_Limit, &kInputCurrent_get_Range, &kInputCurrent_put_Range,
    &kInputCurrent_get_Protection, &kInputCurrent_put_Protection, &kInputCurrent_get_ProtectionBehavior,
    &kInputCurrent_put_ProtectionBehavior, &kInputCurrent_get_SlewRate, &kInputCurrent_put_SlewRate,
    &kInputCurrent_get_SoftStartTime, &kInputCurrent_put_SoftStartTime, &kInputCurrent_get_PulseLimit,
    &kInputCurrent_put_PulseLimit, &kInputCurrent_get_PulseFrequency, &kInputCurrent_put_PulseFrequency,
    &kInputCurrent_get_PulseDutyCycle, &kInputCurrent_put_PulseDutyCycle, &kInputCurrent_get_SineAmplitude,
    &kInputCurrent_put_SineAmplitude, &kInputCurrent_get_SineFrequency, &kInputCurrent_put_SineFrequency,
};
// clang-format on

inline constexpr RowTable kRowTable{"input current", kRows};

}  // namespace orx::input::current
