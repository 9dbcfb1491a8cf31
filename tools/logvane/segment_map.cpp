#include "segment_map.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "logvane/result.h"
#include "events/segments_format.h"
#include "storage/own_files.h"

namespace lgvcli {
namespace {

// Segment ids fit in the 24 bits an event id gives them; a read position
// with a larger high word would be taken for an event id.
constexpr uint32_t kMaxSegmentId = lgv::segments_format::MAX_SEGMENT_ID;
// An index no segment reaches: a segment in the list answers 0x80000056.
constexpr uint32_t kFarIndex = 0xFFFFFFFE;

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// The segment ids of the folder's own segment file names, ascending.
logvane::tResult SegmentIdsWithFiles(const std::string& folder, std::vector<uint32_t>* ids) {
  ids->clear();
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return errno == ENOENT ? logvane::LGV_E_NOT_FOUND : logvane::LGV_E_READ_FAILED;
  while (dirent* e = readdir(dir.get())) {
    const uint32_t id = lgv::SegmentIdOfOwnName(e->d_name);
    if (id != 0 && id <= kMaxSegmentId) ids->push_back(id);
  }
  std::sort(ids->begin(), ids->end());
  ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
  return logvane::LGV_OK;
}

}  // namespace

SegmentMap::SegmentMap(logvane::iLogvane* api, uint32_t index, uint32_t recordSize, std::string folder)
    : api_(api), index_(index), folder_(std::move(folder)), scratch_(recordSize) {}

logvane::tResult SegmentMap::Beyond(uint32_t segment, uint32_t index, bool* beyond) {
  uint32_t n = 0;
  logvane::tResult r = api_->GetEvents(index_, index, segment, scratch_.data(), uint32_t(scratch_.size()), 1, &n,
                                       nullptr);
  *beyond = r == logvane::LGV_E_INDEX_BEYOND_RECORDS;
  if (*beyond || logvane::Succeeded(r)) return logvane::LGV_OK;
  return r;
}

logvane::tResult SegmentMap::Contains(uint32_t segment, bool* member) {
  *member = false;
  if (segment == 0 || segment > kMaxSegmentId) return logvane::LGV_OK;
  return Beyond(segment, kFarIndex, member);
}

logvane::tResult SegmentMap::Load(uint32_t /*headerFirstSegment*/) {
  members_.clear();
  counts_.clear();
  std::vector<uint32_t> candidates;
  logvane::tResult r = SegmentIdsWithFiles(folder_, &candidates);
  if (logvane::Failed(r)) return r;
  for (uint32_t s : candidates) {
    bool member = false;
    r = Contains(s, &member);
    if (logvane::Failed(r)) return r;
    if (member) members_.push_back(s);
  }
  return logvane::LGV_OK;
}

uint32_t SegmentMap::Next(uint32_t segment) const {
  auto it = std::upper_bound(members_.begin(), members_.end(), segment);
  return it == members_.end() ? 0 : *it;
}

uint32_t SegmentMap::Previous(uint32_t segment) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), segment);
  return it == members_.begin() ? 0 : *(it - 1);
}

logvane::tResult SegmentMap::Count(uint32_t segment, uint32_t* count) {
  auto cached = counts_.find(segment);
  if (cached != counts_.end()) {
    *count = cached->second;
    return logvane::LGV_OK;
  }
  // The count is the smallest index that is beyond: double, then halve.
  bool beyond;
  logvane::tResult r = Beyond(segment, 0, &beyond);
  if (logvane::Failed(r)) return r;
  uint64_t lo = 0;  // known below the count (unless the count is 0)
  uint64_t hi = 0;  // known beyond
  if (!beyond) {
    hi = 1;
    for (;;) {
      r = Beyond(segment, uint32_t(hi), &beyond);
      if (logvane::Failed(r)) return r;
      if (beyond) break;
      lo = hi;
      if (hi >= kFarIndex) return logvane::LGV_E_UNEXPECTED;
      hi = std::min<uint64_t>(hi * 2, kFarIndex);
    }
    while (hi - lo > 1) {
      uint64_t mid = lo + (hi - lo) / 2;
      r = Beyond(segment, uint32_t(mid), &beyond);
      if (logvane::Failed(r)) return r;
      (beyond ? hi : lo) = mid;
    }
  }
  counts_[segment] = uint32_t(hi);
  *count = uint32_t(hi);
  return logvane::LGV_OK;
}

}  // namespace lgvcli
