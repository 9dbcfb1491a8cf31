/*
 * Owns one file descriptor and, after Map, a read-only mapping of the file's first bytes. Adopt
 * comes first and Map is optional: reads copy what the mapping covers and fetch the rest with
 * pread. They pass explicit offsets, so the descriptor's own file position is neither used nor
 * moved. Reaching the end of the file is success with a smaller count; callers must compare the
 * count with what they asked for.
 */
#include "storage/read_descriptor.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace lgv {

// Takes ownership of fd; the descriptor and mapping held before are released first.
void cReadDescriptor::Adopt(int fd) {
  Close();
  fd_ = fd;
}

void cReadDescriptor::Close() {
  if (map_ != nullptr) (void)::munmap(const_cast<uint8_t*>(map_), size_t(mapLength_));
  map_ = nullptr;
  mapLength_ = 0;
  if (fd_ >= 0) (void)::close(fd_);
  fd_ = -1;
}

bool cReadDescriptor::Map(uint64_t size) {
  // A second mapping is refused until Close. size must not pass the file's length, since touching
  // a page wholly beyond the end raises SIGBUS.
  if (fd_ < 0 || map_ != nullptr || size == 0 || size > SIZE_MAX) return false;
  void* p = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) return false;
  map_ = static_cast<const uint8_t*>(p);
  mapLength_ = size;
  return true;
}

bool cReadDescriptor::Read(uint64_t offset, void* buffer, size_t n, size_t* moved, int* err) const {
  *moved = 0;
  *err = 0;
  if (fd_ < 0) {
    *err = EBADF;
    return false;
  }
  auto* p = static_cast<uint8_t*>(buffer);
  // With 4096 bytes mapped, a read of 200 at offset 4000 copies 96 here and leaves 104 to pread
  // below.
  if (map_ != nullptr && offset < mapLength_) {
    *moved = size_t(std::min<uint64_t>(n, mapLength_ - offset));
    std::memcpy(p, map_ + offset, *moved);
  }
  while (*moved < n) {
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

bool cReadDescriptor::Measure(bool* regular, uint64_t* size, int* err) const {
  *regular = false;
  *size = 0;
  *err = 0;
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    *err = fd_ < 0 ? EBADF : errno;
    return false;
  }
  *regular = S_ISREG(st.st_mode);
  *size = *regular ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

bool cReadDescriptor::ReadWithHeader(void* header, size_t headerBytes, size_t* headerMoved, void* buffer, size_t n,
                                     size_t* moved, int* err) const {
  *headerMoved = 0;
  *moved = 0;
  *err = 0;
  if (fd_ < 0) {
    *err = EBADF;
    return false;
  }
  if (map_ != nullptr) {
    if (!Read(0, header, headerBytes, headerMoved, err)) return false;
    // A short header means the file ended inside it, so buffer is left alone and *moved stays 0.
    return *headerMoved < headerBytes || Read(headerBytes, buffer, n, moved, err);
  }
  iovec parts[2] = {{header, headerBytes}, {buffer, n}};
  ssize_t got;
  do {
    got = ::preadv(fd_, parts, n != 0 ? 2 : 1, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    *err = errno;
    return false;
  }
  const size_t whole = static_cast<size_t>(got);
  *headerMoved = std::min(whole, headerBytes);
  *moved = whole - *headerMoved;
  // With a 64-byte header, n 100 and 40 bytes got, *headerMoved is 40 and *moved 0: the steps
  // below read the missing 24 header bytes, then buffer from offset 64.
  if (whole == 0 || whole == headerBytes + n) return true;
  // Short, but not empty: the rest as plain reads, which stop at the end.
  size_t more = 0;
  if (*headerMoved < headerBytes) {
    if (!Read(*headerMoved, static_cast<uint8_t*>(header) + *headerMoved, headerBytes - *headerMoved, &more, err))
      return false;
    *headerMoved += more;
    if (*headerMoved < headerBytes) return true;  // the file ends inside its header
  }
  if (!Read(headerBytes + *moved, static_cast<uint8_t*>(buffer) + *moved, n - *moved, &more, err)) return false;
  *moved += more;
  return true;
}

}  // namespace lgv
