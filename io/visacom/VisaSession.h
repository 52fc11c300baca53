// The VISA faces of the driver's I/O session and their value sets.
//
// IVisaIoSession, IVisaLowLevelIo, IVisaSessionInfo and IVisaMemoryIo extend
// the transport-independent session (IIoSession, ILowLevelIo) with what a
// VISA resource offers: I/O protocol and attributes, session information,
// asynchronous messaging, triggers and register-based access. CVisaSession
// ties them to the buffered session and completes an open; a transport
// (CVisaComSession) implements every member.
//
// The value sets are this program's own numbering; the transport translates
// them into the VISA values (VPP-4.3) and refuses any value outside a set
// with a fixed text.
#pragma once

#include <cstdint>
#include <string>

#include "io/engine/IoInterfaces.h"
#include "io/session/IoSession.h"
#include "platform/com/SafeArray.h"

// The hardware interface of a resource.
enum class VisaInterfaceType : int32_t {
  Gpib = 0,
  Vxi = 1,
  GpibVxi = 2,
  Asrl = 3,
  Pxi = 4,
  Tcpip = 5,
  Usb = 6,
  Other = 8,  // 7 is not used
};

enum class VisaIoProtocol : int32_t {
  Normal = 0,
  FastDataChannel = 1,
  Hs488 = 2,
  Strobe4882 = 3,
  UsbtmcVendor = 4,
};

enum class VisaAccessMode : int32_t {
  ExclusiveLock = 0,
  SharedLock = 1,
};

enum class VisaEventType : int32_t {
  IoCompletion = 0,
  Trigger = 1,
  ServiceRequest = 2,
  // 3 names no event and is refused.
  Exception = 4,
  GpibControllerInCharge = 5,
  GpibTalker = 6,
  GpibListener = 7,
  VxiVmeSysfail = 8,
  VxiVmeSysreset = 9,
  VxiSignal = 10,
  VxiVmeInterrupt = 11,
  TcpipConnect = 12,
  UsbInterrupt = 13,
  AllEnabled = 14,
  AllBits = 15,  // sent with every bit set: the custom event type
};

enum class VisaEventMechanism : int32_t {
  Queue = 0,
  Handler = 1,
  SuspendedHandler = 2,
  All = 3,
};

enum class VisaTriggerProtocol : int32_t {
  Default = 0,
  On = 1,
  Off = 2,
  Sync = 3,
};

enum class VisaAddressSpace : int32_t {
  A16 = 0,
  A24 = 1,
  A32 = 2,
  A64 = 3,
  PxiConfig = 4,
  PxiBar0 = 5,
  PxiBar1 = 6,
  PxiBar2 = 7,
  PxiBar3 = 8,
  PxiBar4 = 9,
  PxiBar5 = 10,
  PxiAllocated = 11,
};

enum class VisaDataWidth : int32_t {
  Width8 = 0,
  Width16 = 1,
  Width32 = 2,
  Width64 = 3,  // refused: VISA-COM moves at most 32 bits
};

// Session settings of a VISA resource. Text crosses to VISA as UTF-8.
// The session's IIoSession members are reached on the session object itself.
class IVisaIoSession {
 public:
  [[nodiscard]] virtual HRESULT SetProtocol(VisaIoProtocol protocol) = 0;
  [[nodiscard]] virtual HRESULT GetProtocol(VisaIoProtocol* peProtocol) = 0;
  // A VISA attribute (VI_ATTR_*). Integers and booleans travel as 32-bit
  // integers (UINT64 as 64 bits), a bool as 1 or 0.
  [[nodiscard]] virtual HRESULT SetAttribute(int32_t attribute, const std::string& value) = 0;
  [[nodiscard]] virtual HRESULT SetAttribute(int32_t attribute, bool value) = 0;
  [[nodiscard]] virtual HRESULT SetAttribute(int32_t attribute, uint64_t value) = 0;
  [[nodiscard]] virtual HRESULT SetAttribute(int32_t attribute, uint32_t value) = 0;
  [[nodiscard]] virtual HRESULT SetAttribute(int32_t attribute, uint16_t value) = 0;
  [[nodiscard]] virtual HRESULT SetAttribute(int32_t attribute, uint8_t value) = 0;
  // A string literal would otherwise pick the bool form.
  HRESULT SetAttribute(int32_t attribute, const char* value) = delete;
  // The value converted to the result's type; a value that does not convert
  // is reported. The result is written only on success.
  [[nodiscard]] virtual HRESULT GetAttribute(int32_t attribute, std::string& value) = 0;
  [[nodiscard]] virtual HRESULT GetAttribute(int32_t attribute, bool* pbValue) = 0;
  [[nodiscard]] virtual HRESULT GetAttribute(int32_t attribute, uint64_t* pullValue) = 0;
  [[nodiscard]] virtual HRESULT GetAttribute(int32_t attribute, uint32_t* pulValue) = 0;
  [[nodiscard]] virtual HRESULT GetAttribute(int32_t attribute, uint16_t* pusValue) = 0;
  [[nodiscard]] virtual HRESULT GetAttribute(int32_t attribute, uint8_t* puchValue) = 0;

