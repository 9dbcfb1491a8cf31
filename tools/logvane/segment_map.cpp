#include "segment_map.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "logvane/result.h"

namespace lgvcli {
namespace {

// Segment ids fit in the 24 bits an event id gives them; a read position
// with a larger high word would be taken for an event id.
constexpr uint32_t kMaxSegmentId = 0x00FFFFFF;
// An index no segment reaches: a segment in the list answers 0x80000056.
constexpr uint32_t kFarIndex = 0xFFFFFFFE;

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// Highest N of the folder's %08X_events.dat files, 0 when none.
logvane::tResult HighestSegmentFile(const std::string& folder, uint32_t* highest) {
  *highest = 0;
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return errno == ENOENT ? logvane::LGV_E_NOT_FOUND : logvane::LGV_E_READ_FAILED;
  while (dirent* e = readdir(dir.get())) {
    const char* n = e->d_name;
    if (std::strlen(n) != 19 || std::strcmp(n + 8, "_events.dat") != 0) continue;
    uint32_t id = 0;
    bool ok = true;
    for (int i = 0; i < 8 && ok; ++i) {
      char c = n[i];
      uint32_t d = c >= '0' && c <= '9' ? uint32_t(c - '0') : c >= 'A' && c <= 'F' ? uint32_t(c - 'A' + 10) : 99;
      ok = d < 16;
      id = id << 4 | d;
    }
    if (ok && id > *highest) *highest = id;
  }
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

logvane::tResult SegmentMap::Load(uint32_t headerFirstSegment) {
  first_ = last_ = 0;
  counts_.clear();
  uint32_t highest;
  logvane::tResult r = HighestSegmentFile(folder_, &highest);
  if (logvane::Failed(r)) return r;
  if (highest > kMaxSegmentId) highest = kMaxSegmentId;
  bool member = false;
  uint32_t s = headerFirstSegment == 0 ? 1 : headerFirstSegment;
  for (; s <= highest; ++s) {
    r = Contains(s, &member);
    if (logvane::Failed(r)) return r;
    if (member) break;
  }
  if (!member) return logvane::LGV_OK;
  first_ = last_ = s;
  for (;;) {
    r = Contains(last_ + 1, &member);
    if (logvane::Failed(r)) return r;
    if (!member) break;
    ++last_;
  }
  return logvane::LGV_OK;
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
