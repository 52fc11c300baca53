// The VISA COM I/O interfaces (VPP-4.3.4 names): the resource manager, the
// session and its message, asynchronous, register and event interfaces, VISA
// events and handlers, and the formatted I/O component.
//
// Members return HRESULTs. A VISA completion or error code travels as its
// HRESULT form (visa::HresultFromStatus): a read that stopped at the
// termination character returns 0x00040005, one that filled its count
// 0x00040006, a timeout 0x80040015. Every failure also leaves the thread's
// error information with a text that names what happened.
//
// Which interfaces an opened session answers depends on the resource: every
// session here offers IVisaSession, IMessage and IEventManager; IAsyncMessage,
// IRegister and ISharedRegister are declared for clients that ask, and the
// resources of this library answer E_NOINTERFACE for them.
#pragma once

#include "platform/com/Bstr.h"
#include "platform/com/Guid.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

// Lock modes of IResourceManager::Open and IVisaSession::LockRsrc.
enum AccessMode : int32_t { NO_LOCK = 0, EXCLUSIVE_LOCK = 1, SHARED_LOCK = 2, LOAD_CONFIG = 4 };

// IVisaSession::HardwareInterfaceType.
enum HardwareInterfaceType : int16_t {
  INTF_GPIB = 1,
  INTF_VXI = 2,
  INTF_GPIB_VXI = 3,
  INTF_ASRL = 4,
  INTF_PXI = 5,
  INTF_TCPIP = 6,
  INTF_USB = 7,
};

// IMessage::IOProtocol.
enum IOProtocol : int16_t {
  PROT_NORMAL = 1,
  PROT_FDC = 2,
  PROT_HS488 = 3,
  PROT_4882_STRS = 4,
  PROT_USBTMC_VENDOR = 5,
};

// VISA event types. CUSTOM_EVENT_TYPE (all bits set) means: the event type is
// the customEventType argument.
enum EventType : int32_t {
  EVENT_IO_COMPLETION = 0x3FFF2009,
  EVENT_TRIG = static_cast<int32_t>(0xBFFF200Au),
  EVENT_SERVICE_REQ = 0x3FFF200B,
  EVENT_EXCEPTION = static_cast<int32_t>(0xBFFF200Eu),
  EVENT_GPIB_CIC = 0x3FFF2012,
  EVENT_GPIB_TALK = 0x3FFF2013,
  EVENT_GPIB_LISTEN = 0x3FFF2014,
  EVENT_VXI_VME_SYSFAIL = 0x3FFF201D,
  EVENT_VXI_VME_SYSRESET = 0x3FFF201E,
  EVENT_VXI_SIGP = 0x3FFF2020,
  EVENT_VXI_VME_INTR = static_cast<int32_t>(0xBFFF2021u),
  EVENT_TCPIP_CONNECT = 0x3FFF2036,
  EVENT_USB_INTR = 0x3FFF2037,
  ALL_ENABLED_EVENTS = 0x3FFF7FFF,
  CUSTOM_EVENT_TYPE = -1,
};

// VISA event mechanisms (a bit set; EVENT_ALL_MECH names every one).
enum EventMechanism : int32_t {
  EVENT_QUEUE = 1,
  EVENT_HNDLR = 2,
  EVENT_SUSPEND_HNDLR = 4,
  EVENT_ALL_MECH = -1,
};

// IMessage::AssertTrigger.
enum TriggerProtocol : int32_t {
  TRIG_PROT_DEFAULT = 0,
  TRIG_PROT_ON = 1,
  TRIG_PROT_OFF = 2,
  TRIG_PROT_SYNC = 5,
};

// Register address spaces (sent as 16-bit values).
enum AddressSpace : int16_t {
  VXI_A16_SPACE = 1,
  VXI_A24_SPACE = 2,
  VXI_A32_SPACE = 3,
  VXI_A64_SPACE = 4,
  PXI_ALLOC_SPACE = 9,
  PXI_CFG_SPACE = 10,
  PXI_BAR0_SPACE = 11,
  PXI_BAR1_SPACE = 12,
  PXI_BAR2_SPACE = 13,
  PXI_BAR3_SPACE = 14,
  PXI_BAR4_SPACE = 15,
  PXI_BAR5_SPACE = 16,
};

