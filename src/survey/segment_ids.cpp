#include "survey/segment_ids.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "events/planted_ids.h"
#include "events/record_size_rule.h"
#include "events/segment_ring.h"
#include "events/segments_format.h"
#include "storage/own_files.h"
#include "survey/survey_files.h"

namespace logvane::survey {
namespace {

// What the listing saw of one id.
struct Seen {
  uint32_t id = 0;
  unsigned kinds = 0;       // lgv::SEGMENT_KIND_* bits, live or set aside
  bool liveEvents = false;  // a live %08X_events.dat
};

bool IsLiveEvents(const char* name) {
  return lgv::IsLiveOwnFileName(name) && std::strcmp(name + 8, "_events.dat") == 0;
}

// Sorts seen by id and merges the entries of each id into one.
void MergeById(std::vector<Seen>* seen) {
  std::sort(seen->begin(), seen->end(), [](const Seen& a, const Seen& b) { return a.id < b.id; });
  size_t out = 0;
  for (size_t i = 0; i < seen->size(); ++i) {
    if (out != 0 && (*seen)[out - 1].id == (*seen)[i].id) {
      (*seen)[out - 1].kinds |= (*seen)[i].kinds;
      (*seen)[out - 1].liveEvents = (*seen)[out - 1].liveEvents || (*seen)[i].liveEvents;
    } else {
      (*seen)[out++] = (*seen)[i];
    }
  }
  seen->resize(out);
}

}  // namespace

uint32_t FirstIdOfHeaderAt(int dirfd) {
  uint8_t bytes[lgv::segments_format::SIZE];
  uint64_t size = 0;
  if (ReadExactAt(dirfd, "segments.dat", 0, bytes, sizeof bytes, &size) != ssize_t(sizeof bytes)) return 0;
  const lgv::segments_format::Header h = lgv::segments_format::Decode(bytes);
  return lgv::record_size_rule::HeaderIsValid(h) ? h.firstSegmentId : 0;
}

uint64_t EventsBirthNanosAt(int dirfd, uint32_t id) {
  char name[32];
  std::snprintf(name, sizeof name, "%08X_events.dat", id);
  struct statx st {};
  if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME, &st) != 0) return 0;
  if ((st.stx_mask & STATX_BTIME) == 0 || st.stx_btime.tv_sec <= 0) return 0;
  return uint64_t(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec;
}

namespace {

// seen (merged, ascending) put into ring order as the engine's open puts
// its list (events/segment_ring.h). Costs nothing unless the last id has
// files: then a read of segments.dat and a statx or a few.
void OrderAsRing(int dirfd, std::vector<Seen>* seen) {
  if (seen->size() < 2 || seen->back().id != lgv::segments_format::MAX_SEGMENT_ID) return;
  std::vector<uint32_t> ids;
  ids.reserve(seen->size());
  for (const Seen& s : *seen) ids.push_back(s.id);
  auto at = [seen](uint32_t id) -> const Seen& {
    return *std::lower_bound(seen->begin(), seen->end(), id, [](const Seen& s, uint32_t v) { return s.id < v; });
  };
  const size_t start = lgv::segment_ring::WrapStart(
      ids, FirstIdOfHeaderAt(dirfd), [&](uint32_t id) { return at(id).liveEvents; },
      [dirfd](uint32_t id) { return EventsBirthNanosAt(dirfd, id); });
  std::rotate(seen->begin(), seen->begin() + std::ptrdiff_t(start), seen->end());
}

// The ids of seen (merged, in ring order) that are segments: those at the
// top that no writer of ours made (events/planted_ids.h) are left out, as
// the engine's open leaves them out.
void DropPlanted(std::vector<Seen>* seen) {
  std::vector<uint32_t> ids;
  ids.reserve(seen->size());
  for (const Seen& s : *seen) ids.push_back(s.id);
  // A copy by id, so that an id's entry is found by binary search.
  std::vector<Seen> byId(*seen);
  std::sort(byId.begin(), byId.end(), [](const Seen& a, const Seen& b) { return a.id < b.id; });
  auto at = [&byId](uint32_t id) -> const Seen& {
    return *std::lower_bound(byId.begin(), byId.end(), id, [](const Seen& s, uint32_t v) { return s.id < v; });
  };
  const size_t planted = lgv::planted_ids::NoSegmentsAtTop(
      ids, [&](uint32_t id) { return at(id).liveEvents; },
      [&](uint32_t id) { return at(id).kinds == lgv::SEGMENT_KINDS_ALL; });
  seen->resize(seen->size() - planted);
}

}  // namespace

int ListSegmentIds(int dirfd, SegmentIdsOf which, uint32_t above, std::vector<uint32_t>* ids) {
  ids->clear();
  const int dup = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return errno;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(dup), &::closedir);
  if (!dir) {
    const int err = errno;
    ::close(dup);
    return err;
  }
  ::rewinddir(dir.get());  // the duplicate shares dirfd's position
  int err = 0;
  std::vector<Seen> seen;
  for (;;) {
    errno = 0;  // readdir tells its end from its failure only by errno
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      err = errno;
      break;
    }
    const uint32_t id = lgv::SegmentIdOfOwnName(e->d_name);
    if (id == 0 || id > lgv::segments_format::MAX_SEGMENT_ID) continue;
    seen.push_back(Seen{id, lgv::SegmentFileKindOfOwnName(e->d_name), IsLiveEvents(e->d_name)});
  }
  MergeById(&seen);
  // A listing cut short cannot tell what lies at the top: it is kept whole.
  if (err == 0) {
    OrderAsRing(dirfd, &seen);
    DropPlanted(&seen);
  }
  for (const Seen& s : seen) {
    if (s.id > above && (which == SegmentIdsOf::kOwnFiles || s.liveEvents)) ids->push_back(s.id);
  }
  return err;
}

}  // namespace logvane::survey
