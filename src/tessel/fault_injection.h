// The process-wide fault plan and the per-call check every host entry point
// makes (see FaultPlan in tessel/host.h).
//
// Without a plan the check is one relaxed load and one relaxed increment:
// the append path calls it once per record, so it must stay this cheap.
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
  std::atomic<uint64_t> count{0};
  std::atomic<bool> injected{false};
};
extern State g_state;

// Counts a host call of scope bit `scope`; true when this call must fail.
inline bool Hit(uint32_t scope) {
  if ((g_state.scope.load(std::memory_order_relaxed) & scope) == 0) return false;
  uint64_t n = g_state.count.fetch_add(1, std::memory_order_relaxed) + 1;
  uint64_t at = g_state.failAt.load(std::memory_order_relaxed);
  if (at == 0 || n < at) return false;
  if (n > at && !g_state.forever.load(std::memory_order_relaxed)) return false;
  g_state.injected.store(true, std::memory_order_relaxed);
  return true;
}

inline int Error() { return g_state.error.load(std::memory_order_relaxed); }
inline bool ShortTransfer() { return g_state.shortTransfer.load(std::memory_order_relaxed); }
// The result code a failing call reports.
inline tResult Failure() { return ResultFromErrno(Error()); }

}  // namespace tessel::host::fault
