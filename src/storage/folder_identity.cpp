/*
 * Turns a folder path into a descriptor and a descriptor into its device and inode pair.
 * IdentifyFolder chains the two steps and closes its temporary descriptor whether or not the
 * second one succeeds.
 */
#include "storage/folder_identity.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/errno_result.h"
#include "storage/failure_reason.h"
#include "storage/utf8.h"

namespace lgv {

tResult OpenFolderDescriptor(const char16_t* folder, int* fd) {
  if (folder == nullptr || folder[0] == 0 || fd == nullptr) return LGV_E_INVALID_ARG;
  size_t units = 0;
  while (folder[units] != 0) ++units;
  size_t bytes = utf8::MeasureFromUtf16(folder, units);
  char* path = static_cast<char*>(std::malloc(bytes + 1));
  if (path == nullptr) return LGV_E_OUT_OF_MEMORY;
  path[utf8::FromUtf16(folder, units, path)] = 0;
  int opened = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Kept at once, because the trace and free below may change errno before it is turned into a
  // result code.
  int openErr = errno;
  // A missing folder is reported by its code alone, without an error line in the trace; path must
  // still be allocated here.
  if (opened < 0 && openErr != ENOENT) TraceOsFailure(nullptr, "open folder", path, openErr);
  std::free(path);
  if (opened < 0) return ResultFromErrno(openErr);
  *fd = opened;
  return LGV_OK;
}

tResult IdentifyDescriptor(int fd, FolderIdentity* out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ResultFromErrno(errno);
  out->dev = st.st_dev;
  out->ino = st.st_ino;
  return LGV_OK;
}

tResult IdentifyFolder(const char16_t* folder, FolderIdentity* out) {
  if (out == nullptr) return LGV_E_INVALID_ARG;
  int fd = -1;
  tResult r = OpenFolderDescriptor(folder, &fd);
  if (Failed(r)) return r;
  r = IdentifyDescriptor(fd, out);
  ::close(fd);
  return r;
}

}  // namespace lgv
