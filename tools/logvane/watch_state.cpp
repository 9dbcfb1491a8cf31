#include "watch_state.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "human_units.h"
#include "limit_setting.h"
#include "logvane/watch_state_file.h"
#include "output.h"

namespace lgvcli {
namespace {

constexpr char kBackend[] = "backend";
constexpr uint64_t kEpochDelta = 11644473600;  // seconds from 1601-01-01 to 1970-01-01

// The entries whose values are decimal counts (or unix seconds), in the
// order they are written.
struct CountEntry {
  const char* name;
  uint64_t WatchState::*field;
};
constexpr CountEntry kCounts[] = {
    {"pid", &WatchState::pid},
    {"started", &WatchState::started},
    {"updated", &WatchState::updated},
    {"ended", &WatchState::ended},
    {"recorded", &WatchState::recorded},
    {"kernel-overflows", &WatchState::overflows},
    {"lost-events", &WatchState::lostEvents},
    {"lost-times", &WatchState::lostTimes},
    {"failing-since", &WatchState::failingSince},
    {"queue-full-times", &WatchState::queueFullTimes},
    {"queue-peak-bytes", &WatchState::queuePeakBytes},
    {"unreadable-folders", &WatchState::unreadableFolders},
    {"not-walked-folders", &WatchState::notWalkedFolders},
};

uint64_t FileTimeOf(uint64_t unixSeconds) { return (unixSeconds + kEpochDelta) * 10000000u; }

nlohmann::json TimeJson(uint64_t unixSeconds) {
  return unixSeconds == 0 ? nlohmann::json(nullptr) : nlohmann::json(FormatFileTime(FileTimeOf(unixSeconds), true));
}

std::string Times(uint64_t n) { return fmt::format("{} time{}", n, n == 1 ? "" : "s"); }

}  // namespace

bool LoadWatchState(const std::string& databaseFolder, WatchState* out, bool* exists, std::string* error) {
  *out = WatchState{};
  std::vector<logvane::WatchStateEntry> entries;
  if (logvane::Failed(logvane::ReadWatchStateFile(databaseFolder, &entries, exists, error))) return false;
  WatchState state;
  for (const logvane::WatchStateEntry& e : entries) {
    if (e.name == kBackend) {
      state.backend = e.value;
      continue;
    }
    const CountEntry* known = nullptr;
    for (const CountEntry& c : kCounts) {
      if (e.name == c.name) known = &c;
    }
    uint64_t v = 0;
    if (known == nullptr || !ParseCount(e.value, &v)) {
      *exists = false;
      *error = fmt::format("{}: damaged entry '{}={}'", logvane::WatchStateFilePath(databaseFolder), e.name, e.value);
      return false;
    }
    state.*(known->field) = v;
  }
  *out = std::move(state);
  return true;
}

bool SaveWatchState(const std::string& reportFolder, const std::string& databaseFolderName, const WatchState& state,
                    std::string* error) {
  std::vector<logvane::WatchStateEntry> entries{{kBackend, state.backend}};
  for (const CountEntry& c : kCounts) entries.push_back({c.name, std::to_string(state.*(c.field))});
  return logvane::Succeeded(logvane::WriteWatchStateFile(reportFolder, databaseFolderName, entries, error));
}

bool LoadWatchStateToShow(const std::string& databaseFolder, WatchState* out) {
  bool exists = false;
  std::string error;
  if (!LoadWatchState(databaseFolder, out, &exists, &error)) {
    fmt::print(stderr, "logvane: {}; the watcher's state is not shown\n", error);
    return false;
  }
  return exists;
}

nlohmann::json WatchStateJson(const WatchState& s) {
  return {{"pid", s.pid},
          {"backend", s.backend},
          {"started", TimeJson(s.started)},
          {"updated", TimeJson(s.updated)},
          {"ended", TimeJson(s.ended)},
          {"recorded", s.recorded},
          {"kernel_overflows", s.overflows},
          {"lost_events", s.lostEvents},
          {"lost_times", s.lostTimes},
          {"failing_since", TimeJson(s.failingSince)},
          {"queue_full_times", s.queueFullTimes},
          {"queue_peak_bytes", s.queuePeakBytes},
          {"unreadable_folders", s.unreadableFolders},
          {"not_walked_folders", s.notWalkedFolders}};
}

std::string WatchStateText(const WatchState& s, bool exactBytes) {
  std::string line =
      fmt::format("pid {} ({}), started {}, {}: {} recorded, {} kernel overflows, {} events not stored ({}", s.pid,
                  s.backend, FormatFileTime(FileTimeOf(s.started)),
                  s.ended != 0 ? "ended " + FormatFileTime(FileTimeOf(s.ended))
                               : "running as of " + FormatFileTime(FileTimeOf(s.updated)),
                  s.recorded, s.overflows, s.lostEvents, Times(s.lostTimes));
  if (s.failingSince != 0) line += ", failing since " + FormatFileTime(FileTimeOf(s.failingSince));
  line += fmt::format("), in-memory queue full {}", Times(s.queueFullTimes));
  if (s.queueFullTimes != 0 || exactBytes) line += " (peak " + FormatBytes(s.queuePeakBytes, exactBytes) + ")";
  if (s.unreadableFolders != 0) line += fmt::format(", {} folders could not be read", s.unreadableFolders);
  if (s.notWalkedFolders != 0) line += fmt::format(", {} folders not walked at the start", s.notWalkedFolders);
  return line;
}

}  // namespace lgvcli
