// The source file of a database that `logvane collect` fills
// (collect_source.lvl): which host and source database the records come
// from, the last source cursor stored, and the records of a batch being
// stored. The service never reads it; it knows the names, so that deleting
// a database's files keeps it and a check for foreign files counts it as
// ours (own_files.h), and collect_source_file.cpp reads and replaces it for
// the tools (logvane/collect_source_file.h). What the entries mean is the
// tools'. Page: docs/collect.md. These bytes are on disk and must not change.
#pragma once

#include <cstddef>

namespace lgv::collect_source_format {

// The file, and the name it is written under before it is renamed over
// the file (a crash may leave that one behind).
inline constexpr char FILE_NAME[] = "collect_source.lvl";
inline constexpr char NEW_FILE_NAME[] = "collect_source.lvl.new";

// Line 1, then '\n'; then one "NAME=VALUE\n" line per entry, NAME of
// a-z, 0-9 and '-', VALUE without '\n'; a name may repeat.
inline constexpr char MAGIC_LINE[] = "logvane-collect-source 1";

// A larger file is not a source file (a batch of records is listed in it).
inline constexpr size_t MAX_FILE_BYTES = 1u << 20;

}  // namespace lgv::collect_source_format
