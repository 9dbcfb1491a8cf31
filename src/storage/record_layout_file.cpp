// Reading and replacing a database's record layout file
// (include/logvane/record_layout_file.h; bytes: record_layout_format.h).

#include "logvane/record_layout_file.h"

#include "storage/record_layout_format.h"
#include "storage/small_file.h"

namespace logvane {
namespace {

namespace lf = lgv::record_layout_format;

std::string MagicLine() { return std::string(lf::MAGIC_LINE) + "\n"; }

}  // namespace

std::string RecordLayoutPath(const std::string& databaseFolder) { return databaseFolder + "/" + lf::FILE_NAME; }

tResult ReadRecordLayout(const std::string& databaseFolder, std::string* line, bool* exists, std::string* error) {
  *exists = false;
  line->clear();
  const std::string path = RecordLayoutPath(databaseFolder);
  std::string lines;
  bool found = false;
  if (tResult r = lgv::small_file::ReadTagged(path, MagicLine(), lf::MAX_FILE_BYTES, "record layout file", &lines,
                                              &found, error);
      r != LGV_OK || !found) {
    // A file that was not found can return LGV_OK here with *exists still false and *line empty,
    // so the result alone does not tell that a layout was read.
    return r;
  }
  std::string text = lines.substr(0, lines.size() - 1);
  // The newline that ends the layout was cut off above, so one still present means a further line:
  // "a\nb\n" became "a\nb" and is refused.
  if (text.find('\n') != std::string::npos) {
    *error = path + ": damaged layout (more than one line)";
    return LGV_E_DAMAGED;
  }
  *line = std::move(text);
  *exists = true;
  return LGV_OK;
}

tResult WriteRecordLayout(const std::string& reportFolder, const std::string& databaseFolderName,
                          const std::string& line, std::string* error) {
  const std::string bytes = MagicLine() + line + "\n";
  const std::string folderPath = reportFolder + "/" + databaseFolderName;
  // Refused before anything is written, by the same rules the reader applies. The limit counts the
  // whole file: 65536 less 24 bytes of magic line and 1 closing newline leaves 65511 for the
  // layout.
  if (line.find('\n') != std::string::npos || bytes.size() > lf::MAX_FILE_BYTES) {
    *error = RecordLayoutPath(folderPath) + ": a layout is one line of at most " +
             std::to_string(lf::MAX_FILE_BYTES - MagicLine().size() - 1) + " bytes";
    return LGV_E_INVALID_ARG;
  }
  return lgv::small_file::Replace(reportFolder, databaseFolderName, lf::FILE_NAME, lf::NEW_FILE_NAME, bytes, error);
}

}  // namespace logvane
