// Enumerating a folder's entries by mask, with the attributes the storage
// helper needs: directory or not, size, creation time.
//
// Nothing is followed: an entry is what the folder holds under its name. A
// symbolic link is an entry that is neither a folder nor a regular file,
// and of no size, whatever it points to.
//
// Creation time is the file system's birth time when it keeps one (statx
// STATX_BTIME), else the last modification time, in whole seconds since
// 1970: the same rule as the host file object's creation-time property, so
// a listing and an open file report the same second.
#pragma once

#include <dirent.h>

#include <cstdint>

namespace lgv {

struct FolderEntry {
  const char* name = nullptr;  // valid until the next call on the listing
  bool directory = false;
  bool regular = false;  // a regular file (not a link, folder, device, ...)
  uint64_t size = 0;     // bytes of a regular file; 0 for any other entry
  int64_t creationSeconds = 0;
  // The birth time in nanoseconds since 1970, 0 where the system keeps
  // none (never the modification time): what orders segments in a ring.
  uint64_t birthNanos = 0;
};

// The attributes of name inside the folder open as dirfd, without
// following a symbolic link. Returns 0 or the errno.
int StatEntry(int dirfd, const char* name, FolderEntry* entry);

class cFolderListing {
 public:
  cFolderListing() = default;
  ~cFolderListing();
  cFolderListing(const cFolderListing&) = delete;
  cFolderListing& operator=(const cFolderListing&) = delete;

  // Opens the folder dir (UTF-8); 0 or the errno.
  [[nodiscard]] int Open(const char* dir);
  // Lists the folder open as dirfd (through a descriptor of its own, so
  // that dirfd stays untouched); 0 or the errno.
  [[nodiscard]] int OpenAt(int dirfd);
  // The next entry whose name matches mask (wildcard_match.h). False at the
  // end, with *error 0, or on a failure, with its errno. Entries that vanish
  // while the listing runs are skipped.
  bool Next(const char* mask, FolderEntry* entry, int* error);
  // The name of the next entry, whatever it is, without a stat ("." and ".."
  // included); valid until the next call. False at the end or on a failure,
  // as Next.
  bool NextName(const char** name, int* error);
  int Fd() const;

 private:
  // Takes fd (a folder descriptor) as the listing's own; 0 or the errno.
  int Adopt(int fd);

  DIR* dir_ = nullptr;
};

// Removes the entry name of the folder dirfd (a link goes as a link: what
// it points to is never touched). A read-only file goes too: on POSIX the
// folder's permission decides, so no attribute is changed first (a change
// by name could be turned onto a link's target). 0 or the errno.
int RemoveFileAt(int dirfd, const char* name);

}  // namespace lgv
