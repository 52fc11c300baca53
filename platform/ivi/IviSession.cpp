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
#include <unordered_map>
#include <vector>

#include "platform/os/AtLoad.h"
#include "platform/os/Fork.h"
#include "platform/os/Thread.h"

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

// A thread waiting for a session's lock, in the session's queue (on the
// waiting thread's stack while it waits).
struct Waiter {
  std::uint64_t thread = 0;  // ThreadState::serial of the waiting thread
  bool taking = false;       // takes a hold once it is its turn; else only waits for it
  bool done = false;         // its turn has come, or the session was disposed
  bool granted = false;      // its turn has come (and, taking, the lock is its own)
  Waiter* next = nullptr;
  std::condition_variable woken;
};

struct Session : std::enable_shared_from_this<Session> {
  os::TableLock<std::mutex> mutex;    // guards every field below
  std::atomic<bool> disposed{false};  // also read without the mutex, by Find
  // The serial of the thread holding the lock, while holds > 0 (0: none).
  // Changed under the mutex; also read without it, by a thread asking
  // whether it is the holder: the holder's serial is written by the holder,
  // or for it by the thread handing the lock over before it wakes, so the
  // holder never reads it stale, and no other thread ever sees its own there.
  std::atomic<std::uint64_t> owner{0};
  // The owner's holds not yet given back (client locks and calls); changed
  // under the mutex, also read without it, by the wait that finds the lock
  // free. While it is 0 nobody waits: a give-back hands the lock on.
  std::atomic<std::uint64_t> holds{0};
  std::uint64_t clientHolds = 0;  // of holds, those taken by IviSession_Lock
  // The threads waiting for the lock, in the order they began to wait.
  Waiter* firstWaiter = nullptr;
  Waiter* lastWaiter = nullptr;
  std::size_t waiting = 0;
  std::atomic<void*> data{nullptr};
  std::shared_ptr<void> attachment;  // set before the handle is handed out, never changed
  ErrorRecord error;
};

struct SessionTable {
  // Lookups share it, so that calls on different sessions run side by side.
  os::TableLock<std::shared_mutex> mutex;
  std::unordered_map<ViSession, std::shared_ptr<Session>> open;
  ViSession next = 1;
};

SessionTable& Table() noexcept {
  // Never destroyed: a client may still close sessions while the process exits.
  return os::AtLoad<SessionTable>::Get();
}

// IviSession_StateCount. Moved on with release after each change, so that a
// reader that sees the new count also sees the change.
std::atomic<std::uint64_t> g_stateCount{1};

void CountStateChange() noexcept {
  g_stateCount.fetch_add(1, std::memory_order_release);
}

