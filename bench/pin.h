// Pinning the calling thread to one CPU, so that a benchmark's processes can
// share one core (header only: every .cpp in bench/ is a program of its own).
#pragma once

#include <sched.h>

#include <cstddef>

namespace lgvbench {

// Pins the calling thread (and what it forks after) to CPU core; a core
// below 0 leaves it where it is. A failure is ignored: the run goes on
// unpinned.
inline void Pin(int core) {
  if (core < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(size_t(core), &set);
  (void)::sched_setaffinity(0, sizeof set, &set);
}

}  // namespace lgvbench
