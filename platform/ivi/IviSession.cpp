#include "platform/ivi/IviSession.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace {

// The texts of the library's own statuses.
struct OwnStatus {
  ViStatus status;
  std::string_view text;
};
constexpr OwnStatus kOwnStatuses[] = {
    {kIviSessionInvalidHandle, "Invalid session handle."},
    {kIviSessionNotLocked, "The session is not locked by the calling thread."},
    {kIviSessionNullPointer, "Null pointer passed for the session or data pointer."},
    {kIviSessionOutOfMemory, "Could not allocate necessary memory."},
};

std::string_view OwnText(ViStatus status) noexcept {
  for (const OwnStatus& row : kOwnStatuses)
    if (row.status == status) return row.text;
  return {};
}

struct ErrorRecord {
  ViStatus code = VI_SUCCESS;
  std::string text;

  // Replaces the error. When the text cannot be copied the code is kept
  // with an empty text, and false is returned.
  bool Set(ViStatus newCode, std::string_view newText) noexcept {
    code = newCode;
    try {
      text.assign(newText);
      return true;
    } catch (...) {
      text.clear();
      return false;
    }
  }
  void Clear() noexcept {
    code = VI_SUCCESS;
    text.clear();
  }
};

struct Session : std::enable_shared_from_this<Session> {
  std::mutex mutex;  // guards every field below
  std::condition_variable lockFreed;
  std::atomic<bool> disposed{false};  // also read without the mutex, by Find
  // The thread holding the lock, while holds > 0. Changed under the mutex;
  // also read without it, by a thread asking whether it is the holder (only
  // that thread ever writes its own id there, so it never reads it stale).
  std::atomic<std::thread::id> owner;
  // The owner's holds not yet given back (client locks and calls); changed
  // under the mutex, also read without it, by the wait that finds the lock free.
  std::atomic<std::uint64_t> holds{0};
  int waiters = 0;  // threads asleep on lockFreed
  std::atomic<void*> data{nullptr};
  std::shared_ptr<void> attachment;  // set before the handle is handed out, never changed
  ErrorRecord error;
};

struct SessionTable {
  std::shared_mutex mutex;  // lookups share it, so that calls on different sessions run side by side
  std::unordered_map<ViSession, std::shared_ptr<Session>> open;
  ViSession next = 1;
};

SessionTable& Table() noexcept {
  // Never destroyed: a client may still close sessions while the process exits.
  alignas(SessionTable) static unsigned char storage[sizeof(SessionTable)];
  static SessionTable* const table = ::new (storage) SessionTable;
  return *table;
}

// IviSession_StateCount. Moved on with release after each change, so that a
// reader that sees the new count also sees the change.
std::atomic<std::uint64_t> g_stateCount{1};

void CountStateChange() noexcept {
  g_stateCount.fetch_add(1, std::memory_order_release);
}

// The error of VI_NULL: the calling thread's own.
ErrorRecord& ThreadError() noexcept {
  thread_local ErrorRecord error;
  return error;
}

// The session this thread found last. While it is not disposed it is the
// open session of that handle (no two open sessions share one), so a thread
// calling on its session again passes the table's lock by, which threads
// working on sessions of their own would otherwise all share. It is held
// weakly: a disposed session goes when its last call returns.
struct LastFound {
  ViSession handle = VI_NULL;
  std::weak_ptr<Session> session;
};

// Reached through a plain pointer, which needs no guard: one look-up of
// thread-local storage per call instead of one for the guard and one for each use.
thread_local LastFound* t_lastFound = nullptr;

[[gnu::noinline]] LastFound& MakeLastFound() noexcept {
  thread_local struct Owner {
    LastFound last;
    Owner() noexcept { t_lastFound = &last; }
    ~Owner() { t_lastFound = nullptr; }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
  } owner;
  return owner.last;
}

std::shared_ptr<Session> Find(ViSession handle) noexcept {
  if (handle == VI_NULL) return nullptr;
  LastFound* const mine = t_lastFound;
  LastFound& last = mine ? *mine : MakeLastFound();
  if (last.handle == handle) {
    std::shared_ptr<Session> known = last.session.lock();
    if (known && !known->disposed.load(std::memory_order_acquire)) return known;
  }
  std::shared_ptr<Session> found;
  {
    SessionTable& table = Table();
    std::shared_lock lock(table.mutex);
    const auto it = table.open.find(handle);
    if (it == table.open.end()) return nullptr;
    found = it->second;
  }
  last.handle = handle;
  last.session = found;
  return found;
}

