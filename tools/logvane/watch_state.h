// What the last run of `logvane watch` on a database says of itself, as its
// state file holds it (logvane/watch_state_file.h gives the file;
// docs/watch-state.md the entries). The watcher replaces the file when it
// starts, at most once a second while a counter that tells of trouble
// moves (an overflow, an event not stored, the in-memory queue full), once
// a minute otherwise, and when it ends; `stats` shows it, beside the
// watcher or after it.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace lgvcli {

struct WatchState {
  uint64_t pid = 0;
  std::string backend;  // "fanotify" or "inotify"
  // Unix seconds (UTC): the run's start, this state's writing, the run's
  // end (0 while it runs, and when it was killed before it could say).
  uint64_t started = 0;
  uint64_t updated = 0;
  uint64_t ended = 0;
  uint64_t recorded = 0;        // records stored by the run
  uint64_t overflows = 0;       // kernel overflows (events the kernel dropped), each one record
  uint64_t lostEvents = 0;      // events read but not stored while stores failed, the failure going on included
  uint64_t lostTimes = 0;       // failures of storing, the one going on included
  uint64_t failingSince = 0;    // unix seconds of the failure going on; 0 when storing works
  uint64_t queueFullTimes = 0;  // times the in-memory queue filled (the kernel's then took the rest)
  uint64_t queuePeakBytes = 0;  // the most the in-memory queue held
  uint64_t unreadableFolders = 0;
  uint64_t notWalkedFolders = 0;
};

// Reads the database folder's state file. A missing file is no error
// (*exists false). A file that is not a state file, or an entry that means
// nothing here, fails with *error saying why.
[[nodiscard]] bool LoadWatchState(const std::string& databaseFolder, WatchState* out, bool* exists, std::string* error);

// Replaces the database's state file whole (atomically).
[[nodiscard]] bool SaveWatchState(const std::string& reportFolder, const std::string& databaseFolderName,
                                  const WatchState& state, std::string* error);

// For stats: true with *out filled when the database folder holds a state
// file; one that is not is said on stderr and shows as none.
bool LoadWatchStateToShow(const std::string& databaseFolder, WatchState* out);

// {"pid", "backend", "started", "updated", "ended", "recorded",
// "kernel_overflows", "lost_events", "lost_times", "failing_since",
// "queue_full_times", "queue_peak_bytes", "unreadable_folders",
// "not_walked_folders"}; times as ISO 8601 UTC, null when 0.
nlohmann::json WatchStateJson(const WatchState& state);

// One line: "pid 4711 (fanotify), started 2027-01-01 00:00:00, running as
// of 2027-01-01 00:10:00: 123456 recorded, 0 kernel overflows, 12094 events
// not stored (1 time), in-memory queue full 0 times"; "ended ..." in place
// of "running as of ..." once the run said it ended.
std::string WatchStateText(const WatchState& state, bool exactBytes);

}  // namespace lgvcli