// IRegister::Move data widths.
enum DataWidth : int32_t { WIDTH_8 = 1, WIDTH_16 = 2, WIDTH_32 = 4, WIDTH_64 = 8 };

struct IEventManager;

// An open VISA session: information, timeout, attributes and locks.
struct IVisaSession : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{CEB89999-35C0-48FE-96BB-E657DC4F0282}");
  // The canonical resource name ("TCPIP0::host::5025::SOCKET").
  [[nodiscard]] virtual HRESULT get_ResourceName(BSTR* pVal) = 0;
  // "INSTR" or "SOCKET".
  [[nodiscard]] virtual HRESULT get_ResourceClass(BSTR* pVal) = 0;
  [[nodiscard]] virtual HRESULT get_ResourceManufacturerName(BSTR* pVal) = 0;
  [[nodiscard]] virtual HRESULT get_ResourceManufacturerID(SHORT* pVal) = 0;
  // "TCPIP0", "ASRL1", "ASRL/dev/ttyUSB0".
  [[nodiscard]] virtual HRESULT get_HardwareInterfaceName(BSTR* pVal) = 0;
  // A HardwareInterfaceType value.
  [[nodiscard]] virtual HRESULT get_HardwareInterfaceType(SHORT* pVal) = 0;
  [[nodiscard]] virtual HRESULT get_HardwareInterfaceNumber(SHORT* pVal) = 0;
  // I/O timeout in milliseconds; -1 (0xFFFFFFFF) waits for ever, 0 takes only
  // what is already there.
  [[nodiscard]] virtual HRESULT get_Timeout(LONG* pVal) = 0;
  [[nodiscard]] virtual HRESULT put_Timeout(LONG newVal) = 0;
  // The HRESULT of the session's last operation.
  [[nodiscard]] virtual HRESULT get_LastStatus(HRESULT* pVal) = 0;
  // A VISA attribute (VI_ATTR_*): VT_BOOL, VT_UI1, VT_UI2, VT_UI4 or VT_BSTR.
  [[nodiscard]] virtual HRESULT GetAttribute(LONG attribute, VARIANT* pAttrState) = 0;
  // Any integer, boolean or numeric-text VARIANT; a 32-bit value keeps its bits.
  [[nodiscard]] virtual HRESULT SetAttribute(LONG attribute, VARIANT attrState) = 0;
  // Locks the resource against other sessions, waiting up to lockTimeout ms.
  [[nodiscard]] virtual HRESULT LockRsrc(AccessMode type, LONG lockTimeout, BSTR requestedKey,
                                         BSTR* accessKey) = 0;
  [[nodiscard]] virtual HRESULT UnlockRsrc() = 0;
  // Ends the session; every later call fails.
  [[nodiscard]] virtual HRESULT Close() = 0;

 protected:
  ~IVisaSession() = default;
};

// Message-based communication.
struct IMessage : IVisaSession {
  static constexpr IID kIid = com::MakeGuid("{DB8CBF05-D6D3-11D4-AA51-00A024EE30BD}");
  [[nodiscard]] virtual HRESULT get_IOProtocol(IOProtocol* pVal) = 0;
  [[nodiscard]] virtual HRESULT put_IOProtocol(IOProtocol newVal) = 0;
  [[nodiscard]] virtual HRESULT get_SendEndEnabled(VARIANT_BOOL* pVal) = 0;
  [[nodiscard]] virtual HRESULT put_SendEndEnabled(VARIANT_BOOL newVal) = 0;
  [[nodiscard]] virtual HRESULT get_TerminationCharacter(BYTE* pVal) = 0;
  [[nodiscard]] virtual HRESULT put_TerminationCharacter(BYTE newVal) = 0;
  [[nodiscard]] virtual HRESULT get_TerminationCharacterEnabled(VARIANT_BOOL* pVal) = 0;
  [[nodiscard]] virtual HRESULT put_TerminationCharacterEnabled(VARIANT_BOOL newVal) = 0;
  [[nodiscard]] virtual HRESULT AssertTrigger(TriggerProtocol protocol) = 0;
  // Device clear.
  [[nodiscard]] virtual HRESULT Clear() = 0;
  // Reads at most count bytes into a new one-dimensional VT_UI1 array (lower
  // bound 0). S_OK at END, 0x00040005 at the termination character,
  // 0x00040006 when count bytes came without either.
  [[nodiscard]] virtual HRESULT Read(LONG count, SAFEARRAY** pBuffer) = 0;
  [[nodiscard]] virtual HRESULT ReadSTB(SHORT* pStatusByte) = 0;
  // As Read, the bytes taken as UTF-8 text; a character cut by the count is
  // completed with the bytes that follow it.
  [[nodiscard]] virtual HRESULT ReadString(LONG count, BSTR* pBuffer) = 0;
  // Writes the first count bytes of a one-dimensional byte array as one message.
  [[nodiscard]] virtual HRESULT Write(SAFEARRAY** buffer, LONG count, LONG* pRetCount) = 0;
  // Writes the text as UTF-8, as one message; pRetCount gets the bytes written.
  [[nodiscard]] virtual HRESULT WriteString(BSTR buffer, LONG* pRetCount) = 0;

