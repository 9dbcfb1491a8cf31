#include "storage/deferred_close.h"

#include <unistd.h>

#include <new>
#include <system_error>

namespace lgv {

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

void cDeferredClose::Hand(int fd) {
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
      pending_[count_++] = fd;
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
    const int fd = pending_[--count_];
    busy_ = true;
    lock.unlock();
    (void)::close(fd);
    lock.lock();
    busy_ = false;
    if (count_ == 0) idle_.notify_all();
  }
}

}  // namespace lgv
