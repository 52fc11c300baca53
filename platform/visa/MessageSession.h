// The session object that IResourceManager::Open hands out: IVisaSession,
// IMessage and IEventManager over one transport, with the VISA attributes,
// the resource lock and the event queue.
//
// Every member is safe to call from several threads: I/O and settings are
// serialised by the session's mutex, WaitOnEvent waits without holding it.
// After Close every member fails with VI_ERROR_INV_OBJECT.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/com/ErrorInfo.h"
#include "platform/com/Object.h"
#include "platform/os/Fork.h"
#include "platform/os/HotPath.h"
#include "platform/visa/ResourceLock.h"
#include "platform/visa/ResourceName.h"
#include "platform/visa/Transport.h"
#include "platform/visa/VisaCom.h"
#include "platform/visa/VisaError.h"
#include "platform/visa/VisaStatus.h"

namespace visa {

class MessageSession final
    : public com::Object<MessageSession, IMessage, IEventManager, IMessageInput, ISupportErrorInfo> {
 public:
  static std::span<const com::InterfaceEntry> InterfaceMap();

  // Opens the transport of the resource and, when mode asks, takes the lock
  // within openTimeout ms. Sets error information on failure.
  [[nodiscard]] HRESULT Initialize(const Resource& resource, AccessMode mode, LONG openTimeout);
  // Hands an event of the given VISA type to the mechanisms enabled for it:
  // the queue, the installed handlers (called on this thread) or the
  // suspended-handler queue. For transports that raise events.
  void PostEvent(int32_t eventType);

  // IVisaSession
  [[nodiscard]] HRESULT get_ResourceName(BSTR* pVal) override;
  [[nodiscard]] HRESULT get_ResourceClass(BSTR* pVal) override;
  [[nodiscard]] HRESULT get_ResourceManufacturerName(BSTR* pVal) override;
  [[nodiscard]] HRESULT get_ResourceManufacturerID(SHORT* pVal) override;
  [[nodiscard]] HRESULT get_HardwareInterfaceName(BSTR* pVal) override;
  [[nodiscard]] HRESULT get_HardwareInterfaceType(SHORT* pVal) override;
  [[nodiscard]] HRESULT get_HardwareInterfaceNumber(SHORT* pVal) override;
  [[nodiscard]] HRESULT get_Timeout(LONG* pVal) override;
  [[nodiscard]] HRESULT put_Timeout(LONG newVal) override;
  [[nodiscard]] HRESULT get_LastStatus(HRESULT* pVal) override;
  [[nodiscard]] HRESULT GetAttribute(LONG attribute, VARIANT* pAttrState) override;
  [[nodiscard]] HRESULT SetAttribute(LONG attribute, VARIANT attrState) override;
  [[nodiscard]] HRESULT LockRsrc(AccessMode type, LONG lockTimeout, BSTR requestedKey,
                                 BSTR* accessKey) override;
  [[nodiscard]] HRESULT UnlockRsrc() override;
  [[nodiscard]] HRESULT Close() override;

  // IMessage
  [[nodiscard]] HRESULT get_IOProtocol(IOProtocol* pVal) override;
  [[nodiscard]] HRESULT put_IOProtocol(IOProtocol newVal) override;
  [[nodiscard]] HRESULT get_SendEndEnabled(VARIANT_BOOL* pVal) override;
  [[nodiscard]] HRESULT put_SendEndEnabled(VARIANT_BOOL newVal) override;
  [[nodiscard]] HRESULT get_TerminationCharacter(BYTE* pVal) override;
  [[nodiscard]] HRESULT put_TerminationCharacter(BYTE newVal) override;
  [[nodiscard]] HRESULT get_TerminationCharacterEnabled(VARIANT_BOOL* pVal) override;
  [[nodiscard]] HRESULT put_TerminationCharacterEnabled(VARIANT_BOOL newVal) override;
  [[nodiscard]] HRESULT AssertTrigger(TriggerProtocol protocol) override;
  [[nodiscard]] HRESULT Clear() override;
  [[nodiscard]] HRESULT Read(LONG count, SAFEARRAY** pBuffer) override;
  [[nodiscard]] HRESULT ReadSTB(SHORT* pStatusByte) override;
  [[nodiscard]] HRESULT ReadString(LONG count, BSTR* pBuffer) override;
  [[nodiscard]] HRESULT Write(SAFEARRAY** buffer, LONG count, LONG* pRetCount) override;
  [[nodiscard]] HRESULT WriteString(BSTR buffer, LONG* pRetCount) override;

  // IEventManager
  [[nodiscard]] HRESULT get_MaximumQueueLength(LONG* pVal) override;
  [[nodiscard]] HRESULT put_MaximumQueueLength(LONG newVal) override;
  [[nodiscard]] HRESULT EnableEvent(EventType type, EventMechanism mech, LONG customEventType) override;
  [[nodiscard]] HRESULT DisableEvent(EventType type, EventMechanism mech, LONG customEventType) override;
  [[nodiscard]] HRESULT DiscardEvents(EventType type, EventMechanism mech, LONG customEventType) override;
  [[nodiscard]] HRESULT InstallHandler(EventType type, IEventHandler* handler, LONG userHandle,
                                       LONG customEventType) override;
  [[nodiscard]] HRESULT UninstallHandler(EventType type, LONG userHandle, LONG customEventType) override;
  [[nodiscard]] HRESULT WaitOnEvent(LONG timeout, EventType type, LONG customEventType,
                                    IVisaEvent** event) override;

  // IMessageInput
  ORX_HOT_PATH [[nodiscard]] HRESULT DiscardInput() override;
  ORX_HOT_PATH [[nodiscard]] HRESULT ReadInto(BYTE* buffer, LONG count, int64_t* deadlineNs,
                                              LONG* pRetCount) override;
  ORX_HOT_PATH [[nodiscard]] HRESULT WriteFrom(const BYTE* data, LONG count, int64_t* deadlineNs,
                                               LONG* pRetCount) override;
  [[nodiscard]] HRESULT AbandonReplies(VARIANT_BOOL* newConnection) override;
  [[nodiscard]] HRESULT AbandonInheritedReplies(VARIANT_BOOL* newConnection) override;
  [[nodiscard]] HRESULT RepliesStoppable(VARIANT_BOOL* stoppable) override;
  [[nodiscard]] HRESULT ConnectsAnewInChild(VARIANT_BOOL* anew) override;

  // ISupportErrorInfo
  [[nodiscard]] HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  struct AttributeRow;  // the attribute table (MessageSession.cpp)

 private:
  struct Settings {
    // Changed under the mutex; read without it by get_Timeout, which every
    // I/O call of the driver's session asks.
    std::atomic<uint32_t> timeout{2000};
    uint8_t termChar = '\n';
    bool termCharEnabled = false;
    bool sendEndEnabled = true;
    SerialSettings serial;
  };
  struct Handler {
    uint32_t type;
    com::ComPtr<IEventHandler> handler;
    LONG userHandle;
  };

  static std::span<const AttributeRow> Attributes();
  // The row of a serial line attribute: reads the setting, and applies a new
  // value through the transport before keeping it.
  template <auto Field>
  static constexpr AttributeRow SerialRow(AttributeId id);
  // Reports the status with its text, records it as the last status and
  // returns its HRESULT. A success reports nothing, so it stays inline.
  [[nodiscard]] HRESULT Finish(Status status, std::string_view detail, const IID& iid) {
    const HRESULT hr = status >= 0 ? HresultFromStatus(status) : ReportStatus(status, detail, iid);
    m_lastStatus.store(hr, std::memory_order_relaxed);
    return hr;
  }
  [[nodiscard]] HRESULT FinishHr(HRESULT hr, std::string_view text, const IID& iid);
  // VI_ERROR_RSRC_LOCKED when another session's lock keeps this one out
  // (io: the call moves data), VI_ERROR_SYSTEM when that cannot be told
  // (ResourceLock::Access), else success.
  Status Accessible(bool io) const {
    if (io && m_lock) return m_lock->Access();
    return kSuccess;
  }
  // The door of a process other than the one that opened the session (a
  // child of fork(), with or without the fork handlers): the transport lets
  // go of what is the opener's and takes what this process needs
  // (Transport::Adopt) before the call does anything else.
  [[nodiscard]] HRESULT EnterFromOtherProcess(const os::ProcessKey& caller, const IID& iid);
  // Finishes a call that Entered refused, with the reason in words.
  [[nodiscard]] HRESULT Refuse(Status status, const IID& iid);
  // What a call does with the session: change or read settings, or move data
  // (which another session's lock can keep out).
  enum class Use : uint8_t { kSettings, kIo };
  // The one entry of the members: body runs under the session's mutex once
  // the session is open, the calling process has been through the door
  // (EnterFromOtherProcess) when it is not the opener, and the session is
  // usable for `use`; a failure of those checks, and exceptions, are
  // reported against iid.
  template <class Body>
  [[nodiscard]] HRESULT Entered(const IID& iid, Use use, Body&& body) {
    return Guarded(iid, [&]() -> HRESULT {
      // Asked before the mutex is taken: a child's first question renews it.
      const os::ProcessKey caller = os::ThisProcess();
      std::lock_guard lock(m_mutex);
      if (!m_open.load(std::memory_order_relaxed)) return Refuse(kErrorInvalidObject, iid);
      if (caller != m_owner) [[unlikely]] {
        if (const HRESULT hr = EnterFromOtherProcess(caller, iid); FAILED(hr)) return hr;
      }
      if (Status s = Accessible(use == Use::kIo); s != kSuccess) return Refuse(s, iid);
      return body();
    });
  }
  // The opening of the event calls: S_OK while the session is open (the
  // events have their own mutex, so the session's is not kept).
  [[nodiscard]] HRESULT CheckOpen(const IID& iid);
  // A plain setting read into *out, or changed, under the session lock once the
  // session is usable; reported against iid.
  template <class T, class Get>
  [[nodiscard]] HRESULT ReadSetting(T* out, const IID& iid, Get get);
  template <class Change>
  [[nodiscard]] HRESULT ChangeSetting(const IID& iid, Change change);
  // Reads up to count bytes (count > 0) in chunks of at most fdio::kReadChunk.
  IoResult ReadBytes(size_t count, std::vector<uint8_t>& data, const Deadline& deadline);
  // Sends data as one message; the caller holds the mutex of a usable session.
  ORX_HOT_PATH [[nodiscard]] HRESULT WriteBytes(std::span<const uint8_t> data, const Deadline& deadline,
                                                LONG* pRetCount);
  // The deadline an IMessageInput call names; one it fixes from the
  // timeout (*deadlineNs 0) is written back. Taken before the mutex: the
  // caller's time runs while it waits for another thread's I/O.
  Deadline CallDeadline(int64_t* deadlineNs) const;
  // Applies a serial setting through the transport; a refused one changes nothing.
  Status ApplySerial(const SerialSettings& settings, std::string& detail);
  EndRule ReadRule() const { return {m_settings.termCharEnabled, m_settings.termChar, 0}; }
  // The VISA event type a call names: CUSTOM_EVENT_TYPE stands for the custom type.
  static uint32_t ResolveEvent(EventType type, LONG customEventType);
  bool SupportsEvent(uint32_t type) const;

  mutable os::ForkLock<std::mutex> m_mutex;  // held across I/O: free in a child of fork() (os::ForkLock)
  std::atomic<bool> m_open{false};           // changed under the mutex; get_Timeout reads it without
  os::ProcessKey m_owner;                    // the process that opened the session
  os::ProcessKey m_adoptedBy;                // the other process that came through the door last
  Resource m_resource;
  std::string m_canonicalName;
  std::unique_ptr<Transport> m_transport;
  std::unique_ptr<ResourceLock> m_lock;
  std::string m_lockProblem;  // why there is no lock file
  Settings m_settings;
  std::atomic<HRESULT> m_lastStatus{S_OK};
  // DiscardInput has just looked at the connection: the write that follows
  // needs no look of its own. Any other I/O clears it.
  bool m_connectionChecked = false;
  // The last write left its message open (END off): the next write goes on
  // with it, so the connection was looked at already when it began.
  bool m_midMessage = false;

  // Events, under their own mutex so that WaitOnEvent does not block I/O.
  // The lists and queues of the event state, changed only under the mutex.
  struct EventLists {
    std::vector<std::pair<uint32_t, uint32_t>> enabled;  // event type, mechanisms
    std::vector<Handler> handlers;
    std::deque<uint32_t> queue;
    std::deque<uint32_t> suspended;
  };
  // Holds the event mutex for its scope. The mutex is a ForkLock: a child of
  // fork() finds it free. On its first hold in a child it also makes the
  // condition variable new (the parent's waiting threads are counted in
  // it), and when a parent's thread was inside the mutex at the fork, half
  // way through changing the lists perhaps, the child starts them empty: the
  // parent's are let go unread and undestroyed (a one-time leak), events
  // enabled or queued by the parent included.
  class EventScope {
   public:
    explicit EventScope(const MessageSession& session);
    ~EventScope() {
      if (m_lock.owns_lock()) m_session.m_eventsBusy = false;
    }
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;
    // Waits for an event to arrive, or until the deadline; the mutex is free meanwhile.
    void Wait(const Deadline& deadline);
    void Unlock() {
      m_session.m_eventsBusy = false;
      m_lock.unlock();
    }

   private:
    const MessageSession& m_session;
    std::unique_lock<os::ForkLock<std::mutex>> m_lock;
  };

  mutable os::ForkLock<std::mutex> m_eventMutex;
  mutable bool m_eventsBusy = false;  // a thread holds the mutex (EventScope)
  mutable uint32_t m_eventGeneration = os::ForkGeneration();
  uint32_t m_maxQueueLength = 50;
  mutable std::condition_variable_any m_eventArrived;
  mutable EventLists m_events;
  bool m_eventsClosed = false;
};

}  // namespace visa