// The error of VI_NULL: the calling thread's own.
struct ThreadErrorTag;
ErrorRecord& ThreadError() noexcept {
  return os::ThreadLocal<ErrorRecord, ThreadErrorTag>::Get();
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

std::shared_ptr<Session> Find(ViSession handle) noexcept {
  if (handle == VI_NULL) return nullptr;
  LastFound& last = os::ThreadLocal<LastFound>::Get();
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

// What the library keeps of each thread: a serial number that no other
// thread of the process ever has (a system thread identifier is handed to
// the next new thread once its thread has ended), the sessions that its
// exported call holds (see ivi::CCallScope), and the sessions it may hold
// client locks on, which are given back when it ends.
std::atomic<std::uint64_t> g_nextThreadSerial{1};

struct ThreadState {
  static constexpr std::size_t kHeld = 4;
  ThreadState() noexcept : serial(g_nextThreadSerial.fetch_add(1, std::memory_order_relaxed)) {}
  // Whether the thread holds a client lock (of a session not disposed):
  // then its end waits for the thread's own exit code to give it back first.
  bool HeldAtThreadEnd() const noexcept;
  // A thread that ends holding client locks gives them back, as unlocks
  // would, so the threads waiting for them go on.
  void ThreadEnding() noexcept;

  std::uint64_t serial;
  // The call: its scopes open and the sessions its lookups took.
  int depth = 0;
  std::size_t count = 0;
  std::array<ViSession, kHeld> handles{};
  std::array<std::shared_ptr<Session>, kHeld> sessions;
  // The sessions this thread took client locks on: open ones only, once
  // each (those disposed are dropped when another is added).
  struct Locked {
    const Session* key;
    std::weak_ptr<Session> session;
  };
  std::vector<Locked> locked;
};

ThreadState& ThisThread() noexcept {
  return os::ThreadLocal<ThreadState>::Get();
}

bool HeldBy(const Session& s, std::uint64_t thread) noexcept {
  return s.holds.load(std::memory_order_acquire) != 0 && s.owner.load(std::memory_order_relaxed) == thread;
}

// The session's queue of waiting threads; the caller holds the session's mutex.
void Enqueue(Session& s, Waiter& waiter) noexcept {
  if (s.lastWaiter)
    s.lastWaiter->next = &waiter;
  else
    s.firstWaiter = &waiter;
  s.lastWaiter = &waiter;
  ++s.waiting;
}

Waiter& Dequeue(Session& s) noexcept {
  Waiter& waiter = *s.firstWaiter;
  s.firstWaiter = waiter.next;
  if (!s.firstWaiter) s.lastWaiter = nullptr;
  --s.waiting;
  return waiter;
}

// Wakes the waiter (done set). Called with the session's mutex held: the
// waiter cannot see done, return and take its condition variable with it
// before the call is over.
void Wake(Waiter& waiter, bool granted) noexcept {
  waiter.done = true;
  waiter.granted = granted;
  waiter.woken.notify_one();
}

// The lock has just become free (no holds): it goes to the waiters in the
// order they came. Those at the front that only wait for it go on; the first
// that takes it gets it, with one hold, and the rest wait for it in turn.
// The caller holds the session's mutex.
void HandOn(Session& s) noexcept {
  s.owner.store(0, std::memory_order_relaxed);
  while (s.firstWaiter) {
    Waiter& next = Dequeue(s);
    const bool taking = next.taking;
    if (taking) {
      s.owner.store(next.thread, std::memory_order_relaxed);
      s.holds.store(1, std::memory_order_release);
    }
    Wake(next, true);
    if (taking) return;
  }
}

// Waits in the session's queue, with its mutex held by lock, until the holder
// and the threads that came before have had their turn; false when the
// session is disposed meanwhile. A taking waiter then holds the lock.
bool WaitTurn(Session& s, std::unique_lock<os::TableLock<std::mutex>>& lock, std::uint64_t self,
              bool taking) {
  // A wait ends with its turn, never half way: the waiter stays queued until then.
  const com::CNoCancelScope noCancel;
  Waiter me;
  me.thread = self;
  me.taking = taking;
  Enqueue(s, me);
  {
    // The wait gives the mutex itself back meanwhile; the hold stays counted.
    std::unique_lock<std::mutex> native(lock.mutex()->native(), std::adopt_lock);
    me.woken.wait(native, [&] { return me.done; });
    native.release();
  }
  if (!s.disposed) return me.granted;
  // Handed the lock as the session went: nobody can wait for it any more.
  if (me.granted && taking) {
    s.holds.store(0, std::memory_order_release);
    s.owner.store(0, std::memory_order_relaxed);
  }
  return false;
}

// Takes one hold of the session's lock for the thread, in turn behind the
// threads already waiting; false when the session is disposed meanwhile.
// A client's hold moves the state count.
bool TakeHold(Session& s, std::uint64_t self, bool client) {
  std::unique_lock lock(s.mutex);
  if (s.disposed) return false;
  if (s.holds.load(std::memory_order_relaxed) == 0) {
    s.owner.store(self, std::memory_order_relaxed);
    s.holds.store(1, std::memory_order_release);
  } else if (s.owner.load(std::memory_order_relaxed) == self) {
    s.holds.fetch_add(1, std::memory_order_acq_rel);
  } else if (!WaitTurn(s, lock, self, true)) {
    return false;
  }
  if (client) {
    ++s.clientHolds;
    CountStateChange();
  }
  return true;
}

// Gives back count holds of the holder (the caller checked it holds them);
// the lock goes on to the waiters once none is left. The caller holds the
// session's mutex.
void GiveHoldsLocked(Session& s, std::uint64_t count) noexcept {
  if (s.holds.fetch_sub(count, std::memory_order_acq_rel) == count) HandOn(s);
}

void GiveHold(Session& s) noexcept {
  std::lock_guard lock(s.mutex);
  GiveHoldsLocked(s, 1);
}

// Gives back client holds of the thread: one, or every one (all); false when
// the thread holds none.
bool GiveClientHolds(Session& s, std::uint64_t thread, bool all) noexcept {
  std::lock_guard lock(s.mutex);
  if (s.clientHolds == 0 || s.owner.load(std::memory_order_relaxed) != thread) return false;
  const std::uint64_t count = all ? s.clientHolds : 1;
  s.clientHolds -= count;
  CountStateChange();
  GiveHoldsLocked(s, count);
  return true;
}

bool ThreadState::HeldAtThreadEnd() const noexcept {
  for (const Locked& entry : locked) {
    if (const std::shared_ptr<Session> session = entry.session.lock()) {
      std::lock_guard lock(session->mutex);
      if (session->clientHolds > 0 && session->owner.load(std::memory_order_relaxed) == serial) return true;
    }
  }
  return false;
}

void ThreadState::ThreadEnding() noexcept {
  for (const Locked& entry : locked)
    if (const std::shared_ptr<Session> session = entry.session.lock())
      (void)GiveClientHolds(*session, serial, true);
  locked.clear();
}

// Remembers that the thread takes client locks on the session, before it
// takes one: a lock it could not give back when it ends is never taken.
// False when there is no memory for it.
bool NoteClientLock(ThreadState& thread, Session& session) noexcept {
  auto& locked = thread.locked;
  std::erase_if(locked, [](const ThreadState::Locked& entry) {
    const std::shared_ptr<Session> known = entry.session.lock();
    return !known || known->disposed.load(std::memory_order_acquire);
  });
  for (const ThreadState::Locked& entry : locked)
    if (entry.key == &session) return true;
  try {
    locked.push_back({&session, session.weak_from_this()});
    return true;
  } catch (...) {
    return false;
  }
}

// Makes sure the calling thread may use the session now: outside a call
// scope it waits its turn while another thread holds the session's lock;
// inside one it takes a hold (in turn) that lasts as long as the outermost
// scope (once per session and call). False when the session is disposed
// meanwhile.
bool EnterWhenFree(Session& found, ViSession handle) {
  ThreadState& me = ThisThread();
  if (me.depth > 0) {
    for (std::size_t i = 0; i < me.count; ++i)
      if (me.handles[i] == handle && me.sessions[i].get() == &found)
        return !found.disposed.load(std::memory_order_acquire);
    if (me.count < ThreadState::kHeld) {
      if (!TakeHold(found, me.serial, false)) return false;
      me.handles[me.count] = handle;
      me.sessions[me.count] = found.shared_from_this();
      ++me.count;
      return true;
    }
    // A call that looks up more sessions than it can hold waits for them only.
  }
  // While nothing is held nobody waits, so this passes no one by.
  if (found.holds.load(std::memory_order_acquire) == 0 || HeldBy(found, me.serial))
    return !found.disposed.load(std::memory_order_acquire);
  std::unique_lock lock(found.mutex);
  if (found.disposed) return false;
  if (found.holds.load(std::memory_order_relaxed) == 0 ||
      found.owner.load(std::memory_order_relaxed) == me.serial)
    return true;
  return WaitTurn(found, lock, me.serial, false);
}

// Hands the session's values to deliver once the calling thread may use the
// session (EnterWhenFree); fails when the session is disposed meanwhile.
template <class Deliver>
ViStatus DeliverWhenFree(Session& found, ViSession handle, Deliver deliver) {
  if (!EnterWhenFree(found, handle)) return Fail(kIviSessionInvalidHandle);
  deliver(found);
  return VI_SUCCESS;
}

// Around fork(): the table and every open session's mutex are taken, in
// the table's order, so that the child gets them whole. In the child only
// the forking thread is left: what the parent's other threads held there
// (call holds, client locks) and their places in the queues are gone, so
// each session is free again unless the forking thread holds it itself.
void PrepareFork() noexcept {
  SessionTable& table = Table();
  table.mutex.lock();
  for (auto& entry : table.open) entry.second->mutex.lock();
}

void ParentAfterFork() noexcept {
  SessionTable& table = Table();
  for (auto& entry : table.open) entry.second->mutex.unlock();
  table.mutex.unlock();
}

void ChildAfterFork() noexcept {
  SessionTable& table = Table();
  const ThreadState* const forking = os::ThreadLocal<ThreadState>::Find();
  const std::uint64_t self = forking ? forking->serial : 0;
  for (auto& entry : table.open) {
    Session& s = *entry.second;
    s.mutex.Renew();
    // The waiters stood on the stacks of threads that the child has not.
    s.firstWaiter = nullptr;
    s.lastWaiter = nullptr;
    s.waiting = 0;
    if (s.holds.load(std::memory_order_relaxed) != 0 && s.owner.load(std::memory_order_relaxed) != self) {
      s.holds.store(0, std::memory_order_relaxed);
      s.owner.store(0, std::memory_order_relaxed);
      s.clientHolds = 0;
    }
  }
  table.mutex.Renew();
  CountStateChange();
}

[[maybe_unused]] const bool kForkHooks =
    os::RegisterForkHooks({os::ForkRank::kSessionTable, &PrepareFork, &ParentAfterFork, &ChildAfterFork});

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
    // Marked disposed before it leaves the table, under the table's lock: a
    // fork sees it either open, with its mutex taken for the fork, or
    // disposed, never gone from the table with its mutex held (a child's
    // per-thread lookup would then find it and wait for that mutex for good).
    SessionTable& table = Table();
    std::lock_guard lock(table.mutex);
    const auto it = table.open.find(session);
    if (it != table.open.end()) {
      found = std::move(it->second);
      table.open.erase(it);
      std::lock_guard sessionLock(found->mutex);
      found->disposed = true;
      while (found->firstWaiter) Wake(Dequeue(*found), false);
    }
  }
  if (!found) return Fail(kIviSessionInvalidHandle);
  CountStateChange();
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
  ThreadState& me = ThisThread();
  if (!NoteClientLock(me, *found)) return Fail(kIviSessionOutOfMemory, found.get());
  if (!TakeHold(*found, me.serial, true)) return Fail(kIviSessionInvalidHandle);
  if (callerHasLock) *callerHasLock = VI_TRUE;
  return VI_SUCCESS;
}

