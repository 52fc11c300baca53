#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/SlimMutex.h"
#include "support/WaitUntil.h"

namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 20000;

// Threads that increment a plain counter under the lock, with the lock taken
// `depth` times per round: a lost update (or, under TSan, a race) shows a
// lock that let two threads in, and the counts of threads and rounds make
// sure that some of them wait for it.
template <class Mutex>
int CountUnderLock(int depth) {
  Mutex mutex;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        for (int d = 0; d < depth; ++d) mutex.lock();
        ++counter;
        for (int d = 0; d < depth; ++d) mutex.unlock();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return counter;
}

TEST(SlimMutexThreads, LetsOneThreadInAtATime) {
  EXPECT_EQ(CountUnderLock<os::SlimMutex>(1), kThreads * kRounds);
  EXPECT_EQ(CountUnderLock<os::SlimRecursiveMutex>(1), kThreads * kRounds);
  EXPECT_EQ(CountUnderLock<os::SlimRecursiveMutex>(3), kThreads * kRounds);
}

TEST(SlimMutexThreads, TryLockFailsWhileAnotherThreadHoldsTheLock) {
  os::SlimMutex plain;
  os::SlimRecursiveMutex recursive;
  const auto tryFromOtherThread = [](auto& mutex) {
    bool got = false;
    std::thread([&] {
      std::unique_lock lock(mutex, std::try_to_lock);
      got = lock.owns_lock();
    }).join();
    return got;
  };
  {
    std::lock_guard held(plain);
    EXPECT_FALSE(tryFromOtherThread(plain));
  }
  EXPECT_TRUE(tryFromOtherThread(plain));
  // Taken twice by this thread (the second time by try_lock): free only once
  // given back twice.
  recursive.lock();
  ASSERT_TRUE(recursive.try_lock());
  EXPECT_FALSE(tryFromOtherThread(recursive));
  recursive.unlock();
  EXPECT_FALSE(tryFromOtherThread(recursive));
  recursive.unlock();
  EXPECT_TRUE(tryFromOtherThread(recursive));
}

TEST(SlimMutexThreads, AWaiterGetsTheLockOnceTheHolderGivesItBack) {
  os::SlimMutex mutex;
  std::atomic<bool> waiting{false};
  std::atomic<bool> entered{false};
  mutex.lock();
  std::thread waiter([&] {
    waiting = true;
    std::lock_guard lock(mutex);
    entered = true;
  });
  while (!waiting) std::this_thread::yield();
  EXPECT_FALSE(entered.load());
  mutex.unlock();
  waiter.join();
  EXPECT_TRUE(entered.load());
}

// Whether the thread sleeps in the kernel on a futex, where std::atomic::wait
// ends up once it has spun: its current system call, from /proc ("running"
// while it runs).
bool SleepsOnAFutex(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return static_cast<bool>(file >> number) && number == SYS_futex;
}

// A thread that takes the lock and gives it back at once. A waiter that
// never gets in is left asleep (detached, the lock kept alive by it) so that
// the test fails instead of hanging.
template <class Mutex>
class Waiter {
 public:
  explicit Waiter(std::shared_ptr<Mutex> mutex) : m_shared(std::make_shared<Shared>()) {
    m_thread = std::thread([mutex = std::move(mutex), shared = m_shared] {
      shared->tid = ::gettid();
      std::lock_guard lock(*mutex);
      shared->entered = true;
    });
  }
  ~Waiter() {
    if (m_shared->entered)
      m_thread.join();
    else
      m_thread.detach();
  }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  bool Sleeps() const {
    const pid_t tid = m_shared->tid;
    return tid != 0 && SleepsOnAFutex(tid);
  }
  bool Entered() const { return m_shared->entered; }

 private:
  struct Shared {
    std::atomic<pid_t> tid{0};
    std::atomic<bool> entered{false};
  };
  std::shared_ptr<Shared> m_shared;
  std::thread m_thread;
};

// Threads asleep on a held lock, and what happens to the lock meanwhile:
// whatever it is, the holder's last give-back must wake a waiter, and each
// waiter, giving the lock back, the next one. A waiter that stays asleep
// means the lock's state word lost the mark that someone waits.
struct WakeCase {
  const char* name;
  int waiters;         // asleep on the lock before it is given back
  bool failedTryLock;  // a third thread's try_lock fails while they sleep
  int depth;           // times the holder took the lock (above 1: recursive only)
};

// clang-format off
constexpr WakeCase kWakeCases[] = {
    // the give-back must wake the waiter
    {"one waiter",                                   1, false, 1},
    // a try_lock that fails must leave the mark as it found it
    {"one waiter, a failed try_lock",                1, true,  1},
    // the first one in must take the lock still marked, for the second
    {"two waiters",                                  2, false, 1},
    {"two waiters, a failed try_lock",               2, true,  1},
    // an inner give-back of the holder must neither wake nor unmark
    {"one waiter, the holder in twice",              1, false, 2},
    {"two waiters, the holder in twice, a try_lock", 2, true,  2},
};
// clang-format on

template <class Mutex>
void EveryWaiterGetsIn(const WakeCase& c) {
  const auto mutex = std::make_shared<Mutex>();
  for (int d = 0; d < c.depth; ++d) mutex->lock();
  std::vector<std::unique_ptr<Waiter<Mutex>>> waiters;
  for (int w = 0; w < c.waiters; ++w) {
    waiters.push_back(std::make_unique<Waiter<Mutex>>(mutex));
    const Waiter<Mutex>& waiter = *waiters.back();
    ASSERT_TRUE(orxtest::WaitUntil([&] { return waiter.Sleeps(); }))
        << "waiter " << w << " did not go to sleep on the held lock";
  }
  if (c.failedTryLock) {
    bool got = false;
    std::thread([&] {
      got = mutex->try_lock();
      if (got) mutex->unlock();
    }).join();
    EXPECT_FALSE(got) << "try_lock took a lock that another thread holds";
  }
  for (int d = 1; d < c.depth; ++d) mutex->unlock();
  for (const auto& waiter : waiters) EXPECT_FALSE(waiter->Entered()) << "in before the last give-back";
  mutex->unlock();
  for (size_t w = 0; w < waiters.size(); ++w) {
    const Waiter<Mutex>& waiter = *waiters[w];
    EXPECT_TRUE(orxtest::WaitUntil([&] { return waiter.Entered(); }))
        << "waiter " << w << " still asleep ten seconds after the lock was given back";
  }
}

TEST(SlimMutexThreads, AWaiterAsleepInTheKernelIsWokenWhateverTheLockSawMeanwhile) {
  for (const WakeCase& c : kWakeCases) {
    SCOPED_TRACE(c.name);
    if (c.depth == 1) {
      SCOPED_TRACE("SlimMutex");
      EveryWaiterGetsIn<os::SlimMutex>(c);
    }
    SCOPED_TRACE("SlimRecursiveMutex");
    EveryWaiterGetsIn<os::SlimRecursiveMutex>(c);
  }
}

}  // namespace
