// Wall-clock time, local time and the performance counter, behind one
// replaceable clock so that tests can fix the time.
#pragma once

#include <cstdint>

namespace os {

// A moment broken down in local time.
struct LocalTime {
  int32_t year = 1970;
  int32_t month = 1;  // 1 to 12
  int32_t day = 1;    // 1 to 31
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t millisecond = 0;
  friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1970-01-01 00:00:00 UTC.
  virtual int64_t NowMilliseconds() const = 0;
  // The local time of a moment given as by NowMilliseconds.
  virtual LocalTime ToLocalTime(int64_t milliseconds) const = 0;
  // A monotonic counter (the performance counter) and its ticks per second.
  virtual uint64_t Counter() const = 0;
  virtual uint64_t CounterFrequency() const = 0;
};

// The process's system clock: the real time, the time zone of the process.
const Clock& SystemClock() noexcept;

// The clock in use: the system clock unless a test installed another.
const Clock& CurrentClock() noexcept;
// Installs clock for the whole process; null restores the system clock. The
// clock must outlive its installation.
void SetCurrentClock(const Clock* clock) noexcept;

// Whole seconds since 1970 of the current clock (rounded down).
int64_t NowSeconds() noexcept;
// The current clock's local time now.
LocalTime LocalNow() noexcept;

}  // namespace os
