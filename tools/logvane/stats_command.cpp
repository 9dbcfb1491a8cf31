// logvane stats [DB|all] [-o text|json]
//
// Events, bytes and the oldest segment: for one database its creation time
// (UTC), for all databases the age in seconds of the oldest one, as
// GetDatabaseStats gives them. "all" counts the events of every database
// the folder holds, database 0 included, and as bytes every file of the
// engine's in the folder: the global dictionary, each segments.dat and
// segment file, set-aside copies too (as the engine's inspection lists
// them, logvane/inspect.h); files the engine never makes are not counted.

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "command.h"
#include "database.h"
#include "exit_codes.h"
#include "logvane/inspect.h"
#include "output.h"
#include "database_list.h"

namespace lgvcli {
namespace {

struct StatsOptions {
  std::string database = "all";
  std::string output = "text";
};

int RunStats(Session& session, const StatsOptions& o) {
  const bool all = o.database == "all";
  DatabaseSpec spec;
  if (!all) {
    if (int status = ParseDatabaseSpec(o.database, &spec); status != kExitOk) return status;
  }
  if (!session.Open()) return kExitFailure;
  uint32_t index = logvane::ALL_DATABASES;
  int failures = 0;
  std::vector<OpenedDatabase> dbs;
  if (all) {
    if (int status = OpenEveryDatabase(session, true, &dbs, &failures); status != kExitOk) return status;
  } else {
    OpenedDatabase db;
    if (int status = OpenDatabase(session, spec, 0, &db); status != kExitOk) return status;
    index = db.index;
  }
  uint32_t events = 0;
  uint64_t bytes = 0;
  uint64_t oldest = 0;
  logvane::tResult r = session.api()->GetDatabaseStats(index, &events, &bytes, &oldest);
  if (logvane::Failed(r)) return ReportFailure(fmt::format("GetDatabaseStats({})", all ? "all" : spec.Label()), r);
  if (all) {
    events = 0;
    for (const OpenedDatabase& db : dbs) {
      uint32_t n = 0;
      r = session.api()->GetDatabaseStats(db.index, &n, nullptr, nullptr);
      if (logvane::Failed(r)) return ReportFailure(fmt::format("GetDatabaseStats({})", db.spec.Label()), r);
      events += n;
    }
    logvane::inspect::FolderEntry folder;
    r = logvane::inspect::ListFolder(session.folder(), false, &folder);
    if (logvane::Failed(r)) return ReportFailure("listing " + session.folder(), r);
    bytes = folder.globalBytes + folder.globalSetAsideBytes;
    for (const logvane::inspect::DatabaseEntry& db : folder.databases) bytes += db.bytes + db.setAsideBytes;
  }

  if (o.output == "json") {
    nlohmann::json line = {{"events", events}, {"bytes", bytes}};
    if (all) {
      line["database"] = "all";
      line["oldest"] = oldest;  // age in seconds
    } else {
      if (spec.dynamic) {
        line["database"] = spec.name;
      } else {
        line["database"] = spec.fixedIndex;
      }
      line["oldest"] = oldest == 0 ? nlohmann::json(nullptr) : nlohmann::json(FormatFileTime(oldest, true));
    }
    PrintLine(line.dump());
  } else {
    PrintTable({{"database", "events", "bytes", all ? "oldest (age)" : "oldest segment"},
                {all ? "all" : spec.Label(), std::to_string(events), std::to_string(bytes),
                 all ? fmt::format("{} s", oldest) : FormatFileTime(oldest)}});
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
  sub->callback([o, run] { *run = [o](Session& s) { return RunStats(s, *o); }; });
}

}  // namespace lgvcli
