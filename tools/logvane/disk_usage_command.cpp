// logvane disk-usage [DB|all] [--files] [-o text|json]
//
// Bytes on disk (apparent sizes, as `du --apparent-size -b` counts them)
// from the engine's inspection of the folder: the global dictionary, every
// database with its segments.dat and segment files, and for "all" the total
// of every file in the report folder and its database folders. Set-aside
// copies (".damaged") and files that are not ours are shown apart but
// counted in the total; the layout and limits files the tools keep beside
// the engine's are ours. Sizes print as 4.0G (--bytes: exact counts; json
// always exact). Reads only: no lock, no service. A database's line
// carries the limits the last `watch` set on it (limits.lvl), when any.

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "command.h"
#include "database.h"
#include "database_list.h"
#include "exit_codes.h"
#include "human_units.h"
#include "logvane/survey.h"
#include "output.h"
#include "recorded_limits.h"

namespace lgvcli {
namespace {

namespace li = logvane::survey;

struct DiskUsageOptions {
  std::string database = "all";
  std::string output = "text";
  bool files = false;
  bool exactBytes = false;
};

struct Row {
  std::string scope;  // "global", "database", "folder", "total"
  nlohmann::json database;
  std::string label;
  uint64_t files = 0;
  uint64_t bytes = 0;          // live own files
  uint64_t setAsideBytes = 0;  // set-aside copies
  uint64_t otherBytes = 0;     // names the engine never makes
  bool hasLimits = false;      // a database with a limits file
  RecordedLimits limits{};
  uint64_t Total() const { return bytes + setAsideBytes + otherBytes; }
};

nlohmann::json DatabaseKey(const li::DatabaseEntry& db) {
  return db.dynamic ? nlohmann::json(db.name) : nlohmann::json(db.fixedIndex);
}

// Files of ours are the engine's own and the kept ones the tools write
// beside them (the layout and limits files); "other" is someone else's.
void PrintFile(bool json, bool exact, const std::string& path, const li::FileEntry& f) {
  const char* kind = f.setAside ? "set_aside" : f.own ? "own" : f.kept ? "kept" : "other";
  if (json) {
    nlohmann::json line{{"scope", "file"}, {"file", path}, {"bytes", f.bytes}, {"kind", kind}};
    if (f.standIn) line["stand_in"] = true;
    PrintLine(line.dump());
  } else {
    PrintLine(fmt::format("{:>14}  {}{}", FormatBytes(f.bytes, exact), path,
                          f.setAside        ? "  (set aside)"
                          : f.standIn       ? "  (empty stand-in for the set-aside copy)"
                          : f.own || f.kept ? ""
                                            : "  (not ours)"));
  }
}

int RunDiskUsage(Session& session, const DiskUsageOptions& o) {
  DatabaseChoice choice;
  if (int status = ParseDatabaseChoice(o.database, &choice); status != kExitOk) return status;
  const bool all = choice.all;
  li::FolderEntry folder;
  logvane::tResult r = li::ListFolder(session.folder(), true, &folder);
  if (logvane::Failed(r)) return ReportFailure("listing " + session.folder(), r);
  const bool json = o.output == "json";

  std::vector<Row> rows;
  Row total{"total", nullptr, "total"};
  if (all) {
    Row global{"global", nullptr, "global dictionary"};
    for (const li::FileEntry& f : folder.globalFiles) {
      ++global.files;
      (f.setAside ? global.setAsideBytes : global.bytes) += f.bytes;
      if (o.files) PrintFile(json, o.exactBytes, f.name, f);
    }
    rows.push_back(global);
    if (!folder.otherFiles.empty()) {
      Row other{"folder", nullptr, "other files"};
      for (const li::FileEntry& f : folder.otherFiles) {
        ++other.files;
        other.otherBytes += f.bytes;
        if (o.files) PrintFile(json, o.exactBytes, f.name, f);
      }
      rows.push_back(other);
    }
  }
  bool found = all;
  for (const li::DatabaseEntry& db : folder.databases) {
    if (!choice.Names(db)) continue;
    found = true;
    Row row{"database", DatabaseKey(db), db.dynamic ? db.name : std::to_string(db.fixedIndex)};
    row.bytes = db.bytes + db.keptBytes;
    row.setAsideBytes = db.setAsideBytes;
    row.otherBytes = db.foreignBytes;
    row.files = db.otherFiles.size();
    row.hasLimits = LoadLimitsToShow(db.path, &row.limits);
    for (const li::SegmentEntry& s : db.segments) row.files += s.files.size();
    if (o.files) {
      for (const li::FileEntry& f : db.otherFiles) PrintFile(json, o.exactBytes, db.name + "/" + f.name, f);
      for (const li::SegmentEntry& s : db.segments)
        for (const li::FileEntry& f : s.files) PrintFile(json, o.exactBytes, db.name + "/" + f.name, f);
    }
    rows.push_back(row);
  }
  if (!found) return ReportError(fmt::format("database {} does not exist in {}", choice.Label(), session.folder()));
  for (const Row& row : rows) {
    total.files += row.files;
    total.bytes += row.bytes;
    total.setAsideBytes += row.setAsideBytes;
    total.otherBytes += row.otherBytes;
  }
  if (all) rows.push_back(total);

  if (json) {
    for (const Row& row : rows) {
      nlohmann::json line = {{"scope", row.scope}};
      if (row.scope == "database") line["database"] = row.database;
      line["files"] = row.files;
      line["bytes"] = row.Total();
      line["own_bytes"] = row.bytes;
      line["set_aside_bytes"] = row.setAsideBytes;
      line["other_bytes"] = row.otherBytes;
      if (row.scope == "database") line["limits"] = row.hasLimits ? LimitsJson(row.limits) : nlohmann::json(nullptr);
      PrintLine(line.dump());
    }
    return kExitOk;
  }
  std::vector<std::vector<std::string>> table{{"part", "files", "bytes", "set aside", "other"}};
  for (const Row& row : rows) {
    table.push_back({row.scope == "database" ? "database " + row.label : row.label, std::to_string(row.files),
                     FormatBytes(row.Total(), o.exactBytes), FormatBytes(row.setAsideBytes, o.exactBytes),
                     FormatBytes(row.otherBytes, o.exactBytes)});
  }
  PrintTable(table);
  for (const Row& row : rows) {
    if (row.hasLimits)
      PrintLine(fmt::format("limits of database {}: {}", row.label, LimitsText(row.limits, o.exactBytes)));
  }
  return kExitOk;
}

}  // namespace

void DefineDiskUsageCommand(CLI::App& app, CommandRun* run) {
  auto o = std::make_shared<DiskUsageOptions>();
  CLI::App* sub = app.add_subcommand("disk-usage", "bytes on disk per database, of the global dictionary, in total");
  sub->add_option("database", o->database, "0..47, a dynamic database's name, or all")->capture_default_str();
  sub->add_flag("--files", o->files, "also list every file counted");
  sub->add_flag("--bytes", o->exactBytes, "sizes and limits as exact counts of bytes and seconds, not 4.0G or 1d");
  sub->add_option("-o,--output", o->output, "text or json (one JSON object per line)")
      ->check(CLI::IsMember({"text", "json"}))
      ->capture_default_str();
  sub->callback([o, run] { *run = [o](Session& s) { return RunDiskUsage(s, *o); }; });
}

}  // namespace lgvcli
