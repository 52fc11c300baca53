#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "VisaTestSupport.h"
#include "platform/visa/ResourceLock.h"
#include "support/ForkedChild.h"
#include "support/LeasedFile.h"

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

// A session's open of a resource waits in the file system (a lease of the
// test's on its lock file holds the open in the kernel). Meanwhile another
// session opens another resource, or the process forks: neither waits for
// the held-up open, which goes on once the lease is given back.
TEST(ResourceLockThread, AnOpenHeldUpInTheFileSystemHoldsUpNoOtherOpenNorAFork) {
  test::UseTestLockDir();
  if (orxtest::LeasedFile::BreakTime() < std::chrono::seconds(20))
    GTEST_SKIP() << "the kernel breaks a lease before the test could tell a wait for it";
  struct Case {
    const char* name;
    const char* heldUp;  // a resource of its own: a kept lock file is not opened again
    std::function<bool()> beside;
  };
  const Case cases[] = {
      {"another session opens another resource", "TCPIP0::held-up-a.invalid::5025::SOCKET",
       [] {
         std::string detail;
         return ResourceLock::Open("TCPIP0::beside.invalid::5025::SOCKET", detail) != nullptr;
       }},
      {"the process forks", "TCPIP0::held-up-b.invalid::5025::SOCKET", orxtest::ForkAndReap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orxtest::LeasedFile lease(ResourceLock::Directory() + "/" + ResourceLock::FileName(c.heldUp));
    ASSERT_EQ(lease.Problem(), "");
    const auto open = [&] {
      std::string detail;
      return ResourceLock::Open(c.heldUp, detail) != nullptr;
    };
    EXPECT_EQ(orxtest::RunBesideHeldUp(lease, open, c.beside), orxtest::kBesideWentFirst);
  }
}

}  // namespace
}  // namespace visa
