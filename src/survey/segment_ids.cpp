#include "survey/segment_ids.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "events/planted_ids.h"
#include "events/segments_format.h"
#include "storage/own_files.h"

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

// The ids of seen (merged) that are segments: those at the top that no
// writer of ours made (events/planted_ids.h) are left out, as the engine's
// open leaves them out.
void DropPlanted(std::vector<Seen>* seen) {
  std::vector<uint32_t> ids;
  ids.reserve(seen->size());
  for (const Seen& s : *seen) ids.push_back(s.id);
  // ids and seen run in step, so an id's entry is found by binary search.
  auto at = [seen](uint32_t id) -> const Seen& {
    return *std::lower_bound(seen->begin(), seen->end(), id, [](const Seen& s, uint32_t v) { return s.id < v; });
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
  if (err == 0) DropPlanted(&seen);
  for (const Seen& s : seen) {
    if (s.id > above && (which == SegmentIdsOf::kOwnFiles || s.liveEvents)) ids->push_back(s.id);
  }
  return err;
}

}  // namespace logvane::survey