 protected:
  ~IMessage() = default;
};

struct IAsyncMessage : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{DB8CBF06-D6D3-11D4-AA51-00A024EE30BD}");
  [[nodiscard]] virtual HRESULT ReadAsync(LONG count, LONG* pJobId) = 0;
  [[nodiscard]] virtual HRESULT WriteAsync(SAFEARRAY** buffer, LONG count, LONG* pJobId) = 0;

 protected:
  ~IAsyncMessage() = default;
};

struct IRegister : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{DB8CBF07-D6D3-11D4-AA51-00A024EE30BD}");
  [[nodiscard]] virtual HRESULT In8(SHORT space, LONG offset, BYTE* pVal8) = 0;
  [[nodiscard]] virtual HRESULT In16(SHORT space, LONG offset, SHORT* pVal16) = 0;
  [[nodiscard]] virtual HRESULT In32(SHORT space, LONG offset, LONG* pVal32) = 0;
  [[nodiscard]] virtual HRESULT Out8(SHORT space, LONG offset, BYTE val8) = 0;
  [[nodiscard]] virtual HRESULT Out16(SHORT space, LONG offset, SHORT val16) = 0;
  [[nodiscard]] virtual HRESULT Out32(SHORT space, LONG offset, LONG val32) = 0;
  [[nodiscard]] virtual HRESULT MoveIn8(SHORT space, LONG offset, LONG length, SAFEARRAY** pBuf8) = 0;
  [[nodiscard]] virtual HRESULT MoveIn16(SHORT space, LONG offset, LONG length, SAFEARRAY** pBuf16) = 0;
  [[nodiscard]] virtual HRESULT MoveIn32(SHORT space, LONG offset, LONG length, SAFEARRAY** pBuf32) = 0;
  [[nodiscard]] virtual HRESULT MoveOut8(SHORT space, LONG offset, LONG length, SAFEARRAY** pBuf8) = 0;
  [[nodiscard]] virtual HRESULT MoveOut16(SHORT space, LONG offset, LONG length, SAFEARRAY** pBuf16) = 0;
  [[nodiscard]] virtual HRESULT MoveOut32(SHORT space, LONG offset, LONG length, SAFEARRAY** pBuf32) = 0;
  [[nodiscard]] virtual HRESULT Move(SHORT srcSpace, LONG srcOffset, DataWidth srcWidth, SHORT destSpace,
                                     LONG destOffset, DataWidth destWidth, LONG srcLength) = 0;
  [[nodiscard]] virtual HRESULT get_SourceBigEndian(VARIANT_BOOL* pVal) = 0;
  [[nodiscard]] virtual HRESULT put_SourceBigEndian(VARIANT_BOOL newVal) = 0;
  [[nodiscard]] virtual HRESULT get_DestinationBigEndian(VARIANT_BOOL* pVal) = 0;
  [[nodiscard]] virtual HRESULT put_DestinationBigEndian(VARIANT_BOOL newVal) = 0;
  [[nodiscard]] virtual HRESULT get_SourceIncrement(LONG* pVal) = 0;
  [[nodiscard]] virtual HRESULT put_SourceIncrement(LONG newVal) = 0;
  [[nodiscard]] virtual HRESULT get_DestinationIncrement(LONG* pVal) = 0;
  [[nodiscard]] virtual HRESULT put_DestinationIncrement(LONG newVal) = 0;

 protected:
  ~IRegister() = default;
};

