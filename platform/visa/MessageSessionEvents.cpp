// The event manager of a message session: enabling, queueing, handlers and
// waiting. Events have their own mutex, so WaitOnEvent does not block I/O.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/com/Object.h"
#include "platform/visa/MessageSession.h"
#include "platform/visa/VisaError.h"

namespace visa {
namespace {

// Mechanism bits kept per enabled event type. kMechAll is the mask that MechanismFor checks
// arguments against, so any bit outside it is rejected.
constexpr uint32_t kMechQueue = EVENT_QUEUE;
constexpr uint32_t kMechHandler = EVENT_HNDLR;
constexpr uint32_t kMechSuspended = EVENT_SUSPEND_HNDLR;
constexpr uint32_t kMechAll = kMechQueue | kMechHandler | kMechSuspended;
// The type that DisableEvent, DiscardEvents and WaitOnEvent accept as "every enabled event". Those
// methods test for it before calling SupportsEvent.
constexpr uint32_t kAllEnabled = static_cast<uint32_t>(ALL_ENABLED_EVENTS);

// The event object given to handlers and to WaitOnEvent callers. It holds only the resolved type
// number, so get_Type and get_CustomEventType return the same value, and Close has nothing to
// release.
class VisaEvent final : public com::Object<VisaEvent, IVisaEvent> {
 public:
  explicit VisaEvent(uint32_t type) : m_type(type) {}
  [[nodiscard]] HRESULT get_Type(EventType* pVal) override {
    if (!pVal) return E_POINTER;
    *pVal = static_cast<EventType>(m_type);
    return S_OK;
  }
  [[nodiscard]] HRESULT get_CustomEventType(LONG* pVal) override {
    if (!pVal) return E_POINTER;
    *pVal = static_cast<LONG>(m_type);
    return S_OK;
  }
  [[nodiscard]] HRESULT Close() override { return S_OK; }

 private:
  uint32_t m_type;
};

}  // namespace

// Holds the event mutex for the scope's lifetime. When os::ForkGeneration differs from the
// recorded value, a fork has happened since the last scope. The condition variable is then rebuilt
// in place so no waiter state copied from the parent remains. The event lists are rebuilt too when
// m_eventsBusy shows that a thread was inside a scope at the fork, since they may have been half
// changed.
MessageSession::EventScope::EventScope(const MessageSession& session)
    : m_session(session), m_lock(session.m_eventMutex) {
  const uint32_t now = os::ForkGeneration();
  if (session.m_eventGeneration != now) [[unlikely]] {
    ::new (static_cast<void*>(&session.m_eventArrived)) std::condition_variable_any();
    if (session.m_eventsBusy) ::new (static_cast<void*>(&session.m_events)) EventLists();
    session.m_eventGeneration = now;
  }
  // Marks that the lists may be changing. Wait clears the mark while the mutex is released.
  session.m_eventsBusy = true;
}

// The mutex is released during the wait, so the lists are consistent then and a fork during the
// wait keeps them. Timed waits end at deadline.At(). A wakeup does not mean an event arrived, so
// callers loop and search again.
void MessageSession::EventScope::Wait(const Deadline& deadline) {
  m_session.m_eventsBusy = false;
  if (deadline.Infinite())
    m_session.m_eventArrived.wait(m_lock);
  else
    m_session.m_eventArrived.wait_until(m_lock, deadline.At());
  m_session.m_eventsBusy = true;
}

// For CUSTOM_EVENT_TYPE the caller's number becomes the event type itself.
uint32_t MessageSession::ResolveEvent(EventType type, LONG customEventType) {
  return type == CUSTOM_EVENT_TYPE ? static_cast<uint32_t>(customEventType) : static_cast<uint32_t>(type);
}

// I/O completion and exception events are accepted for any resource. Service requests need a
// TCPIP, USB or GPIB instrument. Every other type, including custom numbers, is rejected.
bool MessageSession::SupportsEvent(uint32_t type) const {
  if (type == static_cast<uint32_t>(EVENT_IO_COMPLETION) || type == static_cast<uint32_t>(EVENT_EXCEPTION))
    return true;
  // Service requests come from instruments with a status byte channel.
  return type == static_cast<uint32_t>(EVENT_SERVICE_REQ) &&
         (m_resource.kind == ResourceKind::kTcpipInstr || m_resource.kind == ResourceKind::kUsbInstr ||
          m_resource.kind == ResourceKind::kGpibInstr);
}

HRESULT MessageSession::get_MaximumQueueLength(LONG* pVal) {
  // On any failure, including the GetAttribute failure below, *pVal is left untouched.
  if (!pVal) return ReportHresult(E_POINTER, "null pointer", IID_IEventManager);
  VARIANT value;
  VariantInit(&value);
  const HRESULT hr = GetAttribute(static_cast<LONG>(kAttrMaxQueueLength), &value);
  if (SUCCEEDED(hr)) *pVal = static_cast<LONG>(value.ulVal);
  return hr;
}

HRESULT MessageSession::put_MaximumQueueLength(LONG newVal) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = newVal;
  // Stored as VT_I4. Range checking and the effect on PostEvent's limit are left to SetAttribute.
  return SetAttribute(static_cast<LONG>(kAttrMaxQueueLength), value);
}

