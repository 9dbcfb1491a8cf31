/*
 * Copies counters from the recorder, the queue and the source into one WatchState and saves it
 * whole. Start comes first, since it alone fills the pid, backend and start time; Update decides
 * between batches whether a save is due, and End saves regardless of the intervals.
 */
#include "watch/state_keeper.h"

#include <unistd.h>

#include <utility>

#include <fmt/format.h>

namespace lgvcli::watch {
namespace {

uint64_t UnixNow() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

StateKeeper::StateKeeper(std::string reportFolder, std::string databaseFolderName, const Recorder& recorder,
                         const EventQueue& queue, const WatchSource& source)
    : reportFolder_(std::move(reportFolder)),
      databaseFolderName_(std::move(databaseFolderName)),
      recorder_(recorder),
      queue_(queue),
      source_(source) {}

void StateKeeper::Start() {
  state_.pid = uint64_t(::getpid());
  state_.backend = source_.name();
  state_.started = UnixNow();
  Take();
  Write();
}

void StateKeeper::Update() {
  const WatchState before = state_;
  Take();
  // Stays set across calls: a counter that moves 0.3 s after a write and then rests is still
  // written by the first Update at least 1 s after that write. The other counters wait for
  // kQuietEvery.
  pending_ = pending_ || state_.overflows != before.overflows || state_.lostEvents != before.lostEvents ||
             state_.lostTimes != before.lostTimes || state_.failingSince != before.failingSince ||
             state_.queueFullTimes != before.queueFullTimes;
  const auto since = Clock::now() - lastWrite_;
  if ((pending_ && since >= kTroubleEvery) || since >= kQuietEvery) Write();
}

void StateKeeper::End() {
  Take();
  state_.ended = UnixNow();
  Write();
}

void StateKeeper::Take() {
  state_.recorded = recorder_.recorded();
  state_.overflows = recorder_.overflows();
  state_.lostEvents = recorder_.lostEvents();
  state_.lostTimes = recorder_.lostTimes();
  state_.failingSince = recorder_.failingSince();
  state_.queueFullTimes = queue_.fullTimes();
  state_.queuePeakBytes = queue_.peakBytes();
  state_.unreadableFolders = source_.unreadableCount();
  state_.notWalkedFolders = source_.notWalkedCount();
}

void StateKeeper::Write() {
  state_.updated = UnixNow();
  // Set even when the save fails, so that a full disk is retried at the intervals Update keeps,
  // not after each batch.
  lastWrite_ = Clock::now();
  std::string error;
  const bool written = SaveWatchState(reportFolder_, databaseFolderName_, state_, &error);
  if (!written && !saidFailure_) {
    fmt::print(stderr, "logvane: watch: cannot write the watch state ({}); tried again as the run goes on\n", error);
  }
  // A write that works clears this, so a later failure is said again.
  saidFailure_ = !written;
  // What changed stays to be written until a write works.
  pending_ = pending_ && !written;
}

}  // namespace lgvcli::watch
