#include "segments_header.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "events/segments_format.h"

namespace lgvcli {

static uint32_t LittleEndian32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

SegmentsHeader ReadSegmentsHeader(const std::string& databaseFolder) {
  namespace fmt = lgv::segments_format;
  SegmentsHeader h;
  const std::string path = databaseFolder + "/segments.dat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    h.errnoValue = errno;
    h.state = errno == ENOENT ? SegmentsHeader::State::kMissing : SegmentsHeader::State::kUnreadable;
    return h;
  }
  uint8_t bytes[fmt::SIZE];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::pread(fd, bytes + got, sizeof bytes - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      h.errnoValue = errno;
      ::close(fd);
      h.state = SegmentsHeader::State::kUnreadable;
      return h;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  ::close(fd);
  if (got != sizeof bytes || LittleEndian32(bytes) != fmt::MAGIC) {
    h.state = SegmentsHeader::State::kDamaged;
    return h;
  }
  h.firstSegmentId = LittleEndian32(bytes + 4);
  h.recordSize = LittleEndian32(bytes + 8);
  h.state = SegmentsHeader::State::kValid;
  return h;
}

}  // namespace lgvcli
