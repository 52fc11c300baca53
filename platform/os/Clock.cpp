#include "platform/os/Clock.h"

#include <time.h>

#include <atomic>
#include <mutex>

#include "platform/os/AtLoad.h"

namespace os {
namespace {

// Floor division, so that moments before 1970 keep a non-negative remainder.
int64_t FloorDiv(int64_t a, int64_t b) noexcept {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

class RealClock final : public Clock {
 public:
  int64_t NowMilliseconds() const override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  LocalTime ToLocalTime(int64_t milliseconds) const override {
    static std::once_flag zone;
    std::call_once(zone, [] { tzset(); });
    const int64_t seconds = FloorDiv(milliseconds, 1000);
    const time_t t = static_cast<time_t>(seconds);
    tm parts{};
    if (!localtime_r(&t, &parts)) return {};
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