struct ISharedRegister : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{DB8CBF08-D6D3-11D4-AA51-00A024EE30BD}");
  [[nodiscard]] virtual HRESULT AllocateMemory(LONG size, LONG* pOffset) = 0;
  [[nodiscard]] virtual HRESULT FreeMemory(LONG offset) = 0;

 protected:
  ~ISharedRegister() = default;
};

// One VISA event taken from the queue.
struct IVisaEvent : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{47A64655-D5CC-4DE2-98CB-18F7ED8F3276}");
  [[nodiscard]] virtual HRESULT get_Type(EventType* pVal) = 0;
  // The event type as a number (what CUSTOM_EVENT_TYPE stood for).
  [[nodiscard]] virtual HRESULT get_CustomEventType(LONG* pVal) = 0;
  [[nodiscard]] virtual HRESULT Close() = 0;

 protected:
  ~IVisaEvent() = default;
};

// Implemented by a client to receive events through EVENT_HNDLR.
struct IEventHandler : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{CE58DDC2-DCC4-44BA-A9F7-C31D31441C31}");
  [[nodiscard]] virtual HRESULT HandleEvent(IEventManager* vi, IVisaEvent* event, LONG userHandle) = 0;

 protected:
  ~IEventHandler() = default;
};

// VISA events of the session (VISA rules 3.x: enable per mechanism, queue,
// handlers).
struct IEventManager : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{DB8CBF14-D6D3-11D4-AA51-00A024EE30BD}");
  [[nodiscard]] virtual HRESULT get_MaximumQueueLength(LONG* pVal) = 0;
  [[nodiscard]] virtual HRESULT put_MaximumQueueLength(LONG newVal) = 0;
  [[nodiscard]] virtual HRESULT EnableEvent(EventType type, EventMechanism mech, LONG customEventType) = 0;
  [[nodiscard]] virtual HRESULT DisableEvent(EventType type, EventMechanism mech, LONG customEventType) = 0;
  [[nodiscard]] virtual HRESULT DiscardEvents(EventType type, EventMechanism mech, LONG customEventType) = 0;
  [[nodiscard]] virtual HRESULT InstallHandler(EventType type, IEventHandler* handler, LONG userHandle,
                                               LONG customEventType) = 0;
  [[nodiscard]] virtual HRESULT UninstallHandler(EventType type, LONG userHandle, LONG customEventType) = 0;
  // Takes the next queued event of the type (ALL_ENABLED_EVENTS: any),
  // waiting up to timeout ms.
  [[nodiscard]] virtual HRESULT WaitOnEvent(LONG timeout, EventType type, LONG customEventType,
                                            IVisaEvent** event) = 0;

 protected:
  ~IEventManager() = default;
};

// This library's addition to a message session, for the driver's own I/O:
// reads and writes straight from and into the caller's memory under a
// deadline that a whole operation shares, and the means to keep a late reply
// to an earlier query from answering the next one.
struct IMessageInput : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{F46A2672-0E19-49F7-BEB6-501E1DBB846C}");
  // Drops the reply bytes that the transport has already received, without
  // waiting for more.
  [[nodiscard]] virtual HRESULT DiscardInput() = 0;
  // IMessage::Read into buffer (count bytes at most; *pRetCount receives how
  // many came, also on failure), returning by the deadline *deadlineNs:
  // nanoseconds of std::chrono::steady_clock, INT64_MAX for never. A 0 (or a
  // null deadlineNs) stands for the session's timeout from now; the call fixes
  // that deadline on entry and writes it back, so that the caller's next call
  // of the same operation runs by it without asking for the timeout again.
  [[nodiscard]] virtual HRESULT ReadInto(BYTE* buffer, LONG count, int64_t* deadlineNs, LONG* pRetCount) = 0;
  // IMessage::Write of count bytes, by the same kind of deadline.
  [[nodiscard]] virtual HRESULT WriteFrom(const BYTE* data, LONG count, int64_t* deadlineNs,
                                          LONG* pRetCount) = 0;
  // Makes sure that no reply to an earlier message can still arrive: a device
  // clear, or a new connection on a TCP socket (within the session's timeout).
  // *newConnection (when given) tells which of the two it made or tried to
  // make.
  [[nodiscard]] virtual HRESULT AbandonReplies(VARIANT_BOOL* newConnection) = 0;
  // In a child of fork() whose parent had an exchange under way on the
  // session: makes sure, without waiting for the reply, that it never
  // reaches the child (a TCP connection or a VXI-11 link of the child's own,
  // a device clear on USBTMC); the connections the parent holds are left as
  // they are. S_FALSE when the transport cannot (a serial line, whose reply
  // is to be awaited and dropped); *newConnection as for AbandonReplies.
  [[nodiscard]] virtual HRESULT AbandonInheritedReplies(VARIANT_BOOL* newConnection) = 0;
  // *stoppable: whether AbandonReplies stops a reply that the instrument is
  // still preparing or sending (VARIANT_FALSE on a serial line, where a flush
  // drops only what has arrived).
  [[nodiscard]] virtual HRESULT RepliesStoppable(VARIANT_BOOL* stoppable) = 0;
  // *anew: whether a child of fork() makes a connection of its own at its
  // first call on the session (a VXI-11 link, which another process never
  // uses), so that its first message waits for that connection's proof.
  [[nodiscard]] virtual HRESULT ConnectsAnewInChild(VARIANT_BOOL* anew) = 0;

 protected:
  ~IMessageInput() = default;
};

