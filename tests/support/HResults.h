// The HRESULTs that tests compare results against, written out as literals
// so that a changed code in the message table or in the VISA status mapping
// fails the tests instead of following silently.
#pragma once

#include "platform/com/Types.h"

namespace orxtest {

// The driver's messages (framework/error/Messages.def), by message number.
inline constexpr HRESULT kCannotRecover = static_cast<HRESULT>(0x80047000u);       // 2
inline constexpr HRESULT kInstrumentError = static_cast<HRESULT>(0x80047001u);     // 3
inline constexpr HRESULT kInvalidValue = static_cast<HRESULT>(0x80047010u);        // 8
inline constexpr HRESULT kMethodNotSupported = static_cast<HRESULT>(0x80047011u);  // 9
inline constexpr HRESULT kNotSupportedValue = static_cast<HRESULT>(0x80047013u);   // 11
inline constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701Du);      // 12
inline constexpr HRESULT kBadOptionValue = static_cast<HRESULT>(0x8004704Cu);      // 19
inline constexpr HRESULT kNullPointer = static_cast<HRESULT>(0x80047058u);         // 22
inline constexpr HRESULT kUnexpectedResponse = static_cast<HRESULT>(0x80047059u);  // 23
inline constexpr HRESULT kInvalidFileFormat = static_cast<HRESULT>(0x8004705Cu);   // 25
inline constexpr HRESULT kIdQueryFailed = static_cast<HRESULT>(0x8004705Eu);       // 27
inline constexpr HRESULT kResetFailed = static_cast<HRESULT>(0x8004705Fu);         // 28
inline constexpr HRESULT kResourceUnknown = static_cast<HRESULT>(0x80047060u);     // 29
inline constexpr HRESULT kAlreadyInitialized = static_cast<HRESULT>(0x80047061u);  // 30
inline constexpr HRESULT kSimulationFixed = static_cast<HRESULT>(0x80047062u);     // 31
inline constexpr HRESULT kNoStepSelected = static_cast<HRESULT>(0x80047064u);      // 33
inline constexpr HRESULT kUnknownName = static_cast<HRESULT>(0x80047067u);         // 36
inline constexpr HRESULT kIoError = static_cast<HRESULT>(0x80044214u);             // 42
inline constexpr HRESULT kIoTimeout = static_cast<HRESULT>(0x80044215u);           // 43
inline constexpr HRESULT kModelNotSupported = static_cast<HRESULT>(0x80044216u);   // 44

// IVI warnings.
inline constexpr HRESULT kWarnResetNotSupported = static_cast<HRESULT>(0x00047066u);  // IVI_WARN_NSUP_RESET

// VISA statuses as VISA-COM returns them.
inline constexpr HRESULT kVisaTimeout = static_cast<HRESULT>(0x80040015u);  // VI_ERROR_TMO
inline constexpr HRESULT kVisaUnsupportedState =
    static_cast<HRESULT>(0x8004001Eu);  // VI_ERROR_NSUP_ATTR_STATE
inline constexpr HRESULT kVisaOperationNotSupported =
    static_cast<HRESULT>(0x80040067u);                                               // VI_ERROR_NSUP_OPER
inline constexpr HRESULT kVisaConnectionLost = static_cast<HRESULT>(0x800400A6u);    // VI_ERROR_CONN_LOST
inline constexpr HRESULT kVisaIoError = static_cast<HRESULT>(0x8004003Eu);           // VI_ERROR_IO
inline constexpr HRESULT kVisaResourceLocked = static_cast<HRESULT>(0x8004000Fu);    // VI_ERROR_RSRC_LOCKED
inline constexpr HRESULT kVisaSessionNotLocked = static_cast<HRESULT>(0x8004009Cu);  // VI_ERROR_SESN_NLOCKED

}  // namespace orxtest
