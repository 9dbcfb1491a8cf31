/*
 * Installs a fault plan in one shared set of atomic fields and reads back its counters. Installing
 * or clearing a plan also resets the call count and the injected flag, so read both before doing
 * either.
 */
#include "tessel/fault_injection.h"

namespace tessel::host {

fault::State fault::g_state;

void SetFaultPlan(const FaultPlan& plan) {
  auto& s = fault::g_state;
  // Disarm first so that no call counts against a half-written plan.
  s.scope.store(0, std::memory_order_relaxed);
  s.failAt.store(plan.failAt, std::memory_order_relaxed);
  s.forever.store(plan.forever, std::memory_order_relaxed);
  s.error.store(plan.error, std::memory_order_relaxed);
  s.shortTransfer.store(plan.shortTransfer, std::memory_order_relaxed);
  s.count.store(0, std::memory_order_relaxed);
  s.injected.store(false, std::memory_order_relaxed);
  // Stored last and with release order: a thread that reads this scope with acquire order also
  // sees the fields written above.
  s.scope.store(plan.scope, std::memory_order_release);
}

void ClearFaultPlan() { SetFaultPlan(FaultPlan{}); }

uint64_t HostCallCount() { return fault::g_state.count.load(std::memory_order_relaxed); }

bool FaultInjected() { return fault::g_state.injected.load(std::memory_order_relaxed); }

}  // namespace tessel::host
