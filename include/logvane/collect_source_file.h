// The source file of a database folder (collect_source.lvl): what
// `logvane collect` keeps beside a central database - the host and source
// database its records come from, the last source cursor stored, the
// records of the batch it is storing - as NAME=VALUE entries. The engine
// never reads this file and never deletes it (it outlives rotation,
// retention and purge); here are its place, its framing and its atomic
// replacement. What the entries mean is the tools' (docs/collect.md).
// Nothing here takes a lock.
#pragma once

#include <string>
#include <vector>

#include "logvane/result.h"

namespace logvane {

struct SourceFileEntry {
  std::string name;   // one or more of a-z, 0-9 and '-'; may repeat
  std::string value;  // any bytes but '\n'
};

// The path of the source file of a database folder.
std::string SourceFilePath(const std::string& databaseFolder);

// Reads the entries of the database folder's source file, in file order.
// 0 with *exists false when there is none; 0 with *exists true and
// *entries set; LGV_E_DAMAGED when the file is not a source file (larger
// than 1 MiB, no magic line, not ended by '\n', a line that is not
// NAME=VALUE); LGV_E_READ_FAILED when it cannot be opened or read. *error
// is set ("<path>: <what>") on every failure. The file is opened O_NOFOLLOW.
[[nodiscard]] tResult ReadSourceFile(const std::string& databaseFolder, std::vector<SourceFileEntry>* entries,
                                     bool* exists, std::string* error);

// Replaces the source file of database folder databaseFolderName of the
// report folder with one holding entries, atomically and durably (the same
// order as the limits file: a new file made O_EXCL | O_NOFOLLOW, written,
// synced, renamed over the file, the folder synced): readers, and a run
// after a crash, see the old file or the new one, never a part.
// LGV_E_INVALID_ARG for an entry that is not NAME=VALUE or entries too long
// for the file; LGV_E_NOT_FOUND when a folder is missing;
// LGV_E_WRITE_FAILED; with *error set ("<path>: <reason>").
[[nodiscard]] tResult WriteSourceFile(const std::string& reportFolder, const std::string& databaseFolderName,
                                      const std::vector<SourceFileEntry>& entries, std::string* error);

}  // namespace logvane
