// Reading and replacing a database's limits file
// (include/logvane/limits_file.h; bytes: limits_format.h).

#include "logvane/limits_file.h"

#include "storage/limits_format.h"
#include "storage/name_value_lines.h"
#include "storage/small_file.h"

namespace logvane {
namespace {

namespace limits_format = lgv::limits_format;

std::string MagicLine() { return std::string(limits_format::MAGIC_LINE) + "\n"; }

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
  std::vector<lgv::name_value_lines::Line> read;
  if (tResult r = lgv::name_value_lines::Parse(lines, path, "limits file", &read, error); r != LGV_OK) return r;
  for (auto& [name, value] : read) entries->push_back(LimitsFileEntry{std::move(name), std::move(value)});
  *exists = true;
  return LGV_OK;
}

tResult WriteLimitsFile(const std::string& reportFolder, const std::string& databaseFolderName,
                        const std::vector<LimitsFileEntry>& entries, std::string* error) {
  const std::string folderPath = reportFolder + "/" + databaseFolderName;
  std::string bytes = MagicLine();
  std::vector<lgv::name_value_lines::Line> lines;
  for (const LimitsFileEntry& e : entries) lines.emplace_back(e.name, e.value);
  if (tResult r = lgv::name_value_lines::Format(lines, LimitsFilePath(folderPath), limits_format::MAX_FILE_BYTES,
                                                &bytes, error);
      r != LGV_OK) {
    return r;
  }
  return lgv::small_file::Replace(reportFolder, databaseFolderName, limits_format::FILE_NAME,
                                  limits_format::NEW_FILE_NAME, bytes, error);
}

}  // namespace logvane
