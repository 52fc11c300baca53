// A clock that stands still until a test moves it, and a guard that makes it
// the process's clock for one scope. Local time is taken as UTC, so results
// do not depend on the machine's time zone.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>

#include "platform/os/Clock.h"

namespace orxtest {

class ManualClock final : public os::Clock {
 public:
  void SetMilliseconds(int64_t ms) { m_ms.store(ms); }
  void AdvanceMilliseconds(int64_t ms) { m_ms.fetch_add(ms); }
  void SetCounter(uint64_t ticks) { m_counter.store(ticks); }
  void AdvanceCounter(uint64_t ticks) { m_counter.fetch_add(ticks); }

  int64_t NowMilliseconds() const override { return m_ms.load(); }
  os::LocalTime ToLocalTime(int64_t ms) const override {
    int64_t seconds = ms / 1000;
    int64_t rest = ms % 1000;
    if (rest < 0) {
      rest += 1000;
      seconds -= 1;
    }
    const time_t t = static_cast<time_t>(seconds);
    tm parts{};
    gmtime_r(&t, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1,          parts.tm_mday, parts.tm_hour, parts.tm_min,
            parts.tm_sec,         static_cast<int32_t>(rest)};
  }
  uint64_t Counter() const override { return m_counter.load(); }
  uint64_t CounterFrequency() const override { return 1000000; }  // microseconds

 private:
  std::atomic<int64_t> m_ms{0};
  std::atomic<uint64_t> m_counter{0};
};

class ScopedClock {
 public:
  explicit ScopedClock(const os::Clock& clock) { os::SetCurrentClock(&clock); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
  ~ScopedClock() { os::SetCurrentClock(nullptr); }
};

}  // namespace orxtest
