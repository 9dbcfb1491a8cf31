// The body of the small files the tools keep beside a database (limits,
// collect source, watch state): NAME=VALUE lines, NAME of a-z, 0-9 and '-', VALUE on one
// line, each line ending in '\n'. One reading and one writing of it, so
// the files cannot come to disagree on what a line is.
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

// A whole file of such lines after its magic line: small_file::ReadTagged
// of path, then Parse. *exists false (and LGV_OK) when there is no file.
[[nodiscard]] logvane::tResult ReadFile(const std::string& path, const std::string& magicLine, size_t maxBytes,
                                        const char* kind, std::vector<Line>* out, bool* exists, std::string* error);

// magicLine and the lines, Format-checked against maxBytes, replacing
// reportFolder/databaseFolderName/fileName through newFileName
// (small_file::Replace).
[[nodiscard]] logvane::tResult WriteFile(const std::string& reportFolder, const std::string& databaseFolderName,
                                         const char* fileName, const char* newFileName, const std::string& magicLine,
                                         size_t maxBytes, const std::vector<Line>& lines, std::string* error);

// ReadFile and WriteFile for a public entry type with fields name and value.
template <class Entry>
[[nodiscard]] logvane::tResult ReadEntries(const std::string& path, const std::string& magicLine, size_t maxBytes,
                                           const char* kind, std::vector<Entry>* entries, bool* exists,
                                           std::string* error) {
  *exists = false;
  entries->clear();
  std::vector<Line> read;
  const logvane::tResult r = ReadFile(path, magicLine, maxBytes, kind, &read, exists, error);
  if (r != logvane::LGV_OK) return r;
  for (auto& [name, value] : read) entries->push_back(Entry{std::move(name), std::move(value)});
  return r;
}

template <class Entry>
[[nodiscard]] logvane::tResult WriteEntries(const std::string& reportFolder, const std::string& databaseFolderName,
                                            const char* fileName, const char* newFileName, const std::string& magicLine,
                                            size_t maxBytes, const std::vector<Entry>& entries, std::string* error) {
  std::vector<Line> lines;
  for (const Entry& e : entries) lines.emplace_back(e.name, e.value);
  return WriteFile(reportFolder, databaseFolderName, fileName, newFileName, magicLine, maxBytes, lines, error);
}

}  // namespace lgv::name_value_lines
