#include "watch/descriptor_budget.h"

#include <sys/resource.h>

#include <algorithm>

namespace lgvcli::watch {
namespace {

// The least an event with a pidfd takes in a read: its metadata (24), the
// pidfd record (8) and a folder handle record with a name (32 and more).
constexpr size_t kMinEventBytes = 64;
// An event with a long name and two handles (a rename) fits a read of this.
constexpr size_t kMinReadBytes = 8192;

}  // namespace

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

size_t DescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return limit.rlim_cur == RLIM_INFINITY ? size_t(1) << 20 : size_t(limit.rlim_cur);
}

size_t FanotifyReadBytes(size_t softLimit, size_t maxBytes) {
  if (softLimit == 0) return std::min(maxBytes, kMinReadBytes);
  return std::clamp(softLimit / 4 * kMinEventBytes, std::min(maxBytes, kMinReadBytes), maxBytes);
}

}  // namespace lgvcli::watch
