// Reading and replacing a database's record layout file
// (include/logvane/record_layout_file.h; bytes: record_layout_format.h).

#include "logvane/record_layout_file.h"

#include "storage/record_layout_format.h"
#include "storage/small_file.h"

namespace logvane {
namespace {

namespace lf = lgv::record_layout_format;

// The newline is part of the text compared, so a first line ending in 12 is not taken for version
// 1.
std::string MagicLine(int version) { return std::string(lf::MAGIC_PREFIX) + std::to_string(version) + "\n"; }

// The version of the first line, or 0 when it is not one of ours.
int VersionOf(const std::string& bytes) {
  for (int v = lf::FIRST_VERSION; v <= lf::LAST_VERSION; ++v) {
    const std::string magic = MagicLine(v);
    // A file shorter than the magic line compares unequal, and an empty one does too, so both end
    // up as version 0.
    if (bytes.compare(0, magic.size(), magic) == 0) return v;
  }
  return 0;
}

}  // namespace

std::string RecordLayoutPath(const std::string& databaseFolder) { return databaseFolder + "/" + lf::FILE_NAME; }

tResult ReadRecordLayout(const std::string& databaseFolder, std::string* line, bool* exists, std::string* error) {
  int version = 0;
  return ReadRecordLayout(databaseFolder, line, &version, exists, error);
}

// When small_file::Read succeeds without finding a file, this returns LGV_OK with *exists still
// false, so a caller must look at *exists before it uses *line. The three outputs are set only
// after the last check; on damage they stay cleared and only *error is filled.
tResult ReadRecordLayout(const std::string& databaseFolder, std::string* line, int* version, bool* exists,
                         std::string* error) {
  *exists = false;
  *version = 0;
  line->clear();
  const std::string path = RecordLayoutPath(databaseFolder);
  std::string bytes;
  bool found = false;
  if (tResult r = lgv::small_file::Read(path, lf::MAX_FILE_BYTES, &bytes, &found, error); r != LGV_OK || !found) {
    return r;
  }
  const int v = VersionOf(bytes);
  // The version is tested before back(): an empty file has version 0, so back() is never called on
  // an empty string.
  if (bytes.size() > lf::MAX_FILE_BYTES || v == 0 || bytes.back() != '\n') {
    *error = path + ": not a record layout file";
    return LGV_E_DAMAGED;
  }
  // Cuts off the magic line and the final newline. Version 1's magic line is 24 bytes, so a
  // 28-byte file yields the 3 bytes from offset 24.
  std::string text = bytes.substr(MagicLine(v).size(), bytes.size() - MagicLine(v).size() - 1);
  if (text.find('\n') != std::string::npos) {
    *error = path + ": damaged layout (more than one line)";
    return LGV_E_DAMAGED;
  }
  *line = std::move(text);
  *version = v;
  *exists = true;
  return LGV_OK;
}

tResult WriteRecordLayout(const std::string& reportFolder, const std::string& databaseFolderName,
                          const std::string& line, std::string* error) {
  // Without a version given, the line is marked as the first grammar.
  return WriteRecordLayout(reportFolder, databaseFolderName, line, lf::FIRST_VERSION, error);
}

tResult WriteRecordLayout(const std::string& reportFolder, const std::string& databaseFolderName,
                          const std::string& line, int version, std::string* error) {
  const std::string folderPath = reportFolder + "/" + databaseFolderName;
  // Refused before anything is written, since VersionOf would not recognise such a file when it is
  // read back.
  if (version < lf::FIRST_VERSION || version > lf::LAST_VERSION) {
    *error = RecordLayoutPath(folderPath) + ": no layout grammar " + std::to_string(version);
    return LGV_E_INVALID_ARG;
  }
  const std::string bytes = MagicLine(version) + line + "\n";
  // The limit covers the whole file: with a 24-byte magic line and the closing newline, 65511
  // bytes are left for the layout.
  if (line.find('\n') != std::string::npos || bytes.size() > lf::MAX_FILE_BYTES) {
    *error = RecordLayoutPath(folderPath) + ": a layout is one line of at most " +
             std::to_string(lf::MAX_FILE_BYTES - MagicLine(version).size() - 1) + " bytes";
    return LGV_E_INVALID_ARG;
  }
  return lgv::small_file::Replace(reportFolder, databaseFolderName, lf::FILE_NAME, lf::NEW_FILE_NAME, bytes, error);
}

}  // namespace logvane
