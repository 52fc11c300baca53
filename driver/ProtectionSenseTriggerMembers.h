// Protection, sense and trigger (ITorvaneOrx4nProtection, ITorvaneOrx4nSense, ITorvaneOrx4nTrigger).
//
// The properties answer from the root's cache while simulating (the two VARIANT_BOOL ones start as
// VARIANT_TRUE); the plain methods only start or stop something and have nothing to simulate. AbortSine is
// refused on the 4N series, the model without a sine function. No member checks a range, so an enum or
// VARIANT_BOOL without a keyword fails in the formatting (InvalidValue (8)) and sends nothing.
#pragma once

#include <iterator>
#include <span>

#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::protectionSenseTrigger {

// clang-format off
inline constexpr RowsOf kProtection{"ITorvaneOrx4nProtection"};
inline constexpr RowsOf kSense     {"ITorvaneOrx4nSense"};
inline constexpr RowsOf kTrigger   {"ITorvaneOrx4nTrigger"};

inline constexpr MemberRow kProtection_Clear                 = kProtection.Row("Clear")                                   .Send("INP:PROT:CLE");
inline constexpr MemberRow kProtection_get_WatchdogEnabled   = kProtection.Row("get_WatchdogEnabled")  .Cache(-1)         .Query("OUTP:PROT:WDOG?", "%{VARIANT_BOOL}[^\n]");
inline constexpr MemberRow kProtection_put_WatchdogEnabled   = kProtection.Row("put_WatchdogEnabled")  .Cache()           .Send("OUTP:PROT:WDOG %{VARIANT_BOOL}s");
inline constexpr MemberRow kProtection_get_WatchdogDelay     = kProtection.Row("get_WatchdogDelay")    .Cache()           .Query("INP:PROT:WDOG:DEL?", "%lf");
inline constexpr MemberRow kProtection_put_WatchdogDelay     = kProtection.Row("put_WatchdogDelay")    .Cache()           .Send("INP:PROT:WDOG:DEL %0.15lg");

inline constexpr MemberRow kSense_get_Aperture               = kSense.Row("get_Aperture")              .Cache()           .Query("SENS:APER?", "%lf");
inline constexpr MemberRow kSense_put_Aperture               = kSense.Row("put_Aperture")              .Cache()           .Send("SENS:APER %0.15lg");

