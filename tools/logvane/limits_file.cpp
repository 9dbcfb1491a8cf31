/*
 * Keeps a database's limits in a small text file: a magic line, then one name=value line per
 * entry. Reading takes in the whole file, checks its frame and then each line, and accepts the
 * limit names that ParseLimit knows besides its own keys. Writing builds the full text in memory,
 * stores it under a temporary name and renames it into place. The remaining functions edit the
 * record in memory or render it as JSON or text.
 */
#include "limits_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "limit_setting.h"
#include "storage/limits_format.h"

namespace lgvcli {
namespace {

namespace lf = lgv::limits_format;

// Returns 0 or the errno of the failed write. A short write is no error: the loop goes on from the
// bytes already taken.
int WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += size_t(n);
  }
  return 0;
}

// Closes a descriptor on every way out.
class Fd {
 public:
  // Takes the result of open as it is, so a negative value is allowed; callers test get() and the
  // destructor then closes nothing.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Borrows the table behind ParseLimit by parsing the name with the value 0, which counts, sizes
// and ages all accept, so that the outcome depends on the name alone.
bool KnownName(const std::string& name) {
  if (name == lf::KEY_SET_BY || name == lf::KEY_BUDGET || name == lf::KEY_FILE_SYSTEM) return true;
  LimitSetting l;
  std::string error;
  return ParseLimit(name + "=0", &l, &error);
}

}  // namespace

bool ReadLimitsFile(const std::string& databaseFolder, RecordedLimits* out, bool* exists, std::string* error) {
  *exists = false;
  *out = RecordedLimits{};
  const std::string path = databaseFolder + "/" + lf::FILE_NAME;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    // No file is a normal state: the call succeeds with *exists false and *out empty.
    if (errno == ENOENT) return true;
    *error = fmt::format("{}: {}", path, std::strerror(errno));
    return false;
  }
  std::string bytes;
  char buf[1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = fmt::format("{}: {}", path, std::strerror(errno));
      return false;
    }
    if (n == 0) break;
    bytes.append(buf, size_t(n));
    // Stops a huge file from filling memory; the size test below then refuses it.
    if (bytes.size() > lf::MAX_FILE_BYTES) break;
  }
  const std::string magic = std::string(lf::MAGIC_LINE) + "\n";
  // The order matters: an empty file already fails the magic comparison, so back() is not reached
  // on an empty string. The required final newline means that the search for a line's end below
  // always succeeds.
  if (bytes.size() > lf::MAX_FILE_BYTES || bytes.compare(0, magic.size(), magic) != 0 || bytes.back() != '\n') {
    *error = fmt::format("{}: not a limits file", path);
    return false;
  }
  // Filled apart from *out, so a damaged line halfway through leaves the caller an empty record
  // and not half of one.
  RecordedLimits r;
  for (size_t at = magic.size(); at < bytes.size();) {
    size_t end = bytes.find('\n', at);
    std::string line = bytes.substr(at, end - at);
    at = end + 1;
    size_t eq = line.find('=');
    std::string name = line.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    if (eq == std::string::npos || !KnownName(name)) {
      *error = fmt::format("{}: damaged line '{}'", path, line);
      return false;
    }
    if (name == lf::KEY_SET_BY) {
      r.setBy = value;
      continue;
    }
    uint64_t v = 0;
    // Stored numbers are plain digits as WriteLimitsFile prints them; a suffixed value such as 64K
    // counts as damage here.
    if (!ParseCount(value, &v)) {
      *error = fmt::format("{}: damaged line '{}'", path, line);
      return false;
    }
    if (name == lf::KEY_BUDGET) {
      r.budget = v;
    } else if (name == lf::KEY_FILE_SYSTEM) {
      r.fileSystemBytes = v;
    } else {
      r.limits.emplace_back(name, v);
    }
  }
  *out = std::move(r);
  *exists = true;
  return true;
}

