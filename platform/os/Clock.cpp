#include "platform/os/Clock.h"

#include <time.h>

#include <atomic>
#include <mutex>

#include "platform/os/AtLoad.h"
#include "platform/os/Fork.h"

namespace os {
namespace {

// Floor division, so that moments before 1970 keep a non-negative remainder.
int64_t FloorDiv(int64_t a, int64_t b) noexcept {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Held around each use of the C library's time zone, and taken around fork()
// (the last of the process-wide locks: nothing is taken under it).
constinit TableLock<std::mutex> g_zoneLock;
[[maybe_unused]] const bool kForkZone = RegisterTableLock(ForkRank::kClock, g_zoneLock);

class RealClock final : public Clock {
 public:
  int64_t NowMilliseconds() const override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  LocalTime ToLocalTime(int64_t milliseconds) const override {
    const int64_t seconds = FloorDiv(milliseconds, 1000);
    const time_t t = static_cast<time_t>(seconds);
    tm parts{};
    {
      // The C library's time-zone lock is held inside localtime_r; a fork
      // while another thread of the library is in there would leave it held
      // for good in the child. The zone is the client's: localtime_r reads
      // it (TZ, /etc/localtime) on the process's first conversion, whoever
      // makes it, and the library never sets it (no tzset()), so a TZ that
      // the client sets in main before that holds for the trace too. After
      // that first read this is short work on memory.
      const std::lock_guard<TableLock<std::mutex>> hold(g_zoneLock);
      if (!localtime_r(&t, &parts)) return {};
    }
    return {parts.tm_year + 1900,
            parts.tm_mon + 1,
            parts.tm_mday,
            parts.tm_hour,
            parts.tm_min,
            parts.tm_sec,
            static_cast<int32_t>(milliseconds - seconds * 1000)};
  }
  uint64_t Counter() const override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
  }
  uint64_t CounterFrequency() const override { return 1000000000u; }
};

std::atomic<const Clock*> g_clock{nullptr};

}  // namespace

const Clock& SystemClock() noexcept {
  return AtLoad<RealClock>::Get();
}

const Clock& CurrentClock() noexcept {
  const Clock* clock = g_clock.load(std::memory_order_acquire);
  return clock ? *clock : SystemClock();
}

void SetCurrentClock(const Clock* clock) noexcept {
  g_clock.store(clock, std::memory_order_release);
}

int64_t NowSeconds() noexcept {
  return FloorDiv(CurrentClock().NowMilliseconds(), 1000);
}

LocalTime LocalNow() noexcept {
  const Clock& clock = CurrentClock();
  return clock.ToLocalTime(clock.NowMilliseconds());
}

}  // namespace os