inline constexpr MemberRow kTrigger_Abort                    = kTrigger.Row("Abort")                                      .Send("ABOR");
inline constexpr MemberRow kTrigger_AbortAcquire             = kTrigger.Row("AbortAcquire")                               .Send("ABOR:ACQ");
inline constexpr MemberRow kTrigger_AbortPulse               = kTrigger.Row("AbortPulse")                                 .Send("ABOR:PULS");
inline constexpr MemberRow kTrigger_AbortSine                = kTrigger.Row("AbortSine")               .Refuse("4NSeries").Send("ABOR:SINE");
inline constexpr MemberRow kTrigger_AbortTransient           = kTrigger.Row("AbortTransient")                             .Send("ABOR:TRAN");
inline constexpr MemberRow kTrigger_AcquireMSync             = kTrigger.Row("AcquireMSync")                               .Send("TRIG:ACQ:MSYN");
inline constexpr MemberRow kTrigger_InitiateAcquire          = kTrigger.Row("InitiateAcquire")                            .Send("INIT:ACQ");
inline constexpr MemberRow kTrigger_InitiateProgram          = kTrigger.Row("InitiateProgram")                            .Send("INIT:TRAN:PROG");
inline constexpr MemberRow kTrigger_InitiatePulse            = kTrigger.Row("InitiatePulse")                              .Send("INIT:PULS");
inline constexpr MemberRow kTrigger_InitiateSine             = kTrigger.Row("InitiateSine")                               .Send("INIT:SINE");
inline constexpr MemberRow kTrigger_TransientMsync           = kTrigger.Row("TransientMsync")                             .Send("TRIG:TRAN:MSYN");
inline constexpr MemberRow kTrigger_TransientResume          = kTrigger.Row("TransientResume")                            .Send("TRIG:TRAN:RES");
inline constexpr MemberRow kTrigger_TransientSuspend         = kTrigger.Row("TransientSuspend")                           .Send("TRIG:TRAN:SUSP");
inline constexpr MemberRow kTrigger_get_AcquireCount         = kTrigger.Row("get_AcquireCount")        .Cache()           .Query("TRIG:ACQ:COUN?", "%d");
inline constexpr MemberRow kTrigger_put_AcquireCount         = kTrigger.Row("put_AcquireCount")        .Cache()           .Send("TRIG:ACQ:COUN %d");
inline constexpr MemberRow kTrigger_get_AcquireDelay         = kTrigger.Row("get_AcquireDelay")        .Cache()           .Query("TRIG:ACQ:DEL?", "%lf");
inline constexpr MemberRow kTrigger_put_AcquireDelay         = kTrigger.Row("put_AcquireDelay")        .Cache()           .Send("TRIG:ACQ:DEL %0.15lg");
inline constexpr MemberRow kTrigger_get_AcquireIntervalState = kTrigger.Row("get_AcquireIntervalState").Cache(-1)         .Query("TRIG:ACQ:INT:STAT?", "%{VARIANT_BOOL}[^\n]");
inline constexpr MemberRow kTrigger_put_AcquireIntervalState = kTrigger.Row("put_AcquireIntervalState").Cache()           .Send("TRIG:ACQ:INT:STAT %{VARIANT_BOOL}s");
inline constexpr MemberRow kTrigger_get_AcquireIntervalTime  = kTrigger.Row("get_AcquireIntervalTime") .Cache()           .Query("TRIG:ACQ:INT:TIME?", "%lf");
inline constexpr MemberRow kTrigger_put_AcquireIntervalTime  = kTrigger.Row("put_AcquireIntervalTime") .Cache()           .Send("TRIG:ACQ:INT:TIME %0@3.15lg");
inline constexpr MemberRow kTrigger_get_AcquireSource        = kTrigger.Row("get_AcquireSource")       .Cache()           .Query("TRIG:ACQ:SOUR?", "%{TorvaneOrx4nTriggerAcquireSourceEnum}[^\n]");
inline constexpr MemberRow kTrigger_put_AcquireSource        = kTrigger.Row("put_AcquireSource")       .Cache()           .Send("TRIG:ACQ:SOUR %{TorvaneOrx4nTriggerAcquireSourceEnum}s");
inline constexpr MemberRow kTrigger_get_TransientDelay       = kTrigger.Row("get_TransientDelay")      .Cache()           .Query("TRIG:TRAN:DEL?", "%lf");
inline constexpr MemberRow kTrigger_put_TransientDelay       = kTrigger.Row("put_TransientDelay")      .Cache()           .Send("TRIG:TRAN:DEL %0@3.15lg");
inline constexpr MemberRow kTrigger_get_TransientSource      = kTrigger.Row("get_TransientSource")     .Cache()           .Query("TRIG:TRAN:SOUR?", "%{TorvaneOrx4nTriggerTransientSourceEnum}[^\n]");
inline constexpr MemberRow kTrigger_put_TransientSource      = kTrigger.Row("put_TransientSource")     .Cache()           .Send("TRIG:TRAN:SOUR %{TorvaneOrx4nTriggerTransientSourceEnum}s");

inline constexpr const MemberRow* kRows[] = {
    &kProtection_Clear, &kProtection_get_WatchdogEnabled, &kProtection_put_WatchdogEnabled,
    &kProtection_get_WatchdogDelay, &kProtection_put_WatchdogDelay,
    &kSense_get_Aperture, &kSense_put_Aperture,
    &kTrigger_Abort, &kTrigger_AbortAcquire, &kTrigger_AbortPulse, &kTrigger_AbortSine, &kTrigger_AbortTransient,
    &kTrigger_AcquireMSync, &kTrigger_InitiateAcquire, &kTrigger_InitiateProgram, &kTrigger_InitiatePulse,
    &kTrigger_InitiateSine, &kTrigger_TransientMsync, &kTrigger_TransientResume, &kTrigger_TransientSuspend,
    &kTrigger_get_AcquireCount, &kTrigger_put_AcquireCount, &kTrigger_get_AcquireDelay, &kTrigger_put_AcquireDelay,
    &kTrigger_get_AcquireIntervalState, &kTrigger_put_AcquireIntervalState,
    &kTrigger_get_AcquireIntervalTime, &kTrigger_put_AcquireIntervalTime,
    &kTrigger_get_AcquireSource, &kTrigger_put_AcquireSource,
    &kTrigger_get_TransientDelay, &kTrigger_put_TransientDelay,
    &kTrigger_get_TransientSource, &kTrigger_put_TransientSource,
};
// clang-format on

inline constexpr RowTable kRowTable{"protectionSenseTrigger", kRows};

}  // namespace orx::protectionSenseTrigger
