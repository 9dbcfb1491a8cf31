// The databases a report folder holds, as the engine's inspection lists
// them (logvane/survey.h): the fixed database i in the folder named by the
// two upper-case hexadecimal digits of i (00..2F), a dynamic database in a
// folder named after it; a subfolder counts only when it holds a
// segments.dat.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "database.h"
#include "logvane/survey.h"
#include "session.h"

namespace lgvcli {

// A command's DB|all argument: "all", every database the folder holds, or
// one database (ParseDatabaseSpec). The one rule for what "all" names.
struct DatabaseChoice {
  bool all = true;
  DatabaseSpec one;  // when !all

  // "all" or the one database's label.
  std::string Label() const;
  // Whether the folder's database entry is one the choice names.
  bool Names(const logvane::survey::DatabaseEntry& db) const;
};

// Parses "all" or one database; prints why and returns the exit code
// (kExitUsage, kExitFailure) when the text names none, else kExitOk.
int ParseDatabaseChoice(std::string_view text, DatabaseChoice* out);

// The entry of the database in folder whose folder name is folderName, or
// null when the folder holds none.
const logvane::survey::DatabaseEntry* FindDatabaseEntry(const logvane::survey::FolderEntry& folder,
                                                        const std::string& folderName);

// Opens the databases a choice names: the one database, which must exist
// (OpenDatabase's exit code when it cannot be opened), or every database
// the folder holds (OpenEveryDatabase). Appends them to *out; *failures
// counts databases of "all" left out.
int OpenChosenDatabases(Session& session, const DatabaseChoice& choice, bool includeZero,
                        std::vector<OpenedDatabase>* out, int* failures);

// Fixed databases by index, then dynamic ones by name. Database 0 is left
// out unless includeZero. Nothing is opened.
[[nodiscard]] bool FindDatabases(const std::string& reportFolder, bool includeZero, std::vector<DatabaseSpec>* out,
                                 std::string* error);

// Opens every database found. One that cannot be opened is reported on
// stderr and left out; *failures counts them. Returns an exit code for
// failures of the folder itself.
int OpenEveryDatabase(Session& session, bool includeZero, std::vector<OpenedDatabase>* out, int* failures);

}  // namespace lgvcli
