// The state file of a database that `logvane watch` records into
// (watch_state.lvl): the last run's process, start, end and counters. The
// service never reads it; it knows the names, so that deleting a
// database's files keeps it and a check for foreign files counts it as
// ours (own_files.h), and watch_state_file.cpp reads and replaces it for
// the tools (logvane/watch_state_file.h). What the entries mean is the
// tools'. Page: docs/watch-state.md. These bytes are on disk and must not
// change.
#pragma once

#include <cstddef>

namespace lgv::watch_state_format {

// The file, and the name it is written under before it is renamed over
// the file (a crash may leave that one behind).
inline constexpr char FILE_NAME[] = "watch_state.lvl";
inline constexpr char NEW_FILE_NAME[] = "watch_state.lvl.new";

// Line 1, then '\n'; then one "NAME=VALUE\n" line per entry, NAME of
// a-z, 0-9 and '-', VALUE without '\n'.
inline constexpr char MAGIC_LINE[] = "logvane-watch-state 1";

// A larger file is not a state file.
inline constexpr size_t MAX_FILE_BYTES = 4096;

}  // namespace lgv::watch_state_format
