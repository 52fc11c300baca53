// Locks for short sections that are seldom contended: the driver's call lock
// and the lock of a VISA message session, which every member call takes and
// gives back (up to six times for a setting and a query).
//
// Taking a free lock is one atomic compare-and-swap and giving it back one
// atomic exchange, both inline, where a pthread mutex costs two library calls
// of some thirty instructions each. A thread that finds the lock taken sleeps
// in the kernel (std::atomic wait) until the holder gives it back; waiters are
// not served in order, as with a pthread mutex. Both meet the standard's
// Lockable requirements (std::lock_guard, std::unique_lock, std::try_to_lock).
#pragma once

#include <atomic>

namespace os {

class SlimMutex {
 public:
  SlimMutex() noexcept = default;
  SlimMutex(const SlimMutex&) = delete;
  SlimMutex& operator=(const SlimMutex&) = delete;

  void lock() noexcept {
    int expected = kFree;
    if (!m_state.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                         std::memory_order_relaxed))
      LockContended();
  }
  [[nodiscard]] bool try_lock() noexcept {
    int expected = kFree;
    return m_state.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                           std::memory_order_relaxed);
  }
  void unlock() noexcept {
    if (m_state.exchange(kFree, std::memory_order_release) == kContended) m_state.notify_one();
  }

 private:
  // Free, held with nobody waiting, or held while a thread may be waiting
  // (its holder wakes one on unlock).
  static constexpr int kFree = 0;
  static constexpr int kHeld = 1;
  static constexpr int kContended = 2;

  // Marks the lock contended and sleeps until it is free; the thread then
  // holds it, still marked contended, as it cannot know whether others wait.
  void LockContended() noexcept;

  std::atomic<int> m_state{kFree};
};

// A SlimMutex that the thread holding it may take again; it is free once
// given back as often as it was taken.
class SlimRecursiveMutex {
 public:
  SlimRecursiveMutex() noexcept = default;
  SlimRecursiveMutex(const SlimRecursiveMutex&) = delete;
  SlimRecursiveMutex& operator=(const SlimRecursiveMutex&) = delete;

  void lock() noexcept {
    const void* self = ThisThread();
    if (m_owner.load(std::memory_order_relaxed) == self) {
      ++m_depth;
      return;
    }
    m_mutex.lock();
    Own(self);
  }
  [[nodiscard]] bool try_lock() noexcept {
    const void* self = ThisThread();
    if (m_owner.load(std::memory_order_relaxed) == self) {
      ++m_depth;
      return true;
    }
    if (!m_mutex.try_lock()) return false;
    Own(self);
    return true;
  }
  void unlock() noexcept {
    if (--m_depth > 0) return;
    m_owner.store(nullptr, std::memory_order_relaxed);
    m_mutex.unlock();
  }

 private:
  // The thread's own control block: one per live thread, read without a call.
  static const void* ThisThread() noexcept { return __builtin_thread_pointer(); }
  void Own(const void* self) noexcept {
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = 1;
  }

  SlimMutex m_mutex;
  // The holder, or null. Only the holder writes it, and a thread reads its
  // own value there only when it holds the lock.
  std::atomic<const void*> m_owner{nullptr};
  unsigned m_depth = 0;  // written by the holder only
};

}  // namespace os
