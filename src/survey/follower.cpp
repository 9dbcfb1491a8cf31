// Following a database forward from its files (include/logvane/follower.h).
//
// State: the segment being read (its descriptor held), the segments learnt
// and not visited yet (`pending`, ascending; from the one listing, then from
// the watch), and a loss not reported yet. A segment learnt from the watch
// with an id at or below the current one was made after it: a purge started
// the ids again. Such an entry carries a creation time just after the
// current segment's until it is opened, so that SegmentAfter reads it as
// made after, also where the system keeps no birth times.

#include "logvane/follower.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "events/record_size_rule.h"
#include "events/segment_ring.h"
#include "events/segments_format.h"
#include "logvane/live_names.h"
#include "storage/own_files.h"
#include "storage/record_file_format.h"
#include "survey/segment_ids.h"
#include "survey/segment_watch.h"
#include "survey/survey_files.h"

namespace logvane::survey {
namespace {

constexpr uint32_t kBatch = 8192;           // records per read, at most
constexpr uint32_t kBatchBytes = 1u << 20;  // ... and bytes, unless one record is larger

uint64_t FileTimeOf(const struct statx_timestamp& t) {
  constexpr int64_t kEpochDelta = 11644473600;  // seconds from 1601-01-01 to 1970-01-01
  return uint64_t(t.tv_sec + kEpochDelta) * 10000000u + t.tv_nsec / 100;
}

std::string Describe(const std::string& path, int err) { return path + ": " + std::strerror(err); }

// One pread(2): a regular file comes back short only at its end, so a
// short read is taken as the end (a second call to find that out would
// cost a system call per segment).
ssize_t ReadOnce(int fd, uint64_t offset, void* buffer, size_t n) {
  for (;;) {
    const ssize_t r = ::pread(fd, buffer, n, off_t(offset));
    if (r >= 0 || errno != EINTR) return r;
  }
}

// The segment ids of the folder's own file names, ascending (the one
// listing, survey/segment_ids.h); none for a folder that is not there.
tResult ListFolderSegments(const std::string& folder, std::vector<uint32_t>* ids, std::string* error) {
  ids->clear();
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    if (errno == ENOENT) return LGV_OK;
    *error = Describe(folder, errno);
    return LGV_E_READ_FAILED;
  }
  if (const int err = ListSegmentIds(dir.get(), SegmentIdsOf::kOwnFiles, 0, ids); err != 0) {
    *error = Describe(folder, err);
    return LGV_E_READ_FAILED;
  }
  return LGV_OK;
}

}  // namespace

struct Follower::State {
  State(std::string folder, uint32_t recordSize) : files(std::move(folder), recordSize) {}

  SegmentReader files;  // Examine and the listing with creation times (cursor checks)
  cSegmentWatch watch;
  bool watching = false;
  bool relistDue = false;
  std::vector<SegmentInfo> pending;  // learnt, not visited; ascending Key
  // Where the ring of ids starts (events/segment_ring.h); ids compare by
  // Key. 1 (ids as numbers, a lower id made later is a purge's) for a
  // listing that runs ascending in the lower half of the ids; the listing's
  // first id once its ids went on below after the last one, or once they
  // are in the upper half, so that a low id made while the top run is read
  // (the writer went on below) comes after it. Set by every listing.
  uint32_t base = 1;
  uint32_t Key(uint32_t id) const { return lgv::segment_ring::Distance(base, id); }
  void SetBase(const std::vector<uint32_t>& ids) {
    const bool wrapped = ids.size() >= 2 && ids.front() > ids.back();
    base = !ids.empty() && (wrapped || ids.front() > lgv::segments_format::MAX_SEGMENT_ID / 2) ? ids.front() : 1;
  }

  // Where reading stands.
  enum class Mode { kUnset, kFirst, kForced, kAfter } mode = Mode::kUnset;
  SegmentInfo cur;    // the current segment, or (kAfter) the one last read
  bool open = false;  // fd holds cur's events.dat
  Fd fd;
  uint32_t next = 0;          // next record index to hand out
  bool curGone = false;       // cur's name was deleted or renamed away
  bool curDone = false;       // a short read came after a later segment was known
  uint32_t prefetched = 0;    // records read with the header, not handed out yet
  uint32_t prefetchedAt = 0;  // the first of them, counted from the buffer's first record

  // A loss not reported yet.
  bool lossPending = false;
  uint32_t lossFirst = 0, lossLast = 0;
  uint64_t lossCount = 0;
  bool lossExact = true;

