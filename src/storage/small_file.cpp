/*
 * Reads a small file whole or replaces it whole, reporting a failure as a result code plus a text
 * that starts with the path. ReadTagged builds on Read and adds the checks of size, first line and
 * last newline. Replace works through folder descriptors and relative names, so its steps act on
 * the one folder it opened, even if the path comes to name another.
 */
#include "storage/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "storage/unique_fd.h"

namespace lgv::small_file {
namespace {

using namespace logvane;  // the result codes

std::string Describe(const std::string& path, int err) { return path + ": " + std::strerror(err); }

// write may take fewer bytes than asked, so done moves on by what was taken and the rest is
// offered again. Returns 0 or the errno.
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

}  // namespace

tResult Read(const std::string& path, size_t maxBytes, std::string* bytes, bool* exists, std::string* error) {
  *exists = false;
  bytes->clear();
  // Never waited on (a FIFO opens at once with O_NONBLOCK), never followed,
  // and only a regular file is read: anything else is refused by name.
  cUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return LGV_OK;
    *error = Describe(path, errno);
    return LGV_E_READ_FAILED;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    *error = Describe(path, errno);
    return LGV_E_READ_FAILED;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = path + ": not a regular file";
    return LGV_E_READ_FAILED;
  }
  char buf[4096];
  // A file of exactly maxBytes needs one more read to show that it ends there. With maxBytes 4096,
  // a 5000-byte file stops the loop at 5000 and is then cut to 4097, still one over the limit.
  while (bytes->size() <= maxBytes) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = Describe(path, errno);
      bytes->clear();
      return LGV_E_READ_FAILED;
    }
    if (n == 0) break;
    bytes->append(buf, size_t(n));
  }
  if (bytes->size() > maxBytes + 1) bytes->resize(maxBytes + 1);
  *exists = true;
  return LGV_OK;
}

tResult ReadTagged(const std::string& path, const std::string& magicLine, size_t maxBytes, const char* kind,
                   std::string* lines, bool* exists, std::string* error) {
  lines->clear();
  std::string bytes;
  if (tResult r = Read(path, maxBytes, &bytes, exists, error); r != LGV_OK || !*exists) return r;
  // The order matters: an empty file already fails the comparison with a magic line that is not
  // empty, so back() is not reached without a byte.
  if (bytes.size() > maxBytes || bytes.compare(0, magicLine.size(), magicLine) != 0 || bytes.back() != '\n') {
    *exists = false;
    *error = path + ": not a " + kind;
    return LGV_E_DAMAGED;
  }
  *lines = bytes.substr(magicLine.size());
  return LGV_OK;
}

tResult Replace(const std::string& reportFolder, const std::string& databaseFolderName, const char* name,
                const char* newName, const std::string& bytes, std::string* error) {
  const std::string folderPath = reportFolder + "/" + databaseFolderName;
  cUniqueFd report(::open(reportFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (report.get() < 0) {
    const int e = errno;
    *error = Describe(reportFolder, e);
    return e == ENOENT ? LGV_E_NOT_FOUND : LGV_E_WRITE_FAILED;
  }
  cUniqueFd folder(::openat(report.get(), databaseFolderName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) {
    const int e = errno;
    *error = Describe(folderPath, e);
    return e == ENOENT ? LGV_E_NOT_FOUND : LGV_E_WRITE_FAILED;
  }
  (void)::unlinkat(folder.get(), newName, 0);  // a leftover of an earlier crash
  // Holds the first errno of the steps below; once it is set, the later steps are skipped and only
  // the cleanup runs.
  int e = 0;
  {
    cUniqueFd fd(::openat(folder.get(), newName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) e = errno;
    if (e == 0) e = WriteAll(fd.get(), bytes);
    // The bytes must be on disk before the rename, or a crash could leave the final name on a file
    // without its content.
    if (e == 0 && ::fsync(fd.get()) != 0) e = errno;
    if (fd.get() >= 0) {
      const int closed = fd.Close();
      if (e == 0) e = closed;
      if (e == 0 && ::renameat(folder.get(), newName, folder.get(), name) != 0) e = errno;
      // Reached only when this call created the new file, so a failed open removes nothing.
      if (e != 0) (void)::unlinkat(folder.get(), newName, 0);
    }
  }
  if (e != 0) {
    *error = Describe(folderPath + "/" + name, e);
    return LGV_E_WRITE_FAILED;
  }
  (void)::fsync(folder.get());
  return LGV_OK;
}

}  // namespace lgv::small_file
