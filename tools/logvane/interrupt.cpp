#include "interrupt.h"

#include <signal.h>

#include <atomic>

namespace lgvcli {
namespace {

// Written only by the handler; lock-free so that reading it is safe there.
std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnStopSignal(int signal) { gSignal.store(signal, std::memory_order_relaxed); }

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read or poll returns EINTR
  (void)sigaction(SIGINT, &action, nullptr);
  (void)sigaction(SIGTERM, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  (void)sigaction(SIGPIPE, &ignore, nullptr);
}

bool Interrupted() { return gSignal.load(std::memory_order_relaxed) != 0; }

int InterruptSignal() { return gSignal.load(std::memory_order_relaxed); }

}  // namespace lgvcli
