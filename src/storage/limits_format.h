// The limits file of a database folder: the limits that the last run of a
// long-running command-line writer (logvane watch) set on the database.
// The service never reads it; it knows the names, so that deleting a
// database's files keeps it and a check for foreign files counts it as ours
// (own_files.h), and limits_file.cpp reads and replaces it for the tools
// (logvane/limits_file.h). What the entries mean is the tools'.
// Page: docs/limits-file.md. These bytes are on disk and must not change.
#pragma once

#include <cstddef>

namespace lgv::limits_format {

// The file, and the name it is written under before it is renamed over
// the file (a crash may leave that one behind).
inline constexpr char FILE_NAME[] = "limits.lvl";
inline constexpr char NEW_FILE_NAME[] = "limits.lvl.new";

// Line 1, then '\n'; then one "NAME=VALUE\n" line per entry, NAME of
// a-z, 0-9 and '-', VALUE without '\n'.
inline constexpr char MAGIC_LINE[] = "logvane-limits 1";

// A larger file is not a limits file.
inline constexpr size_t MAX_FILE_BYTES = 4096;

}  // namespace lgv::limits_format
