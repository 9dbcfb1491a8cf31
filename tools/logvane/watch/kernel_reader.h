// The thread that reads the kernel's queue. It reads as soon as events are
// queued, names the acting process of each (process_cache.h: the uid and
// program at the time the event is read) and hands batches to the storing
// thread through the bounded EventQueue, so a slow store never leaves the
// kernel's small queue to overflow while memory is left.
//
// Threads: Start runs the loop on a thread of its own, which alone uses the
// source and the process cache from then on; Stop and Join are called by
// the storing thread. After Stop the loop reads exactly what the kernel had
// queued (a stop never drops an event read before it), then closes the
// queue.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "watch/event_queue.h"
#include "watch/process_cache.h"
#include "watch/watch_source.h"

namespace lgvcli::watch {

class KernelReader {
 public:
  // Nothing at or below an excluded folder (the report folder) is handed
  // on: the watcher's own writes would feed themselves.
  KernelReader(WatchSource& source, EventQueue& queue, std::vector<std::string> excluded);
  ~KernelReader();
  KernelReader(const KernelReader&) = delete;
  KernelReader& operator=(const KernelReader&) = delete;

  // Starts the thread; false with *error when it cannot (the stop pipe).
  [[nodiscard]] bool Start(std::string* error);
  // Asks the loop to read what is queued now and end; returns at once.
  void Stop();
  // Waits for the loop's end. Returns the errno of a failed read, 0 if none.
  int Join();

 private:
  void Run();
  void Attribute(FileEvent* ev);
  bool Excluded(const std::string& path) const;
  void Flush();

  WatchSource& source_;
  EventQueue& queue_;
  std::vector<std::string> excluded_;
  ProcessCache processes_;        // reading thread only
  std::vector<FileEvent> batch_;  // reading thread only
  bool sayingFull_ = false;       // reading thread only: the queue-full message is said
  int stopPipe_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<int> error_{0};
};

}  // namespace lgvcli::watch
