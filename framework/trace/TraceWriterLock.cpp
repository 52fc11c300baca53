#include "framework/trace/TraceWriterLock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>

#include "framework/trace/TraceLog.h"
#include "platform/os/AtLoad.h"
#include "platform/os/Fork.h"

namespace orx::trace {
namespace {

// Thread ids stay below 2^22 (the kernel's largest pid_max).
constexpr int32_t kWaiters = int32_t{1} << 30;
static_assert(std::atomic<int32_t>::is_always_lock_free && sizeof(std::atomic<int32_t>) == sizeof(int32_t));

thread_local int32_t t_threadId = 0;
thread_local const void* t_writing = nullptr;

constexpr char kTableTag = 0;

// The calling thread's id anew, for a child's thread; the one it had before.
int32_t RenewThreadId() noexcept {
  const int32_t before = t_threadId;
  t_threadId = static_cast<int32_t>(::gettid());
  return before;
}

// fork(): the writer lock is taken before and given back after, in the
// parent; in the child it is made new, free, and the child lets go of its
// parent's files. A fork on a thread that holds the lock already (a signal
// handler's, in the middle of the writer) takes nothing: the child's thread
// adopts the lock as the interrupted frame held it.
thread_local bool t_forkTookLock = false;
thread_local const void* t_writingBeforeFork = nullptr;

bool HeldHere() noexcept {
  return Files().lock.HeldByThisThread();
}

void PrepareFork() noexcept {
  TraceFiles& files = Files();
  t_forkTookLock = !files.lock.HeldByThisThread();
  if (!t_forkTookLock) return;
  t_writingBeforeFork = t_writing;
  t_writing = nullptr;  // held, and nothing changes
  std::atomic_signal_fence(std::memory_order_seq_cst);
  files.lock.Lock();
}

void ParentAfterFork() noexcept {
  if (!t_forkTookLock) return;
  Files().lock.Unlock();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_writing = t_writingBeforeFork;
}

void AdoptAfterFork() noexcept {
  const int32_t forking = RenewThreadId();
  Files().lock.HandOver(forking, t_threadId);
}

void ChildAfterFork() noexcept {
  if (!t_forkTookLock) {
    AdoptAfterFork();
    return;
  }
  (void)RenewThreadId();
  os::RenewLock(Files().lock);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_writing = t_writingBeforeFork;
  CTraceLog::LetGoOfInheritedFiles();
}

[[maybe_unused]] const bool kForkHooks = os::RegisterForkHooks(
    {os::ForkRank::kTrace, &PrepareFork, &ParentAfterFork, &ChildAfterFork, &HeldHere, &AdoptAfterFork});

}  // namespace

const void* const kTable = &kTableTag;

int32_t ProcessId() noexcept {
  return os::ProcessId();
}

int32_t ThreadId() noexcept {
  int32_t id = t_threadId;
  if (id == 0) t_threadId = id = static_cast<int32_t>(::gettid());
  return id;
}

const void* Writing() noexcept {
  return t_writing;
}

TraceFiles& Files() noexcept {
  return os::AtLoad<TraceFiles>::Get();
}

void CWriterLock::Lock() noexcept {
  const int32_t self = ThreadId();
  int32_t expected = 0;
  if (!m_word.compare_exchange_strong(expected, self, std::memory_order_acquire, std::memory_order_relaxed))
    LockContended(self);
}

void CWriterLock::Unlock() noexcept {
  if (m_word.exchange(0, std::memory_order_release) & kWaiters) Futex(FUTEX_WAKE_PRIVATE, 1);
}

bool CWriterLock::HeldByThisThread() const noexcept {
  return (m_word.load(std::memory_order_relaxed) & ~kWaiters) == ThreadId();
}

void CWriterLock::HandOver(int32_t from, int32_t to) noexcept {
  if (from != 0 && (m_word.load(std::memory_order_relaxed) & ~kWaiters) == from)
    m_word.store(to, std::memory_order_relaxed);
}

void CWriterLock::LockContended(int32_t self) noexcept {
  int32_t word = m_word.load(std::memory_order_relaxed);
  for (;;) {
    if (word == 0) {
      // Taken with the waiters bit: others may still sleep.
      if (m_word.compare_exchange_weak(word, self | kWaiters, std::memory_order_acquire,
                                       std::memory_order_relaxed))
        return;
      continue;
    }
    if (!(word & kWaiters)) {
      if (!m_word.compare_exchange_weak(word, word | kWaiters, std::memory_order_relaxed,
                                        std::memory_order_relaxed))
        continue;
      word |= kWaiters;
    }
    Futex(FUTEX_WAIT_PRIVATE, word);  // returns at once when the word has changed
    word = m_word.load(std::memory_order_relaxed);
  }
}

void CWriterLock::Futex(int operation, int32_t value) noexcept {
  (void)::syscall(SYS_futex, reinterpret_cast<int32_t*>(&m_word), operation, value, nullptr, nullptr, 0);
}

CWriterScope::CWriterScope(const void* what) noexcept : m_previous(t_writing) {
  t_writing = what;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  Files().lock.Lock();
}

CWriterScope::~CWriterScope() {
  Files().lock.Unlock();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_writing = m_previous;
}

}  // namespace orx::trace