// Opens sessions by resource name.
struct IResourceManager : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{DB8CBF02-D6D3-11D4-AA51-00A024EE30BD}");
  // Opens the resource; mode may take a lock at once (within openTimeout ms,
  // which also bounds the connection). optionString is not used.
  [[nodiscard]] virtual HRESULT Open(BSTR resourceName, AccessMode mode, LONG openTimeout, BSTR optionString,
                                     IVisaSession** vi) = 0;

 protected:
  ~IResourceManager() = default;
};

// Buffered text I/O over a message session.
struct IFormattedIO488 : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{DB8CBF1A-D6D3-11D4-AA51-00A024EE30BD}");
  // Binds the session to use (null unbinds); pending buffers are dropped.
  [[nodiscard]] virtual HRESULT putref_IO(IMessage* io) = 0;
  [[nodiscard]] virtual HRESULT get_IO(IMessage** io) = 0;
  // Adds the text (as UTF-8) to the write buffer; flushAndEND sends the
  // buffer as one message.
  [[nodiscard]] virtual HRESULT WriteString(BSTR data, VARIANT_BOOL flushAndEND) = 0;
  // Reads one whole message, however long, as text.
  [[nodiscard]] virtual HRESULT ReadString(BSTR* pString) = 0;
  // Sends what the write buffer holds; sendEND ends the message.
  [[nodiscard]] virtual HRESULT FlushWrite(VARIANT_BOOL sendEND) = 0;
  // Drops buffered input: what this object and the session have received
  // and not read.
  [[nodiscard]] virtual HRESULT FlushRead() = 0;

 protected:
  ~IFormattedIO488() = default;
};

inline constexpr IID IID_IVisaSession = IVisaSession::kIid;
inline constexpr IID IID_IMessage = IMessage::kIid;
inline constexpr IID IID_IAsyncMessage = IAsyncMessage::kIid;
inline constexpr IID IID_IRegister = IRegister::kIid;
inline constexpr IID IID_ISharedRegister = ISharedRegister::kIid;
inline constexpr IID IID_IEventManager = IEventManager::kIid;
inline constexpr IID IID_IResourceManager = IResourceManager::kIid;
inline constexpr IID IID_IFormattedIO488 = IFormattedIO488::kIid;
inline constexpr IID IID_IVisaEvent = IVisaEvent::kIid;
inline constexpr IID IID_IEventHandler = IEventHandler::kIid;
inline constexpr IID IID_IMessageInput = IMessageInput::kIid;

// The global resource manager (and the second class that older clients try),
// and the formatted I/O component.
inline constexpr CLSID CLSID_ResourceManager = com::MakeGuid("{DB8CBF1C-D6D3-11D4-AA51-00A024EE30BD}");
inline constexpr CLSID CLSID_ResourceManagerAlt = com::MakeGuid("{36F6E303-A9CE-11D4-98E5-00108301CB39}");
inline constexpr CLSID CLSID_FormattedIO488 = com::MakeGuid("{DB8CBF1D-D6D3-11D4-AA51-00A024EE30BD}");
