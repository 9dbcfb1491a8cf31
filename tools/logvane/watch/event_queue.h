// The bounded queue between the thread that reads the kernel's queue and
// the one that stores what it read. The kernel's queue is small (16,384
// events for inotify by default) and drops events when it is full; this one
// takes what a slow store, a dictionary split or a segment rotation would
// otherwise leave waiting in the kernel, up to a byte bound.
//
// Threads: one producer (Push, Close) and one consumer (PopAll). When the
// bound is reached the producer waits for room, so memory stays bounded and
// the kernel's own queue (and its overflow event, which is recorded) takes
// the excess; each time it fills is counted, and said once by the caller.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "watch/inotify_source.h"

namespace lgvcli::watch {

class EventQueue {
 public:
  // maxBytes bounds the queued events' memory (FileEventBytes each).
  explicit EventQueue(size_t maxBytes) : maxBytes_(maxBytes) {}

  // Appends a batch (moved from, left empty). Waits while the queue holds
  // maxBytes or more; returns true when it had to wait (the queue was full).
  bool Push(std::vector<FileEvent>* batch);
  // No more pushes: PopAll returns false once the queue is empty.
  void Close();
  // Waits up to timeoutMs for events and moves every queued one to *out
  // (cleared first). False when the queue is closed and empty.
  bool PopAll(std::vector<FileEvent>* out, int timeoutMs);

  // The most bytes ever queued at once, and how many times the queue
  // filled (runs of pushes that waited, each counted once).
  size_t peakBytes() const;
  uint64_t fullTimes() const;

 private:
  const size_t maxBytes_;
  mutable std::mutex mutex_;
  std::condition_variable notEmpty_;  // signalled by Push and Close
  std::condition_variable notFull_;   // signalled by PopAll
  // Guarded by mutex_:
  std::vector<FileEvent> events_;
  size_t bytes_ = 0;
  size_t peakBytes_ = 0;
  uint64_t fullTimes_ = 0;
  bool lastWaited_ = false;  // the last push waited: a run of them is one time full
  bool closed_ = false;
};

// What one queued event costs in memory, as the bound counts it.
size_t FileEventBytes(const FileEvent& ev);

}  // namespace lgvcli::watch
