// CVisaComSession: the driver's I/O session over VISA-COM.
//
// Initialize creates the global resource manager, opens the resource
// (NO_LOCK, 2000 ms), takes the session's message and event-manager
// interfaces (and the asynchronous, register and shared-register ones where
// the resource offers them) and binds a formatted I/O component for clients
// of direct I/O. An open is all or nothing: when a step fails, everything it
// obtained is released and the session is closed again.
//
// Low-level reads map VISA-COM's completion codes: the termination character
// (0x00040005) becomes S_OK, count reached (0x00040006) S_IO_MORE_DATA; any
// other status passes unchanged. A member that names a timeout above -2 sets
// it for the one call and restores the previous one afterwards.
//
// Direct I/O (IVisaComDirectIo) hands out the VISA-COM objects and moves raw
// data past the session's buffers, terminators and status poll.
//
// Members that need VISA-COM objects report the not-initialised error while
// the session is closed. Like every session, it is used by one thread at a
// time; its owner closes it before destroying it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/visacom/VisaSession.h"
#include "platform/com/Unknown.h"
#include "platform/os/HotPath.h"
#include "platform/visa/VisaCom.h"

class IVisaComLowLevelIo;
class IVisaComSessionInfo;
class IVisaComMemoryIo;
class IVisaComDirectIo;
class IVisaComEventManager;

// The session's VISA-COM faces, reached from any of them.
class IVisaComSession : public virtual IVisaIoSession {
 public:
  // The same object's faces; no reference is added, the call cannot fail.
  virtual IVisaComLowLevelIo* GetLowLevelIo() = 0;
  virtual IVisaComSessionInfo* GetSessionInfo() = 0;
  virtual IVisaComMemoryIo* GetMemoryIo() = 0;
  virtual IVisaComDirectIo* GetDirectIo() = 0;
  virtual IVisaComEventManager* GetEventManager() = 0;
  // The HRESULT of VISA-COM's last operation on the session.
  [[nodiscard]] virtual HRESULT GetLastStatus(int32_t* pStatus) = 0;

 protected:
  ~IVisaComSession() = default;
};

class IVisaComLowLevelIo : public virtual IVisaLowLevelIo {
 protected:
  ~IVisaComLowLevelIo() = default;
};

class IVisaComSessionInfo : public virtual IVisaSessionInfo {
 protected:
  ~IVisaComSessionInfo() = default;
};

class IVisaComMemoryIo : public virtual IVisaMemoryIo {
 protected:
  ~IVisaComMemoryIo() = default;
};

// VISA events of the session. The event type is mapped first, then the
// mechanism; custom event types, handles and handlers pass unchanged.
class IVisaComEventManager {
 public:
  [[nodiscard]] virtual HRESULT SetMaximumQueueLength(int32_t length) = 0;
  [[nodiscard]] virtual HRESULT GetMaximumQueueLength(int32_t* plLength) = 0;
  [[nodiscard]] virtual HRESULT EnableEvent(VisaEventType type, VisaEventMechanism mechanism,
                                            int32_t customEventType) = 0;
  [[nodiscard]] virtual HRESULT DisableEvent(VisaEventType type, VisaEventMechanism mechanism,
                                             int32_t customEventType) = 0;
  [[nodiscard]] virtual HRESULT DiscardEvents(VisaEventType type, VisaEventMechanism mechanism,
                                              int32_t customEventType) = 0;
  [[nodiscard]] virtual HRESULT InstallHandler(VisaEventType type, IEventHandler* handler, int32_t userHandle,
                                               int32_t customEventType) = 0;
  [[nodiscard]] virtual HRESULT UninstallHandler(VisaEventType type, int32_t userHandle,
                                                 int32_t customEventType) = 0;
  [[nodiscard]] virtual HRESULT WaitOnEvent(int32_t timeout, VisaEventType type, int32_t customEventType,
                                            IVisaEvent** ppEvent) = 0;

 protected:
  ~IVisaComEventManager() = default;
};

