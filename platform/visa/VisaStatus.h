// VISA completion and error codes, attribute identifiers and attribute values,
// as the VISA standard (VPP-4.3) numbers them, and their HRESULT form.
//
// A VISA status keeps its low 16 bits under facility 4 (FACILITY_ITF) when it
// crosses a COM interface: VI_SUCCESS_TERM_CHAR 0x3FFF0005 becomes 0x00040005,
// VI_ERROR_TMO 0xBFFF0015 becomes 0x80040015.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/com/Types.h"

namespace visa {

using Status = int32_t;

constexpr Status MakeStatus(uint32_t value) {
  return static_cast<Status>(value);
}

// Completion codes.
inline constexpr Status kSuccess = 0;
inline constexpr Status kSuccessEventEnabled = MakeStatus(0x3FFF0002);     // VI_SUCCESS_EVENT_EN
inline constexpr Status kSuccessEventDisabled = MakeStatus(0x3FFF0003);    // VI_SUCCESS_EVENT_DIS
inline constexpr Status kSuccessQueueEmpty = MakeStatus(0x3FFF0004);       // VI_SUCCESS_QUEUE_EMPTY
inline constexpr Status kSuccessTermChar = MakeStatus(0x3FFF0005);         // VI_SUCCESS_TERM_CHAR
inline constexpr Status kSuccessMaxCount = MakeStatus(0x3FFF0006);         // VI_SUCCESS_MAX_CNT
inline constexpr Status kSuccessNestedShared = MakeStatus(0x3FFF0099);     // VI_SUCCESS_NESTED_SHARED
inline constexpr Status kSuccessNestedExclusive = MakeStatus(0x3FFF009A);  // VI_SUCCESS_NESTED_EXCLUSIVE

// Error codes.
inline constexpr Status kErrorSystem = MakeStatus(0xBFFF0000);                     // VI_ERROR_SYSTEM_ERROR
inline constexpr Status kErrorInvalidObject = MakeStatus(0xBFFF000E);              // VI_ERROR_INV_OBJECT
inline constexpr Status kErrorResourceLocked = MakeStatus(0xBFFF000F);             // VI_ERROR_RSRC_LOCKED
inline constexpr Status kErrorResourceNotFound = MakeStatus(0xBFFF0011);           // VI_ERROR_RSRC_NFOUND
inline constexpr Status kErrorInvalidResourceName = MakeStatus(0xBFFF0012);        // VI_ERROR_INV_RSRC_NAME
inline constexpr Status kErrorInvalidAccessMode = MakeStatus(0xBFFF0013);          // VI_ERROR_INV_ACC_MODE
inline constexpr Status kErrorTimeout = MakeStatus(0xBFFF0015);                    // VI_ERROR_TMO
inline constexpr Status kErrorClosingFailed = MakeStatus(0xBFFF0016);              // VI_ERROR_CLOSING_FAILED
inline constexpr Status kErrorUnsupportedAttribute = MakeStatus(0xBFFF001D);       // VI_ERROR_NSUP_ATTR
inline constexpr Status kErrorUnsupportedAttributeState = MakeStatus(0xBFFF001E);  // VI_ERROR_NSUP_ATTR_STATE
inline constexpr Status kErrorAttributeReadOnly = MakeStatus(0xBFFF001F);          // VI_ERROR_ATTR_READONLY
inline constexpr Status kErrorInvalidLockType = MakeStatus(0xBFFF0020);            // VI_ERROR_INV_LOCK_TYPE
inline constexpr Status kErrorInvalidAccessKey = MakeStatus(0xBFFF0021);           // VI_ERROR_INV_ACCESS_KEY
inline constexpr Status kErrorInvalidEvent = MakeStatus(0xBFFF0026);               // VI_ERROR_INV_EVENT
inline constexpr Status kErrorInvalidMechanism = MakeStatus(0xBFFF0027);           // VI_ERROR_INV_MECH
inline constexpr Status kErrorHandlerNotInstalled = MakeStatus(0xBFFF0028);   // VI_ERROR_HNDLR_NINSTALLED
inline constexpr Status kErrorInvalidHandlerRef = MakeStatus(0xBFFF0029);     // VI_ERROR_INV_HNDLR_REF
inline constexpr Status kErrorNotEnabled = MakeStatus(0xBFFF002F);            // VI_ERROR_NENABLED
inline constexpr Status kErrorInvalidSetup = MakeStatus(0xBFFF003A);          // VI_ERROR_INV_SETUP
inline constexpr Status kErrorAlloc = MakeStatus(0xBFFF003C);                 // VI_ERROR_ALLOC
inline constexpr Status kErrorIo = MakeStatus(0xBFFF003E);                    // VI_ERROR_IO
inline constexpr Status kErrorUnsupportedOperation = MakeStatus(0xBFFF0067);  // VI_ERROR_NSUP_OPER
inline constexpr Status kErrorResourceBusy = MakeStatus(0xBFFF0072);          // VI_ERROR_RSRC_BUSY
inline constexpr Status kErrorInvalidParameter = MakeStatus(0xBFFF0078);      // VI_ERROR_INV_PARAMETER
inline constexpr Status kErrorInvalidProtocol = MakeStatus(0xBFFF0079);       // VI_ERROR_INV_PROT
inline constexpr Status kErrorNotImplemented = MakeStatus(0xBFFF0081);        // VI_ERROR_NIMPL_OPER
inline constexpr Status kErrorSessionNotLocked = MakeStatus(0xBFFF009C);      // VI_ERROR_SESN_NLOCKED
inline constexpr Status kErrorLibraryNotFound = MakeStatus(0xBFFF009E);       // VI_ERROR_LIBRARY_NFOUND
inline constexpr Status kErrorConnectionLost = MakeStatus(0xBFFF00A6);        // VI_ERROR_CONN_LOST
inline constexpr Status kErrorMachineNotAvailable = MakeStatus(0xBFFF00A7);   // VI_ERROR_MACHINE_NAVAIL
inline constexpr Status kErrorNoPermission = MakeStatus(0xBFFF00A8);          // VI_ERROR_NPERMISSION

// The HRESULT of a VISA status: its low 16 bits under FACILITY_ITF, failure
// when the status is an error.
[[nodiscard]] constexpr HRESULT HresultFromStatus(Status status) {
  if (status == kSuccess) return S_OK;
  return MAKE_HRESULT(status < 0 ? 1u : 0u, FACILITY_ITF, static_cast<uint32_t>(status) & 0xFFFFu);
}

// The standard description of a status, "" for one this library never gives.
std::string_view StatusDescription(Status status);

// Attribute identifiers (VI_ATTR_*).
using AttributeId = uint32_t;
inline constexpr AttributeId kAttrResourceClass = 0xBFFF0001;             // string
inline constexpr AttributeId kAttrResourceName = 0xBFFF0002;              // string
inline constexpr AttributeId kAttrResourceImplVersion = 0x3FFF0003;       // uint32
inline constexpr AttributeId kAttrResourceLockState = 0x3FFF0004;         // uint32 (AccessMode)
inline constexpr AttributeId kAttrMaxQueueLength = 0x3FFF0005;            // uint32
inline constexpr AttributeId kAttrSendEndEnabled = 0x3FFF0016;            // bool
inline constexpr AttributeId kAttrTermChar = 0x3FFF0018;                  // uint8
inline constexpr AttributeId kAttrTimeout = 0x3FFF001A;                   // uint32, ms
inline constexpr AttributeId kAttrIoProtocol = 0x3FFF001C;                // uint16
inline constexpr AttributeId kAttrAsrlBaud = 0x3FFF0021;                  // uint32
inline constexpr AttributeId kAttrAsrlDataBits = 0x3FFF0022;              // uint16
inline constexpr AttributeId kAttrAsrlParity = 0x3FFF0023;                // uint16
inline constexpr AttributeId kAttrAsrlStopBits = 0x3FFF0024;              // uint16
inline constexpr AttributeId kAttrAsrlFlowControl = 0x3FFF0025;           // uint16
inline constexpr AttributeId kAttrSuppressEndEnabled = 0x3FFF0036;        // bool
inline constexpr AttributeId kAttrTermCharEnabled = 0x3FFF0038;           // bool
inline constexpr AttributeId kAttrAsrlEndIn = 0x3FFF00B3;                 // uint16
inline constexpr AttributeId kAttrAsrlEndOut = 0x3FFF00B4;                // uint16
inline constexpr AttributeId kAttrResourceSpecVersion = 0x3FFF0170;       // uint32
inline constexpr AttributeId kAttrInterfaceType = 0x3FFF0171;             // uint16
inline constexpr AttributeId kAttrResourceManufacturerName = 0xBFFF0174;  // string
inline constexpr AttributeId kAttrResourceManufacturerId = 0x3FFF0175;    // uint16
inline constexpr AttributeId kAttrInterfaceNumber = 0x3FFF0176;           // uint16
inline constexpr AttributeId kAttrInterfaceInstanceName = 0xBFFF00E9;     // string
inline constexpr AttributeId kAttrTcpipAddress = 0xBFFF0195;              // string
inline constexpr AttributeId kAttrTcpipHostname = 0xBFFF0196;             // string
inline constexpr AttributeId kAttrTcpipPort = 0x3FFF0197;                 // uint16
inline constexpr AttributeId kAttrTcpipDeviceName = 0xBFFF0199;           // string
inline constexpr AttributeId kAttrTcpipNoDelay = 0x3FFF019A;              // bool
inline constexpr AttributeId kAttrTcpipKeepAlive = 0x3FFF019B;            // bool

// Attribute values.
inline constexpr uint32_t kTimeoutInfinite = 0xFFFFFFFFu;  // VI_TMO_INFINITE

inline constexpr uint16_t kParityNone = 0, kParityOdd = 1, kParityEven = 2, kParityMark = 3, kParitySpace = 4;
inline constexpr uint16_t kStopOne = 10, kStopOneAndHalf = 15, kStopTwo = 20;
inline constexpr uint16_t kFlowNone = 0, kFlowXonXoff = 1, kFlowRtsCts = 2, kFlowDtrDsr = 4;
inline constexpr uint16_t kAsrlEndNone = 0, kAsrlEndLastBit = 1, kAsrlEndTermChar = 2, kAsrlEndBreak = 3;

// VISA numbering of the hardware interfaces (VI_INTF_*).
inline constexpr uint16_t kIntfGpib = 1, kIntfVxi = 2, kIntfGpibVxi = 3, kIntfAsrl = 4, kIntfPxi = 5,
                          kIntfTcpip = 6, kIntfUsb = 7;

}  // namespace visa
