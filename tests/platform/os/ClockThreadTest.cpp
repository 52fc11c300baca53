// Local time beside fork(): the C library holds a lock of its own inside
// each conversion to local time, which a child forked meanwhile would
// inherit held by a thread that it does not have.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/os/Clock.h"
#include "support/ForkedChild.h"
#include "support/WaitUntil.h"

namespace {

TEST(ClockThread, AChildForkedWhileAnotherThreadTakesLocalTimeTakesItToo) {
  // Another thread converts to local time again and again, inside the C
  // library's time-zone lock for much of the time; each fork's child
  // converts once. The conversions are held off around fork(), so no child
  // finds that lock held by a thread it does not have.
  constexpr int kForks = 50;
  const os::Clock& clock = os::SystemClock();
  std::atomic<bool> stop{false};
  std::atomic<long> conversions{0};
  std::thread converter([&] {
    while (!stop.load()) {
      (void)clock.ToLocalTime(clock.NowMilliseconds());
      conversions.fetch_add(1);
    }
  });
  ASSERT_TRUE(orxtest::WaitUntil([&] { return conversions.load() > 0; }));
  std::string ending = "ended with 0";
  int forks = 0;
  while (forks < kForks && ending == "ended with 0") {  // stops at the first child that fails
    ++forks;
    ending = orxtest::RunForkedChild([&](orxtest::ChildSteps& steps) {
      steps.Reach("the conversion");
      return clock.ToLocalTime(clock.NowMilliseconds()).year >= 2000 ? 0 : 1;
    });
  }
  stop = true;
  converter.join();
  EXPECT_EQ(ending, "ended with 0") << "fork " << forks << " of " << kForks;
}

}  // namespace