  std::vector<uint8_t> buffer;
  uint32_t batch = 1;
  std::vector<uint32_t> warned;
  std::function<void(const std::string&)> onDamaged;

  void AddLoss(uint32_t first, uint32_t last, uint64_t lost, bool exact) {
    if (!lossPending) {
      lossPending = true;
      lossFirst = first;
      lossCount = 0;
      lossExact = true;
    }
    lossLast = std::max(lossLast, last);
    if (lossLast < first) lossLast = last;
    lossCount += lost;
    lossExact = lossExact && exact;
  }

  void Learn(uint32_t id, uint64_t created) {
    for (SegmentInfo& s : pending) {
      if (s.id == id) {
        if (created != 0) s.created = created;
        return;
      }
    }
    pending.push_back(SegmentInfo{id, 0, created});
    std::sort(pending.begin(), pending.end(),
              [this](const SegmentInfo& a, const SegmentInfo& b) { return Key(a.id) < Key(b.id); });
  }
  void Forget(uint32_t id) {
    pending.erase(std::remove_if(pending.begin(), pending.end(), [id](const SegmentInfo& s) { return s.id == id; }),
                  pending.end());
  }
  bool Known(const std::vector<uint32_t>& listed, uint32_t id) const {
    return std::find(listed.begin(), listed.end(), id) != listed.end();
  }
  void Close() {
    (void)fd.Close();
    open = false;
    prefetched = 0;
  }

  // Steps of Follower::Next, in the order it takes them.
  void Absorb(const std::string& folder);
  [[nodiscard]] tResult Relist(const std::string& folder, std::string* error);
  // Chooses and opens the segment that comes next: 1 with cur open, 0
  // when none is there yet, -1 on a failure (*error).
  [[nodiscard]] int Advance(LiveNames* names, std::string* error);
  // 0 with cur open; 1 when it is not to be read (gone, damaged, old);
  // 2 when it is not ready (made a moment ago); -1 on a failure.
  [[nodiscard]] int OpenCurrent(const std::string& folder, bool laterKnown, std::string* error);
  bool EmitGap(FollowBatch* out) {
    if (!lossPending) return false;
    out->kind = FollowBatch::Kind::kGap;
    out->firstSegment = lossFirst;
    out->lastSegment = lossLast;
    out->lost = lossCount;
    out->exact = lossExact;
    out->resume = cur;
    lossPending = false;
    return true;
  }
};

// What the watch reported since the last look.
void Follower::State::Absorb(const std::string& folder) {
  if (!watch.open()) return;
  std::vector<SegmentChange> changes;
  bool overflowed = false, changed = false;
  watch.Drain(&changes, &overflowed, &changed);
  if (overflowed) relistDue = true;
  (void)folder;
  for (const SegmentChange& c : changes) {
    const bool isCur = mode != Mode::kUnset && c.id == cur.id;
    if (!c.made) {
      if (isCur && open) curGone = true;
      // A segment learnt and gone before it was read: the successor's
      // choice sees the hole and reports it.
      if (!(isCur && !open)) Forget(c.id);
      continue;
    }
    if (mode == Mode::kFirst || (mode != Mode::kUnset && Key(c.id) > Key(cur.id))) {
      Learn(c.id, 0);
    } else if (mode != Mode::kUnset && (open || mode == Mode::kAfter)) {
      // Made after the current segment under an id at or below it: ids
      // started again (a purge).
      Learn(c.id, cur.created + 1);
    }
  }
}

// The folder listed again: the watch lost track (its queue overflowed), or
// it was quiet for a while. Ids above the current one are learnt; lower ids
// matter only when the current segment went (a purge), and are then
// learnt with their creation times for SegmentAfter to judge.
tResult Follower::State::Relist(const std::string& folder, std::string* error) {
  relistDue = false;
  if (!watch.open() && watching) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && !watch.Open(folder, error)) return LGV_E_READ_FAILED;
  }
  std::vector<uint32_t> ids;
  if (Failed(ListFolderSegments(folder, &ids, error))) return LGV_E_READ_FAILED;
  SetBase(ids);
  if (open) {
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_nlink == 0) curGone = true;
  }
  const bool lowerCount = mode == Mode::kFirst || curGone || (mode == Mode::kAfter && !open);
  for (uint32_t id : ids) {
    if (mode == Mode::kFirst || Key(id) > Key(cur.id)) {
      Learn(id, 0);
    } else if (lowerCount && !(open && id == cur.id && !curGone)) {
      SegmentInfo info;
      if (Succeeded(files.Examine(id, &info, error))) {
        if (!(open && id == cur.id && SameSegment(cur.id, cur.created, info) && !curGone)) Learn(id, info.created);
      }
    }
  }
  error->clear();
  return LGV_OK;
}

