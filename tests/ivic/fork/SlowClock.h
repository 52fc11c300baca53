// A test device of the forking child programs: a process's monotonic clock
// made to run slow, so that the library's fixed bounds (an open's 2 s for
// its connect and *IDN?) last minutes of real time in the children, far
// beyond what a starved machine delays a reply by. A child whose open still
// times out has met a fault, not a busy machine.
//
// SlowClock.cpp defines clock_gettime itself: a definition in the
// executable comes before libc's for the whole process, the library and
// the C++ runtime's std::chrono::steady_clock included. Until SlowTheClock
// is called it is the real clock.
#pragma once

#include <chrono>

namespace forkchild {

// How many times slower the clock runs once slowed.
inline constexpr int kSlowClockFactor = 60;

// How long (real time) a child may go without ending before it counts as
// hanging: beyond an open's 2 s on the slowed clock, so that an open that
// never gets its reply ends as a timed-out open, a failure of its own.
inline constexpr std::chrono::seconds kSlowChildBound{2 * kSlowClockFactor + 30};

// From now on, CLOCK_MONOTONIC (and so steady_clock) advances one second
// for every kSlowClockFactor seconds of real time. Call it in a forked
// child right after fork(), before anything reads the clock, and only there.
void SlowTheClock();

}  // namespace forkchild
