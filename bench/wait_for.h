// Polling a condition with a bound in time, and the steady clock as
// nanoseconds, for benchmarks that wait on child processes (header only:
// every .cpp in bench/ is a program of its own).
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace lgvbench {

// Calls done every stepMs milliseconds until it returns true (true) or about
// seconds have passed (false); done runs on the calling thread.
inline bool WaitFor(const std::function<bool()>& done, int seconds, int stepMs) {
  for (int i = 0; i < seconds * 1000 / stepMs; ++i) {
    if (done()) return true;
    ::usleep(useconds_t(stepMs) * 1000u);
  }
  return false;
}

// The steady clock now, in ns since its epoch: comparable across the
// processes of one boot (a child stores it, the parent reads it).
inline int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace lgvbench
