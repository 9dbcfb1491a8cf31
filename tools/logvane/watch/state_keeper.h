// Keeps the database's watch state file (watch_state.h) telling what this
// run of the watcher is doing: written at the start, again at most once a
// second while a counter that tells of trouble moves (a kernel overflow, an
// event not stored, the in-memory queue full) and at least once a minute,
// and at the end with the time the run ended. A write that fails (the disk
// full, as likely as not when stores fail too) is said once on stderr and
// tried again at the next update; the recording does not depend on it.
//
// Thread: the storing thread only. The counters it reads are the
// recorder's (same thread), the queue's (its own lock) and the source's
// (atomic).
#pragma once

#include <chrono>
#include <string>

#include "watch/event_queue.h"
#include "watch/recorder.h"
#include "watch/watch_source.h"
#include "watch_state.h"

namespace lgvcli::watch {

class StateKeeper {
 public:
  static constexpr std::chrono::seconds kTroubleEvery{1};
  static constexpr std::chrono::seconds kQuietEvery{60};

  StateKeeper(std::string reportFolder, std::string databaseFolderName, const Recorder& recorder,
              const EventQueue& queue, const WatchSource& source);

  // The start: written at once.
  void Start();
  // Between batches: written when due (see above).
  void Update();
  // The end of the run: written with its time.
  void End();

 private:
  using Clock = std::chrono::steady_clock;
  void Take();  // the counters into state_
  void Write();

  const std::string reportFolder_;
  const std::string databaseFolderName_;
  const Recorder& recorder_;
  const EventQueue& queue_;
  const WatchSource& source_;
  WatchState state_;
  Clock::time_point lastWrite_{};
  bool pending_ = false;  // a trouble counter moved since the last write that worked
  bool saidFailure_ = false;
};

}  // namespace lgvcli::watch