 protected:
  ~IVisaIoSession() = default;
};

// Asynchronous messaging and triggers; the raw reads and writes are the
// session's ILowLevelIo members.
class IVisaLowLevelIo {
 public:
  // Starts a read of count bytes; the job identifier names it in the I/O
  // completion event. pBuf must not be null.
  [[nodiscard]] virtual HRESULT ReadAsync(BYTE* pBuf, int32_t count, int32_t* jobId) = 0;
  [[nodiscard]] virtual HRESULT WriteAsync(SAFEARRAY** ppsaBuf, int32_t count, int32_t* jobId) = 0;
  [[nodiscard]] virtual HRESULT WriteAsync(const BYTE* pBuf, int32_t count, int32_t* jobId) = 0;
  [[nodiscard]] virtual HRESULT AssertTrigger(VisaTriggerProtocol protocol) = 0;

 protected:
  ~IVisaLowLevelIo() = default;
};

// What the resource says about itself.
class IVisaSessionInfo {
 public:
  [[nodiscard]] virtual HRESULT GetResourceName(std::string& name) = 0;
  [[nodiscard]] virtual HRESULT GetInterfaceName(std::string& name) = 0;
  [[nodiscard]] virtual HRESULT GetInterfaceType(VisaInterfaceType* peType) = 0;
  [[nodiscard]] virtual HRESULT GetInterfaceNumber(uint16_t* pusNumber) = 0;
  [[nodiscard]] virtual HRESULT GetResourceClass(std::string& resourceClass) = 0;
  [[nodiscard]] virtual HRESULT GetManufacturerName(std::string& name) = 0;
  [[nodiscard]] virtual HRESULT GetManufacturerId(uint16_t* pusId) = 0;

 protected:
  ~IVisaSessionInfo() = default;
};

