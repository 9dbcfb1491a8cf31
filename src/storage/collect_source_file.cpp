// Reading and replacing a database's source file
// (include/logvane/collect_source_file.h; bytes: collect_source_format.h).

#include "logvane/collect_source_file.h"

#include "storage/collect_source_format.h"
#include "storage/name_value_lines.h"
#include "storage/small_file.h"

namespace logvane {
namespace {

namespace cf = lgv::collect_source_format;

std::string MagicLine() { return std::string(cf::MAGIC_LINE) + "\n"; }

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
  std::vector<lgv::name_value_lines::Line> read;
  if (tResult r = lgv::name_value_lines::Parse(lines, path, "collect source file", &read, error); r != LGV_OK) return r;
  for (auto& [name, value] : read) entries->push_back(SourceFileEntry{std::move(name), std::move(value)});
  *exists = true;
  return LGV_OK;
}

tResult WriteSourceFile(const std::string& reportFolder, const std::string& databaseFolderName,
                        const std::vector<SourceFileEntry>& entries, std::string* error) {
  const std::string folderPath = reportFolder + "/" + databaseFolderName;
  std::string bytes = MagicLine();
  std::vector<lgv::name_value_lines::Line> lines;
  for (const SourceFileEntry& e : entries) lines.emplace_back(e.name, e.value);
  if (tResult r = lgv::name_value_lines::Format(lines, SourceFilePath(folderPath), cf::MAX_FILE_BYTES, &bytes, error);
      r != LGV_OK) {
    return r;
  }
  return lgv::small_file::Replace(reportFolder, databaseFolderName, cf::FILE_NAME, cf::NEW_FILE_NAME, bytes, error);
}

}  // namespace logvane
