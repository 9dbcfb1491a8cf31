// Reading and replacing a database's watch state file
// (include/logvane/watch_state_file.h; bytes: watch_state_format.h).

#include "logvane/watch_state_file.h"

#include "storage/name_value_lines.h"
#include "storage/watch_state_format.h"

namespace logvane {
namespace {

namespace wf = lgv::watch_state_format;

// MAGIC_LINE is kept without its newline; adding it here gives reading and writing the same first
// line.
std::string MagicLine() { return std::string(wf::MAGIC_LINE) + "\n"; }

}  // namespace

std::string WatchStateFilePath(const std::string& databaseFolder) { return databaseFolder + "/" + wf::FILE_NAME; }

// The path goes along whole and the size limit is the one writing uses, so both sides agree on
// what is too large.
tResult ReadWatchStateFile(const std::string& databaseFolder, std::vector<WatchStateEntry>* entries, bool* exists,
                           std::string* error) {
  return lgv::name_value_lines::ReadEntries(WatchStateFilePath(databaseFolder), MagicLine(), wf::MAX_FILE_BYTES,
                                            "watch state file", entries, exists, error);
}

// Folder and name are passed apart, unlike in reading, together with the second name the new
// content is written under before it takes the place of the old.
tResult WriteWatchStateFile(const std::string& reportFolder, const std::string& databaseFolderName,
                            const std::vector<WatchStateEntry>& entries, std::string* error) {
  return lgv::name_value_lines::WriteEntries(reportFolder, databaseFolderName, wf::FILE_NAME, wf::NEW_FILE_NAME,
                                             MagicLine(), wf::MAX_FILE_BYTES, entries, error);
}

}  // namespace logvane