namespace {

// Checks a mechanism argument: Enable takes one of queue, handler or
// suspended handler, or queue with one handler kind; Disable and Discard
// also take EVENT_ALL_MECH.
bool MechanismFor(EventMechanism mech, bool forEnable, uint32_t& bits) {
  // EVENT_ALL_MECH becomes 0 for Enable and fails the next test. For Disable and Discard it
  // selects all three bits.
  bits = mech == EVENT_ALL_MECH ? (forEnable ? 0u : kMechAll) : static_cast<uint32_t>(mech);
  if (bits == 0 || (bits & ~kMechAll) != 0) return false;
  // When enabling, handler and suspended handler exclude each other. The queue may be combined
  // with either.
  if (forEnable && (bits & kMechHandler) && (bits & kMechSuspended)) return false;
  return true;
}

}  // namespace

HRESULT MessageSession::EnableEvent(EventType type, EventMechanism mech, LONG customEventType) {
  // The handlers and held events are collected under the event mutex, and the handlers are called
  // only after the mutex is released.
  return Guarded(IID_IEventManager, [&]() -> HRESULT {
    if (HRESULT hr = CheckOpen(IID_IEventManager); FAILED(hr)) return hr;
    const uint32_t event = ResolveEvent(type, customEventType);
    if (!SupportsEvent(event)) return Finish(kErrorInvalidEvent, {}, IID_IEventManager);
    uint32_t bits = 0;
    if (!MechanismFor(mech, true, bits)) return Finish(kErrorInvalidMechanism, {}, IID_IEventManager);
    std::vector<Handler> handlers;
    size_t deliver = 0;
    bool already = false;
    {
      EventScope lock(*this);
      // A handler or suspended-handler mechanism needs at least one handler installed for this
      // type.
      const bool hasHandler = std::any_of(m_events.handlers.begin(), m_events.handlers.end(),
                                          [&](const Handler& h) { return h.type == event; });
      if ((bits & (kMechHandler | kMechSuspended)) && !hasHandler)
        return Finish(kErrorHandlerNotInstalled, {}, IID_IEventManager);
      auto it = std::find_if(m_events.enabled.begin(), m_events.enabled.end(),
                             [&](const auto& e) { return e.first == event; });
      if (it == m_events.enabled.end()) it = m_events.enabled.insert(m_events.enabled.end(), {event, 0u});
      // Tested before the merge, so kSuccessEventEnabled is returned when any requested mechanism
      // was already on.
      already = (it->second & bits) != 0;
      // Switching handler kinds replaces the other one. For example, enabling the handler on an
      // entry with queue and suspended handler leaves queue and handler.
      if (bits & kMechHandler) it->second &= ~kMechSuspended;
      if (bits & kMechSuspended) it->second &= ~kMechHandler;
      it->second |= bits;
      if (bits & kMechHandler) {  // events held while suspended go to the handlers now
        // Each held event goes to every handler for the type. For example, 2 held events and 3
        // handlers make 6 calls.
        deliver =
            static_cast<size_t>(std::count(m_events.suspended.begin(), m_events.suspended.end(), event));
        m_events.suspended.erase(std::remove(m_events.suspended.begin(), m_events.suspended.end(), event),
                                 m_events.suspended.end());
        for (const Handler& h : m_events.handlers)
          if (h.type == event) handlers.push_back(h);
      }
    }
    // The handler list is a copy, so installs and uninstalls during delivery do not change this
    // loop. A failed object creation skips only that one call, and handler results are ignored.
    for (size_t i = 0; i < deliver; ++i) {
      for (const Handler& h : handlers) {
        com::ComPtr<IVisaEvent> object;
        if (SUCCEEDED(com::CreateInstance<VisaEvent>(object.ReleaseAndGetAddressOf(), event)))
          (void)h.handler->HandleEvent(this, object.Get(), h.userHandle);
      }
    }
    return Finish(already ? kSuccessEventEnabled : kSuccess, {}, IID_IEventManager);
  });
}

