#include "database_list.h"

#include <fmt/format.h>

#include "exit_codes.h"
#include "logvane/survey.h"
#include "output.h"

namespace lgvcli {

bool FindDatabases(const std::string& reportFolder, bool includeZero, std::vector<DatabaseSpec>* out,
                   std::string* error) {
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
    if (OpenDatabase(session, spec, 0, &db) != kExitOk) {
      ++*failures;
      continue;
    }
    out->push_back(db);
  }
  return kExitOk;
}

}  // namespace lgvcli