// Records one of the library's own statuses against the session, or against
// the calling thread when there is none; returns the status.
[[nodiscard]] ViStatus Fail(ViStatus status, Session* session = nullptr) noexcept {
  if (session) {
    std::lock_guard lock(session->mutex);
    session->error.Set(status, OwnText(status));
  } else {
    ThreadError().Set(status, OwnText(status));
  }
  return status;
}

// The IVI-C buffer rule for a text (see IviSession_GetError).
[[nodiscard]] ViStatus CopyText(const std::string& text, ViInt32 bufferSize, ViChar* buffer) noexcept {
  const std::size_t needed = text.size() + 1;
  const ViStatus neededStatus =
      static_cast<ViStatus>(std::min<std::size_t>(needed, std::numeric_limits<ViInt32>::max()));
  if (!buffer || bufferSize == 0) return neededStatus;
  if (bufferSize < 0 || needed <= static_cast<std::size_t>(bufferSize)) {
    std::memcpy(buffer, text.c_str(), needed);
    return VI_SUCCESS;
  }
  const std::size_t kept = static_cast<std::size_t>(bufferSize) - 1;
  std::memcpy(buffer, text.data(), kept);
  buffer[kept] = '\0';
  return neededStatus;
}

bool HeldByThisThread(const Session& s, std::thread::id self) noexcept {
  return s.holds.load(std::memory_order_acquire) != 0 && s.owner.load(std::memory_order_relaxed) == self;
}

// Waits, with the session's mutex held by lock, until no other thread holds
// the session's lock or the session is disposed; false for the latter. A
// give-back wakes one waiter: one that goes on without taking a hold
// (taking false) wakes the next in its place, since no give-back of its
// own will.
bool WaitUntilFree(Session& s, std::unique_lock<std::mutex>& lock, std::thread::id self, bool taking) {
  const auto free = [&] {
    return s.disposed || s.holds == 0 || s.owner.load(std::memory_order_relaxed) == self;
  };
  if (!free()) {
    ++s.waiters;
    s.lockFreed.wait(lock, free);
    --s.waiters;
    if (!taking && s.waiters > 0) s.lockFreed.notify_one();
  }
  return !s.disposed;
}

// Takes one hold of the session's lock for this thread, waiting while
// another thread holds it; false when the session is disposed meanwhile.
bool TakeHold(Session& s, bool counted) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock lock(s.mutex);
  if (!WaitUntilFree(s, lock, self, true)) return false;
  s.owner.store(self, std::memory_order_relaxed);
  s.holds.fetch_add(1, std::memory_order_acq_rel);
  if (counted) CountStateChange();
  return true;
}

// Gives back one hold of this thread (the caller checked it holds one);
// wakes a waiter when the lock is free.
void GiveHold(Session& s, bool counted) {
  bool wake = false;
  {
    std::lock_guard lock(s.mutex);
    if (s.holds.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      s.owner.store(std::thread::id(), std::memory_order_relaxed);
      // Every waiter waits for the same thing: one of them can take it, and
      // gives it back in turn.
      wake = s.waiters > 0;
    }
    if (counted) CountStateChange();
  }
  if (wake) s.lockFreed.notify_one();
}

// The sessions that the calling thread's exported call holds (see
// ivi::CCallScope): the scopes open and what their lookups took.
struct CallHolds {
  static constexpr std::size_t kHeld = 4;
  int depth = 0;
  std::size_t count = 0;
  std::array<ViSession, kHeld> handles{};
  std::array<std::shared_ptr<Session>, kHeld> sessions;
};

// Reached through a plain pointer, as LastFound is.
thread_local CallHolds* t_callHolds = nullptr;

[[gnu::noinline]] CallHolds& MakeCallHolds() noexcept {
  thread_local struct Owner {
    CallHolds holds;
    Owner() noexcept { t_callHolds = &holds; }
    ~Owner() { t_callHolds = nullptr; }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
  } owner;
  return owner.holds;
}

CallHolds& ThisThreadCallHolds() noexcept {
  CallHolds* const holds = t_callHolds;
  return holds ? *holds : MakeCallHolds();
}

// Makes sure the calling thread may use the session now: outside a call
// scope it waits while another thread holds the session's lock; inside one
// it takes a hold that lasts as long as the outermost scope (once per
// session and call). False when the session is disposed meanwhile.
bool EnterWhenFree(Session& found, ViSession handle) {
  CallHolds* const holds = t_callHolds;
  const std::thread::id self = std::this_thread::get_id();
  if (holds && holds->depth > 0) {
    for (std::size_t i = 0; i < holds->count; ++i)
      if (holds->handles[i] == handle && holds->sessions[i].get() == &found)
        return !found.disposed.load(std::memory_order_acquire);
    if (holds->count < CallHolds::kHeld) {
      if (!TakeHold(found, false)) return false;
      holds->handles[holds->count] = handle;
      holds->sessions[holds->count] = found.shared_from_this();
      ++holds->count;
      return true;
    }
    // A call that looks up more sessions than it can hold waits for them only.
  }
  if (found.holds.load(std::memory_order_acquire) == 0 || HeldByThisThread(found, self))
    return !found.disposed.load(std::memory_order_acquire);
  std::unique_lock lock(found.mutex);
  return WaitUntilFree(found, lock, self, false);
}

