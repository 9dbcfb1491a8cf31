// logvane vacuum DB|all (--size N | --age D | --events N)
//
// Applies one retention limit once: the oldest segments are dropped while
// the database is over it, never the current one, exactly as the engine's
// own retention drops them (SetDatabaseLimit acts at once; limits are not
// stored, so nothing stays set after the command). A writing command: the
// service holds the folder's lock throughout. Prints every segment removed,
// found by listing the folder before and after.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "command.h"
#include "database.h"
#include "database_list.h"
#include "exit_codes.h"
#include "human_units.h"
#include "limit_setting.h"
#include "logvane/constants.h"
#include "logvane/survey.h"
#include "output.h"

namespace lgvcli {
namespace {

namespace survey = logvane::survey;

struct VacuumOptions {
  std::string database;
  std::string size;
  std::string age;
  std::string events;
  bool exactBytes = false;  // --bytes: exact counts, not 4.0G
};

int Vacuum(Session& session, const OpenedDatabase& db, uint32_t type, uint64_t value, bool exactBytes) {
  survey::FolderEntry before;
  survey::FolderEntry after;
  const std::string name = db.spec.FolderName();
  if (logvane::Failed(survey::ListFolder(session.folder(), true, &before)))
    return ReportError("listing " + session.folder());
  logvane::tResult r = session.api()->SetDatabaseLimit(db.index, type, uint32_t(value), uint32_t(value >> 32));
  if (logvane::Failed(r)) return ReportFailure(fmt::format("SetDatabaseLimit({})", db.spec.Label()), r);
  if (logvane::Failed(survey::ListFolder(session.folder(), true, &after)))
    return ReportError("listing " + session.folder());
  const survey::DatabaseEntry* was = FindDatabaseEntry(before, name);
  const survey::DatabaseEntry* is = FindDatabaseEntry(after, name);
  std::set<uint32_t> kept;
  if (is != nullptr)
    for (const survey::SegmentEntry& s : is->segments) kept.insert(s.id);
  uint64_t records = 0;
  uint64_t bytes = 0;
  unsigned removed = 0;
  if (was != nullptr) {
    for (const survey::SegmentEntry& s : was->segments) {
      if (kept.count(s.id) != 0) continue;
      ++removed;
      records += s.records;
      bytes += s.bytes + s.setAsideBytes;
      PrintLine(fmt::format("database {}: removed segment {} ({} events, {})", db.spec.Label(), s.id, s.records,
                            FormatBytes(s.bytes + s.setAsideBytes, exactBytes)));
    }
  }
  if (removed == 0) {
    PrintLine(fmt::format("database {}: nothing to remove", db.spec.Label()));
  } else {
    PrintLine(fmt::format("database {}: removed {} segments, {} events, {}", db.spec.Label(), removed, records,
                          FormatBytes(bytes, exactBytes)));
  }
  return kExitOk;
}

int RunVacuum(Session& session, const VacuumOptions& o) {
  const int given = !o.size.empty() + !o.age.empty() + !o.events.empty();
  if (given != 1) return ReportUsage("vacuum takes exactly one of --size, --age and --events");
  uint32_t type = 0;
  uint64_t value = 0;
  if (!o.size.empty()) {
    type = logvane::LIMIT_TOTAL_BYTES;
    if (!ParseSize(o.size, &value)) return ReportUsage(fmt::format("--size takes bytes (K, M, G), got '{}'", o.size));
  } else if (!o.age.empty()) {
    type = logvane::LIMIT_OLDEST_AGE;
    if (!ParseAge(o.age, &value)) return ReportUsage(fmt::format("--age takes an age (s, m, h, d), got '{}'", o.age));
  } else {
    type = logvane::LIMIT_TOTAL_EVENTS;
    if (!ParseCount(o.events, &value)) return ReportUsage(fmt::format("--events takes a count, got '{}'", o.events));
  }
  // 0 would mean "no limit": nothing would be removed, which no one asks for.
  if (value == 0) return ReportUsage("a vacuum limit of 0 removes nothing; give at least 1");
  if (session.readOnly()) return ReportUsage("vacuum writes the folder; it cannot run with --read-only");
  DatabaseChoice choice;
  if (int status = ParseDatabaseChoice(o.database, &choice); status != kExitOk) return status;
  if (!choice.all && !choice.one.dynamic && choice.one.fixedIndex == 0) {
    return ReportUsage("database 0 has no retention; name 1..47 or a dynamic one");
  }
  if (!session.Open(Session::Folder::kExisting, Session::Access::kWrite)) return kExitFailure;
  std::vector<OpenedDatabase> dbs;
  int failures = 0;
  if (int status = OpenChosenDatabases(session, choice, false, &dbs, &failures); status != kExitOk) return status;
  if (dbs.empty() && failures == 0) PrintLine("no database to vacuum");
  for (const OpenedDatabase& db : dbs) {
    if (Vacuum(session, db, type, value, o.exactBytes) != kExitOk) ++failures;
  }
  return failures == 0 ? kExitOk : kExitFailure;
}

}  // namespace

void DefineVacuumCommand(CLI::App& app, CommandRun* run) {
  auto o = std::make_shared<VacuumOptions>();
  CLI::App* sub = app.add_subcommand("vacuum", "apply retention once: drop the oldest segments past a limit");
  sub->add_option("database", o->database, "1..47, a dynamic database's name, or all")->required();
  sub->add_option("--size", o->size, "keep at most this many bytes (K, M, G)");
  sub->add_option("--age", o->age, "drop segments older than this (s, m, h, d)");
  sub->add_option("--events", o->events, "keep at most this many events");
  sub->add_flag("--bytes", o->exactBytes, "sizes removed as exact counts of bytes, not 4.0G");
  sub->callback([o, run] { *run = [o](Session& s) { return RunVacuum(s, *o); }; });
}

}  // namespace lgvcli
