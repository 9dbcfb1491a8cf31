// logvane stats [DB|all] [-o text|json]
//
// Events, bytes and the creation time (UTC) of the oldest segment. For all
// databases GetDatabaseStats gives the oldest one's age in seconds; it is
// printed as a time too (now minus the age, to the second), so that "oldest"
// means one thing everywhere. "all" counts the events of every database the
// folder holds, database 0 included, and as bytes every file of the
// engine's in the folder: the global dictionary, each segments.dat and
// segment file, set-aside copies too (as the engine's inspection lists
// them, logvane/survey.h); files the engine never makes are not counted.
// The limits the last `watch` set on a database (limits.lvl) are shown
// with it: for one database as "limits" (null without a file), for all as
// a line per database in the text only. The text gives sizes as 4.0G and
// ages as 1d (--bytes: exact counts); json always exact counts.
// For a database that `logvane collect` fills, its source and the last
// source cursor stored are shown too ("source", absent for other databases).
// For a database `logvane watch` records into, what its last run says of
// itself (watch_state.lvl): its process, start and end, what it recorded,
// the kernel's overflows, the events it could not store and how many times
// its in-memory queue was full - "last watch of DB: ..." in the text,
// "watch" in json (null without a file), beside the watcher or after it.

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "collect/collected_source.h"
#include "command.h"
#include "database.h"
#include "database_list.h"
#include "exit_codes.h"
#include "human_units.h"
#include "logvane/survey.h"
#include "output.h"
#include "recorded_limits.h"
#include "watch_state.h"

