// The body of the small files the tools keep beside a database (limits,
// collect source): NAME=VALUE lines, NAME of a-z, 0-9 and '-', VALUE on one
// line, each line ending in '\n'. One reading and one writing of it, so
// the two files cannot come to disagree on what a line is.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "logvane/result.h"

namespace lgv::name_value_lines {

using Line = std::pair<std::string, std::string>;  // NAME, VALUE

// Splits lines (as small_file::ReadTagged gives them, after the magic
// line). LGV_E_DAMAGED with "<path>: damaged <kind> (a line that is not
// NAME=VALUE)" in *error for any other line.
[[nodiscard]] logvane::tResult Parse(const std::string& lines, const std::string& path, const char* kind,
                                     std::vector<Line>* out, std::string* error);

// Appends the lines to *bytes. LGV_E_INVALID_ARG with "<path>: ..." in
// *error for a name or value the lines cannot hold, or when *bytes would
// pass maxBytes.
[[nodiscard]] logvane::tResult Format(const std::vector<Line>& lines, const std::string& path, size_t maxBytes,
                                      std::string* bytes, std::string* error);

}  // namespace lgv::name_value_lines
