// The library and fork(). A client may fork while its other threads are
// inside library calls; the child has only the thread that forked, and every
// lock that another thread held at that moment would stay held in it for
// good. So the library keeps its locks in two kinds:
//
// - Process-wide tables (the session table, the COM runtime's tables, the
//   registry caches, ...) are held only for short work on the table, never
//   while waiting for an instrument. Each owner registers fork hooks
//   (RegisterForkHooks): before fork() the forking thread takes every such
//   lock, in the fixed order of ForkRank, so that no table is half changed
//   when the process is copied; after it the parent gives them back and the
//   child makes them new (a lock taken by the thread that forked cannot be
//   given back in the child by an unlock, since the thread has another
//   identifier there) and frees what belonged to the parent's other threads.
//   A fork thus waits at most for the short table work under way.
//
// - Locks held across instrument I/O (a driver's call lock, a message
//   session's lock) are never taken around fork(): a fork must not wait for
//   an instrument. They record the fork generation they were last made new
//   in (ForkLock); in a child, a lock of the parent's generation belonged to
//   the parent's threads and is made new, free, on its first use there.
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
// Made new in the child before any hook runs; taken last before fork().
void LockRenewal() noexcept;
void UnlockRenewal() noexcept;
}  // namespace detail

[[nodiscard]] inline std::uint32_t ForkGeneration() noexcept {
  return detail::g_forkGeneration.load(std::memory_order_acquire);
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
  kTrace,           // framework/trace: the trace writer lock, taken last
};

// What an owner of process-wide locks does around fork(): prepare takes its
// locks (before fork, in rank order), parent gives them back, child makes
// them new and drops what the parent's other threads held. Each runs on the
// forking thread; none may fail.
struct ForkHooks {
  ForkRank rank;
  void (*prepare)() noexcept;
  void (*parent)() noexcept;
  void (*child)() noexcept;
  // True when the calling thread itself holds one of the owner's locks.
  bool (*heldHere)() noexcept = nullptr;
  // In the child of a fork on a thread that held them: gives the locks that
  // the forking thread holds to the child's thread.
  void (*adopt)() noexcept = nullptr;
};

// Registers an owner's hooks, once (from a namespace-scope initialiser of
// the owner's file: `const bool kForked = os::RegisterForkHooks({...});`).
// Returns true; false when the fixed list (16 owners, more than the library
// has) is full.
bool RegisterForkHooks(const ForkHooks& hooks) noexcept;

// Builds a lock anew in place, free, whatever state the old one was in: for
// child hooks, on locks that the forking thread took in prepare or that
// threads gone in the child held.
template <class Lock>
void RenewLock(Lock& lock) noexcept {
  ::new (static_cast<void*>(&lock)) Lock();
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
  void Adopt() noexcept {
    if (m_generation.load(std::memory_order_acquire) != ForkGeneration()) [[unlikely]]
      Renew();
  }
  // Once per generation: the first thread of the child to lock makes it new.
  void Renew() noexcept {
    detail::LockRenewal();
    const std::uint32_t now = ForkGeneration();
    if (m_generation.load(std::memory_order_relaxed) != now) {
      RenewLock(m_lock);
      m_generation.store(now, std::memory_order_release);
    }
    detail::UnlockRenewal();
  }

  Lock m_lock;
  std::atomic<std::uint32_t> m_generation;
};

}  // namespace os
