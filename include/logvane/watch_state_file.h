// The state file of a database folder (watch_state.lvl): what the last run
// of `logvane watch` on the database says of itself while it runs and when
// it ends - its process, when it started, how many events it recorded, the
// kernel's overflows, the events it could not store and the times its
// in-memory queue was full - as NAME=VALUE entries, so that `stats`, run
// beside the watcher or after it, can tell. The engine never reads this
// file and never deletes it (it outlives rotation, retention and purge);
// here are its place, its framing and its atomic replacement. What the
// entries mean is the tools' (docs/watch-state.md). Nothing here takes a
// lock: the watcher replaces the file while it holds the folder's.
#pragma once

#include <string>
#include <vector>

#include "logvane/result.h"

namespace logvane {

struct WatchStateEntry {
  std::string name;   // one or more of a-z, 0-9 and '-'
  std::string value;  // any bytes but '\n'
};

// The path of the state file of a database folder.
std::string WatchStateFilePath(const std::string& databaseFolder);

// Reads the entries of the database folder's state file, in file order.
// 0 with *exists false when there is none; 0 with *exists true and
// *entries set; LGV_E_DAMAGED when the file is not a state file (larger
// than 4 KiB, no magic line, not ended by '\n', a line that is not
// NAME=VALUE); LGV_E_READ_FAILED when it cannot be opened or read. *error
// is set ("<path>: <what>") on every failure. The file is opened O_NOFOLLOW.
[[nodiscard]] tResult ReadWatchStateFile(const std::string& databaseFolder, std::vector<WatchStateEntry>* entries,
                                         bool* exists, std::string* error);

// Replaces the state file of database folder databaseFolderName of the
// report folder with one holding entries, atomically and durably (the same
// order as the limits file: a new file made O_EXCL | O_NOFOLLOW, written,
// synced, renamed over the file, the folder synced): readers, and a run
// after a crash, see the old file or the new one, never a part.
// LGV_E_INVALID_ARG for an entry that is not NAME=VALUE or entries too long
// for the file; LGV_E_NOT_FOUND when a folder is missing;
// LGV_E_WRITE_FAILED (a full disk among others); with *error set
// ("<path>: <reason>").
[[nodiscard]] tResult WriteWatchStateFile(const std::string& reportFolder, const std::string& databaseFolderName,
                                          const std::vector<WatchStateEntry>& entries, std::string* error);

}  // namespace logvane