HRESULT MessageSession::DisableEvent(EventType type, EventMechanism mech, LONG customEventType) {
  return Guarded(IID_IEventManager, [&]() -> HRESULT {
    if (HRESULT hr = CheckOpen(IID_IEventManager); FAILED(hr)) return hr;
    const uint32_t event = ResolveEvent(type, customEventType);
    if (event != kAllEnabled && !SupportsEvent(event))
      return Finish(kErrorInvalidEvent, {}, IID_IEventManager);
    uint32_t bits = 0;
    if (!MechanismFor(mech, false, bits)) return Finish(kErrorInvalidMechanism, {}, IID_IEventManager);
    // Entries stay in the list with zero bits. kSuccessEventDisabled means that none of the
    // requested bits were on.
    bool any = false;
    // The scope lives until the lambda returns, so Finish runs under the event mutex.
    EventScope lock(*this);
    for (auto& [enabledType, enabledBits] : m_events.enabled) {
      if (event != kAllEnabled && enabledType != event) continue;
      any = any || (enabledBits & bits) != 0;
      enabledBits &= ~bits;
    }
    return Finish(any ? kSuccess : kSuccessEventDisabled, {}, IID_IEventManager);
  });
}

HRESULT MessageSession::DiscardEvents(EventType type, EventMechanism mech, LONG customEventType) {
  return Guarded(IID_IEventManager, [&]() -> HRESULT {
    if (HRESULT hr = CheckOpen(IID_IEventManager); FAILED(hr)) return hr;
    const uint32_t event = ResolveEvent(type, customEventType);
    if (event != kAllEnabled && !SupportsEvent(event))
      return Finish(kErrorInvalidEvent, {}, IID_IEventManager);
    uint32_t bits = 0;
    if (!MechanismFor(mech, false, bits)) return Finish(kErrorInvalidMechanism, {}, IID_IEventManager);
    const auto matches = [&](uint32_t queued) { return event == kAllEnabled || queued == event; };
    // Only the queue and the suspended list hold events. A handler-only mechanism removes nothing
    // and gives kSuccessQueueEmpty. The enabled bits are left unchanged.
    size_t removed = 0;
    EventScope lock(*this);
    const auto drop = [&](std::deque<uint32_t>& queue) {
      const size_t before = queue.size();
      queue.erase(std::remove_if(queue.begin(), queue.end(), matches), queue.end());
      removed += before - queue.size();
    };
    if (bits & kMechQueue) drop(m_events.queue);
    if (bits & kMechSuspended) drop(m_events.suspended);
    return Finish(removed > 0 ? kSuccess : kSuccessQueueEmpty, {}, IID_IEventManager);
  });
}

HRESULT MessageSession::InstallHandler(EventType type, IEventHandler* handler, LONG userHandle,
                                       LONG customEventType) {
  return Guarded(IID_IEventManager, [&]() -> HRESULT {
    if (HRESULT hr = CheckOpen(IID_IEventManager); FAILED(hr)) return hr;
    const uint32_t event = ResolveEvent(type, customEventType);
    if (!SupportsEvent(event)) return Finish(kErrorInvalidEvent, {}, IID_IEventManager);
    if (!handler) return Finish(kErrorInvalidHandlerRef, "the handler is null", IID_IEventManager);
    EventScope lock(*this);
    // The same type and user handle may be installed more than once, and each install is its own
    // entry holding a reference to the handler.
    m_events.handlers.push_back({event, com::ComPtr<IEventHandler>(handler), userHandle});
    return Finish(kSuccess, {}, IID_IEventManager);
  });
}

HRESULT MessageSession::UninstallHandler(EventType type, LONG userHandle, LONG customEventType) {
  return Guarded(IID_IEventManager, [&]() -> HRESULT {
    if (HRESULT hr = CheckOpen(IID_IEventManager); FAILED(hr)) return hr;
    const uint32_t event = ResolveEvent(type, customEventType);
    if (!SupportsEvent(event)) return Finish(kErrorInvalidEvent, {}, IID_IEventManager);
    com::ComPtr<IEventHandler> released;  // let go outside the lock
    EventScope lock(*this);
    // Only the first matching entry is removed, so a duplicate stays installed.
    auto it = std::find_if(m_events.handlers.begin(), m_events.handlers.end(),
                           [&](const Handler& h) { return h.type == event && h.userHandle == userHandle; });
    if (it == m_events.handlers.end())
      return Finish(kErrorInvalidHandlerRef, "no handler with this user handle", IID_IEventManager);
    released = std::move(it->handler);
    m_events.handlers.erase(it);
    return Finish(kSuccess, {}, IID_IEventManager);
  });
}

