#include "watch/event_queue.h"

#include <chrono>
#include <iterator>

namespace lgvcli::watch {

size_t FileEventBytes(const FileEvent& ev) {
  // The program string is shared by every event of its process: not
  // counted per event.
  return sizeof(FileEvent) + ev.path.capacity() + ev.otherPath.capacity();
}

bool EventQueue::Push(std::vector<FileEvent>* batch) {
  size_t bytes = 0;
  for (const FileEvent& ev : *batch) bytes += FileEventBytes(ev);
  std::unique_lock<std::mutex> lock(mutex_);
  bool waited = false;
  if (bytes_ >= maxBytes_ && !events_.empty()) {
    waited = true;
    if (!lastWaited_) ++fullTimes_;
    notFull_.wait(lock, [this] { return bytes_ < maxBytes_ || events_.empty(); });
  }
  lastWaited_ = waited;
  if (events_.empty()) {
    events_.swap(*batch);
  } else {
    events_.insert(events_.end(), std::make_move_iterator(batch->begin()), std::make_move_iterator(batch->end()));
  }
  batch->clear();
  bytes_ += bytes;
  if (bytes_ > peakBytes_) peakBytes_ = bytes_;
  lock.unlock();
  notEmpty_.notify_one();
  return waited;
}

void EventQueue::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  notEmpty_.notify_one();
}

bool EventQueue::PopAll(std::vector<FileEvent>* out, int timeoutMs) {
  out->clear();
  std::unique_lock<std::mutex> lock(mutex_);
  notEmpty_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !events_.empty() || closed_; });
  if (events_.empty()) return !closed_;
  out->swap(events_);
  bytes_ = 0;
  lock.unlock();
  notFull_.notify_one();
  return true;
}

size_t EventQueue::peakBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peakBytes_;
}

uint64_t EventQueue::fullTimes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fullTimes_;
}

}  // namespace lgvcli::watch
