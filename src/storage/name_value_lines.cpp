// NAME=VALUE lines of the small files kept beside a database
// (name_value_lines.h).

#include "storage/name_value_lines.h"

#include "storage/small_file.h"

namespace lgv::name_value_lines {
namespace {

// Parse and Format both check names here, so Format writes no name that Parse would reject. An
// empty name fails, as do capitals and underscores: "max-age2" passes, "Max_age" does not.
bool ValidName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace

logvane::tResult Parse(const std::string& lines, const std::string& path, const char* kind, std::vector<Line>* out,
                       std::string* error) {
  // Lines gather here first, so *out stays untouched when a later line turns out damaged.
  std::vector<Line> read;
  for (size_t at = 0; at < lines.size();) {
    const size_t end = lines.find('\n', at);
    const std::string line = lines.substr(at, end - at);
    // A last line without '\n' is still read: find gives npos, substr stops at the end of the
    // text, and at becomes lines.size(), which ends the loop.
    at = end == std::string::npos ? lines.size() : end + 1;
    // The first '=' splits, so "a=b=c" gives "a" and "b=c", and "a=" gives an empty value. An
    // empty line has no '=' and counts as damage.
    const size_t eq = line.find('=');
    if (eq == std::string::npos || !ValidName(line.substr(0, eq))) {
      *error = path + ": damaged " + kind + " (a line that is not NAME=VALUE)";
      return logvane::LGV_E_DAMAGED;
    }
    read.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  *out = std::move(read);
  return logvane::LGV_OK;
}

logvane::tResult Format(const std::vector<Line>& lines, const std::string& path, size_t maxBytes, std::string* bytes,
                        std::string* error) {
  for (const Line& l : lines) {
    if (!ValidName(l.first) || l.second.find('\n') != std::string::npos) {
      *error = path + ": an entry is NAME=VALUE, NAME of a-z, 0-9 and '-', VALUE on one line";
      return logvane::LGV_E_INVALID_ARG;
    }
    *bytes += l.first + "=" + l.second + "\n";
  }
  // The size includes what the caller already put in *bytes, so for WriteFile the magic line
  // counts towards maxBytes.
  if (bytes->size() > maxBytes) {
    *error = path + ": entries of more than " + std::to_string(maxBytes) + " bytes";
    return logvane::LGV_E_INVALID_ARG;
  }
  return logvane::LGV_OK;
}

logvane::tResult ReadFile(const std::string& path, const std::string& magicLine, size_t maxBytes, const char* kind,
                          std::vector<Line>* out, bool* exists, std::string* error) {
  *exists = false;
  out->clear();
  std::string lines;
  bool found = false;
  if (logvane::tResult r = small_file::ReadTagged(path, magicLine, maxBytes, kind, &lines, &found, error);
      r != logvane::LGV_OK || !found) {
    return r;
  }
  // *exists turns true only after Parse succeeds; a damaged file returns its code with *exists
  // false and *out empty.
  if (logvane::tResult r = Parse(lines, path, kind, out, error); r != logvane::LGV_OK) return r;
  *exists = true;
  return logvane::LGV_OK;
}

logvane::tResult WriteFile(const std::string& reportFolder, const std::string& databaseFolderName, const char* fileName,
                           const char* newFileName, const std::string& magicLine, size_t maxBytes,
                           const std::vector<Line>& lines, std::string* error) {
  std::string bytes = magicLine;
  const std::string path = reportFolder + "/" + databaseFolderName + "/" + fileName;
  // Formatting comes before Replace, so refused entries never reach the file on disk.
  if (logvane::tResult r = Format(lines, path, maxBytes, &bytes, error); r != logvane::LGV_OK) return r;
  return small_file::Replace(reportFolder, databaseFolderName, fileName, newFileName, bytes, error);
}

}  // namespace lgv::name_value_lines
