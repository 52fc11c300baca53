// The one lock of the writer state of every trace log, and the table of the
// files that the process has open, for the log (TraceLog.cpp), file creation
// (TraceFile.cpp) and the exit work (TraceExit.cpp).
//
// The lock's word holds the kernel id of the thread that holds it, set and
// cleared by the one atomic step that takes or gives it back, so that what
// may run on a thread in the middle of the writer (the exit handler and the
// fork hooks, when a signal handler calls exit() or fork()) can tell whether
// that thread holds it: there is no moment at which the thread holds it but
// the word does not say so. Waiters sleep in the kernel (a futex).
//
// Around fork() the lock is taken and given back through os::RegisterForkHooks
// (rank kTrace, the last): a child never inherits it held by a thread that it
// does not have, and a child lets go of the files of its parent at once. A
// fork on a thread that holds it (from a signal handler) hands it to the
// child's thread.
//
// The lock is held only for work on buffers and for writes to files that are
// open, never while a file is created or synced: those can wait for good on
// a file system (a FIFO that nobody reads, a network file system that hangs).
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <vector>

class CTraceLog;

namespace orx::trace {

// The kernel's id of this process, kept in memory that every child's copy
// finds empty, so that a child made without fork handlers (_Fork()) has its
// own at once; a system call only on a process's first question.
[[nodiscard]] int32_t ProcessId() noexcept;
// The kernel's id of the calling thread, kept per thread; the fork hooks
// give a child's thread its own.
[[nodiscard]] int32_t ThreadId() noexcept;

class CWriterLock {
 public:
  void Lock() noexcept;
  void Unlock() noexcept;
  [[nodiscard]] bool HeldByThisThread() const noexcept;
  // In a forked child, whose one thread has a new id: the lock that the
  // forking thread held as from is held by it as to.
  void HandOver(int32_t from, int32_t to) noexcept;

 private:
  void LockContended(int32_t self) noexcept;
  void Futex(int operation, int32_t value) noexcept;

  std::atomic<int32_t> m_word{0};
};
static_assert(std::is_trivially_destructible_v<CWriterLock>, "the lock is never destroyed");

// The logs of the process that have a file open, for the exit handler, and
// the lock of the writer state of every log.
struct TraceFiles {
  CWriterLock lock;
  std::vector<CTraceLog*> open;
  bool exitHandlerRegistered = false;
  // The exit handler has run: files opened afterwards are kept whole.
  std::atomic<bool> exitHandlerRan{false};
  // The process that last began to make a file: in a child that never
  // did, every file listed is its parent's, and the exit handler has
  // nothing to end (nor a lock to wait for that a thread of the parent may
  // hold, after a fork that ran no hooks: _Fork(), or one in a signal
  // handler).
  std::atomic<int32_t> lastOpener{0};
};
TraceFiles& Files() noexcept;
// Registers the exit handler, should that have failed at load; under the
// lock (TraceExit.cpp).
void RegisterExitHandlerLocked() noexcept;

// What a writer scope changes: a log's own state, or, as kTable, the table
// of open files and any log.
extern const void* const kTable;
// What the calling thread changes under the writer lock (nullptr when it
// does not hold it), for the exit handler when exit() is called on it in
// the middle (a signal handler).
[[nodiscard]] const void* Writing() noexcept;

// Holds the writer lock for what it changes (a log, or kTable). What it
// changes is set before the lock is taken and cleared after it is given back,
// so that it is right whenever the thread holds the lock.
class CWriterScope {
 public:
  explicit CWriterScope(const void* what) noexcept;
  ~CWriterScope();
  CWriterScope(const CWriterScope&) = delete;
  CWriterScope& operator=(const CWriterScope&) = delete;

 private:
  const void* m_previous;
};

}  // namespace orx::trace
