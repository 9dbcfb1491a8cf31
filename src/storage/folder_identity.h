// Which folder a path names, independent of how it is spelt.
//
// Two paths name the same folder when the folder they resolve to has the same
// device and inode: "a", "a/", "./a", "a/../a" and a symbolic link to a are
// one folder. Text comparison would let two spellings of one folder pass as
// two folders, and so two writers in one process.
#pragma once

#include <sys/types.h>

#include "base/result.h"

namespace lgv {

struct FolderIdentity {
  dev_t dev = 0;
  ino_t ino = 0;

  bool operator==(const FolderIdentity& other) const = default;
};

// Opens the existing folder named by the UTF-16 path (symbolic links
// followed: a link to a folder is that folder) as a read-only directory
// descriptor, close-on-exec. The caller closes *fd. The code of the OS failure
// otherwise (LGV_E_NOT_FOUND for a missing folder or a path through a file).
[[nodiscard]] tResult OpenFolderDescriptor(const char16_t* folder, int* fd);

// The identity of the folder an open descriptor refers to.
[[nodiscard]] tResult IdentifyDescriptor(int fd, FolderIdentity* out);

// The identity of the existing folder named by the UTF-16 path; nothing is
// created.
[[nodiscard]] tResult IdentifyFolder(const char16_t* folder, FolderIdentity* out);

}  // namespace lgv