int Follower::State::OpenCurrent(const std::string& folder, bool laterKnown, std::string* error) {
  char name[32];
  std::snprintf(name, sizeof name, "/%08X_events.dat", cur.id);
  const std::string path = folder + name;
  // Never waits on a FIFO under the name; only a regular file is read (below).
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!file) {
    if (errno == ENOENT || errno == ELOOP) return 1;
    *error = Describe(path, errno);
    return -1;
  }
  struct statx st {};
  if (::statx(file.get(), "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE | STATX_BTIME, &st) != 0) {
    *error = Describe(path, errno);
    return -1;
  }
  if (!S_ISREG(st.stx_mode)) return 1;
  const uint64_t created = (st.stx_mask & STATX_BTIME) != 0 ? FileTimeOf(st.stx_btime) : 0;
  // The header, and with it the first records when reading starts at 0.
  const size_t want = next == 0 ? buffer.size() : lgv::record_file_format::HEADER_SIZE;
  const ssize_t n = ReadOnce(file.get(), 0, buffer.data(), want);
  if (n < 0) {
    *error = Describe(path, errno);
    return -1;
  }
  const uint32_t recordSize = files.recordSize();
  if (n < ssize_t(lgv::record_file_format::HEADER_SIZE) || recordSize == 0 ||
      !EventsHeaderReads(*reinterpret_cast<const uint8_t(*)[lgv::record_file_format::HEADER_SIZE]>(buffer.data()),
                         st.stx_size, recordSize)) {
    if (n == 0 && !laterKnown) return 2;  // its header is on its way
    if (n < ssize_t(lgv::record_file_format::HEADER_SIZE) && !laterKnown) return 2;
    if (n != 0 && std::find(warned.begin(), warned.end(), cur.id) == warned.end()) {
      warned.push_back(cur.id);
      if (onDamaged) onDamaged(path);
    }
    return 1;
  }
  cur.created = created;
  cur.count = uint32_t(std::min<uint64_t>(st.stx_size <= lgv::record_file_format::HEADER_SIZE
                                              ? 0
                                              : (st.stx_size - lgv::record_file_format::HEADER_SIZE) / recordSize,
                                          lgv::record_file_format::INDEX_LIMIT - 1));
  fd = std::move(file);
  open = true;
  curGone = false;
  curDone = false;
  prefetched = next == 0 ? uint32_t((size_t(n) - lgv::record_file_format::HEADER_SIZE) / recordSize) : 0;
  prefetchedAt = 0;
  if (next == 0 && prefetched < batch && laterKnown) curDone = true;  // a short read after a later one existed
  return 0;
}

int Follower::State::Advance(LiveNames* names, std::string* error) {
  for (;;) {
    if (mode == Mode::kUnset) return 0;
    if (mode != Mode::kForced) {
      const SegmentInfo* pick = nullptr;
      bool restarted = false;
      if (mode == Mode::kFirst) {
        if (!pending.empty()) pick = &pending.front();
      } else {
        const Successor after = SegmentAfter(pending, cur.id, cur.created, base);
        pick = after.segment;
        restarted = after.restarted;
      }
      if (pick == nullptr) return 0;
      const SegmentInfo chosen = *pick;
      if (mode == Mode::kAfter) {
        if (restarted) {
          if (chosen.id > 1) AddLoss(1, chosen.id - 1, 0, false);
        } else if (Key(chosen.id) > Key(cur.id) + 1) {
          const uint32_t before = chosen.id == 1 ? lgv::segments_format::MAX_SEGMENT_ID : chosen.id - 1;
          AddLoss(lossPending ? lossFirst : lgv::segment_ring::After(cur.id), before, 0, false);
        }
      }
      const SegmentInfo before = cur;
      pending.erase(std::remove_if(pending.begin(), pending.end(),
                                   [&](const SegmentInfo& s) { return Key(s.id) <= Key(chosen.id); }),
                    pending.end());
      cur = chosen;
      next = 0;
      const int r = OpenCurrent(files.folder(), !pending.empty(), error);
      if (r < 0) return -1;
      if (r == 2) {
        // Not ready: back where it was, to be chosen again.
        Learn(chosen.id, chosen.created);
        cur = before;
        return 0;
      }
      if (r == 1) {
        // Gone before it was read, or damaged.
        AddLoss(chosen.id, chosen.id, 0, false);
        mode = Mode::kAfter;
        continue;
      }
      if (restarted && cur.created != 0) {
        // Segments made before the new first one are the old database's,
        // which the purge has not deleted yet.
        pending.erase(
            std::remove_if(pending.begin(), pending.end(),
                           [this](const SegmentInfo& s) { return s.created != 0 && s.created < cur.created; }),
            pending.end());
      }
      mode = Mode::kAfter;
    } else {
      // The position StartAt gave: open it where it stands.
      const int r = OpenCurrent(files.folder(), !pending.empty(), error);
      if (r < 0) return -1;
      if (r == 2) return 0;
      mode = Mode::kAfter;
      if (r == 1) {
        AddLoss(cur.id, cur.id, 0, false);
        continue;
      }
    }
    if (names != nullptr) names->Pin(cur.id, cur.created);
    return 1;
  }
}

