// logvane purge DB|all
//
// Deletes a database's events and starts it empty; asks nothing and prints
// what it purged. "all" opens every database the folder holds (database 0
// aside) and purges each; the fixed databases that do not exist are simply
// not there to purge.

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "command.h"
#include "database.h"
#include "database_list.h"
#include "exit_codes.h"
#include "output.h"

namespace lgvcli {
namespace {

struct PurgeOptions {
  std::string database;
};

int Purge(Session& session, const OpenedDatabase& db) {
  uint32_t events = 0;
  uint64_t bytes = 0;
  (void)session.api()->GetDatabaseStats(db.index, &events, &bytes, nullptr);
  logvane::tResult r = session.api()->PurgeDatabase(db.index);
  if (logvane::Failed(r)) return ReportFailure(fmt::format("PurgeDatabase({})", db.spec.Label()), r);
  PrintLine(fmt::format("purged database {}: {} events, {} bytes", db.spec.Label(), events, bytes));
  return kExitOk;
}

int RunPurge(Session& session, const PurgeOptions& o) {
  DatabaseChoice choice;
  if (int status = ParseDatabaseChoice(o.database, &choice); status != kExitOk) return status;
  if (!session.Open(Session::Folder::kExisting, Session::Access::kWrite)) return kExitFailure;
  std::vector<OpenedDatabase> dbs;
  int failures = 0;
  if (int status = OpenChosenDatabases(session, choice, false, &dbs, &failures); status != kExitOk) return status;
  if (dbs.empty() && failures == 0) PrintLine("nothing to purge");
  for (const OpenedDatabase& db : dbs) {
    if (Purge(session, db) != kExitOk) ++failures;
  }
  return failures == 0 ? kExitOk : kExitFailure;
}

}  // namespace

void DefinePurgeCommand(CLI::App& app, CommandRun* run) {
  auto o = std::make_shared<PurgeOptions>();
  CLI::App* sub = app.add_subcommand("purge", "delete a database's events (asks nothing)");
  sub->add_option("database", o->database, "1..47, a dynamic database's name, or all")->required();
  sub->callback([o, run] { *run = [o](Session& s) { return RunPurge(s, *o); }; });
}

}  // namespace lgvcli
