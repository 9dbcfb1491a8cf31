/*
 * Scans the report folder for subfolders that hold a database and opens them through the session.
 * The result has the fixed databases by index first, then the dynamic ones by name, and they are
 * opened in that order. A database that fails to open is counted and passed over, while a failed
 * scan ends the whole operation.
 */
#include "report_folder_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "exit_codes.h"
#include "output.h"
#include "segments_header.h"

namespace lgvcli {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// Accepts exactly two upper-case hex digits below 48: "2F" is 2 * 16 + 15 = 47, while "30" (48)
// and "0a" give -1. A name refused here is still tried as a dynamic name.
int FixedIndexOf(const std::string& name) {
  auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
  if (name.size() != 2 || hex(name[0]) < 0 || hex(name[1]) < 0) return -1;
  int index = hex(name[0]) * 16 + hex(name[1]);
  return index < 48 ? index : -1;
}

}  // namespace

bool FindDatabases(const std::string& reportFolder, bool includeZero, std::vector<DatabaseSpec>* out,
                   std::string* error) {
  out->clear();
  std::unique_ptr<DIR, DirCloser> dir(opendir(reportFolder.c_str()));
  if (!dir) {
    *error = fmt::format("reading {}: {}", reportFolder, std::strerror(errno));
    return false;
  }
  std::vector<DatabaseSpec> dynamic;
  while (dirent* e = readdir(dir.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    std::string sub = reportFolder + "/" + name;
    // lstat does not follow links, so a link to a folder is skipped, as is an entry that vanished
    // after readdir returned it.
    if (lstat(sub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // A database folder holds segments.dat, or segment files whose
    // segments.dat is missing (the service rebuilds it from them).
    const bool header = lstat((sub + "/segments.dat").c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (!header && !HoldsSegmentFiles(sub)) continue;
    DatabaseSpec spec;
    int index = FixedIndexOf(name);
    if (index >= 0) {
      if (index == 0 && !includeZero) continue;
      spec.fixedIndex = uint32_t(index);
      out->push_back(spec);
    } else if (DynamicNameProblem(name).empty()) {
      spec.dynamic = true;
      spec.name = name;
      dynamic.push_back(spec);
    }
  }
  // readdir gives no useful order, so both lists are sorted before they are joined.
  std::sort(out->begin(), out->end(), [](const auto& a, const auto& b) { return a.fixedIndex < b.fixedIndex; });
  std::sort(dynamic.begin(), dynamic.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  out->insert(out->end(), dynamic.begin(), dynamic.end());
  return true;
}

int OpenEveryDatabase(Session& session, bool includeZero, std::vector<OpenedDatabase>* out, int* failures) {
  *failures = 0;
  std::vector<DatabaseSpec> specs;
  std::string error;
  if (!FindDatabases(session.folder(), includeZero, &specs, &error)) return ReportError(error);
  for (const DatabaseSpec& spec : specs) {
    OpenedDatabase db;
    if (OpenDatabase(session, spec, 0, &db) != kExitOk) {
      // The return value stays kExitOk, so callers learn of this from *failures.
      ++*failures;
      continue;
    }
    out->push_back(db);
  }
  return kExitOk;
}

}  // namespace lgvcli