namespace lgvcli {
namespace {

struct StatsOptions {
  std::string database = "all";
  std::string output = "text";
  bool exactBytes = false;
};

// What the tools keep beside one database, for its json line: the limits
// the last watch set, what that watch says of its run, and for a collected
// database its source.
void AddDatabaseNotes(Session& session, const DatabaseSpec& spec, nlohmann::json* out) {
  nlohmann::json& line = *out;
  RecordedLimits limits;
  line["limits"] = LoadLimitsToShow(session.folder() + "/" + spec.FolderName(), &limits) ? LimitsJson(limits)
                                                                                         : nlohmann::json(nullptr);
  WatchState watch;
  line["watch"] = LoadWatchStateToShow(session.folder() + "/" + spec.FolderName(), &watch) ? WatchStateJson(watch)
                                                                                           : nlohmann::json(nullptr);
  collect::CollectedSource source;
  if (spec.dynamic && collect::ReadCollectedSource(session.folder() + "/" + spec.FolderName(), &source)) {
    line["source"] = {
        {"host", source.host},
        {"database", source.database},
        {"last_cursor", source.lastCursor.empty() ? nlohmann::json(nullptr) : nlohmann::json(source.lastCursor)}};
  }
}

// The same, as text lines after the table.
void PrintDatabaseNotes(Session& session, const DatabaseSpec& s, bool exactBytes) {
  RecordedLimits limits;
  if (LoadLimitsToShow(session.folder() + "/" + s.FolderName(), &limits)) {
    PrintLine(fmt::format("limits of {}: {}", s.Label(), LimitsText(limits, exactBytes)));
  }
  WatchState watch;
  if (LoadWatchStateToShow(session.folder() + "/" + s.FolderName(), &watch)) {
    PrintLine(fmt::format("last watch of {}: {}", s.Label(), WatchStateText(watch, exactBytes)));
  }
  collect::CollectedSource source;
  if (s.dynamic && collect::ReadCollectedSource(session.folder() + "/" + s.FolderName(), &source)) {
    PrintLine(fmt::format("source of {}: host {}, database {}, last cursor {}", s.Label(), source.host, source.database,
                          source.lastCursor.empty() ? "-" : source.lastCursor));
  }
}

int RunStats(Session& session, const StatsOptions& o) {
  DatabaseChoice choice;
  if (int status = ParseDatabaseChoice(o.database, &choice); status != kExitOk) return status;
  const bool all = choice.all;
  const DatabaseSpec& spec = choice.one;
  if (!session.Open()) return kExitFailure;
  int failures = 0;
  std::vector<OpenedDatabase> dbs;
  if (int status = OpenChosenDatabases(session, choice, true, &dbs, &failures); status != kExitOk) return status;
  const uint32_t index = all ? logvane::ALL_DATABASES : dbs.front().index;
  uint32_t events = 0;
  uint64_t bytes = 0;
  uint64_t oldest = 0;
  logvane::tResult r = session.api()->GetDatabaseStats(index, &events, &bytes, &oldest);
  if (logvane::Failed(r)) return ReportFailure(fmt::format("GetDatabaseStats({})", choice.Label()), r);
  if (all) {
    events = 0;
    for (const OpenedDatabase& db : dbs) {
      uint32_t n = 0;
      r = session.api()->GetDatabaseStats(db.index, &n, nullptr, nullptr);
      if (logvane::Failed(r)) return ReportFailure(fmt::format("GetDatabaseStats({})", db.spec.Label()), r);
      events += n;
    }
    logvane::survey::FolderEntry folder;
    r = logvane::survey::ListFolder(session.folder(), false, &folder);
    if (logvane::Failed(r)) return ReportFailure("listing " + session.folder(), r);
    bytes = folder.globalBytes + folder.globalSetAsideBytes;
    for (const logvane::survey::DatabaseEntry& db : folder.databases) bytes += db.bytes + db.setAsideBytes;
  }

  if (all) {
    // An age of 0 is "made this second" when there are segments at all.
    constexpr uint64_t kEpochDelta = 11644473600;  // seconds from 1601-01-01 to 1970-01-01
    const uint64_t now = uint64_t(std::time(nullptr)) + kEpochDelta;
    oldest = (oldest != 0 || !dbs.empty()) && oldest < now ? (now - oldest) * 10000000u : 0;
  }
  if (o.output == "json") {
    nlohmann::json line = {{"events", events}, {"bytes", bytes}};
    if (all) {
      line["database"] = nullptr;  // every database: no one number or name
      line["oldest"] = oldest == 0 ? nlohmann::json(nullptr) : nlohmann::json(FormatFileTime(oldest, true));
    } else {
      if (spec.dynamic) {
        line["database"] = spec.name;
      } else {
        line["database"] = spec.fixedIndex;
      }
      line["oldest"] = oldest == 0 ? nlohmann::json(nullptr) : nlohmann::json(FormatFileTime(oldest, true));
      AddDatabaseNotes(session, spec, &line);
    }
    PrintLine(line.dump());
  } else {
    PrintTable({{"database", "events", "bytes", "oldest segment"},
                {all ? "all" : spec.Label(), std::to_string(events), FormatBytes(bytes, o.exactBytes),
                 FormatFileTime(oldest)}});
    std::vector<DatabaseSpec> shown;
    if (all) {
      for (const OpenedDatabase& db : dbs) shown.push_back(db.spec);
    } else {
      shown.push_back(spec);
    }
    for (const DatabaseSpec& s : shown) PrintDatabaseNotes(session, s, o.exactBytes);
  }
  return failures == 0 ? kExitOk : kExitFailure;
}

}  // namespace

void DefineStatsCommand(CLI::App& app, CommandRun* run) {
  auto o = std::make_shared<StatsOptions>();
  CLI::App* sub = app.add_subcommand("stats", "events, bytes and the oldest segment");
  sub->add_option("database", o->database, "0..47, a dynamic database's name, or all")->capture_default_str();
  sub->add_option("-o,--output", o->output, "text or json")
      ->check(CLI::IsMember({"text", "json"}))
      ->capture_default_str();
  sub->add_flag("--bytes", o->exactBytes, "sizes and limits as exact counts of bytes and seconds, not 4.0G or 1d");
  sub->callback([o, run] { *run = [o](Session& s) { return RunStats(s, *o); }; });
}

}  // namespace lgvcli
