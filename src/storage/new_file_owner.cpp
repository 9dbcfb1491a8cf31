/*
 * Compares the owners of two open descriptors with fstat and calls fchown on the second only when
 * root runs and they differ.
 */
#include "storage/new_file_owner.h"

#include <sys/stat.h>
#include <unistd.h>

namespace lgv {

void GiveToFolderOwner(int folderFd, int fd) {
  if (folderFd < 0 || fd < 0 || ::geteuid() != 0) return;
  struct stat folder {};
  struct stat made {};
  if (::fstat(folderFd, &folder) != 0 || ::fstat(fd, &made) != 0) return;
  if (folder.st_uid == made.st_uid && folder.st_gid == made.st_gid) return;
  (void)::fchown(fd, folder.st_uid, folder.st_gid);
}

}  // namespace lgv
