#include "storage/deferred_close.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <system_error>

namespace lgv {
namespace {

// Shortens the deleted file of fd from the end in FREE_STEP pieces down to
// one piece, yielding the core after each FREE_TURN_US of work. Any failure
// ends the steps: the close then frees what is left, as it would have.
void FreeInSteps(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 0) return;
  constexpr off_t kStep = off_t(cDeferredClose::FREE_STEP);
  if (st.st_size <= kStep) return;
  using Clock = std::chrono::steady_clock;
  constexpr auto kTurn = std::chrono::microseconds(cDeferredClose::FREE_TURN_US);
  auto turn = Clock::now();
  // The largest multiple of the step below the size; never 0.
  for (off_t size = (st.st_size - 1) / kStep * kStep; size > 0; size -= kStep) {
    if (::ftruncate(fd, size) != 0) return;
    const auto now = Clock::now();
    if (now - turn >= kTurn) {
      (void)::sched_yield();
      turn = Clock::now();
    }
  }
}

}  // namespace

bool cDeferredClose::Forked() const {
  const pid_t owner = owner_.load(std::memory_order_acquire);
  return owner != 0 && owner != ::getpid();
}

cDeferredClose::~cDeferredClose() {
  if (Forked()) return;  // a child's copy has no worker to stop; its thread object is left as it is
  std::thread* worker = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    worker = worker_;
    worker_ = nullptr;
  }
  if (worker == nullptr) return;
  wake_.notify_all();
  worker->join();  // the worker closes what is left before it ends
  delete worker;
}

void cDeferredClose::Hand(int fd, bool inSteps) {
  if (fd < 0) return;
  if (!Forked()) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (worker_ == nullptr && !failed_ && !stop_) {
      try {
        worker_ = new std::thread([this] { Run(); });
        owner_.store(::getpid(), std::memory_order_release);
      } catch (const std::system_error&) {
        failed_ = true;
      } catch (const std::bad_alloc&) {
        failed_ = true;
      }
    }
    if (worker_ != nullptr && count_ < MAX_PENDING) {
      pending_[count_++] = Pending{fd, inSteps};
      lock.unlock();
      wake_.notify_one();
      return;
    }
  }
  (void)::close(fd);
}

void cDeferredClose::Drain() {
  if (Forked()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  if (worker_ == nullptr) return;
  idle_.wait(lock, [this] { return count_ == 0 && !busy_; });
}

void cDeferredClose::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return count_ != 0 || stop_; });
    if (count_ == 0) {
      idle_.notify_all();
      return;  // stopped with nothing left
    }
    const Pending next = pending_[--count_];
    busy_ = true;
    lock.unlock();
    if (next.inSteps) FreeInSteps(next.fd);
    (void)::close(next.fd);
    lock.lock();
    busy_ = false;
    if (count_ == 0) idle_.notify_all();
  }
}

}  // namespace lgv