Follower::Follower(std::string databaseFolder, uint32_t recordSize, bool watch)
    : state_(std::make_unique<State>(databaseFolder, recordSize)),
      folder_(std::move(databaseFolder)),
      recordSize_(recordSize) {
  state_->watching = watch;
  state_->batch = std::max<uint32_t>(1, std::min<uint32_t>(kBatch, kBatchBytes / std::max<uint32_t>(1, recordSize)));
  state_->buffer.resize(lgv::record_file_format::HEADER_SIZE + size_t(state_->batch) * recordSize);
}

Follower::~Follower() = default;

void Follower::OnDamagedHeader(std::function<void(const std::string& path)> report) {
  state_->onDamaged = report;
  state_->files.OnDamagedHeader(std::move(report));
}

int Follower::descriptor() const { return state_->watch.open() ? state_->watch.descriptor() : -1; }

tResult Follower::Open(std::string* error) {
  error->clear();
  if (state_->watching) {
    struct stat st {};
    // A folder not made yet has nothing to watch; the quiet-second listing
    // finds its segments once it is there.
    if (::stat(folder_.c_str(), &st) == 0 && !state_->watch.Open(folder_, error)) return LGV_E_READ_FAILED;
  }
  const tResult r = ListFolderSegments(folder_, &listed_, error);
  state_->SetBase(listed_);
  return r;
}

tResult Follower::Examine(uint32_t id, SegmentInfo* out, std::string* error) const {
  return state_->files.Examine(id, out, error);
}

void Follower::StartAt(const SegmentInfo& segment, uint32_t index) {
  State& s = *state_;
  s.mode = State::Mode::kForced;
  s.cur = segment;
  s.next = index;
  s.pending.clear();
  for (uint32_t id : listed_) {
    if (s.Key(id) > s.Key(segment.id)) s.pending.push_back(SegmentInfo{id, 0, 0});
  }
}

void Follower::StartAtFirst() {
  State& s = *state_;
  s.mode = State::Mode::kFirst;
  s.pending.clear();
  for (uint32_t id : listed_) s.pending.push_back(SegmentInfo{id, 0, 0});
}

