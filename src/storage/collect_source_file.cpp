// Reading and replacing a database's source file
// (include/logvane/collect_source_file.h; bytes: collect_source_format.h).

#include "logvane/collect_source_file.h"

#include "storage/collect_source_format.h"
#include "storage/small_file.h"

namespace logvane {
namespace {

namespace cf = lgv::collect_source_format;

std::string MagicLine() { return std::string(cf::MAGIC_LINE) + "\n"; }

bool ValidName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace

std::string SourceFilePath(const std::string& databaseFolder) { return databaseFolder + "/" + cf::FILE_NAME; }

tResult ReadSourceFile(const std::string& databaseFolder, std::vector<SourceFileEntry>* entries, bool* exists,
                       std::string* error) {
  *exists = false;
  entries->clear();
  const std::string path = SourceFilePath(databaseFolder);
  std::string lines;
  bool found = false;
  if (tResult r = lgv::small_file::ReadTagged(path, MagicLine(), cf::MAX_FILE_BYTES, "collect source file", &lines,
                                              &found, error);
      r != LGV_OK || !found) {
    return r;
  }
  std::vector<SourceFileEntry> read;
  for (size_t at = 0; at < lines.size();) {
    const size_t end = lines.find('\n', at);
    const std::string line = lines.substr(at, end - at);
    at = end + 1;
    const size_t eq = line.find('=');
    SourceFileEntry e;
    if (eq != std::string::npos) e = SourceFileEntry{line.substr(0, eq), line.substr(eq + 1)};
    if (eq == std::string::npos || !ValidName(e.name)) {
      *error = path + ": damaged collect source file (a line that is not NAME=VALUE)";
      return LGV_E_DAMAGED;
    }
    read.push_back(std::move(e));
  }
  *entries = std::move(read);
  *exists = true;
  return LGV_OK;
}

tResult WriteSourceFile(const std::string& reportFolder, const std::string& databaseFolderName,
                        const std::vector<SourceFileEntry>& entries, std::string* error) {
  const std::string folderPath = reportFolder + "/" + databaseFolderName;
  std::string bytes = MagicLine();
  for (const SourceFileEntry& e : entries) {
    if (!ValidName(e.name) || e.value.find('\n') != std::string::npos) {
      *error = SourceFilePath(folderPath) + ": an entry is NAME=VALUE, NAME of a-z, 0-9 and '-', VALUE on one line";
      return LGV_E_INVALID_ARG;
    }
    bytes += e.name + "=" + e.value + "\n";
  }
  if (bytes.size() > cf::MAX_FILE_BYTES) {
    *error = SourceFilePath(folderPath) + ": entries of more than " + std::to_string(cf::MAX_FILE_BYTES) + " bytes";
    return LGV_E_INVALID_ARG;
  }
  return lgv::small_file::Replace(reportFolder, databaseFolderName, cf::FILE_NAME, cf::NEW_FILE_NAME, bytes, error);
}

}  // namespace logvane