// Raw access for clients: the VISA-COM objects (each handed out with a
// reference added; a missing optional one as null with S_OK) and reads and
// writes of whole messages.
class IVisaComDirectIo {
 public:
  [[nodiscard]] virtual HRESULT GetIVisaSessionPointer(IVisaSession** ppVisaSession) = 0;
  // S_FALSE with null when no formatted I/O component is held.
  [[nodiscard]] virtual HRESULT GetIFormattedIO488Pointer(IFormattedIO488** ppFormatted) = 0;
  [[nodiscard]] virtual HRESULT GetIMessagePointer(IMessage** ppMessage) = 0;
  [[nodiscard]] virtual HRESULT GetIAsyncMessagePointer(IAsyncMessage** ppAsyncMessage) = 0;
  [[nodiscard]] virtual HRESULT GetIRegisterPointer(IRegister** ppRegister) = 0;
  [[nodiscard]] virtual HRESULT GetISharedRegisterPointer(ISharedRegister** ppSharedRegister) = 0;
  [[nodiscard]] virtual HRESULT GetIEventManagerPointer(IEventManager** ppEventManager) = 0;
  // The whole response as one byte array, read in chunks of 4096 bytes
  // within the session's timeout as a whole; a response past 64 MiB fails.
  // A read that fails leaves its reply owed: the next query drops it first.
  [[nodiscard]] virtual HRESULT ReadBytes(SAFEARRAY** ppsaData) = 0;
  // The whole response through the session's buffer (terminator removed), then the status poll.
  [[nodiscard]] virtual HRESULT ReadString(std::string& data) = 0;
  // The whole response as text (UTF-8 bytes), raw, read as ReadBytes reads it.
  [[nodiscard]] virtual HRESULT ReadString(BSTR* pbstrData) = 0;
  // Sends every element of a one-dimensional byte array as one message.
  [[nodiscard]] virtual HRESULT WriteBytes(SAFEARRAY* psaData, int32_t* pcbActual) = 0;
  // Through the session's buffer as a complete message, then the status poll.
  [[nodiscard]] virtual HRESULT WriteString(const std::string& data) = 0;
  // The text as one raw message.
  [[nodiscard]] virtual HRESULT WriteString(BSTR bstrData) = 0;

 protected:
  ~IVisaComDirectIo() = default;
};

