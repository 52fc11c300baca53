// The library and fork(). A client may fork while its other threads are
// inside library calls, and even from a signal handler that interrupted a
// library call of its own thread. The child has only the forking thread:
// whatever another thread held at that moment stays held in the child for
// good unless something gives it back. One rule covers every piece of
// process-wide state:
//
// (a) State that a child must not take over (locks held across instrument
//     I/O, a call's state, inherited resource locks) records the fork
//     generation it belongs to and renews itself on its first use in a child
//     (ForkLock and the state built the same way). Nothing waits for it
//     around fork(). What lies outside the library's memory (a VXI-11 link
//     and its device lock, a connection, a lock file's locks, a serial
//     port's hold) belongs to the process that took it, told by ThisProcess()
//     (the process id and the generation), which holds for a child made
//     without fork handlers too: its first question moves the generation on
//     (so its ForkLocks are made new at their next use) and lets go of the
//     parent's OwnedFds, as the handlers would have. The TableLocks of (b)
//     are made new by the handlers only.
// (b) The few tables that a fork must see whole (never half changed) are
//     guarded by a TableLock, held only for short work on the table, and are
//     registered once, at load, in the one list below, each at its ForkRank:
//     `const bool kForked = os::RegisterTableLock(os::ForkRank::kX, lock);`.
//     Before fork() the forking thread takes them all in rank order; after
//     it the parent gives them back and the child makes them new. An owner
//     that must do more at a fork (drop what the parent's other threads held
//     in its table, close descriptors) registers ForkHooks instead, under the
//     same rank order, with its locks TableLocks all the same.
//
// A fork from a signal handler whose thread holds one of those locks (a
// TableLock counts its holds per thread, in storage safe to read there) runs
// none of the hooks: waiting would be waiting for itself. Its child gets the
// tables as they were, may call only async-signal-safe functions, and then
// _exit, exit or exec.
//
// The fork generation of a process: 0 in the process that loaded the
// library, one more in each child of fork() (so a child of a child counts on).
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include "platform/os/HotPath.h"