bool WriteLimitsFile(const std::string& reportFolder, const std::string& databaseFolderName,
                     const RecordedLimits& limits, std::string* error) {
  std::string bytes = std::string(lf::MAGIC_LINE) + "\n";
  bytes += fmt::format("{}={}\n", lf::KEY_SET_BY, limits.setBy);
  if (limits.budget != 0) {
    bytes += fmt::format("{}={}\n{}={}\n", lf::KEY_BUDGET, limits.budget, lf::KEY_FILE_SYSTEM, limits.fileSystemBytes);
  }
  for (const auto& [name, value] : limits.limits) bytes += fmt::format("{}={}\n", name, value);

  // The report folder itself may be a link (it is resolved once, as the
  // engine does); nothing inside it is followed.
  Fd report(::open(reportFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (report.get() < 0) {
    *error = fmt::format("{}: {}", reportFolder, std::strerror(errno));
    return false;
  }
  Fd folder(::openat(report.get(), databaseFolderName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) {
    *error = fmt::format("{}/{}: {}", reportFolder, databaseFolderName, std::strerror(errno));
    return false;
  }
  (void)::unlinkat(folder.get(), lf::NEW_FILE_NAME, 0);  // a leftover of an earlier crash
  int e = 0;
  {
    // O_EXCL insists on creating the file, which is why a leftover of that name is removed first.
    Fd fd(::openat(folder.get(), lf::NEW_FILE_NAME, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    e = fd.get() < 0 ? errno : WriteAll(fd.get(), bytes);
    // The contents are synced before the rename, so that a crash cannot leave the final name on
    // data that never reached the disk.
    if (e == 0 && ::fsync(fd.get()) != 0) e = errno;
  }
  // The rename replaces an older file in one step: a reader opens either the old contents or the
  // new, never a partial file.
  if (e == 0 && ::renameat(folder.get(), lf::NEW_FILE_NAME, folder.get(), lf::FILE_NAME) != 0) e = errno;
  if (e != 0) {
    (void)::unlinkat(folder.get(), lf::NEW_FILE_NAME, 0);
    *error = fmt::format("{}/{}/{}: {}", reportFolder, databaseFolderName, lf::FILE_NAME, std::strerror(e));
    return false;
  }
  (void)::fsync(folder.get());
  return true;
}

// A value of 0 removes the limit. A changed limit moves to the end: setting a to 5 in a=1, b=2
// gives b=2, a=5.
void SetRecordedLimit(RecordedLimits* limits, const std::string& name, uint64_t value) {
  auto& list = limits->limits;
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == name; });
  if (it != list.end()) list.erase(it);
  if (value != 0) list.emplace_back(name, value);
}

// False both when there is no file and when it cannot be read; the second case alone prints a
// message, and the caller can carry on without limits.
bool LoadLimitsToShow(const std::string& databaseFolder, RecordedLimits* out) {
  bool exists = false;
  std::string error;
  if (!ReadLimitsFile(databaseFolder, out, &exists, &error)) {
    fmt::print(stderr, "logvane: {}; its limits are not shown\n", error);
    return false;
  }
  return exists;
}

nlohmann::json LimitsJson(const RecordedLimits& limits) {
  nlohmann::json j = nlohmann::json::object();
  j["set_by"] = limits.setBy;
  j["budget"] = limits.budget != 0 ? nlohmann::json(limits.budget) : nlohmann::json(nullptr);
  // Tied to the budget, as in the file: without a budget the size is null, not 0.
  j["file_system_bytes"] = limits.budget != 0 ? nlohmann::json(limits.fileSystemBytes) : nlohmann::json(nullptr);
  for (const auto& [name, value] : limits.limits) {
    std::string key = name;
    for (char& c : key) {
      // Keys follow the underscore style of the fixed ones, so segment-bytes becomes
      // segment_bytes.
      if (c == '-') c = '_';
    }
    j[key] = value;
  }
  return j;
}

std::string LimitsText(const RecordedLimits& limits) {
  std::string line;
  for (const auto& [name, value] : limits.limits) line += fmt::format("{}{}={}", line.empty() ? "" : " ", name, value);
  if (line.empty()) line = "none";
  // A non-zero budget marks limits that came from the default budget; zero means they were given
  // by hand.
  if (limits.budget != 0) {
    line += fmt::format(" (set by {}: the default budget, {} bytes for a file system of {} bytes)", limits.setBy,
                        limits.budget, limits.fileSystemBytes);
  } else {
    line += fmt::format(" (set by {}: given by --limit)", limits.setBy);
  }
  return line;
}

}  // namespace lgvcli
