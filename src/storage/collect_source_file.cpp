// Reading and replacing a database's source file
// (include/logvane/collect_source_file.h; bytes: collect_source_format.h).

#include "logvane/collect_source_file.h"

#include "storage/collect_source_format.h"
#include "storage/name_value_lines.h"

namespace logvane {
namespace {

namespace cf = lgv::collect_source_format;

std::string MagicLine() { return std::string(cf::MAGIC_LINE) + "\n"; }

}  // namespace

std::string SourceFilePath(const std::string& databaseFolder) { return databaseFolder + "/" + cf::FILE_NAME; }

tResult ReadSourceFile(const std::string& databaseFolder, std::vector<SourceFileEntry>* entries, bool* exists,
                       std::string* error) {
  return lgv::name_value_lines::ReadEntries(SourceFilePath(databaseFolder), MagicLine(), cf::MAX_FILE_BYTES,
                                            "collect source file", entries, exists, error);
}

tResult WriteSourceFile(const std::string& reportFolder, const std::string& databaseFolderName,
                        const std::vector<SourceFileEntry>& entries, std::string* error) {
  return lgv::name_value_lines::WriteEntries(reportFolder, databaseFolderName, cf::FILE_NAME, cf::NEW_FILE_NAME,
                                             MagicLine(), cf::MAX_FILE_BYTES, entries, error);
}

}  // namespace logvane