namespace os {

namespace detail {
extern std::atomic<std::uint32_t> g_forkGeneration;
// The TableLocks that the calling thread holds, is taking or is giving back.
// A thread that holds one has its storage already, so reading it in a
// signal handler that interrupted such a thread allocates nothing. (Not
// initial-exec storage: that would bar a second copy of the library from
// loading into the process's static TLS.)
extern constinit thread_local std::uint32_t t_tableHolds;
// Counted before the lock is taken and after it is given back, so that a
// signal handler never sees a held lock uncounted.
inline void EnterTableLock() noexcept {
  ++t_tableHolds;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}
inline void LeaveTableLock() noexcept {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  --t_tableHolds;
}
// Made new in the child before any hook runs; taken last before fork().
void LockRenewal() noexcept;
void UnlockRenewal() noexcept;
}  // namespace detail

// Which process this is, the one question that tells whether something
// outside the library's memory (a connection, a link, a lock) belongs to the
// calling process: the kernel's process id and the fork generation
// together. A child made without fork handlers (_Fork(), a raw clone) has
// another id; a process forked with the handlers that is given the id of an
// owner that has ended has another generation.
struct ProcessKey {
  std::int32_t pid = 0;
  std::uint32_t generation = 0;
  friend bool operator==(const ProcessKey&, const ProcessKey&) = default;
};

namespace detail {
// A word in a page that the kernel empties in every child of the process,
// however it was made; null on a kernel that cannot (before Linux 4.14).
extern std::atomic<std::int32_t>* const g_processIdSlot;
// The first question of a process (or every one, without the page).
std::int32_t AskProcessId() noexcept;
}  // namespace detail

// The kernel's id of this process: a system call only on a process's first
// question. In a child that the fork handlers did not see, that first
// question also does what they would have done: the fork generation moves
// on, and the child lets go of the descriptors that hold its parent's
// connections and locks (OwnedFd).
[[nodiscard]] ORX_HOT_PATH inline std::int32_t ProcessId() noexcept {
  std::atomic<std::int32_t>* const slot = detail::g_processIdSlot;
  const std::int32_t id = slot ? slot->load(std::memory_order_relaxed) : 0;
  return id > 0 ? id : detail::AskProcessId();
}

// The fork generation of this process. Asked after the process id, so that
// a child that no fork handler saw has moved it on before it answers (and
// before a ForkLock compares with it).
[[nodiscard]] ORX_HOT_PATH inline std::uint32_t ForkGeneration() noexcept {
  (void)ProcessId();
  return detail::g_forkGeneration.load(std::memory_order_acquire);
}

namespace detail {
extern std::atomic<std::uint64_t> g_forksBegun;
}  // namespace detail

// How many forks this process has begun (counted before the fork handlers
// take their locks). A descriptor or mapping that must never reach a child
// (OwnedFd) is made between two readings of it: when they differ, a fork
// may have copied it before it was made safe, and it is made anew.
[[nodiscard]] inline std::uint64_t ForksBegun() noexcept {
  return detail::g_forksBegun.load(std::memory_order_seq_cst);
}

[[nodiscard]] ORX_HOT_PATH inline ProcessKey ThisProcess() noexcept {
  const std::int32_t pid = ProcessId();
  return {pid, detail::g_forkGeneration.load(std::memory_order_acquire)};
}

// The order in which the forking thread takes the process-wide locks: an
// owner whose lock is held while another is taken (a module's initialisers
// run under the modules' lock and may take any other) comes first.
enum class ForkRank : std::uint8_t {
  kClassObjects,    // module: the class object slots
  kActivation,      // platform/com: the registered class objects
  kServerPaths,     // platform/com: the in-process server last looked up
  kCategories,      // platform/com: the kept answer of the categories manager
  kRegistryWrites,  // platform/os: registry lock files of writes under way
  kRegistryCache,   // platform/os: the parsed registry stores
  kInterfaceTable,  // platform/com: the global interface table
  kSessionTable,    // platform/ivi: the IVI-C session table and its sessions
  kFormats,         // io/engine: the parsed format caches
  kLockFiles,       // platform/visa: the shared VISA lock file descriptions
  kOwnedFds,        // platform/os: the descriptors that a child lets go of (OwnedFd)
  kTrace,           // framework/trace: the trace's writer lock
  kClock,           // platform/os: the use of the C library's time zone, taken last
};

// What an owner of process-wide locks does around fork(): prepare takes its
// locks (before fork, in rank order), parent gives them back, child makes
// them new and drops what the parent's other threads held. Each runs on the
// forking thread; none may fail. heldHere tells whether the calling thread
// holds one of the owner's locks right now (TableLocks need none: they are
// counted); adopt, run in the child of a fork that ran no hooks, gives the
// locks that the forking thread holds to the child's thread, for a lock that
// records its holder, and does nothing else.
struct ForkHooks {
  ForkRank rank;
  void (*prepare)() noexcept;
  void (*parent)() noexcept;
  void (*child)() noexcept;
  bool (*heldHere)() noexcept = nullptr;
  void (*adopt)() noexcept = nullptr;
};

// Registers an owner's hooks, once (from a namespace-scope initialiser of
// the owner's file: `const bool kForked = os::RegisterForkHooks({...});`).
// Returns true; false when the fixed list (32 entries, more than the library
// has) is full.
bool RegisterForkHooks(const ForkHooks& hooks) noexcept;

// Builds a lock anew in place, free, whatever state the old one was in: for
// child hooks, on locks that the forking thread took in prepare or that
// threads gone in the child held.
template <class Lock>
void RenewLock(Lock& lock) noexcept {
  ::new (static_cast<void*>(&lock)) Lock();
}

// The lock of a process-wide table (std::mutex, std::shared_mutex): a lock
// whose holds the calling thread counts (shared ones too), so that a fork
// from a signal handler knows that its thread holds it. Registered with
// RegisterTableLock, or taken by its owner's ForkHooks.
template <class Lock>
class TableLock {
 public:
  constexpr TableLock() = default;
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

