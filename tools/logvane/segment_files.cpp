/*
 * Finds a database's segments by the file names in its folder and reads their records by position.
 * List and Next collect ids through SegmentIds, then look at the files with Examine, passing over
 * those that have gone in between. Read goes through OpenSegment, which keeps one descriptor open
 * between calls and checks a file's header before records are taken from it.
 */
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

#include "events/segments_format.h"
#include "segments_header.h"
#include "storage/own_files.h"
#include "storage/record_file_format.h"

namespace lgvcli {
namespace {

constexpr uint32_t kMaxSegmentId = lgv::segments_format::MAX_SEGMENT_ID;

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

uint32_t LittleEndian32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Moves the seconds to the 1601 epoch, then adds the nanoseconds in units of 100: 250 ns after the
// start of 1970 gives 116444736000000002.
uint64_t FileTimeOf(const struct statx_timestamp& t) {
  constexpr int64_t kEpochDelta = 11644473600;  // seconds from 1601-01-01 to 1970-01-01
  return uint64_t(t.tv_sec + kEpochDelta) * 10000000u + t.tv_nsec / 100;
}

// 0 with *st filled, or the errno.
int StatxNoFollow(const std::string& path, struct statx* st) {
  // Asking for STATX_BTIME does not guarantee it; callers must test stx_mask before using the
  // birth time.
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
  // Returning false with *error untouched means "not there", so callers that must tell this from a
  // failure clear *error first.
  if (err == ENOENT) return false;
  if (err != 0) {
    *error = fmt::format("{}: {}", path, std::strerror(err));
    return false;
  }
  if (!S_ISREG(st.stx_mode)) return false;  // a link or a folder in its place is not our segment
  out->id = id;
  const uint64_t size = st.stx_size;
  const uint64_t header = lgv::pldb::HEADER_SIZE;
  // With 16-byte records, 40 bytes after the header count as 2. A file no longer than the header
  // is handled apart, since the unsigned subtraction would wrap. recordSize_ must not be 0.
  out->count = size <= header ? 0 : uint32_t(std::min<uint64_t>((size - header) / recordSize_, 0xFFFFFFFEu));
  out->created = (st.stx_mask & STATX_BTIME) != 0 ? FileTimeOf(st.stx_btime) : 0;
  return true;
}

bool SegmentFiles::SegmentIds(uint32_t above, std::vector<uint32_t>* ids, std::string* error) const {
  ids->clear();
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder_.c_str()));
  if (!dir) {
    if (errno == ENOENT) return true;
    *error = fmt::format("{}: {}", folder_, std::strerror(errno));
    return false;
  }
  errno = 0;
  while (dirent* e = readdir(dir.get())) {
    const uint32_t id = lgv::SegmentIdOfOwnName(e->d_name);
    // An id of 0 is dropped for any value of above, since it cannot be greater.
    if (id > above && id <= kMaxSegmentId) ids->push_back(id);
  }
  std::sort(ids->begin(), ids->end());
  // A segment can have several files, so its id may turn up more than once; unique removes
  // neighbours only and needs the sort before it.
  ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
  return true;
}

bool SegmentFiles::List(std::vector<SegmentInfo>* out, std::string* error) const {
  out->clear();
  // segments.dat is not asked: the list comes from the files, as the engine
  // rebuilds it from them when the header is missing or damaged.
  std::vector<uint32_t> ids;
  if (!SegmentIds(0, &ids, error)) return false;
  for (uint32_t id : ids) {
    SegmentInfo info;
    error->clear();
    if (Examine(id, &info, error)) {
      out->push_back(info);
    } else if (!error->empty()) {
      return false;
    }
  }
  return true;
}

bool SegmentFiles::Next(uint32_t id, SegmentInfo* out, std::string* error) const {
  std::vector<uint32_t> ids;
  if (!SegmentIds(id, &ids, error)) return false;
  // The lowest id may have lost its events file since the listing, so the search goes on to the
  // next one.
  for (uint32_t next : ids) {
    error->clear();
    if (Examine(next, out, error)) return true;
    if (!error->empty()) return false;
  }
  return false;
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
    // Looks at the path, not the descriptor, to see what the name stands for now. If the file is
    // gone or its birth time differs, the old descriptor is closed and the path opened again.
    // Where no birth time is kept, both values are 0 and the id decides.
    int err = StatxNoFollow(EventsPath(id), &st);
    uint64_t created = err == 0 && (st.stx_mask & STATX_BTIME) != 0 ? FileTimeOf(st.stx_btime) : 0;
    if (err == 0 && created == fdCreated_) return true;
  }
  CloseSegment();
  const std::string path = EventsPath(id);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // O_NOFOLLOW makes opening a link fail with ELOOP, which counts as a missing segment, in line
    // with Examine.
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
  // The record size must match because Read computes its positions from recordSize_.
  if (n != ssize_t(sizeof head) || LittleEndian32(head + rf::OFFSET_MAGIC) != rf::MAGIC ||
      LittleEndian32(head + rf::OFFSET_HEADER_SIZE) != rf::HEADER_SIZE ||
      LittleEndian32(head + rf::OFFSET_RECORD_SIZE) != recordSize_) {
    ::close(fd);
    // Made a moment ago (no header yet), or damaged: no records to read
    // there. The engine sets a damaged one aside when it next writes; a
    // reader says so once and goes on with the other segments.
    if (n != 0 && warned_.insert(id).second) {
      fmt::print(stderr, "logvane: {}: not a record file of {}-byte records; its records are skipped\n", path,
                 recordSize_);
    }
    *missing = true;
    return false;
  }
  struct statx st {};
  // Taken from the descriptor, so the time belongs to the file actually opened even if the path
  // has been replaced since.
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
  // A missing segment, or one with a bad header, is a success with *got 0; other failures return
  // false with *error set.
  if (!OpenSegment(id, &missing, error)) return missing;
  const size_t want = size_t(n) * recordSize_;
  const off_t at = off_t(lgv::pldb::HEADER_SIZE + uint64_t(index) * recordSize_);
  size_t done = 0;
  while (done < want) {
    // pread may return fewer bytes than asked, so each round goes on after the bytes already done.
    // At the end of the file the loop stops, and the division below drops a partial record: 40
    // bytes of 16-byte records give 2.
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