HRESULT MessageSession::WaitOnEvent(LONG timeout, EventType type, LONG customEventType, IVisaEvent** event) {
  return Guarded(IID_IEventManager, [&]() -> HRESULT {
    // Cleared before any check, so the caller sees null on every failure. A null event pointer is
    // allowed: the event is still taken off the queue, but no object is made.
    if (event) *event = nullptr;
    if (HRESULT hr = CheckOpen(IID_IEventManager); FAILED(hr)) return hr;
    const uint32_t wanted = ResolveEvent(type, customEventType);
    if (wanted != kAllEnabled && !SupportsEvent(wanted))
      return Finish(kErrorInvalidEvent, {}, IID_IEventManager);
    const Deadline deadline = Deadline::After(static_cast<uint32_t>(timeout));
    EventScope lock(*this);
    const auto queued = [&](uint32_t t) {
      return std::any_of(m_events.enabled.begin(), m_events.enabled.end(),
                         [&](const auto& e) { return e.first == t && (e.second & kMechQueue) != 0; });
    };
    // For every enabled event, some type must have the queue bit. Each queued event is then taken
    // only if its own type has the queue bit at the time of the search.
    const bool enabled = wanted == kAllEnabled
                             ? std::any_of(m_events.enabled.begin(), m_events.enabled.end(),
                                           [](const auto& e) { return (e.second & kMechQueue) != 0; })
                             : queued(wanted);
    if (!enabled) return Finish(kErrorNotEnabled, {}, IID_IEventManager);
    uint32_t found = 0;
    for (;;) {
      // Checked on every pass, so a waiter woken after the session closed returns instead of
      // waiting again.
      if (m_eventsClosed) return Finish(kErrorInvalidObject, "the session was closed", IID_IEventManager);
      auto it = std::find_if(m_events.queue.begin(), m_events.queue.end(),
                             [&](uint32_t t) { return wanted == kAllEnabled ? queued(t) : t == wanted; });
      if (it != m_events.queue.end()) {
        found = *it;
        m_events.queue.erase(it);
        break;
      }
      // Checked after the search, so an event that is already queued is returned even when the
      // deadline has passed.
      if (deadline.Expired()) return Finish(kErrorTimeout, "no event arrived", IID_IEventManager);
      lock.Wait(deadline);
    }
    // The event has already left the queue, so a failure to create the object loses it.
    lock.Unlock();
    if (event) {
      const HRESULT hr = com::CreateInstance<VisaEvent>(event, found);
      if (FAILED(hr)) return FinishHr(hr, "out of memory", IID_IEventManager);
    }
    return Finish(kSuccess, {}, IID_IEventManager);
  });
}

// The queue and handler delivery are independent, so an event enabled for both is queued and also
// handed to the handlers. Events are held for a suspended handler only when the handler bit is
// off. When a list has reached m_maxQueueLength, the new event is dropped without notice.
void MessageSession::PostEvent(int32_t eventType) {
  const auto event = static_cast<uint32_t>(eventType);
  std::vector<Handler> handlers;
  {
    EventScope lock(*this);
    // Once the session is closed, posted events are ignored.
    if (m_eventsClosed) return;
    auto it = std::find_if(m_events.enabled.begin(), m_events.enabled.end(),
                           [&](const auto& e) { return e.first == event; });
    const uint32_t bits = it == m_events.enabled.end() ? 0u : it->second;
    if ((bits & kMechQueue) && m_events.queue.size() < m_maxQueueLength) m_events.queue.push_back(event);
    if (bits & kMechHandler) {
      for (const Handler& h : m_events.handlers)
        if (h.type == event) handlers.push_back(h);
    } else if ((bits & kMechSuspended) && m_events.suspended.size() < m_maxQueueLength) {
      m_events.suspended.push_back(event);
    }
  }
  // Called after the mutex is released, so woken waiters can take it at once. All waiters are
  // woken because each may want a different type.
  m_eventArrived.notify_all();
  for (const Handler& h : handlers) {
    com::ComPtr<IVisaEvent> object;
    if (SUCCEEDED(com::CreateInstance<VisaEvent>(object.ReleaseAndGetAddressOf(), event)))
      (void)h.handler->HandleEvent(this, object.Get(), h.userHandle);
  }
}

}  // namespace visa
