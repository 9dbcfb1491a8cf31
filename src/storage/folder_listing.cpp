/*
 * Walks a folder with readdir and adds statx attributes to the names that match a mask. Open and
 * OpenAt both pass a fresh descriptor to Adopt, which replaces any earlier listing. Next and
 * NextName advance the same directory stream, so an entry taken by one is not returned by the
 * other.
 */
#include "storage/folder_listing.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/wildcard_match.h"

namespace lgv {

int StatEntry(int dirfd, const char* name, FolderEntry* entry) {
  struct statx sx {};
  const unsigned mask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME;
  if (::statx(dirfd, name, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, mask, &sx) != 0) return errno;
  entry->directory = S_ISDIR(sx.stx_mode);
  entry->regular = S_ISREG(sx.stx_mode);
  entry->size = entry->regular ? sx.stx_size : 0;
  entry->creationSeconds = (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
  // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2000000005. A birth time
  // at or before 1970 counts as none.
  entry->birthNanos = (sx.stx_mask & STATX_BTIME) != 0 && sx.stx_btime.tv_sec > 0
                          ? uint64_t(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec
                          : 0;
  return 0;
}

cFolderListing::~cFolderListing() {
  if (dir_ != nullptr) ::closedir(dir_);
}

int cFolderListing::Open(const char* dir) {
  int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  return Adopt(fd);
}

int cFolderListing::OpenAt(int dirfd) {
  int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  return Adopt(fd);
}

// Consumes fd in either case: on success closedir closes it later, on failure it is closed here,
// so callers must not close it.
int cFolderListing::Adopt(int fd) {
  if (dir_ != nullptr) {
    ::closedir(dir_);
    dir_ = nullptr;
  }
  dir_ = ::fdopendir(fd);
  if (dir_ == nullptr) {
    int err = errno;
    ::close(fd);
    return err;
  }
  return 0;
}

int cFolderListing::Fd() const { return dir_ != nullptr ? ::dirfd(dir_) : -1; }

bool cFolderListing::Next(const char* mask, FolderEntry* entry, int* error) {
  *error = 0;
  if (dir_ == nullptr) return false;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    struct dirent* d = ::readdir(dir_);
    if (d == nullptr) {
      *error = errno;
      return false;
    }
    // Matching comes first, so names outside the mask cost no statx.
    if (!MatchMask(mask, d->d_name)) continue;
    int err = StatEntry(::dirfd(dir_), d->d_name, entry);
    if (err == ENOENT) continue;
    if (err != 0) {
      *error = err;
      return false;
    }
    entry->name = d->d_name;
    return true;
  }
}

bool cFolderListing::NextName(const char** name, int* error) {
  *error = 0;
  if (dir_ == nullptr) return false;
  errno = 0;
  struct dirent* d = ::readdir(dir_);
  if (d == nullptr) {
    *error = errno;
    return false;
  }
  *name = d->d_name;
  return true;
}

int RemoveFileAt(int dirfd, const char* name) { return ::unlinkat(dirfd, name, 0) == 0 ? 0 : errno; }

}  // namespace lgv