CursorCheck Follower::StartAfter(uint32_t segment, uint32_t index, uint64_t created, std::string* error) {
  State& s = *state_;
  CursorCheck check;
  if (s.Known(listed_, segment)) {
    SegmentInfo info;
    const tResult r = Examine(segment, &info, error);
    if (Succeeded(r) && SameSegment(segment, created, info)) {
      if (uint64_t(index) >= info.count) {
        // Records the segment lost after the cursor was taken (a torn tail
        // cut back), or a cursor made by hand: the records it holds up to
        // the cursor were given, whatever lands at its end is new.
        const bool finished = listed_.back() != segment;
        check.note = "names record " + std::to_string(index) + " of segment " + std::to_string(segment) +
                     ", which holds " + std::to_string(info.count) + " records; going on at " +
                     (finished ? "the next segment" : "record " + std::to_string(info.count));
        check.held = info.count;
        StartAt(info, info.count);
        return check;
      }
      StartAt(info, index + 1);
      return check;
    }
    if (Failed(r) && r != LGV_E_NOT_FOUND) {
      check.verdict = CursorCheck::Verdict::kRefused;
      check.why = *error;
      return check;
    }
  }
  // The segment is not there (or another one is, under its id): a drop or
  // a purge explains that, by the rule that tells them apart.
  std::vector<SegmentInfo> list;
  if (Failed(s.files.List(&list, error))) {
    check.verdict = CursorCheck::Verdict::kRefused;
    check.why = *error;
    return check;
  }
  const Successor after = SegmentAfter(list, segment, created, s.base);
  // A drop takes the oldest segments, so a cursor below the first one is
  // explained; one past the last is explained only by a purge, after which
  // every segment there was made after the cursor's.
  const bool allMadeAfter = created != 0 && std::all_of(list.begin(), list.end(), [created](const SegmentInfo& s) {
                              return s.created > created;
                            });
  // Ids past the last one are also those before the first once ids went on
  // below after the last id: a cursor made before the first segment is of
  // one dropped since (a top run that retention took).
  const bool dropped = created != 0 && !list.empty() && list.front().created != 0 && created < list.front().created;
  if (!list.empty() && s.Key(segment) > s.Key(list.back().id) && !dropped && !(after.restarted && allMadeAfter)) {
    check.verdict = CursorCheck::Verdict::kRefused;
    check.why = "names segment " + std::to_string(segment) + ", but the database holds segments " +
                std::to_string(list.front().id) + " to " + std::to_string(list.back().id) +
                " and none was purged or dropped after it";
    return check;
  }
  check.verdict = CursorCheck::Verdict::kGap;
  s.mode = State::Mode::kAfter;
  s.cur = SegmentInfo{segment, 0, created};
  s.next = index + 1;
  s.pending = list;
  // Whatever it held after the cursor is unknown.
  s.AddLoss(segment, segment, 0, false);
  return check;
}

tResult Follower::Next(uint32_t maxRecords, FollowBatch* out, std::string* error) {
  State& s = *state_;
  error->clear();
  *out = FollowBatch{};
  const uint32_t want = std::max<uint32_t>(1, std::min(maxRecords, s.batch));
  uint8_t* const records = s.buffer.data() + lgv::record_file_format::HEADER_SIZE;
  for (;;) {
    s.Absorb(folder_);
    if (s.relistDue && Failed(s.Relist(folder_, error))) return LGV_E_READ_FAILED;
    if (!s.open) {
      const int r = s.Advance(names_, error);
      if (r < 0) return LGV_E_READ_FAILED;
      if (r == 0) return LGV_OK;  // nothing (new) there yet
      if (s.EmitGap(out)) return LGV_OK;
    }
    out->segment = s.cur;
    out->first = s.next;
    out->records = nullptr;
    if (s.prefetched > 0) {
      const uint32_t n = std::min(s.prefetched, want);
      out->kind = FollowBatch::Kind::kRecords;
      out->records = records + size_t(s.prefetchedAt) * recordSize_;
      out->count = n;
      s.prefetched -= n;
      s.prefetchedAt += n;
      s.next += n;
      return LGV_OK;
    }
    if (s.curDone) {
      s.Close();
      continue;
    }
    // Known before the read: a later segment, or the name gone. A read
    // that then comes back short has seen all the segment will hold.
    const bool final = !s.pending.empty() || s.curGone;
    const ssize_t n = ReadOnce(s.fd.get(), lgv::record_file_format::HEADER_SIZE + uint64_t(s.next) * recordSize_,
                               records, size_t(want) * recordSize_);
    if (n < 0) {
      char name[32];
      std::snprintf(name, sizeof name, "/%08X_events.dat", s.cur.id);
      *error = Describe(folder_ + name, errno);
      return LGV_E_READ_FAILED;
    }
    const uint32_t got = uint32_t(size_t(n) / recordSize_);
    if (got > 0) {
      if (got < want && final) s.curDone = true;
      out->kind = FollowBatch::Kind::kRecords;
      out->records = records;
      out->count = got;
      s.next += got;
      return LGV_OK;
    }
    if (!final) return LGV_OK;  // the rest has not landed yet
    s.Close();
  }
}

bool Follower::Wait(int timeoutMs, std::string* error) {
  State& s = *state_;
  if (!s.watch.open()) {
    // No folder to watch yet: look again after the timeout.
    struct timespec t {
      timeoutMs / 1000, long(timeoutMs % 1000) * 1000000L
    };
    ::nanosleep(&t, nullptr);
    s.relistDue = true;
    return true;
  }
  bool timedOut = false;
  if (!s.watch.Wait(timeoutMs, &timedOut, error)) return false;
  if (timedOut) s.relistDue = true;  // the bounded recheck of a quiet watch
  return true;
}

}  // namespace logvane::survey