// Hands the session's values to deliver once the calling thread may use the
// session (EnterWhenFree); fails when the session is disposed meanwhile.
template <class Deliver>
ViStatus DeliverWhenFree(Session& found, ViSession handle, Deliver deliver) {
  if (!EnterWhenFree(found, handle)) return Fail(kIviSessionInvalidHandle);
  deliver(found);
  return VI_SUCCESS;
}

}  // namespace

ViStatus IviSession_New(ViSession* session) noexcept {
  return IviSession_NewWithAttachment(session, nullptr);
}

ViStatus IviSession_NewWithAttachment(ViSession* session, std::shared_ptr<void> attachment) noexcept {
  if (!session) return Fail(kIviSessionNullPointer);
  *session = VI_NULL;
  SessionTable& table = Table();
  try {
    auto made = std::make_shared<Session>();
    made->attachment = std::move(attachment);
    std::lock_guard lock(table.mutex);
    // Every handle but 0 may be open at once only in theory; refuse rather
    // than search forever.
    if (table.open.size() >= std::numeric_limits<ViSession>::max() - 1u) return Fail(kIviSessionOutOfMemory);
    ViSession handle = table.next;
    while (handle == VI_NULL || table.open.count(handle)) ++handle;
    table.open.emplace(handle, std::move(made));
    table.next = handle + 1;
    *session = handle;
    return VI_SUCCESS;
  } catch (...) {
    return Fail(kIviSessionOutOfMemory);
  }
}

[[nodiscard]] ViStatus IviSession_Dispose(ViSession session) noexcept {
  std::shared_ptr<Session> found;
  {
    SessionTable& table = Table();
    std::lock_guard lock(table.mutex);
    const auto it = table.open.find(session);
    if (it != table.open.end()) {
      found = std::move(it->second);
      table.open.erase(it);
    }
  }
  if (!found) return Fail(kIviSessionInvalidHandle);
  {
    std::lock_guard lock(found->mutex);
    found->disposed = true;
  }
  CountStateChange();
  found->lockFreed.notify_all();
  return VI_SUCCESS;
}

[[nodiscard]] ViStatus IviSession_SetDataPtr(ViSession session, void* data) noexcept {
  const std::shared_ptr<Session> found = Find(session);
  if (!found) return Fail(kIviSessionInvalidHandle);
  std::lock_guard lock(found->mutex);
  found->data = data;
  return VI_SUCCESS;
}

[[nodiscard]] ViStatus IviSession_GetDataPtr(ViSession session, void** data) noexcept {
  const std::shared_ptr<Session> found = Find(session);
  if (!found) return Fail(kIviSessionInvalidHandle);
  if (!data) return Fail(kIviSessionNullPointer, found.get());
  std::lock_guard lock(found->mutex);
  *data = found->data;
  return VI_SUCCESS;
}

[[nodiscard]] ViStatus IviSession_GetDataPtrWhenFree(ViSession session, void** data) noexcept {
  const std::shared_ptr<Session> found = Find(session);
  if (!found) return Fail(kIviSessionInvalidHandle);
  if (!data) return Fail(kIviSessionNullPointer, found.get());
  return DeliverWhenFree(*found, session,
                         [&](const Session& s) { *data = s.data.load(std::memory_order_acquire); });
}

[[nodiscard]] ViStatus IviSession_EnterWhenFree(ViSession session) noexcept {
  const std::shared_ptr<Session> found = Find(session);
  if (!found) return Fail(kIviSessionInvalidHandle);
  return DeliverWhenFree(*found, session, [](const Session&) {});
}

[[nodiscard]] ViStatus IviSession_GetAttachment(ViSession session,
                                                std::shared_ptr<void>* attachment) noexcept {
  const std::shared_ptr<Session> found = Find(session);
  if (!found) return Fail(kIviSessionInvalidHandle);
  if (!attachment) return Fail(kIviSessionNullPointer, found.get());
  *attachment = found->attachment;
  return VI_SUCCESS;
}

