/*
 * Checks that os::CurrentClock returns an installed ManualClock while a ScopedClock for it lives
 * and returns the system clock after it goes. It also checks that whole seconds round down for
 * times before the epoch, and that the system clock's local time and nanosecond counter agree with
 * the C library.
 */
#include <gtest/gtest.h>
#include <time.h>

#include "platform/os/Clock.h"
#include "support/ManualClock.h"

namespace {

TEST(Clock, AnInstalledClockIsUsedUntilRemoved) {
  orxtest::ManualClock fixed;
  fixed.SetMilliseconds(1797180309042);  // 2026-12-13 16:45:09.042 UTC
  {
    orxtest::ScopedClock use(fixed);
    EXPECT_EQ(&os::CurrentClock(), &fixed);
    EXPECT_EQ(os::NowSeconds(), 1797180309);
    EXPECT_EQ(os::LocalNow(), (os::LocalTime{2026, 12, 13, 16, 45, 9, 42}));
  }
  EXPECT_EQ(&os::CurrentClock(), &os::SystemClock());
}

TEST(Clock, SecondsRoundDownBefore1970) {
  orxtest::ManualClock fixed;
  orxtest::ScopedClock use(fixed);
  fixed.SetMilliseconds(-1);
  // Minus one millisecond is the last millisecond of the second before the epoch, so seconds round
  // down to -1 rather than toward zero, and local time shows 999 milliseconds.
  EXPECT_EQ(os::NowSeconds(), -1);
  EXPECT_EQ(os::LocalNow(), (os::LocalTime{1969, 12, 31, 23, 59, 59, 999}));
}

TEST(Clock, SystemClockGivesLocalTimeWithMilliseconds) {
  const os::Clock& clock = os::SystemClock();
  const int64_t now = clock.NowMilliseconds();
  const time_t seconds = static_cast<time_t>(now / 1000);
  tm expected{};
  ASSERT_NE(localtime_r(&seconds, &expected), nullptr);
  const os::LocalTime local = clock.ToLocalTime(now);
  EXPECT_EQ(local.year, expected.tm_year + 1900);
  EXPECT_EQ(local.month, expected.tm_mon + 1);
  EXPECT_EQ(local.day, expected.tm_mday);
  EXPECT_EQ(local.hour, expected.tm_hour);
  EXPECT_EQ(local.minute, expected.tm_min);
  EXPECT_EQ(local.second, expected.tm_sec);
  EXPECT_EQ(local.millisecond, now % 1000);
}

TEST(Clock, CounterIsMonotonicInNanoseconds) {
  const os::Clock& clock = os::SystemClock();
  EXPECT_EQ(clock.CounterFrequency(), 1000000000u);
  const uint64_t first = clock.Counter();
  EXPECT_LE(first, clock.Counter());
}

}  // namespace
