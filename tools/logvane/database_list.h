// The databases a report folder holds, as the engine's inspection lists
// them (logvane/survey.h): the fixed database i in the folder named by the
// two upper-case hexadecimal digits of i (00..2F), a dynamic database in a
// folder named after it; a subfolder counts only when it holds a
// segments.dat.
#pragma once

#include <string>
#include <vector>

#include "database.h"
#include "session.h"

namespace lgvcli {

// Fixed databases by index, then dynamic ones by name. Database 0 is left
// out unless includeZero. Nothing is opened.
[[nodiscard]] bool FindDatabases(const std::string& reportFolder, bool includeZero, std::vector<DatabaseSpec>* out,
                                 std::string* error);

// Opens every database found. One that cannot be opened is reported on
// stderr and left out; *failures counts them. Returns an exit code for
// failures of the folder itself.
int OpenEveryDatabase(Session& session, bool includeZero, std::vector<OpenedDatabase>* out, int* failures);

}  // namespace lgvcli
