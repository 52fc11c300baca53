// Short turns for a test thread that sleeps nearly always and then has to
// act on time (a peer that answers after a delay, a responder that keeps a
// transfer going): on a loaded machine, and at a low priority, a thread
// that asks for short turns gets a processor soon after it wakes, where
// otherwise it may wait a good part of a second. A scheduling request, best
// effort: kernels that know no such request ignore it.
#pragma once

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace orxtest {

inline void AskForShortTurns() {
  struct {  // the kernel's struct sched_attr, which the C library does not declare
    uint32_t size, sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime, sched_deadline, sched_period;
    uint32_t sched_util_min, sched_util_max;
  } attr{};
  if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0 || attr.sched_policy != SCHED_OTHER) return;
  attr.size = sizeof attr;
  attr.sched_flags = 0;
  attr.sched_runtime = 100'000;  // ns: the shortest turn the kernel grants
  (void)::syscall(SYS_sched_setattr, 0, &attr, 0);
}

}  // namespace orxtest