  ORX_HOT_PATH void lock() {
    detail::EnterTableLock();
    try {
      m_lock.lock();
    } catch (...) {
      detail::LeaveTableLock();
      throw;
    }
  }
  ORX_HOT_PATH bool try_lock() {
    detail::EnterTableLock();
    if (m_lock.try_lock()) return true;
    detail::LeaveTableLock();
    return false;
  }
  ORX_HOT_PATH void unlock() {
    m_lock.unlock();
    detail::LeaveTableLock();
  }
  ORX_HOT_PATH void lock_shared() {
    detail::EnterTableLock();
    try {
      m_lock.lock_shared();
    } catch (...) {
      detail::LeaveTableLock();
      throw;
    }
  }
  ORX_HOT_PATH void unlock_shared() {
    m_lock.unlock_shared();
    detail::LeaveTableLock();
  }
  // The lock itself, for a condition variable's wait (the hold stays counted
  // while the wait has given the lock back: a fork in a signal handler then
  // runs no hooks, which is never wrong).
  Lock& native() noexcept { return m_lock; }
  // In the child, by the fork: free, whoever held it.
  void Renew() noexcept { RenewLock(m_lock); }

 private:
  Lock m_lock;
};

namespace detail {
struct TableOps {
  void (*lock)(void* table) noexcept;
  void (*unlock)(void* table) noexcept;
  void (*renew)(void* table) noexcept;
};
template <class Lock>
inline constexpr TableOps kTableOps = {
    [](void* t) noexcept { static_cast<TableLock<Lock>*>(t)->lock(); },
    [](void* t) noexcept { static_cast<TableLock<Lock>*>(t)->unlock(); },
    [](void* t) noexcept { static_cast<TableLock<Lock>*>(t)->Renew(); },
};
bool RegisterTable(ForkRank rank, void* table, const TableOps& ops) noexcept;
}  // namespace detail

// Registers the lock of a table that a fork must see whole, once, at load
// (a namespace-scope initialiser), for a table that lives as long as the
// process: taken before fork() at its rank, given back in the parent, made
// new in the child. Returns true; false when the list is full.
template <class Lock>
bool RegisterTableLock(ForkRank rank, TableLock<Lock>& lock) noexcept {
  return detail::RegisterTable(rank, &lock, detail::kTableOps<Lock>);
}

namespace detail {
// Once per generation: the first thread of the child to lock makes it new.
template <class Lock>
void Renew(Lock& lock, std::atomic<std::uint32_t>& generation) noexcept {
  LockRenewal();
  const std::uint32_t now = ForkGeneration();
  if (generation.load(std::memory_order_relaxed) != now) {
    RenewLock(lock);
    generation.store(now, std::memory_order_release);
  }
  UnlockRenewal();
}
}  // namespace detail

// What ForkLock does before each lock, for a lock whose owner keeps its
// generation beside it (a class of a public header, which cannot hold a
// ForkLock): in a process of another generation than generation says, the
// lock is made new, free, once. Call it before every lock of lock.
template <class Lock>
ORX_HOT_PATH void RenewInChild(Lock& lock, std::atomic<std::uint32_t>& generation) noexcept {
  if (generation.load(std::memory_order_acquire) != ForkGeneration()) [[unlikely]]
    detail::Renew(lock, generation);
}

// A lock (std::mutex, std::recursive_mutex) whose holders are threads of the
// process that uses it: in a child of fork() it is free on its first use,
// whatever the parent's threads held. Costs one atomic load per lock().
template <class Lock>
class ForkLock {
 public:
  ForkLock() noexcept : m_generation(ForkGeneration()) {}
  ForkLock(const ForkLock&) = delete;
  ForkLock& operator=(const ForkLock&) = delete;

  ORX_HOT_PATH void lock() {
    Adopt();
    m_lock.lock();
  }
  ORX_HOT_PATH bool try_lock() {
    Adopt();
    return m_lock.try_lock();
  }
  ORX_HOT_PATH void unlock() { m_lock.unlock(); }

 private:
  void Adopt() noexcept { RenewInChild(m_lock, m_generation); }

  Lock m_lock;
  std::atomic<std::uint32_t> m_generation;
};

}  // namespace os
