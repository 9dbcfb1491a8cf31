// Reading and replacing a database's watch state file
// (include/logvane/watch_state_file.h; bytes: watch_state_format.h).

#include "logvane/watch_state_file.h"

#include "storage/name_value_lines.h"
#include "storage/small_file.h"
#include "storage/watch_state_format.h"

namespace logvane {
namespace {

namespace wf = lgv::watch_state_format;

std::string MagicLine() { return std::string(wf::MAGIC_LINE) + "\n"; }

}  // namespace

std::string WatchStateFilePath(const std::string& databaseFolder) { return databaseFolder + "/" + wf::FILE_NAME; }

tResult ReadWatchStateFile(const std::string& databaseFolder, std::vector<WatchStateEntry>* entries, bool* exists,
                           std::string* error) {
  *exists = false;
  entries->clear();
  const std::string path = WatchStateFilePath(databaseFolder);
  std::string lines;
  bool found = false;
  if (tResult r =
          lgv::small_file::ReadTagged(path, MagicLine(), wf::MAX_FILE_BYTES, "watch state file", &lines, &found, error);
      r != LGV_OK || !found) {
    return r;
  }
  std::vector<lgv::name_value_lines::Line> read;
  if (tResult r = lgv::name_value_lines::Parse(lines, path, "watch state file", &read, error); r != LGV_OK) return r;
  for (auto& [name, value] : read) entries->push_back(WatchStateEntry{std::move(name), std::move(value)});
  *exists = true;
  return LGV_OK;
}

tResult WriteWatchStateFile(const std::string& reportFolder, const std::string& databaseFolderName,
                            const std::vector<WatchStateEntry>& entries, std::string* error) {
  const std::string folderPath = reportFolder + "/" + databaseFolderName;
  std::string bytes = MagicLine();
  std::vector<lgv::name_value_lines::Line> lines;
  for (const WatchStateEntry& e : entries) lines.emplace_back(e.name, e.value);
  if (tResult r =
          lgv::name_value_lines::Format(lines, WatchStateFilePath(folderPath), wf::MAX_FILE_BYTES, &bytes, error);
      r != LGV_OK) {
    return r;
  }
  return lgv::small_file::Replace(reportFolder, databaseFolderName, wf::FILE_NAME, wf::NEW_FILE_NAME, bytes, error);
}

}  // namespace logvane