class CVisaComSession final : public CVisaSession,
                              public IVisaComSession,
                              public IVisaComLowLevelIo,
                              public IVisaComSessionInfo,
                              public IVisaComMemoryIo,
                              public IVisaComEventManager,
                              public IVisaComDirectIo {
 public:
  // The buffered session's typed reads and writes stay visible beside the
  // direct-I/O members of the same names.
  using CIoSession::ReadBytes;
  using CIoSession::ReadString;
  using CIoSession::WriteBytes;
  using CIoSession::WriteString;

  CVisaComSession() = default;
  CVisaComSession(const CVisaComSession&) = delete;
  CVisaComSession& operator=(const CVisaComSession&) = delete;
  // Releases no VISA-COM object: the owner closes the session first.
  ~CVisaComSession() override = default;

  // --- IIoSession: open, close and the transport's settings ---
  [[nodiscard]] HRESULT Initialize(const std::string& resource, IInstrErrorPoller* poller,
                                   IErrorReporter* reporter, IEnumFormatter* enums) override;
  [[nodiscard]] HRESULT Close() override;
  [[nodiscard]] HRESULT ReadStatusByte(int16_t* psStatusByte) override;
  [[nodiscard]] HRESULT Clear() override;
  [[nodiscard]] HRESULT SetTimeout(int32_t milliseconds) override;
  [[nodiscard]] HRESULT GetTimeout(int32_t* plTimeout) override;
  [[nodiscard]] HRESULT SetTerminationCharacter(char termChar) override;
  [[nodiscard]] HRESULT GetTerminationCharacter(char* pcTermChar) override;
  // Also the ILowLevelIo members of the same names.
  [[nodiscard]] HRESULT SetTerminationCharacterEnabled(bool enabled) override;
  [[nodiscard]] HRESULT GetTerminationCharacterEnabled(bool* pbEnabled) override;
  [[nodiscard]] HRESULT Lock(int32_t lockType, int32_t timeout, const std::string& requestedKey,
                             std::string* accessKey) override;
  [[nodiscard]] HRESULT Unlock() override;

  ORX_HOT_PATH [[nodiscard]] HRESULT DiscardPendingInput() override;
  // A new connection that cannot be made fails as the open at Initialize
  // does: an I/O error with the VISA text, naming the resource.
  [[nodiscard]] HRESULT AbandonReplies(bool& newConnection) override;
  [[nodiscard]] HRESULT AbandonInheritedReplies(bool& newConnection) override;
  // A session of another library is taken to stop them, as its clear does.
  [[nodiscard]] bool RepliesStoppable() override;
  [[nodiscard]] bool ConnectsAnewInChild() override;

  // --- ILowLevelIo: the raw transport ---
  [[nodiscard]] HRESULT SetSendEndEnabled(bool enabled) override;
  [[nodiscard]] HRESULT GetSendEndEnabled(bool* pbEnabled) override;
  [[nodiscard]] HRESULT LowLevelReadNoPoll(SAFEARRAY** ppsaBuf, int count, int32_t timeout) override;
  ORX_HOT_PATH [[nodiscard]] HRESULT LowLevelReadNoPoll(BYTE* pBuf, int count, int* read,
                                                        int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelReadStringNoPoll(BSTR* pbstrBuf, int count, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelReadStringNoPoll(std::string* out, int count, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelWriteNoPoll(SAFEARRAY* psaBuf, int count, int* written,
                                            int32_t timeout) override;
  ORX_HOT_PATH [[nodiscard]] HRESULT LowLevelWriteNoPoll(const BYTE* pBuf, int count, int* written,
                                                         int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelWriteStringNoPoll(BSTR bstrBuf, int* written, int32_t timeout) override;
  [[nodiscard]] HRESULT LowLevelWriteStringNoPoll(const std::string& text, int* written,
                                                  int32_t timeout) override;

  // --- IVisaIoSession ---
  [[nodiscard]] HRESULT SetProtocol(VisaIoProtocol protocol) override;
  [[nodiscard]] HRESULT GetProtocol(VisaIoProtocol* peProtocol) override;
  [[nodiscard]] HRESULT SetAttribute(int32_t attribute, const std::string& value) override;
  [[nodiscard]] HRESULT SetAttribute(int32_t attribute, bool value) override;
  [[nodiscard]] HRESULT SetAttribute(int32_t attribute, uint64_t value) override;
  [[nodiscard]] HRESULT SetAttribute(int32_t attribute, uint32_t value) override;
  [[nodiscard]] HRESULT SetAttribute(int32_t attribute, uint16_t value) override;
  [[nodiscard]] HRESULT SetAttribute(int32_t attribute, uint8_t value) override;
  HRESULT SetAttribute(int32_t attribute, const char* value) = delete;
  [[nodiscard]] HRESULT GetAttribute(int32_t attribute, std::string& value) override;
  [[nodiscard]] HRESULT GetAttribute(int32_t attribute, bool* pbValue) override;
  [[nodiscard]] HRESULT GetAttribute(int32_t attribute, uint64_t* pullValue) override;
  [[nodiscard]] HRESULT GetAttribute(int32_t attribute, uint32_t* pulValue) override;
  [[nodiscard]] HRESULT GetAttribute(int32_t attribute, uint16_t* pusValue) override;
  [[nodiscard]] HRESULT GetAttribute(int32_t attribute, uint8_t* puchValue) override;

  // --- IVisaComSession ---
  IVisaComLowLevelIo* GetLowLevelIo() override { return this; }
  IVisaComSessionInfo* GetSessionInfo() override { return this; }
  IVisaComMemoryIo* GetMemoryIo() override { return this; }
  IVisaComDirectIo* GetDirectIo() override { return this; }
  IVisaComEventManager* GetEventManager() override { return this; }
  [[nodiscard]] HRESULT GetLastStatus(int32_t* pStatus) override;

  // --- IVisaSessionInfo ---
  [[nodiscard]] HRESULT GetResourceName(std::string& name) override;
  [[nodiscard]] HRESULT GetInterfaceName(std::string& name) override;
  [[nodiscard]] HRESULT GetInterfaceType(VisaInterfaceType* peType) override;
  [[nodiscard]] HRESULT GetInterfaceNumber(uint16_t* pusNumber) override;
  [[nodiscard]] HRESULT GetResourceClass(std::string& resourceClass) override;
  [[nodiscard]] HRESULT GetManufacturerName(std::string& name) override;
  [[nodiscard]] HRESULT GetManufacturerId(uint16_t* pusId) override;

  // --- IVisaLowLevelIo ---
  [[nodiscard]] HRESULT ReadAsync(BYTE* pBuf, int32_t count, int32_t* jobId) override;
  [[nodiscard]] HRESULT WriteAsync(SAFEARRAY** ppsaBuf, int32_t count, int32_t* jobId) override;
  [[nodiscard]] HRESULT WriteAsync(const BYTE* pBuf, int32_t count, int32_t* jobId) override;
  [[nodiscard]] HRESULT AssertTrigger(VisaTriggerProtocol protocol) override;

  // --- IVisaMemoryIo ---
  [[nodiscard]] HRESULT In8(VisaAddressSpace space, uint64_t offset, uint8_t* puVal) override;
  [[nodiscard]] HRESULT In16(VisaAddressSpace space, uint64_t offset, uint16_t* psVal) override;
  [[nodiscard]] HRESULT In32(VisaAddressSpace space, uint64_t offset, uint32_t* plVal) override;
  [[nodiscard]] HRESULT In64(VisaAddressSpace space, uint64_t offset, uint64_t* pllVal) override;
  [[nodiscard]] HRESULT Out8(VisaAddressSpace space, uint64_t offset, uint8_t value) override;
  [[nodiscard]] HRESULT Out16(VisaAddressSpace space, uint64_t offset, uint16_t value) override;
  [[nodiscard]] HRESULT Out32(VisaAddressSpace space, uint64_t offset, uint32_t value) override;
  [[nodiscard]] HRESULT Out64(VisaAddressSpace space, uint64_t offset, uint64_t value) override;
  [[nodiscard]] HRESULT MoveIn8(VisaAddressSpace space, uint64_t offset, int32_t count,
                                com::SafeArrayPtr& array) override;
  [[nodiscard]] HRESULT MoveIn8(VisaAddressSpace space, uint64_t offset, int32_t count,
                                SAFEARRAY** ppsaBuf) override;
  [[nodiscard]] HRESULT MoveIn8(VisaAddressSpace space, uint64_t offset, int32_t count,
                                uint8_t* pBuf) override;
  [[nodiscard]] HRESULT MoveIn16(VisaAddressSpace space, uint64_t offset, int32_t count,
                                 com::SafeArrayPtr& array) override;
  [[nodiscard]] HRESULT MoveIn16(VisaAddressSpace space, uint64_t offset, int32_t count,
                                 SAFEARRAY** ppsaBuf) override;
  [[nodiscard]] HRESULT MoveIn16(VisaAddressSpace space, uint64_t offset, int32_t count,
                                 uint16_t* pBuf) override;
  [[nodiscard]] HRESULT MoveIn32(VisaAddressSpace space, uint64_t offset, int32_t count,
                                 com::SafeArrayPtr& array) override;
  [[nodiscard]] HRESULT MoveIn32(VisaAddressSpace space, uint64_t offset, int32_t count,
                                 SAFEARRAY** ppsaBuf) override;
  [[nodiscard]] HRESULT MoveIn32(VisaAddressSpace space, uint64_t offset, int32_t count,
                                 uint32_t* pBuf) override;
  [[nodiscard]] HRESULT MoveIn64(VisaAddressSpace space, uint64_t offset, int32_t count,
                                 com::SafeArrayPtr& array) override;
  [[nodiscard]] HRESULT MoveIn64(VisaAddressSpace space, uint64_t offset, int32_t count,
                                 SAFEARRAY** ppsaBuf) override;
  [[nodiscard]] HRESULT MoveIn64(VisaAddressSpace space, uint64_t offset, int32_t count,
                                 uint64_t* pBuf) override;
  [[nodiscard]] HRESULT MoveOut8(VisaAddressSpace space, uint64_t offset, int32_t count,
                                 const com::SafeArrayPtr& array) override;
  [[nodiscard]] HRESULT MoveOut8(VisaAddressSpace space, uint64_t offset, int32_t count,
                                 SAFEARRAY* psaBuf) override;
  [[nodiscard]] HRESULT MoveOut8(VisaAddressSpace space, uint64_t offset, int32_t count,
                                 const uint8_t* pBuf) override;
  [[nodiscard]] HRESULT MoveOut16(VisaAddressSpace space, uint64_t offset, int32_t count,
                                  const com::SafeArrayPtr& array) override;
  [[nodiscard]] HRESULT MoveOut16(VisaAddressSpace space, uint64_t offset, int32_t count,
                                  SAFEARRAY* psaBuf) override;
  [[nodiscard]] HRESULT MoveOut16(VisaAddressSpace space, uint64_t offset, int32_t count,
                                  const uint16_t* pBuf) override;
  [[nodiscard]] HRESULT MoveOut32(VisaAddressSpace space, uint64_t offset, int32_t count,
                                  const com::SafeArrayPtr& array) override;
  [[nodiscard]] HRESULT MoveOut32(VisaAddressSpace space, uint64_t offset, int32_t count,
                                  SAFEARRAY* psaBuf) override;
  [[nodiscard]] HRESULT MoveOut32(VisaAddressSpace space, uint64_t offset, int32_t count,
                                  const uint32_t* pBuf) override;
  [[nodiscard]] HRESULT MoveOut64(VisaAddressSpace space, uint64_t offset, int32_t count,
                                  const com::SafeArrayPtr& array) override;
  [[nodiscard]] HRESULT MoveOut64(VisaAddressSpace space, uint64_t offset, int32_t count,
                                  SAFEARRAY* psaBuf) override;
  [[nodiscard]] HRESULT MoveOut64(VisaAddressSpace space, uint64_t offset, int32_t count,
                                  const uint64_t* pBuf) override;
  [[nodiscard]] HRESULT Move(VisaAddressSpace sourceSpace, uint64_t sourceOffset, VisaDataWidth sourceWidth,
                             VisaAddressSpace destinationSpace, uint64_t destinationOffset,
                             VisaDataWidth destinationWidth, int32_t count) override;
  [[nodiscard]] HRESULT MoveAsync(VisaAddressSpace sourceSpace, uint64_t sourceOffset,
                                  VisaDataWidth sourceWidth, VisaAddressSpace destinationSpace,
                                  uint64_t destinationOffset, VisaDataWidth destinationWidth, int32_t count,
                                  int32_t* jobId) override;
  [[nodiscard]] HRESULT SetSourceBigEndian(bool bigEndian) override;
  [[nodiscard]] HRESULT GetSourceBigEndian(bool* pbBigEndian) override;
  [[nodiscard]] HRESULT SetDestinationBigEndian(bool bigEndian) override;
  [[nodiscard]] HRESULT GetDestinationBigEndian(bool* pbBigEndian) override;
  [[nodiscard]] HRESULT SetSourceIncrement(int32_t increment) override;
  [[nodiscard]] HRESULT GetSourceIncrement(int32_t* plIncrement) override;
  [[nodiscard]] HRESULT SetDestinationIncrement(int32_t increment) override;
  [[nodiscard]] HRESULT GetDestinationIncrement(int32_t* plIncrement) override;
  [[nodiscard]] HRESULT AllocateMemory(uint64_t size, uint64_t* pullOffset) override;
  [[nodiscard]] HRESULT FreeMemory(uint64_t offset) override;

  // --- IVisaComEventManager ---
  [[nodiscard]] HRESULT SetMaximumQueueLength(int32_t length) override;
  [[nodiscard]] HRESULT GetMaximumQueueLength(int32_t* plLength) override;
  [[nodiscard]] HRESULT EnableEvent(VisaEventType type, VisaEventMechanism mechanism,
                                    int32_t customEventType) override;
  [[nodiscard]] HRESULT DisableEvent(VisaEventType type, VisaEventMechanism mechanism,
                                     int32_t customEventType) override;
  [[nodiscard]] HRESULT DiscardEvents(VisaEventType type, VisaEventMechanism mechanism,
                                      int32_t customEventType) override;
  [[nodiscard]] HRESULT InstallHandler(VisaEventType type, IEventHandler* handler, int32_t userHandle,
                                       int32_t customEventType) override;
  [[nodiscard]] HRESULT UninstallHandler(VisaEventType type, int32_t userHandle,
                                         int32_t customEventType) override;
  [[nodiscard]] HRESULT WaitOnEvent(int32_t timeout, VisaEventType type, int32_t customEventType,
                                    IVisaEvent** ppEvent) override;

  // --- IVisaComDirectIo ---
  [[nodiscard]] HRESULT GetIVisaSessionPointer(IVisaSession** ppVisaSession) override;
  [[nodiscard]] HRESULT GetIFormattedIO488Pointer(IFormattedIO488** ppFormatted) override;
  [[nodiscard]] HRESULT GetIMessagePointer(IMessage** ppMessage) override;
  [[nodiscard]] HRESULT GetIAsyncMessagePointer(IAsyncMessage** ppAsyncMessage) override;
  [[nodiscard]] HRESULT GetIRegisterPointer(IRegister** ppRegister) override;
  [[nodiscard]] HRESULT GetISharedRegisterPointer(ISharedRegister** ppSharedRegister) override;
  [[nodiscard]] HRESULT GetIEventManagerPointer(IEventManager** ppEventManager) override;
  [[nodiscard]] HRESULT ReadBytes(SAFEARRAY** ppsaData) override;
  [[nodiscard]] HRESULT ReadString(std::string& data) override;
  [[nodiscard]] HRESULT ReadString(BSTR* pbstrData) override;
  [[nodiscard]] HRESULT WriteBytes(SAFEARRAY* psaData, int32_t* pcbActual) override;
  [[nodiscard]] HRESULT WriteString(const std::string& data) override;
  [[nodiscard]] HRESULT WriteString(BSTR bstrData) override;

  // The most bytes (or characters) a direct-I/O read gathers.
  static constexpr int32_t kMaxDirectReadBytes = int32_t{64} << 20;
  // The chunk of a direct-I/O read.
  static constexpr int32_t kDirectReadChunk = 4096;

 private:
  // Releases every VISA-COM object (the session closed last); the session's result.
  [[nodiscard]] HRESULT ReleaseVisaObjects();
  // The not-initialised failure of a closed session (true when closed).
  bool Closed() const noexcept { return !m_session || !m_message || !Buffer(); }
  [[nodiscard]] HRESULT ReportIo(const std::string& text);
  [[nodiscard]] HRESULT ReportNull(const char* method, const char* parameter);
  // The register interface or the refusal for its absence.
  [[nodiscard]] HRESULT NeedRegister();
  [[nodiscard]] HRESULT CheckOffset(uint64_t offset);
  [[nodiscard]] HRESULT MapSpace(VisaAddressSpace space, SHORT* out);
  [[nodiscard]] HRESULT MapWidth(VisaDataWidth width, DataWidth* out);
  [[nodiscard]] HRESULT MapEvent(VisaEventType type, EventType* out);
  [[nodiscard]] HRESULT MapMechanism(VisaEventMechanism mechanism, EventMechanism* out);
  // Maps the event type and mechanism, then makes the event manager's call with them.
  [[nodiscard]] HRESULT ManageEvent(HRESULT (IEventManager::*call)(EventType, EventMechanism, LONG),
                                    VisaEventType type, VisaEventMechanism mechanism,
                                    int32_t customEventType);
  [[nodiscard]] HRESULT Refuse64();
  template <class Register, class T>
  [[nodiscard]] HRESULT InN(const char* method, const char* parameter, VisaAddressSpace space,
                            uint64_t offset, T* out, Register read);
  template <class Register, class T>
  [[nodiscard]] HRESULT OutN(VisaAddressSpace space, uint64_t offset, T value, Register write);
  template <class T>
  [[nodiscard]] HRESULT MoveInArray(VisaAddressSpace space, uint64_t offset, int32_t count,
                                    SAFEARRAY** ppsaBuf);
  template <class T>
  [[nodiscard]] HRESULT MoveInBuffer(VisaAddressSpace space, uint64_t offset, int32_t count, T* pBuf);
  template <class T>
  [[nodiscard]] HRESULT MoveInObject(VisaAddressSpace space, uint64_t offset, int32_t count,
                                     com::SafeArrayPtr& array);
  template <class T>
  [[nodiscard]] HRESULT MoveOutArray(VisaAddressSpace space, uint64_t offset, int32_t count,
                                     SAFEARRAY* psaBuf);
  template <class T>
  [[nodiscard]] HRESULT MoveOutBuffer(VisaAddressSpace space, uint64_t offset, int32_t count, const T* pBuf);
  template <class Store>
  [[nodiscard]] HRESULT GetAttributeAs(int32_t attribute, VARTYPE type, const char* typeName, Store store);
  [[nodiscard]] HRESULT SetAttributeVariant(int32_t attribute, VARIANT& value);
  [[nodiscard]] HRESULT GetInfoString(HRESULT (IVisaSession::*getter)(BSTR*), std::string& out);
  template <class I>
  [[nodiscard]] HRESULT HandOut(const char* method, const char* parameter, const com::ComPtr<I>& held,
                                I** out);
  // One response for direct I/O into response, in chunks of kDirectReadChunk
  // under one deadline (the session's timeout from the start of the read);
  // the last chunk's VISA-COM status. method names the read in the failure
  // past kMaxDirectReadBytes. A failure marks the reply as owed.
  [[nodiscard]] HRESULT ReadDirect(const char* method, std::vector<uint8_t>& response);
  // The raw reads and writes on a session of another library (no
  // IMessageInput): through a byte array, each by the session's timeout.
  [[nodiscard]] HRESULT ReadThroughArray(BYTE* pBuf, int count, int* read);
  [[nodiscard]] HRESULT WriteThroughArray(const BYTE* pBuf, int count, int* written, int32_t timeout);
  // One chunk of a direct read; *got receives the bytes that came.
  [[nodiscard]] HRESULT ReadDirectChunk(BYTE* buffer, LONG count, LONG* got);
  // Maps VISA-COM's read completion codes and notes a stop at the termination character.
  [[nodiscard]] HRESULT MapReadStatus(HRESULT hr);
  bool LastReadEndedAtTermChar() const noexcept override { return m_lastReadAtTermChar; }
  // The deadline of the operation in progress, as IMessageInput takes it: 0
  // until one is fixed, so that the VISA session fixes it from its timeout.
  int64_t DeadlineNs() const noexcept;
  // Keeps the deadline that an IMessageInput call ran by for the rest of the
  // operation.
  void KeepDeadline(int64_t deadlineNs) const noexcept;

  com::ComPtr<IVisaSession> m_session;
  std::string m_resourceName;  // as Initialize was given it
  com::ComPtr<IFormattedIO488> m_formattedIo;
  com::ComPtr<IMessage> m_message;
  com::ComPtr<IMessageInput> m_input;  // null for a session of another library
  bool m_lastReadAtTermChar = false;
  com::ComPtr<IAsyncMessage> m_asyncMessage;
  com::ComPtr<IRegister> m_register;
  com::ComPtr<ISharedRegister> m_sharedRegister;
  com::ComPtr<IEventManager> m_eventManager;
};
