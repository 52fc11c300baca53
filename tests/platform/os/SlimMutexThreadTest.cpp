#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/SlimMutex.h"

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

}  // namespace
