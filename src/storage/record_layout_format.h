// The record layout file of a database folder: what the fields of its
// event records are, for tools that print them. The service never reads or
// writes it; it knows the names, so that deleting a database's files keeps
// it and a check for foreign files counts it as ours (own_files.h), and
// record_layout_file.cpp reads and replaces it for the tools
// (logvane/record_layout_file.h). The layout line's grammar is the tools'.
// Page: docs/record-layout.md. These bytes are on disk and must not change.
#pragma once

#include <cstddef>

namespace lgv::record_layout_format {

// The file, and the name it is written under before it is renamed over
// the file (a crash may leave that one behind).
inline constexpr char FILE_NAME[] = "record_layout.lvl";
inline constexpr char NEW_FILE_NAME[] = "record_layout.lvl.new";

// Line 1, then '\n'; line 2 is the layout in its written form, then '\n'.
// The version in line 1 says which grammar line 2 is written in: 1 the
// first one (fields only), 2 adds named values and a value meaning none.
// A layout that uses neither is still written as version 1, so that older
// readers keep decoding it; they refuse a version 2 file as not a layout
// and print its records undecoded.
// Line 1 is MAGIC_PREFIX then the version in decimal: "logvane-record-layout 1".
inline constexpr char MAGIC_PREFIX[] = "logvane-record-layout ";
inline constexpr int FIRST_VERSION = 1;
inline constexpr int LAST_VERSION = 2;

// A larger file is not a layout.
inline constexpr size_t MAX_FILE_BYTES = 65536;

}  // namespace lgv::record_layout_format
