// The limits file of a database folder: the limits that the last run of a
// long-running command-line writer (logvane watch) set on the database.
// The engine keeps limits for one run only and never reads this file; it
// only knows the names, so that deleting a database's files keeps it and a
// check for foreign files counts it as ours (own_files.h).
// Page: docs/limits-file.md. These bytes are on disk and must not change.
#pragma once

#include <cstddef>

namespace lgv::limits_format {

// The file, and the name it is written under before it is renamed over
// the file (a crash may leave that one behind).
inline constexpr char FILE_NAME[] = "limits.lvl";
inline constexpr char NEW_FILE_NAME[] = "limits.lvl.new";

// Line 1, then '\n'; then one "NAME=VALUE\n" line per entry.
inline constexpr char MAGIC_LINE[] = "logvane-limits 1";

// Entry names besides the limit names of --limit (segment-events,
// segment-bytes, segment-age, total-events, total-bytes, oldest-age,
// service-bytes), whose values are decimal events, bytes or seconds.
inline constexpr char KEY_SET_BY[] = "set-by";        // the command that set them: "watch"
inline constexpr char KEY_BUDGET[] = "budget";        // bytes of the folder budget the limits came from
inline constexpr char KEY_FILE_SYSTEM[] = "file-system-bytes";  // size of the file system the budget is a share of

// A larger file is not a limits file.
inline constexpr size_t MAX_FILE_BYTES = 4096;

}  // namespace lgv::limits_format
