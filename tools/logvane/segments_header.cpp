/*
 * Works out a database folder's record size straight from its bytes, with no service involved.
 * ReadSegmentsHeader reduces segments.dat to a state and two numbers; the caller hands that result
 * to DatabaseRecordSize, which lists the events files and weighs their headers against it. Nothing
 * is kept between calls, so each call sees the folder as it is then.
 */
#include "segments_header.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "events/segments_format.h"
#include "storage/own_files.h"
#include "storage/record_file_format.h"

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
    // Saved at once, since later calls may overwrite errno. With O_NOFOLLOW a symbolic link at
    // this path fails to open too, and so counts as unreadable rather than missing.
    h.errnoValue = errno;
    h.state = errno == ENOENT ? SegmentsHeader::State::kMissing : SegmentsHeader::State::kUnreadable;
    return h;
  }
  uint8_t bytes[fmt::SIZE];
  size_t got = 0;
  // pread may return fewer bytes than asked, so it goes on from where it stopped. End of file
  // leaves got short, which is judged as damage below, not as a read error.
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
  const uint32_t recordSize = LittleEndian32(bytes + fmt::OFFSET_RECORD_SIZE);
  if (got != sizeof bytes || LittleEndian32(bytes + fmt::OFFSET_MAGIC) != fmt::MAGIC || recordSize == 0 ||
      recordSize > fmt::MAX_RECORD_SIZE) {
    h.state = SegmentsHeader::State::kDamaged;
    return h;
  }
  h.firstSegmentId = LittleEndian32(bytes + fmt::OFFSET_FIRST_SEGMENT_ID);
  h.recordSize = recordSize;
  h.state = SegmentsHeader::State::kValid;
  return h;
}

namespace {

// The record size of one events.dat header, 0 when it gives none.
uint32_t EventsHeaderRecordSize(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  uint8_t h[lgv::pldb::HEADER_SIZE];
  ssize_t n;
  do {
    n = ::pread(fd, h, sizeof h, 0);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n != ssize_t(sizeof h) || LittleEndian32(h + lgv::pldb::OFFSET_MAGIC) != lgv::pldb::MAGIC ||
      LittleEndian32(h + lgv::pldb::OFFSET_HEADER_SIZE) != lgv::pldb::HEADER_SIZE) {
    return 0;
  }
  const uint32_t size = LittleEndian32(h + lgv::pldb::OFFSET_RECORD_SIZE);
  // A stored size of 0 passes through as 0, so it and an oversized one both mean no vote in
  // MostCommon.
  return size <= lgv::segments_format::MAX_RECORD_SIZE ? size : 0;
}

// The folder's live %08X_events.dat names by id, ascending.
std::map<uint32_t, std::string> EventsFiles(const std::string& folder) {
  std::map<uint32_t, std::string> out;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return out;
  while (dirent* e = readdir(dir)) {
    const uint32_t id = lgv::SegmentIdOfOwnName(e->d_name);
    // The suffix is compared from offset 8, past the eight hex digits: 0000001F_events.dat is
    // segment 31.
    if (id != 0 && id <= lgv::segments_format::MAX_SEGMENT_ID && lgv::IsLiveOwnFileName(e->d_name) && std::strcmp(e->d_name + 8, "_events.dat") == 0) {
      out[id] = folder + "/" + e->d_name;
    }
  }
  closedir(dir);
  return out;
}

uint32_t MostCommon(const std::map<uint32_t, std::string>& files) {
  std::map<uint32_t, uint32_t> votes;
  for (const auto& [id, path] : files) {
    const uint32_t size = EventsHeaderRecordSize(path);
    if (size != 0) ++votes[size];
  }
  uint32_t best = 0;
  uint32_t bestCount = 0;
  // Sizes come in ascending order and only a higher count replaces the best, so a tie goes to the
  // smaller size: two files of 64 and two of 128 give 64.
  for (const auto& [size, count] : votes) {
    if (count > bestCount) {
      best = size;
      bestCount = count;
    }
  }
  return best;
}

}  // namespace

uint32_t RecordSizeOfSegmentFiles(const std::string& databaseFolder) {
  return MostCommon(EventsFiles(databaseFolder));
}

uint32_t DatabaseRecordSize(const std::string& databaseFolder, const SegmentsHeader& header) {
  const auto files = EventsFiles(databaseFolder);
  if (header.state != SegmentsHeader::State::kValid) return MostCommon(files);
  if (files.empty()) return header.recordSize;
  // The map ascends by id, so its last entry is the newest segment. When it agrees with the header
  // or gives no size, the other files are not read.
  const uint32_t newest = EventsHeaderRecordSize(files.rbegin()->second);
  if (newest == 0 || newest == header.recordSize) return header.recordSize;
  // With a header of 128, files of 128, 256 and 256 give 256, while 128, 128 and 256 keep 128: the
  // newest file alone does not overrule the header.
  const uint32_t most = MostCommon(files);
  return most != 0 ? most : header.recordSize;
}

}  // namespace lgvcli
