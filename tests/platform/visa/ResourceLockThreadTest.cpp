#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "VisaTestSupport.h"
#include "platform/visa/ResourceLock.h"

namespace visa {
namespace {

// Threads that open the same resources at once share the process's lock
// files and still exclude each other: an exclusive lock is held by one
// session at a time, and while it is held the others see that they are out.
TEST(ResourceLockThread, SessionsOpenedAtOnceExcludeEachOther) {
  test::UseTestLockDir();
  constexpr int kThreads = 6;
  constexpr int kRounds = 40;
  const std::string resources[] = {"TCPIP0::threads-a.invalid::5025::SOCKET",
                                   "TCPIP0::threads-b.invalid::5025::SOCKET"};
  std::atomic<int> holders[2] = {0, 0};
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const int which = t % 2;
      for (int round = 0; round < kRounds; ++round) {
        std::string detail, key;
        auto lock = ResourceLock::Open(resources[which], detail);
        if (!lock) {
          ++faults;
          continue;
        }
        if (lock->Lock(true, Deadline::After(5000), {}, key) != kSuccess) {
          ++faults;
          continue;
        }
        if (holders[which].fetch_add(1) != 0) ++faults;  // two holders at once
        auto other = ResourceLock::Open(resources[which], detail);
        if (!other || !other->Excluded()) ++faults;
        holders[which].fetch_sub(1);
        if (lock->Unlock() != kSuccess) ++faults;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(faults.load(), 0);
}

}  // namespace
}  // namespace visa