[[nodiscard]] ViStatus IviSession_Unlock(ViSession session, ViBoolean* callerHasLock) noexcept {
  const std::shared_ptr<Session> found = Find(session);
  if (!found) return Fail(kIviSessionInvalidHandle);
  if (callerHasLock && *callerHasLock == VI_FALSE) return VI_SUCCESS;
  if (!GiveClientHolds(*found, ThisThread().serial, false)) return Fail(kIviSessionNotLocked, found.get());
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
  ++ThisThread().depth;
}

CCallScope::~CCallScope() {
  ThreadState& me = ThisThread();
  if (--me.depth > 0 || me.count == 0) return;
  // Given back in the opposite order; a disposed session is given back too,
  // for the record, though nobody can wait for it any more.
  while (me.count > 0) {
    --me.count;
    const std::shared_ptr<Session> held = std::move(me.sessions[me.count]);
    GiveHold(*held);
  }
}

std::size_t OpenSessionCount() noexcept {
  SessionTable& table = Table();
  std::shared_lock lock(table.mutex);
  return table.open.size();
}

std::size_t WaitingThreadCount(ViSession session) noexcept {
  const std::shared_ptr<Session> found = Find(session);
  if (!found) return 0;
  std::lock_guard lock(found->mutex);
  return found->waiting;
}

}  // namespace ivi
