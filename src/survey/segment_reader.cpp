// Reading a database's segments from their files beside a live writer
// (include/logvane/survey.h: SegmentReader, SameSegment, SegmentAfter).

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "events/record_size_rule.h"
#include "events/segment_ring.h"
#include "events/segments_format.h"
#include "logvane/survey.h"
#include "storage/own_files.h"
#include "storage/record_file.h"
#include "storage/record_file_format.h"
#include "survey/segment_ids.h"
#include "survey/survey_files.h"

namespace logvane::survey {
namespace {

// Counts 100 ns units since 1601, the FILETIME scale: 250 ns past the start of 1970 becomes
// 116444736000000002. The division drops what is below 100 ns, so birth times are comparable only
// when both went through here.
uint64_t FileTimeOf(const struct statx_timestamp& t) {
  constexpr int64_t kEpochDelta = 11644473600;  // seconds from 1601-01-01 to 1970-01-01
  return uint64_t(t.tv_sec + kEpochDelta) * 10000000u + t.tv_nsec / 100;
}

// Major number in the high half, minor in the low. An inode number is unique only within its
// device, so OpenSegment compares both.
uint64_t DeviceOf(const struct statx& st) { return uint64_t(st.stx_dev_major) << 32 | st.stx_dev_minor; }

// 0 with *st filled, or the errno.
int StatxNoFollow(const std::string& path, struct statx* st) {
  // A file system may keep no birth time even when asked, so callers test stx_mask before they use
  // stx_btime.
  constexpr unsigned kMask = STATX_TYPE | STATX_SIZE | STATX_BTIME | STATX_INO;
  return ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, kMask, st) == 0 ? 0 : errno;
}

std::string Describe(const std::string& path, int err) { return path + ": " + std::strerror(err); }

}  // namespace

SegmentReader::SegmentReader(std::string databaseFolder, uint32_t recordSize)
    : folder_(std::move(databaseFolder)), recordSize_(recordSize) {}

SegmentReader::~SegmentReader() { CloseSegment(); }

std::string SegmentReader::EventsPath(uint32_t id) const {
  char name[32];
  std::snprintf(name, sizeof name, "/%08X_events.dat", id);
  return folder_ + name;
}

// Judges the segment by its metadata alone, without opening the file or reading its header.
// LGV_E_NOT_FOUND leaves *error empty and *out untouched.
tResult SegmentReader::Examine(uint32_t id, SegmentInfo* out, std::string* error) const {
  error->clear();
  struct statx st {};
  const std::string path = EventsPath(id);
  const int err = StatxNoFollow(path, &st);
  if (err == ENOENT) return LGV_E_NOT_FOUND;
  if (err != 0) {
    *error = Describe(path, err);
    return LGV_E_READ_FAILED;
  }
  if (!S_ISREG(st.stx_mode)) return LGV_E_NOT_FOUND;  // a link or a folder in its place is not our segment
  out->id = id;
  const uint64_t size = st.stx_size;
  const uint64_t header = lgv::record_file_format::HEADER_SIZE;
  // Counts whole records only: with 100-byte records, 250 bytes after the header give 2. The cap
  // is applied in 64 bits, before the narrowing, so a huge file cannot wrap to a small count.
  out->count =
      size <= header || recordSize_ == 0
          ? 0
          : uint32_t(std::min<uint64_t>((size - header) / recordSize_, lgv::record_file_format::INDEX_LIMIT - 1));
  out->created = (st.stx_mask & STATX_BTIME) != 0 ? FileTimeOf(st.stx_btime) : 0;
  return LGV_OK;
}

tResult SegmentReader::SegmentIds(uint32_t above, std::vector<uint32_t>* ids, std::string* error) const {
  ids->clear();
  Fd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    // A folder that does not exist is a database without segments, not a failure.
    if (errno == ENOENT) return LGV_OK;
    *error = Describe(folder_, errno);
    return LGV_E_READ_FAILED;
  }
  // kOwnFiles also gives ids that have no live events.dat; List drops those when Examine does not
  // find them.
  if (const int err = ListSegmentIds(dir.get(), SegmentIdsOf::kOwnFiles, above, ids); err != 0) {
    *error = Describe(folder_, err);
    return LGV_E_READ_FAILED;
  }
  return LGV_OK;
}

tResult SegmentReader::List(std::vector<SegmentInfo>* out, std::string* error) const {
  out->clear();
  error->clear();
  std::vector<uint32_t> ids;
  if (tResult r = SegmentIds(0, &ids, error); Failed(r)) return r;
  for (uint32_t id : ids) {
    SegmentInfo info;
    const tResult r = Examine(id, &info, error);
    // A segment can go between the listing and this look at it, so one not found is passed over.
    // The order of the ids is kept, which SegmentAfter relies on.
    if (Succeeded(r)) {
      out->push_back(info);
    } else if (r != LGV_E_NOT_FOUND) {
      return r;
    }
  }
  return LGV_OK;
}

// May be called repeatedly: with fd_ at -1 nothing is closed twice.
void SegmentReader::CloseSegment() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  fdSegment_ = 0;
}

namespace {
// The size comes from the open descriptor, not the path, so it belongs to the same file as head
// even if the name was replaced meanwhile.
bool HeaderReadsAsRepaired(int fd, const uint8_t (&head)[lgv::record_file_format::HEADER_SIZE], uint32_t recordSize) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return EventsHeaderReads(head, uint64_t(st.st_size), recordSize);
}
}  // namespace

