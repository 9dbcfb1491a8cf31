// Reading and replacing a database's limits file
// (include/logvane/limits_file.h; bytes: limits_format.h).

#include "logvane/limits_file.h"

#include "storage/limits_format.h"
#include "storage/name_value_lines.h"

namespace logvane {
namespace {

namespace limits_format = lgv::limits_format;

// The format's constant lacks the line end; reader and writer both take the line from here, so
// they agree on "logvane-limits 1\n".
std::string MagicLine() { return std::string(limits_format::MAGIC_LINE) + "\n"; }

}  // namespace

// Joins with one slash and no check: "db" gives "db/limits.lvl".
std::string LimitsFilePath(const std::string& databaseFolder) {
  return databaseFolder + "/" + limits_format::FILE_NAME;
}

tResult ReadLimitsFile(const std::string& databaseFolder, std::vector<LimitsFileEntry>* entries, bool* exists,
                       std::string* error) {
  // The size limit is the same one the writer passes.
  return lgv::name_value_lines::ReadEntries(LimitsFilePath(databaseFolder), MagicLine(), limits_format::MAX_FILE_BYTES,
                                            "limits file", entries, exists, error);
}

// Takes the database folder as parent and name, not as the joined path that ReadLimitsFile wants;
// both file names go along, the new one for writing before the rename.
tResult WriteLimitsFile(const std::string& reportFolder, const std::string& databaseFolderName,
                        const std::vector<LimitsFileEntry>& entries, std::string* error) {
  return lgv::name_value_lines::WriteEntries(reportFolder, databaseFolderName, limits_format::FILE_NAME,
                                             limits_format::NEW_FILE_NAME, MagicLine(), limits_format::MAX_FILE_BYTES,
                                             entries, error);
}

}  // namespace logvane