[[nodiscard]] ViStatus IviSession_GetAttachmentWhenFree(ViSession session, void** data,
                                                        std::shared_ptr<void>* attachment) noexcept {
  const std::shared_ptr<Session> found = Find(session);
  if (!found) return Fail(kIviSessionInvalidHandle);
  if (!data || !attachment) return Fail(kIviSessionNullPointer, found.get());
  return DeliverWhenFree(*found, session, [&](const Session& s) {
    *data = s.data.load(std::memory_order_acquire);
    *attachment = s.attachment;
  });
}

[[nodiscard]] ViStatus IviSession_VisitAttachmentWhenFree(ViSession session, IviSessionVisit visit,
                                                          void* context) noexcept {
  const std::shared_ptr<Session> found = Find(session);
  if (!found) return Fail(kIviSessionInvalidHandle);
  if (!visit) return Fail(kIviSessionNullPointer, found.get());
  return DeliverWhenFree(*found, session, [&](const Session& s) { visit(s.attachment.get(), context); });
}

std::uint64_t IviSession_StateCount() noexcept {
  return g_stateCount.load(std::memory_order_acquire);
}

[[nodiscard]] ViStatus IviSession_Lock(ViSession session, ViBoolean* callerHasLock) noexcept {
  const std::shared_ptr<Session> found = Find(session);
  if (!found) return Fail(kIviSessionInvalidHandle);
  if (callerHasLock && *callerHasLock != VI_FALSE) return VI_SUCCESS;
  if (!TakeHold(*found, true)) return Fail(kIviSessionInvalidHandle);
  if (callerHasLock) *callerHasLock = VI_TRUE;
  return VI_SUCCESS;
}

[[nodiscard]] ViStatus IviSession_Unlock(ViSession session, ViBoolean* callerHasLock) noexcept {
  const std::shared_ptr<Session> found = Find(session);
  if (!found) return Fail(kIviSessionInvalidHandle);
  if (callerHasLock && *callerHasLock == VI_FALSE) return VI_SUCCESS;
  if (!HeldByThisThread(*found, std::this_thread::get_id())) {
    std::lock_guard lock(found->mutex);
    found->error.Set(kIviSessionNotLocked, OwnText(kIviSessionNotLocked));
    return kIviSessionNotLocked;
  }
  GiveHold(*found, true);
  if (callerHasLock) *callerHasLock = VI_FALSE;
  return VI_SUCCESS;
}

[[nodiscard]] ViStatus IviSession_SetError(ViSession session, ViStatus code, const ViChar* text) noexcept {
  const std::string_view copied = text ? std::string_view(text) : std::string_view();
  if (session == VI_NULL) return ThreadError().Set(code, copied) ? VI_SUCCESS : kIviSessionOutOfMemory;
  const std::shared_ptr<Session> found = Find(session);
  if (!found) return Fail(kIviSessionInvalidHandle);
  std::lock_guard lock(found->mutex);
  return found->error.Set(code, copied) ? VI_SUCCESS : kIviSessionOutOfMemory;
}

[[nodiscard]] ViStatus IviSession_GetError(ViSession session, ViInt32 bufferSize, ViStatus* code,
                                           ViChar description[]) noexcept {
  auto handOut = [&](ErrorRecord& error) noexcept {
    if (code) *code = error.code;
    const ViStatus result = CopyText(error.text, bufferSize, description);
    if (description && bufferSize != 0) error.Clear();
    return result;
  };
  if (session == VI_NULL) return handOut(ThreadError());
  const std::shared_ptr<Session> found = Find(session);
  if (!found) return Fail(kIviSessionInvalidHandle);
  std::lock_guard lock(found->mutex);
  return handOut(found->error);
}

[[nodiscard]] ViStatus IviSession_ClearError(ViSession session) noexcept {
  if (session == VI_NULL) {
    ThreadError().Clear();
    return VI_SUCCESS;
  }
  const std::shared_ptr<Session> found = Find(session);
  if (!found) return Fail(kIviSessionInvalidHandle);
  std::lock_guard lock(found->mutex);
  found->error.Clear();
  return VI_SUCCESS;
}

namespace ivi {

CCallScope::CCallScope() noexcept {
  ++ThisThreadCallHolds().depth;
}

CCallScope::~CCallScope() {
  CallHolds& holds = *t_callHolds;
  if (--holds.depth > 0 || holds.count == 0) return;
  // Given back in the opposite order; a disposed session is given back too,
  // for the record, though nobody can wait for it any more.
  while (holds.count > 0) {
    --holds.count;
    std::shared_ptr<Session> held = std::move(holds.sessions[holds.count]);
    GiveHold(*held, false);
  }
}

std::size_t OpenSessionCount() noexcept {
  SessionTable& table = Table();
  std::shared_lock lock(table.mutex);
  return table.open.size();
}

}  // namespace ivi
