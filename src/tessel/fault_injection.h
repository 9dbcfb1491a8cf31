// The process-wide fault plan and the per-call check every host entry point
// makes (see FaultPlan in tessel/host.h).
//
// Without a fault planned the check is two relaxed loads and a plain
// increment, no locked instruction: every read and append of a file calls it,
// and a locked increment is a full fence that holds the caller's loads (a
// dictionary read's cache misses) back until it completes. The count is then
// exact for calls made one at a time, which is how it is read back
// (HostCallCount after a quiet stretch); with a fault planned every call is
// counted atomically, so that exactly one call of all threads fails.
#pragma once

#include <atomic>
#include <cstdint>

#include "tessel/host.h"

namespace tessel::host::fault {

struct State {
  // The plan's fields, each atomic so that a plan set while other threads
  // make host calls is read without a data race; `scope` is written last.
  std::atomic<uint32_t> scope{FaultPlan::ANY};
  std::atomic<uint64_t> failAt{0};
  std::atomic<bool> forever{false};
  std::atomic<int> error{5};
  std::atomic<bool> shortTransfer{false};
  std::atomic<bool> injected{false};
  // Apart from the plan, which every call reads: written by every call.
  alignas(64) std::atomic<uint64_t> count{0};
};
extern State g_state;

// Counts a host call of scope bit `scope`; true when this call must fail.
inline bool Hit(uint32_t scope) {
  if ((g_state.scope.load(std::memory_order_relaxed) & scope) == 0) return false;
  uint64_t at = g_state.failAt.load(std::memory_order_relaxed);
  if (at == 0) {
    g_state.count.store(g_state.count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return false;
  }
  uint64_t n = g_state.count.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n < at) return false;
  if (n > at && !g_state.forever.load(std::memory_order_relaxed)) return false;
  g_state.injected.store(true, std::memory_order_relaxed);
  return true;
}

inline int Error() { return g_state.error.load(std::memory_order_relaxed); }
inline bool ShortTransfer() { return g_state.shortTransfer.load(std::memory_order_relaxed); }
// The result code a failing call reports.
inline tResult Failure() { return ResultFromErrno(Error()); }

}  // namespace tessel::host::fault
