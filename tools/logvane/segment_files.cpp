#include "segment_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "segments_header.h"
#include "storage/record_file_format.h"

namespace lgvcli {
namespace {

constexpr uint32_t kMaxSegmentId = 0x00FFFFFF;  // the 24 bits an event id gives a segment

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

uint32_t LittleEndian32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The id of a live "%08X_events.dat" name, 0 for any other name.
uint32_t EventsFileId(const char* n) {
  if (std::strlen(n) != 19 || std::strcmp(n + 8, "_events.dat") != 0) return 0;
  uint32_t id = 0;
  for (int i = 0; i < 8; ++i) {
    char c = n[i];
    uint32_t d = c >= '0' && c <= '9' ? uint32_t(c - '0') : c >= 'A' && c <= 'F' ? uint32_t(c - 'A' + 10) : 99;
    if (d >= 16) return 0;
    id = id << 4 | d;
  }
  return id;
}

uint64_t FileTimeOf(const struct statx_timestamp& t) {
  constexpr int64_t kEpochDelta = 11644473600;  // seconds from 1601-01-01 to 1970-01-01
  return uint64_t(t.tv_sec + kEpochDelta) * 10000000u + t.tv_nsec / 100;
}

// 0 with *st filled, or the errno.
int StatxNoFollow(const std::string& path, struct statx* st) {
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_BTIME, st) != 0) return errno;
  return 0;
}

}  // namespace

SegmentFiles::SegmentFiles(std::string databaseFolder, uint32_t recordSize)
    : folder_(std::move(databaseFolder)), recordSize_(recordSize) {}

SegmentFiles::~SegmentFiles() { CloseSegment(); }

std::string SegmentFiles::EventsPath(uint32_t id) const { return fmt::format("{}/{:08X}_events.dat", folder_, id); }

bool SegmentFiles::Examine(uint32_t id, SegmentInfo* out, std::string* error) const {
  struct statx st {};
  const std::string path = EventsPath(id);
  int err = StatxNoFollow(path, &st);
  if (err == ENOENT) return false;
  if (err != 0) {
    *error = fmt::format("{}: {}", path, std::strerror(err));
    return false;
  }
  if (!S_ISREG(st.stx_mode)) return false;  // a link or a folder in its place is not our segment
  out->id = id;
  const uint64_t size = st.stx_size;
  const uint64_t header = lgv::pldb::HEADER_SIZE;
  out->count = size <= header ? 0 : uint32_t(std::min<uint64_t>((size - header) / recordSize_, 0xFFFFFFFEu));
  out->created = (st.stx_mask & STATX_BTIME) != 0 ? FileTimeOf(st.stx_btime) : 0;
  return true;
}

bool SegmentFiles::List(std::vector<SegmentInfo>* out, std::string* error) const {
  out->clear();
  SegmentsHeader header = ReadSegmentsHeader(folder_);
  if (header.state == SegmentsHeader::State::kMissing) return true;
  if (header.state == SegmentsHeader::State::kUnreadable) {
    *error = fmt::format("{}/segments.dat: {}", folder_, std::strerror(header.errnoValue));
    return false;
  }
  // A damaged header lists as a fresh one (first id 0): the engine would
  // start the database over, and an inspection shows what is there.
  const uint32_t first = header.state == SegmentsHeader::State::kValid ? header.firstSegmentId : 0;
  std::set<uint32_t> present;
  {
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder_.c_str()));
    if (!dir) {
      if (errno == ENOENT) return true;
      *error = fmt::format("{}: {}", folder_, std::strerror(errno));
      return false;
    }
    while (dirent* e = readdir(dir.get())) {
      uint32_t id = EventsFileId(e->d_name);
      if (id != 0 && id <= kMaxSegmentId && id >= first) present.insert(id);
    }
  }
  if (present.empty()) return true;
  uint32_t id = *present.begin();
  for (;;) {
    SegmentInfo info;
    error->clear();
    if (!Examine(id, &info, error)) {
      if (!error->empty()) return false;
      break;
    }
    out->push_back(info);
    if (id == kMaxSegmentId || present.count(id + 1) == 0) break;
    ++id;
  }
  return true;
}

void SegmentFiles::CloseSegment() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  fdSegment_ = 0;
}

bool SegmentFiles::OpenSegment(uint32_t id, bool* missing, std::string* error) {
  *missing = false;
  if (fd_ >= 0 && fdSegment_ == id) {
    // Still the same file? After a purge the id may name a new one.
    struct statx st {};
    int err = StatxNoFollow(EventsPath(id), &st);
    uint64_t created = err == 0 && (st.stx_mask & STATX_BTIME) != 0 ? FileTimeOf(st.stx_btime) : 0;
    if (err == 0 && created == fdCreated_) return true;
  }
  CloseSegment();
  const std::string path = EventsPath(id);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP) {
      *missing = true;
      return false;
    }
    *error = fmt::format("{}: {}", path, std::strerror(errno));
    return false;
  }
  uint8_t head[lgv::pldb::HEADER_SIZE];
  ssize_t n = ::pread(fd, head, sizeof head, 0);
  namespace rf = lgv::pldb;
  if (n != ssize_t(sizeof head) || LittleEndian32(head + rf::OFFSET_MAGIC) != rf::MAGIC ||
      LittleEndian32(head + rf::OFFSET_HEADER_SIZE) != rf::HEADER_SIZE ||
      LittleEndian32(head + rf::OFFSET_RECORD_SIZE) != recordSize_) {
    ::close(fd);
    if (n == 0) {  // made a moment ago, header not written yet: no records
      *missing = true;
      return false;
    }
    *error = fmt::format("{}: not a record file of {}-byte records", path, recordSize_);
    return false;
  }
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &st) == 0 && (st.stx_mask & STATX_BTIME) != 0) {
    fdCreated_ = FileTimeOf(st.stx_btime);
  } else {
    fdCreated_ = 0;
  }
  fd_ = fd;
  fdSegment_ = id;
  return true;
}

bool SegmentFiles::Read(uint32_t id, uint32_t index, uint32_t n, uint8_t* buf, uint32_t* got, std::string* error) {
  *got = 0;
  bool missing = false;
  if (!OpenSegment(id, &missing, error)) return missing;
  const size_t want = size_t(n) * recordSize_;
  const off_t at = off_t(lgv::pldb::HEADER_SIZE + uint64_t(index) * recordSize_);
  size_t done = 0;
  while (done < want) {
    ssize_t r = ::pread(fd_, buf + done, want - done, at + off_t(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *error = fmt::format("{}: {}", EventsPath(id), std::strerror(errno));
      return false;
    }
    if (r == 0) break;
    done += size_t(r);
  }
  *got = uint32_t(done / recordSize_);
  return true;
}

}  // namespace lgvcli
