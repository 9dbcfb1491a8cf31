// Reading and replacing a database's limits file
// (include/logvane/limits_file.h; bytes: limits_format.h).

#include "logvane/limits_file.h"

#include "storage/limits_format.h"
#include "storage/small_file.h"

namespace logvane {
namespace {

namespace limits_format = lgv::limits_format;

std::string MagicLine() { return std::string(limits_format::MAGIC_LINE) + "\n"; }

bool ValidName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace

std::string LimitsFilePath(const std::string& databaseFolder) {
  return databaseFolder + "/" + limits_format::FILE_NAME;
}

tResult ReadLimitsFile(const std::string& databaseFolder, std::vector<LimitsFileEntry>* entries, bool* exists,
                       std::string* error) {
  *exists = false;
  entries->clear();
  const std::string path = LimitsFilePath(databaseFolder);
  std::string lines;
  bool found = false;
  if (tResult r = lgv::small_file::ReadTagged(path, MagicLine(), limits_format::MAX_FILE_BYTES, "limits file", &lines,
                                              &found, error);
      r != LGV_OK || !found) {
    return r;
  }
  std::vector<LimitsFileEntry> read;
  for (size_t at = 0; at < lines.size();) {
    const size_t end = lines.find('\n', at);
    const std::string line = lines.substr(at, end - at);
    at = end + 1;
    const size_t eq = line.find('=');
    LimitsFileEntry e;
    if (eq != std::string::npos) e = LimitsFileEntry{line.substr(0, eq), line.substr(eq + 1)};
    if (eq == std::string::npos || !ValidName(e.name)) {
      *error = path + ": damaged limits file (a line that is not NAME=VALUE)";
      return LGV_E_DAMAGED;
    }
    read.push_back(std::move(e));
  }
  *entries = std::move(read);
  *exists = true;
  return LGV_OK;
}

tResult WriteLimitsFile(const std::string& reportFolder, const std::string& databaseFolderName,
                        const std::vector<LimitsFileEntry>& entries, std::string* error) {
  const std::string folderPath = reportFolder + "/" + databaseFolderName;
  std::string bytes = MagicLine();
  for (const LimitsFileEntry& e : entries) {
    if (!ValidName(e.name) || e.value.find('\n') != std::string::npos) {
      *error = LimitsFilePath(folderPath) + ": an entry is NAME=VALUE, NAME of a-z, 0-9 and '-', VALUE on one line";
      return LGV_E_INVALID_ARG;
    }
    bytes += e.name + "=" + e.value + "\n";
  }
  if (bytes.size() > limits_format::MAX_FILE_BYTES) {
    *error = LimitsFilePath(folderPath) + ": entries of more than " + std::to_string(limits_format::MAX_FILE_BYTES) +
             " bytes";
    return LGV_E_INVALID_ARG;
  }
  return lgv::small_file::Replace(reportFolder, databaseFolderName, limits_format::FILE_NAME,
                                  limits_format::NEW_FILE_NAME, bytes, error);
}

}  // namespace logvane
