// logvane databases [-o text|json]
//
// Every database the folder holds, with its record size, first and last
// segment, events, bytes and the creation time of its oldest segment. The
// segments are those with own files in the database's folder, as the
// engine's inspection lists them (logvane/survey.h) and as the engine's
// own segment list holds them. A database that `logvane collect` fills
// shows the host and source database its records come from (with -o text,
// as two more columns when the folder holds one).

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

namespace lgvcli {
namespace {

struct DatabasesOptions {
  std::string output = "text";
  bool exactBytes = false;  // --bytes: the text gives exact counts, not 4.0G
};

int RunDatabases(Session& session, const DatabasesOptions& o) {
  if (!session.Open()) return kExitFailure;
  std::vector<OpenedDatabase> dbs;
  int failures = 0;
  if (int status = OpenEveryDatabase(session, true, &dbs, &failures); status != kExitOk) return status;
  const bool json = o.output == "json";
  logvane::survey::FolderEntry folder;
  if (logvane::tResult r = logvane::survey::ListFolder(session.folder(), true, &folder); logvane::Failed(r)) {
    return ReportFailure("listing " + session.folder(), r);
  }
  std::vector<std::vector<std::string>> table = {
      {"database", "record size", "first segment", "last segment", "events", "bytes", "oldest segment"}};
  bool anyCollected = false;
  for (const OpenedDatabase& db : dbs) {
    uint32_t events = 0;
    uint64_t bytes = 0;
    uint64_t oldest = 0;
    logvane::tResult r = session.api()->GetDatabaseStats(db.index, &events, &bytes, &oldest);
    if (logvane::Failed(r)) {
      ReportFailure(fmt::format("GetDatabaseStats({})", db.spec.Label()), r);
      ++failures;
      continue;
    }
    uint32_t first = 0;
    uint32_t last = 0;
    for (const logvane::survey::DatabaseEntry& entry : folder.databases) {
      if (entry.name != db.spec.FolderName() || entry.segments.empty()) continue;
      first = entry.segments.front().id;
      // Files at the top that are no segment name no last segment.
      for (const logvane::survey::SegmentEntry& s : entry.segments) {
        if (!s.noSegment) last = s.id;
      }
    }
    const bool none = first == 0;
    collect::CollectedSource source;
    const bool collected = db.spec.dynamic && collect::ReadCollectedSource(db.folder, &source);
    if (json) {
      nlohmann::json line = {{"record_size", db.recordSize}, {"events", events}, {"bytes", bytes}};
      if (db.spec.dynamic) {
        line["database"] = db.spec.name;
      } else {
        line["database"] = db.spec.fixedIndex;
      }
      line["first_segment"] = none ? nlohmann::json(nullptr) : nlohmann::json(first);
      line["last_segment"] = none ? nlohmann::json(nullptr) : nlohmann::json(last);
      line["oldest"] = oldest == 0 ? nlohmann::json(nullptr) : nlohmann::json(FormatFileTime(oldest, true));
      if (collected) {
        line["host"] = source.host;
        line["source_database"] =
            source.fixedDatabase ? nlohmann::json(std::stoul(source.database)) : nlohmann::json(source.database);
      }
      PrintLine(line.dump());
    } else {
      table.push_back({db.spec.Label(), std::to_string(db.recordSize), none ? "-" : fmt::format("{:08X}", first),
                       none ? "-" : fmt::format("{:08X}", last), std::to_string(events),
                       FormatBytes(bytes, o.exactBytes), FormatFileTime(oldest)});
      if (collected) table.back().insert(table.back().end(), {source.host, source.database});
      anyCollected = anyCollected || collected;
    }
  }
  if (!json && anyCollected) {
    table.front().insert(table.front().end(), {"host", "source database"});
    for (auto& row : table) row.resize(table.front().size(), "-");
  }
  if (!json) PrintTable(table);
  return failures == 0 ? kExitOk : kExitFailure;
}

}  // namespace

void DefineDatabasesCommand(CLI::App& app, CommandRun* run) {
  auto o = std::make_shared<DatabasesOptions>();
  CLI::App* sub = app.add_subcommand("databases", "every database of the folder");
  sub->add_option("-o,--output", o->output, "text or json")
      ->check(CLI::IsMember({"text", "json"}))
      ->capture_default_str();
  sub->add_flag("--bytes", o->exactBytes, "sizes as exact counts of bytes, not 4.0G (json always exact)");
  sub->callback([o, run] { *run = [o](Session& s) { return RunDatabases(s, *o); }; });
}

}  // namespace lgvcli
