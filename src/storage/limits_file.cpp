// Reading and replacing a database's limits file
// (include/logvane/limits_file.h; bytes: limits_format.h).

#include "logvane/limits_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "storage/limits_format.h"

namespace logvane {
namespace {

namespace lf = lgv::limits_format;

// Closes a descriptor when it goes out of scope.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int get() const { return fd_; }
  // Closes now; the errno of a failed close, else 0.
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

std::string Describe(const std::string& path, int err) { return path + ": " + std::strerror(err); }

int WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += size_t(n);
  }
  return 0;
}

std::string MagicLine() { return std::string(lf::MAGIC_LINE) + "\n"; }

bool ValidName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace

std::string LimitsFilePath(const std::string& databaseFolder) { return databaseFolder + "/" + lf::FILE_NAME; }

tResult ReadLimitsFile(const std::string& databaseFolder, std::vector<LimitsFileEntry>* entries, bool* exists,
                       std::string* error) {
  *exists = false;
  entries->clear();
  const std::string path = LimitsFilePath(databaseFolder);
  FdCloser fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ENOENT) return LGV_OK;
    *error = Describe(path, errno);
    return LGV_E_READ_FAILED;
  }
  std::string bytes;
  char buf[1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = Describe(path, errno);
      return LGV_E_READ_FAILED;
    }
    if (n == 0) break;
    bytes.append(buf, size_t(n));
    if (bytes.size() > lf::MAX_FILE_BYTES) break;  // no limits file: read no further
  }
  const std::string magic = MagicLine();
  if (bytes.size() > lf::MAX_FILE_BYTES || bytes.compare(0, magic.size(), magic) != 0 || bytes.back() != '\n') {
    *error = path + ": not a limits file";
    return LGV_E_DAMAGED;
  }
  std::vector<LimitsFileEntry> read;
  for (size_t at = magic.size(); at < bytes.size();) {
    const size_t end = bytes.find('\n', at);
    const std::string line = bytes.substr(at, end - at);
    at = end + 1;
    const size_t eq = line.find('=');
    LimitsFileEntry e;
    if (eq != std::string::npos) e = LimitsFileEntry{line.substr(0, eq), line.substr(eq + 1)};
    if (eq == std::string::npos || !ValidName(e.name)) {
      *error = path + ": damaged limits file (a line that is not NAME=VALUE)";
      return LGV_E_DAMAGED;
    }
    read.push_back(std::move(e));
  }
  *entries = std::move(read);
  *exists = true;
  return LGV_OK;
}

tResult WriteLimitsFile(const std::string& reportFolder, const std::string& databaseFolderName,
                        const std::vector<LimitsFileEntry>& entries, std::string* error) {
  const std::string folderPath = reportFolder + "/" + databaseFolderName;
  std::string bytes = MagicLine();
  for (const LimitsFileEntry& e : entries) {
    if (!ValidName(e.name) || e.value.find('\n') != std::string::npos) {
      *error = LimitsFilePath(folderPath) + ": an entry is NAME=VALUE, NAME of a-z, 0-9 and '-', VALUE on one line";
      return LGV_E_INVALID_ARG;
    }
    bytes += e.name + "=" + e.value + "\n";
  }
  if (bytes.size() > lf::MAX_FILE_BYTES) {
    *error = LimitsFilePath(folderPath) + ": entries of more than " + std::to_string(lf::MAX_FILE_BYTES) + " bytes";
    return LGV_E_INVALID_ARG;
  }
  FdCloser report(::open(reportFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (report.get() < 0) {
    const int e = errno;
    *error = Describe(reportFolder, e);
    return e == ENOENT ? LGV_E_NOT_FOUND : LGV_E_WRITE_FAILED;
  }
  FdCloser folder(::openat(report.get(), databaseFolderName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) {
    const int e = errno;
    *error = Describe(folderPath, e);
    return e == ENOENT ? LGV_E_NOT_FOUND : LGV_E_WRITE_FAILED;
  }
  (void)::unlinkat(folder.get(), lf::NEW_FILE_NAME, 0);  // a leftover of an earlier crash
  int e = 0;
  {
    FdCloser fd(::openat(folder.get(), lf::NEW_FILE_NAME, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) e = errno;
    if (e == 0) e = WriteAll(fd.get(), bytes);
    if (e == 0 && ::fsync(fd.get()) != 0) e = errno;
    if (fd.get() >= 0) {
      const int closed = fd.Close();
      if (e == 0) e = closed;
      if (e == 0 && ::renameat(folder.get(), lf::NEW_FILE_NAME, folder.get(), lf::FILE_NAME) != 0) e = errno;
      if (e != 0) (void)::unlinkat(folder.get(), lf::NEW_FILE_NAME, 0);
    }
  }
  if (e != 0) {
    *error = Describe(LimitsFilePath(folderPath), e);
    return LGV_E_WRITE_FAILED;
  }
  (void)::fsync(folder.get());
  return LGV_OK;
}

}  // namespace logvane
