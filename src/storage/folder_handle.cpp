/*
 * Opens folders by path or relative to a parent's descriptor and keeps the result as one
 * descriptor plus one errno. Every open first drops the descriptor held before, then ends either
 * with fd_ set and error_ 0, or in Fail, which leaves no descriptor and a non-zero error_. The
 * path variants convert UTF-16 to UTF-8 themselves, while OpenInside and OpenSame start from a
 * descriptor the caller keeps.
 */
#include "storage/folder_handle.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/errno_result.h"
#include "storage/trusted_folder.h"
#include "storage/utf8.h"

namespace lgv {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Repeats the open while a signal interrupts it; on any other failure errno is left for the caller
// to read.
int OpenRetrying(int base, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(base, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int cFolderHandle::OpenPath(const char16_t* path) {
  Close();
  if (path == nullptr || path[0] == 0) {
    Fail(EINVAL);
    return error_;
  }
  size_t units = 0;
  while (path[units] != 0) ++units;
  char* bytes = static_cast<char*>(std::malloc(utf8::MeasureFromUtf16(path, units) + 1));
  if (bytes == nullptr) {
    Fail(ENOMEM);
    return error_;
  }
  bytes[utf8::FromUtf16(path, units, bytes)] = 0;
  const int fd = OpenRetrying(AT_FDCWD, bytes, kFolderFlags);
  // Copied before free and Fail run, since a later library call may change errno.
  const int err = errno;
  std::free(bytes);
  if (fd < 0) {
    Fail(err);
    return error_;
  }
  fd_ = fd;
  error_ = 0;
  return 0;
}

int cFolderHandle::OpenTrustedPath(const char16_t* path, std::string* why) {
  Close();
  if (path == nullptr || path[0] == 0) {
    Fail(EINVAL);
    return error_;
  }
  size_t units = 0;
  while (path[units] != 0) ++units;
  std::string bytes(utf8::MeasureFromUtf16(path, units), '\0');
  // The measured length only makes room; the string is cut to the bytes the conversion really
  // wrote.
  bytes.resize(utf8::FromUtf16(path, units, bytes.data()));
  int err = 0;
  const int fd = OpenTrustedFolder(bytes, &err, why);
  if (fd < 0) {
    Fail(err);
    return error_;
  }
  fd_ = fd;
  error_ = 0;
  return 0;
}

int cFolderHandle::OpenReportFolder(const char16_t* path, bool writer, std::string* why) {
  if (writer && ::geteuid() == 0) return OpenTrustedPath(path, why);
  return OpenPath(path);
}

int cFolderHandle::OpenInside(int base, const char* name, bool create, bool* made) {
  Close();
  if (made != nullptr) *made = false;
  if (base < 0) {
    Fail(EBADF);
    return error_;
  }
  if (name == nullptr || name[0] == 0) {
    Fail(EINVAL);
    return error_;
  }
  bool madeHere = false;
  if (create) {
    // EEXIST is no failure here: whatever already holds the name, even a file or a link, is judged
    // by the open below.
    if (::mkdirat(base, name, 0700) == 0) {
      madeHere = true;
    } else if (errno != EEXIST) {
      Fail(errno);
      return error_;
    }
  }
  const int fd = OpenRetrying(base, name, kFolderFlags | O_NOFOLLOW);
  if (fd < 0) {
    int err = errno;
    // With O_DIRECTORY a link answers ENOTDIR: tell it apart from a file.
    struct stat st {};
    // If the stat fails as well, err keeps the errno of the open, saved above before fstatat could
    // overwrite it.
    if ((err == ENOTDIR || err == ELOOP) && ::fstatat(base, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      err = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
    Fail(err);
    return error_;
  }
  fd_ = fd;
  error_ = 0;
  if (made != nullptr) *made = madeHere;
  return 0;
}

int cFolderHandle::OpenSame(int base) {
  Close();
  if (base < 0) {
    Fail(EBADF);
    return error_;
  }
  const int fd = OpenRetrying(base, ".", kFolderFlags);
  if (fd < 0) {
    Fail(errno);
    return error_;
  }
  fd_ = fd;
  error_ = 0;
  return 0;
}

void cFolderHandle::Fail(int err) {
  // Close resets error_ to 0, so it has to run before the new errno is stored.
  Close();
  // An err of 0 becomes EINVAL, so that a failed handle cannot report 0, which means open.
  error_ = err != 0 ? err : EINVAL;
}

void cFolderHandle::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  error_ = 0;
}

tResult cFolderHandle::Identity(FolderIdentity* out) const {
  if (out == nullptr) return LGV_E_INVALID_ARG;
  if (fd_ < 0) return LGV_E_DB_NOT_OPEN;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return ResultFromErrno(errno);
  out->dev = st.st_dev;
  out->ino = st.st_ino;
  return LGV_OK;
}

tResult FolderFailure(int err) {
  if (err == ELOOP || err == ENOTDIR) return LGV_E_INVALID_TYPE;
  return ResultFromErrno(err);
}

}  // namespace lgv
