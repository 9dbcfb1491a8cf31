// The limits file of a database folder (limits.lvl): the limits the last
// long-running writer of the command line (logvane watch) set on the
// database, as NAME=VALUE entries. The engine keeps limits for one run only
// and never reads this file; here are its place, its framing and its
// atomic replacement. What the names and values mean is the tools'
// (docs/limits-file.md). The file outlives rotation, retention and purge;
// nothing here takes a lock: a live writer of the database need not stop.
#pragma once

#include <string>
#include <vector>

#include "logvane/result.h"

namespace logvane {

struct LimitsFileEntry {
  std::string name;   // one or more of a-z, 0-9 and '-'
  std::string value;  // any bytes but '\n'
};

// The path of the limits file of a database folder.
std::string LimitsFilePath(const std::string& databaseFolder);

// Reads the entries of the database folder's limits file, in file order.
// 0 with *exists false when there is none; 0 with *exists true and
// *entries set; LGV_E_DAMAGED when the file is not a limits file (too
// large, no magic line, not ended by '\n', a line that is not NAME=VALUE);
// LGV_E_READ_FAILED when it cannot be opened or read. *error is set
// ("<path>: <what>") on every failure. The file is opened O_NOFOLLOW.
[[nodiscard]] tResult ReadLimitsFile(const std::string& databaseFolder, std::vector<LimitsFileEntry>* entries,
                                     bool* exists, std::string* error);

// Replaces the limits file of database folder databaseFolderName of the
// report folder with one holding entries, atomically: readers see the old
// file or the new one, never a part. The report folder may be a link (it is
// resolved once, as the engine does); the database folder and the files in
// it are opened without following one. Order: a leftover new file of an
// earlier crash is removed, the new file is made (O_CREAT | O_EXCL |
// O_NOFOLLOW), written, synced, renamed over the file, and the folder
// synced. LGV_E_INVALID_ARG for an entry that is not NAME=VALUE or entries
// too long for the file; LGV_E_NOT_FOUND when a folder is missing;
// LGV_E_WRITE_FAILED; with *error set ("<path>: <reason>").
[[nodiscard]] tResult WriteLimitsFile(const std::string& reportFolder, const std::string& databaseFolderName,
                                      const std::vector<LimitsFileEntry>& entries, std::string* error);

}  // namespace logvane