// Keeps one descriptor open across calls, so successive reads of a segment cost a statx instead of
// an open and a header check.
tResult SegmentReader::OpenSegment(uint32_t id, std::string* error) {
  const std::string path = EventsPath(id);
  if (fd_ >= 0 && fdSegment_ == id) {
    // Still the same file? After a purge the id may name a new one. The open
    // descriptor keeps its inode from being reused, so another inode under
    // the name is another file whatever the birth times say.
    struct statx st {};
    const int err = StatxNoFollow(path, &st);
    const uint64_t created = err == 0 && (st.stx_mask & STATX_BTIME) != 0 ? FileTimeOf(st.stx_btime) : 0;
    // Without birth times both sides are 0 and compare equal, which leaves device and inode to
    // decide. A failed statx falls through to the open below, which reports the reason.
    if (err == 0 && created == fdCreated_ && DeviceOf(st) == fdDevice_ && st.stx_ino == fdInode_) return LGV_OK;
  }
  CloseSegment();
  bool notRegular = false;
  Fd file = OpenRegularAt(AT_FDCWD, path.c_str(), &notRegular);
  if (!file) {
    // ELOOP is how O_NOFOLLOW refuses a link; it counts as absent, as in Examine.
    if (errno == ENOENT || errno == ELOOP) return LGV_E_NOT_FOUND;
    *error = notRegular ? path + ": not a regular file" : Describe(path, errno);
    return LGV_E_READ_FAILED;
  }
  uint8_t head[lgv::record_file_format::HEADER_SIZE];
  const ssize_t n = ReadAll(file.get(), 0, head, sizeof head);
  if (n != ssize_t(sizeof head) || recordSize_ == 0 || !HeaderReadsAsRepaired(file.get(), head, recordSize_)) {
    // Made a moment ago (no header yet), or damaged: no records to read
    // there. The engine sets a damaged one aside when it next writes; a
    // reader hears of it once and goes on with the other segments.
    if (n != 0 && std::find(warned_.begin(), warned_.end(), id) == warned_.end()) {
      warned_.push_back(id);
      if (onDamaged_) onDamaged_(path);
    }
    return LGV_E_NOT_FOUND;
  }
  struct statx st {};
  // Asked of the descriptor, so the identity kept is that of the file whose header was just
  // checked.
  if (::statx(file.get(), "", AT_EMPTY_PATH, STATX_BTIME | STATX_INO, &st) != 0) {
    *error = Describe(path, errno);
    return LGV_E_READ_FAILED;
  }
  fdCreated_ = (st.stx_mask & STATX_BTIME) != 0 ? FileTimeOf(st.stx_btime) : 0;
  fdDevice_ = DeviceOf(st);
  fdInode_ = st.stx_ino;
  // Ownership passes to fd_ only after the last step that can fail; on the earlier returns file
  // closes itself.
  fd_ = file.release();
  fdSegment_ = id;
  return LGV_OK;
}

// buf must hold n records. A segment that is absent or has no readable header gives LGV_OK with
// *got 0.
tResult SegmentReader::Read(uint32_t id, uint32_t index, uint32_t n, uint8_t* buf, uint32_t* got, std::string* error) {
  *got = 0;
  error->clear();
  if (tResult r = OpenSegment(id, error); Failed(r)) return r == LGV_E_NOT_FOUND ? LGV_OK : r;
  const size_t want = size_t(n) * recordSize_;
  // Index 3 of 100-byte records starts 300 bytes after the header. A partial record at the end may
  // land in buf but is not counted in *got.
  const ssize_t done = ReadAll(fd_, lgv::record_file_format::HEADER_SIZE + uint64_t(index) * recordSize_, buf, want);
  if (done < 0) {
    *error = Describe(EventsPath(id), errno);
    return LGV_E_READ_FAILED;
  }
  *got = uint32_t(size_t(done) / recordSize_);
  return LGV_OK;
}

// Id 0 means no segment yet: every other id follows it, and it follows none. Otherwise later must
// lie at most half the largest id ahead on the ring, so ids that began again below still follow
// the last ones.
bool SegmentIdFollows(uint32_t later, uint32_t earlier) {
  if (later == earlier || later == 0 || earlier == 0) return later != earlier && earlier == 0;
  return lgv::segment_ring::Distance(earlier, later) <= lgv::segments_format::MAX_SEGMENT_ID / 2;
}

// A birth time of 0 is unknown, and then the id alone decides.
bool SameSegment(uint32_t id, uint64_t created, const SegmentInfo& now) {
  return now.id == id && (now.created == created || created == 0 || now.created == 0);
}

// The result points into list, which must outlive it, and list must be in ring order because the
// first match is taken.
Successor SegmentAfter(const std::vector<SegmentInfo>& list, uint32_t id, uint64_t created, uint32_t ringStart) {
  if (id == 0) return Successor{list.empty() ? nullptr : &list.front(), true};
  const uint64_t t = created;
  auto madeAfter = [t](const SegmentInfo& s) { return t == 0 || s.created == 0 || s.created > t; };
  auto key = [ringStart](uint32_t v) { return lgv::segment_ring::Distance(ringStart, v); };
  Successor out;
  for (const SegmentInfo& s : list) {
    if (s.id == id && s.created != t) out.restarted = true;
    // An earlier place on the ring with a later birth means the ids began anew. After id 9 made at
    // 500, a list holding id 1 made at 700 is a restart, and id 1 comes next.
    if (key(s.id) < key(id) && madeAfter(s)) out.restarted = true;
  }
  for (const SegmentInfo& s : list) {
    const bool same = s.id == id && s.created == t;
    // After a restart birth times choose, so id itself qualifies again if it was remade; otherwise
    // the next id on the ring is taken.
    if (out.restarted ? madeAfter(s) && !same : key(s.id) > key(id)) {
      out.segment = &s;
      break;
    }
  }
  return out;
}

}  // namespace logvane::survey