// Register-based access. Offsets (and the size of AllocateMemory) above
// 0x7FFFFFFF are refused: VISA-COM takes signed 32-bit offsets. The 64-bit
// members and MoveAsync are always refused. The array-object forms replace
// (MoveIn) or send (MoveOut) the array that a com::SafeArrayPtr holds.
class IVisaMemoryIo {
 public:
  [[nodiscard]] virtual HRESULT In8(VisaAddressSpace space, uint64_t offset, uint8_t* puVal) = 0;
  [[nodiscard]] virtual HRESULT In16(VisaAddressSpace space, uint64_t offset, uint16_t* psVal) = 0;
  [[nodiscard]] virtual HRESULT In32(VisaAddressSpace space, uint64_t offset, uint32_t* plVal) = 0;
  [[nodiscard]] virtual HRESULT In64(VisaAddressSpace space, uint64_t offset, uint64_t* pllVal) = 0;
  [[nodiscard]] virtual HRESULT Out8(VisaAddressSpace space, uint64_t offset, uint8_t value) = 0;
  [[nodiscard]] virtual HRESULT Out16(VisaAddressSpace space, uint64_t offset, uint16_t value) = 0;
  [[nodiscard]] virtual HRESULT Out32(VisaAddressSpace space, uint64_t offset, uint32_t value) = 0;
  [[nodiscard]] virtual HRESULT Out64(VisaAddressSpace space, uint64_t offset, uint64_t value) = 0;
  [[nodiscard]] virtual HRESULT MoveIn8(VisaAddressSpace space, uint64_t offset, int32_t count,
                                        com::SafeArrayPtr& array) = 0;
  [[nodiscard]] virtual HRESULT MoveIn8(VisaAddressSpace space, uint64_t offset, int32_t count,
                                        SAFEARRAY** ppsaBuf) = 0;
  [[nodiscard]] virtual HRESULT MoveIn8(VisaAddressSpace space, uint64_t offset, int32_t count,
                                        uint8_t* pBuf) = 0;
  [[nodiscard]] virtual HRESULT MoveIn16(VisaAddressSpace space, uint64_t offset, int32_t count,
                                         com::SafeArrayPtr& array) = 0;
  [[nodiscard]] virtual HRESULT MoveIn16(VisaAddressSpace space, uint64_t offset, int32_t count,
                                         SAFEARRAY** ppsaBuf) = 0;
  [[nodiscard]] virtual HRESULT MoveIn16(VisaAddressSpace space, uint64_t offset, int32_t count,
                                         uint16_t* pBuf) = 0;
  [[nodiscard]] virtual HRESULT MoveIn32(VisaAddressSpace space, uint64_t offset, int32_t count,
                                         com::SafeArrayPtr& array) = 0;
  [[nodiscard]] virtual HRESULT MoveIn32(VisaAddressSpace space, uint64_t offset, int32_t count,
                                         SAFEARRAY** ppsaBuf) = 0;
  [[nodiscard]] virtual HRESULT MoveIn32(VisaAddressSpace space, uint64_t offset, int32_t count,
                                         uint32_t* pBuf) = 0;
  [[nodiscard]] virtual HRESULT MoveIn64(VisaAddressSpace space, uint64_t offset, int32_t count,
                                         com::SafeArrayPtr& array) = 0;
  [[nodiscard]] virtual HRESULT MoveIn64(VisaAddressSpace space, uint64_t offset, int32_t count,
                                         SAFEARRAY** ppsaBuf) = 0;
  [[nodiscard]] virtual HRESULT MoveIn64(VisaAddressSpace space, uint64_t offset, int32_t count,
                                         uint64_t* pBuf) = 0;
  [[nodiscard]] virtual HRESULT MoveOut8(VisaAddressSpace space, uint64_t offset, int32_t count,
                                         const com::SafeArrayPtr& array) = 0;
  [[nodiscard]] virtual HRESULT MoveOut8(VisaAddressSpace space, uint64_t offset, int32_t count,
                                         SAFEARRAY* psaBuf) = 0;
  [[nodiscard]] virtual HRESULT MoveOut8(VisaAddressSpace space, uint64_t offset, int32_t count,
                                         const uint8_t* pBuf) = 0;
  [[nodiscard]] virtual HRESULT MoveOut16(VisaAddressSpace space, uint64_t offset, int32_t count,
                                          const com::SafeArrayPtr& array) = 0;
  [[nodiscard]] virtual HRESULT MoveOut16(VisaAddressSpace space, uint64_t offset, int32_t count,
                                          SAFEARRAY* psaBuf) = 0;
  [[nodiscard]] virtual HRESULT MoveOut16(VisaAddressSpace space, uint64_t offset, int32_t count,
                                          const uint16_t* pBuf) = 0;
  [[nodiscard]] virtual HRESULT MoveOut32(VisaAddressSpace space, uint64_t offset, int32_t count,
                                          const com::SafeArrayPtr& array) = 0;
  [[nodiscard]] virtual HRESULT MoveOut32(VisaAddressSpace space, uint64_t offset, int32_t count,
                                          SAFEARRAY* psaBuf) = 0;
  [[nodiscard]] virtual HRESULT MoveOut32(VisaAddressSpace space, uint64_t offset, int32_t count,
                                          const uint32_t* pBuf) = 0;
  [[nodiscard]] virtual HRESULT MoveOut64(VisaAddressSpace space, uint64_t offset, int32_t count,
                                          const com::SafeArrayPtr& array) = 0;
  [[nodiscard]] virtual HRESULT MoveOut64(VisaAddressSpace space, uint64_t offset, int32_t count,
                                          SAFEARRAY* psaBuf) = 0;
  [[nodiscard]] virtual HRESULT MoveOut64(VisaAddressSpace space, uint64_t offset, int32_t count,
                                          const uint64_t* pBuf) = 0;
  [[nodiscard]] virtual HRESULT Move(VisaAddressSpace sourceSpace, uint64_t sourceOffset,
                                     VisaDataWidth sourceWidth, VisaAddressSpace destinationSpace,
                                     uint64_t destinationOffset, VisaDataWidth destinationWidth,
                                     int32_t count) = 0;
  [[nodiscard]] virtual HRESULT MoveAsync(VisaAddressSpace sourceSpace, uint64_t sourceOffset,
                                          VisaDataWidth sourceWidth, VisaAddressSpace destinationSpace,
                                          uint64_t destinationOffset, VisaDataWidth destinationWidth,
                                          int32_t count, int32_t* jobId) = 0;
  [[nodiscard]] virtual HRESULT SetSourceBigEndian(bool bigEndian) = 0;
  [[nodiscard]] virtual HRESULT GetSourceBigEndian(bool* pbBigEndian) = 0;
  [[nodiscard]] virtual HRESULT SetDestinationBigEndian(bool bigEndian) = 0;
  [[nodiscard]] virtual HRESULT GetDestinationBigEndian(bool* pbBigEndian) = 0;
  [[nodiscard]] virtual HRESULT SetSourceIncrement(int32_t increment) = 0;
  [[nodiscard]] virtual HRESULT GetSourceIncrement(int32_t* plIncrement) = 0;
  [[nodiscard]] virtual HRESULT SetDestinationIncrement(int32_t increment) = 0;
  [[nodiscard]] virtual HRESULT GetDestinationIncrement(int32_t* plIncrement) = 0;
  // Shared memory of the resource; the offset comes back sign-extended.
  [[nodiscard]] virtual HRESULT AllocateMemory(uint64_t size, uint64_t* pullOffset) = 0;
  [[nodiscard]] virtual HRESULT FreeMemory(uint64_t offset) = 0;

 protected:
  ~IVisaMemoryIo() = default;
};

// The buffered session over a VISA resource. CompleteOpen runs after every
// successful open: serial and TCP/IP socket resources, which have no END of
// their own, end their messages with a line feed, in both directions.
class CVisaSession : public CIoSession,
                     public virtual IVisaIoSession,
                     public virtual IVisaLowLevelIo,
                     public virtual IVisaSessionInfo,
                     public virtual IVisaMemoryIo {
 public:
  [[nodiscard]] HRESULT CompleteOpen() override;
};
