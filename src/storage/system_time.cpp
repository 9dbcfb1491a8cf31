/*
 * Reads the system's real-time clock and gives it in UTC or shifted to local time, with 0 for a
 * failed call.
 */
#include "storage/system_time.h"

#include <time.h>

namespace lgv {

uint64_t UtcNow() {
  struct timespec ts {};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  // tv_nsec stays below 1000000000, so this adds at most 9999999 units, never a whole second.
  return TimeFromUnixSeconds(ts.tv_sec) + static_cast<uint64_t>(ts.tv_nsec) / 100u;
}

uint64_t LocalNow() {
  struct timespec ts {};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  struct tm local {};
  time_t now = ts.tv_sec;
  if (::localtime_r(&now, &local) == nullptr) return 0;
  int64_t shifted = static_cast<int64_t>(ts.tv_sec) + local.tm_gmtoff;
  return TimeFromUnixSeconds(shifted) + static_cast<uint64_t>(ts.tv_nsec) / 100u;
}

}  // namespace lgv
