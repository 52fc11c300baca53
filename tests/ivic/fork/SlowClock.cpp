// A test device, not for any real program: see SlowClock.h.
#include "SlowClock.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace {

// The real monotonic time, in nanoseconds, at which the clock was slowed;
// -1 while it runs at its real pace.
std::atomic<std::int64_t> g_slowSince{-1};

// The kernel's clock, past this file's stand-in (and past the vDSO, which
// is no matter for a test).
int RealClock(clockid_t id, timespec* ts) {
  return static_cast<int>(::syscall(SYS_clock_gettime, id, ts));
}

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::int64_t Nanoseconds(const timespec& ts) {
  return static_cast<std::int64_t>(ts.tv_sec) * kNanosecondsPerSecond + ts.tv_nsec;
}

}  // namespace

namespace forkchild {

void SlowTheClock() {
  timespec now{};
  RealClock(CLOCK_MONOTONIC, &now);
  g_slowSince.store(Nanoseconds(now), std::memory_order_release);
}

}  // namespace forkchild

// The process's clock_gettime (the stand-in): the real clock, except that
// once slowed, CLOCK_MONOTONIC goes on from the moment it was slowed at
// 1/kSlowClockFactor of its pace. The library's I/O deadlines are points of
// steady_clock, and its waits go on until the clock says they passed.
// Default visibility: the stand-in must be among the executable's dynamic
// symbols, or the library binds to libc's.
extern "C" __attribute__((visibility("default"))) int clock_gettime(clockid_t id, timespec* ts) noexcept {
  const int rc = RealClock(id, ts);
  const std::int64_t since = g_slowSince.load(std::memory_order_acquire);
  if (rc != 0 || since < 0 || id != CLOCK_MONOTONIC) return rc;
  const std::int64_t slowed = since + (Nanoseconds(*ts) - since) / forkchild::kSlowClockFactor;
  ts->tv_sec = static_cast<time_t>(slowed / kNanosecondsPerSecond);
  ts->tv_nsec = static_cast<long>(slowed % kNanosecondsPerSecond);
  return rc;
}
