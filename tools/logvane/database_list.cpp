/*
 * Turns a command's DB|all argument into the databases it works on, either as entries of a folder
 * listing or as databases opened through the session. Parsing yields a DatabaseChoice, and
 * OpenChosenDatabases then opens the one named or hands "all" on to OpenEveryDatabase, which opens
 * what FindDatabases lists. Opened databases are appended to the caller's vector, so it may
 * already hold some.
 */
#include "database_list.h"

#include <fmt/format.h>

#include "exit_codes.h"
#include "logvane/survey.h"
#include "output.h"

namespace lgvcli {

std::string DatabaseChoice::Label() const { return all ? "all" : one.Label(); }

// Compares folder names, not labels: the choice 5 matches the entry "05".
bool DatabaseChoice::Names(const logvane::survey::DatabaseEntry& db) const {
  return all || db.name == one.FolderName();
}

// The reset leaves all true, so "all" needs no further work; other text clears it before the
// parse, even one that fails.
int ParseDatabaseChoice(std::string_view text, DatabaseChoice* out) {
  *out = DatabaseChoice{};
  if (text == "all") return kExitOk;
  out->all = false;
  return ParseDatabaseSpec(text, &out->one);
}

const logvane::survey::DatabaseEntry* FindDatabaseEntry(const logvane::survey::FolderEntry& folder,
                                                        const std::string& folderName) {
  for (const logvane::survey::DatabaseEntry& db : folder.databases)
    if (db.name == folderName) return &db;
  return nullptr;
}

bool FindDatabases(const std::string& reportFolder, bool includeZero, std::vector<DatabaseSpec>* out,
                   std::string* error) {
  // Cleared before the listing, so a failure returns an empty list with the reason in *error.
  out->clear();
  logvane::survey::FolderEntry folder;
  logvane::tResult r = logvane::survey::ListFolder(reportFolder, false, &folder);
  if (logvane::Failed(r)) {
    *error = fmt::format("reading {}: 0x{:08X} {}", reportFolder, uint32_t(r), ResultText(r));
    return false;
  }
  for (const logvane::survey::DatabaseEntry& db : folder.databases) {
    DatabaseSpec spec;
    if (db.dynamic) {
      // A folder name the command line could not name back is none of its databases.
      if (!DynamicNameProblem(db.name).empty()) continue;
      spec.dynamic = true;
      spec.name = db.name;
    } else {
      if (db.fixedIndex == 0 && !includeZero) continue;
      spec.fixedIndex = db.fixedIndex;
    }
    out->push_back(spec);
  }
  return true;
}

int OpenEveryDatabase(Session& session, bool includeZero, std::vector<OpenedDatabase>* out, int* failures) {
  *failures = 0;
  std::vector<DatabaseSpec> specs;
  std::string error;
  if (!FindDatabases(session.folder(), includeZero, &specs, &error)) return ReportError(error);
  for (const DatabaseSpec& spec : specs) {
    OpenedDatabase db;
    // Record size 0 means open only, never create. OpenDatabase has already printed the reason, so
    // here the failure is just counted and the loop goes on.
    if (OpenDatabase(session, spec, 0, &db) != kExitOk) {
      ++*failures;
      continue;
    }
    out->push_back(db);
  }
  return kExitOk;
}

int OpenChosenDatabases(Session& session, const DatabaseChoice& choice, bool includeZero,
                        std::vector<OpenedDatabase>* out, int* failures) {
  *failures = 0;
  if (choice.all) return OpenEveryDatabase(session, includeZero, out, failures);
  OpenedDatabase db;
  // A single database that fails is the command's own failure: its status is returned, *failures
  // stays 0 and nothing is appended.
  if (int status = OpenDatabase(session, choice.one, 0, &db); status != kExitOk) return status;
  out->push_back(db);
  return kExitOk;
}

}  // namespace lgvcli
