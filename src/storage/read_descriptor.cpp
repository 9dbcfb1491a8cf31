/*
 * Keeps one file descriptor and serves positioned reads from it, repeating pread until the wanted
 * count has come or the file ends.
 */
#include "storage/read_descriptor.h"

#include <errno.h>
#include <unistd.h>

namespace lgv {

void cReadDescriptor::Adopt(int fd) {
  Close();
  fd_ = fd;
}

void cReadDescriptor::Close() {
  if (fd_ >= 0) (void)::close(fd_);
  fd_ = -1;
}

bool cReadDescriptor::Read(uint64_t offset, void* buffer, size_t n, size_t* moved, int* err) const {
  *moved = 0;
  *err = 0;
  if (fd_ < 0) {
    *err = EBADF;
    return false;
  }
  auto* p = static_cast<uint8_t*>(buffer);
  while (*moved < n) {
    // Buffer and offset advance together: after 40 of 100 bytes, the next call asks for 60 at
    // offset + 40.
    const ssize_t got = ::pread(fd_, p + *moved, n - *moved, static_cast<off_t>(offset + *moved));
    if (got > 0) {
      *moved += size_t(got);
    } else if (got == 0) {
      break;  // the end of the file
    } else if (errno != EINTR) {
      *err = errno;
      return false;
    }
  }
  return true;
}

}  // namespace lgv
