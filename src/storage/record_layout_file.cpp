// Reading and replacing a database's record layout file
// (include/logvane/record_layout_file.h; bytes: record_layout_format.h).

#include "logvane/record_layout_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "storage/record_layout_format.h"

namespace logvane {
namespace {

namespace lf = lgv::record_layout_format;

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

}  // namespace

std::string RecordLayoutPath(const std::string& databaseFolder) { return databaseFolder + "/" + lf::FILE_NAME; }

tResult ReadRecordLayout(const std::string& databaseFolder, std::string* line, bool* exists, std::string* error) {
  *exists = false;
  line->clear();
  const std::string path = RecordLayoutPath(databaseFolder);
  FdCloser fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ENOENT) return LGV_OK;
    *error = Describe(path, errno);
    return LGV_E_READ_FAILED;
  }
  std::string bytes;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = Describe(path, errno);
      return LGV_E_READ_FAILED;
    }
    if (n == 0) break;
    bytes.append(buf, size_t(n));
    if (bytes.size() > lf::MAX_FILE_BYTES) break;  // no layout: read no further
  }
  const std::string magic = MagicLine();
  if (bytes.size() > lf::MAX_FILE_BYTES || bytes.compare(0, magic.size(), magic) != 0 || bytes.back() != '\n') {
    *error = path + ": not a record layout file";
    return LGV_E_DAMAGED;
  }
  std::string text = bytes.substr(magic.size(), bytes.size() - magic.size() - 1);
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
  if (line.find('\n') != std::string::npos || bytes.size() > lf::MAX_FILE_BYTES) {
    *error = RecordLayoutPath(folderPath) + ": a layout is one line of at most " +
             std::to_string(lf::MAX_FILE_BYTES - MagicLine().size() - 1) + " bytes";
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
    *error = Describe(RecordLayoutPath(folderPath), e);
    return LGV_E_WRITE_FAILED;
  }
  (void)::fsync(folder.get());
  return LGV_OK;
}

}  // namespace logvane
