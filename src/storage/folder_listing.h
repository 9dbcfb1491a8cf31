// Enumerating a folder's entries by mask, with the attributes the storage
// helper needs: directory or not, size, creation time.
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
  uint64_t size = 0;
  int64_t creationSeconds = 0;
};

// The attributes of name inside the folder open as dirfd (AT_FDCWD for a
// path). Follows a symbolic link, falling back to the link itself when it
// dangles. Returns 0 or the errno.
int StatEntry(int dirfd, const char* name, FolderEntry* entry);

class cFolderListing {
 public:
  cFolderListing() = default;
  ~cFolderListing();
  cFolderListing(const cFolderListing&) = delete;
  cFolderListing& operator=(const cFolderListing&) = delete;

  // Opens the folder dir (UTF-8); 0 or the errno.
  [[nodiscard]] int Open(const char* dir);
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
  DIR* dir_ = nullptr;
};

// Removes a file of the folder dirfd: first makes it writable for its owner
// (the POSIX counterpart of clearing read-only attributes), then unlinks it.
// 0 or the errno of the unlink.
int RemoveFileAt(int dirfd, const char* name);

}  // namespace lgv
