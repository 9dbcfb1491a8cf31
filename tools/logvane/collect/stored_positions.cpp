/*
 * Keeps the set of places already stored, as a floor plus index runs per segment, and answers
 * whether a given place is in it. Places enter through Insert, which keeps a segment's runs sorted
 * and apart; Fold then moves what it can into the floor and enforces the size limits. Load
 * rebuilds a set from what floor(), Runs() and newest() give, while FormatRun and ParseRun carry a
 * run to text and back.
 */
#include "collect/stored_positions.h"

#include <algorithm>

#include <fmt/format.h>

namespace lgvcli::collect {
namespace {

// Takes 1 to 16 upper-case digits, so the shift cannot lose bits of the 64; "2A" gives 42. Lower
// case is refused, and *out is left alone on failure.
bool ParseHexDigits(const std::string& text, uint64_t* out) {
  if (text.empty() || text.size() > 16) return false;
  uint64_t v = 0;
  for (char c : text) {
    const int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v << 4 | uint64_t(d);
  }
  *out = v;
  return true;
}

// Reads back what IndexText writes. Eight digits reach at most FFFFFFFF, which stays positive in
// int64_t and so cannot be mistaken for the place before the first record.
bool ParseIndex(const std::string& text, int64_t* out) {
  if (text == "-") {
    *out = SourcePosition::kBeforeFirst;
    return true;
  }
  uint64_t v = 0;
  if (text.size() != 8 || !ParseHexDigits(text, &v)) return false;
  *out = int64_t(v);
  return true;
}

std::string IndexText(int64_t index) {
  return index == SourcePosition::kBeforeFirst ? std::string("-") : fmt::format("{:08X}", uint32_t(index));
}

}  // namespace

// Both id and creation time must match, since a purge can make the same id again. The pointer goes
// into segments_, so adding or erasing a segment makes it invalid.
const StoredPositions::Segment* StoredPositions::Find(uint32_t id, uint64_t created) const {
  // Newest first: nearly every message is of the segment seen last.
  for (auto it = segments_.rbegin(); it != segments_.rend(); ++it) {
    if (it->id == id && it->created == created) return &*it;
  }
  return nullptr;
}

StoredPositions::Segment* StoredPositions::Find(uint32_t id, uint64_t created) {
  return const_cast<Segment*>(static_cast<const StoredPositions*>(this)->Find(id, created));
}

// The floor answers first, then one binary search over the segment's runs. With runs 3-5 and 9-9,
// index 7 finds 9-9, which starts after it, so 7 is not stored.
bool StoredPositions::Holds(const SourcePosition& p) const {
  if (floor_ && !After(p, *floor_)) return true;
  const Segment* s = Find(p.segment, p.created);
  if (s == nullptr) return false;
  // The first run that does not end before p.
  auto it = std::lower_bound(s->runs.begin(), s->runs.end(), p.index,
                             [](const std::pair<int64_t, int64_t>& r, int64_t i) { return r.second < i; });
  return it != s->runs.end() && it->first <= p.index;
}

// Needs first <= last. With runs 1-3, 5-6 and 9-9, inserting 4-4 starts at 1-3 (it touches 4),
// takes in 5-6 as well and stops at 9-9, leaving 1-6 and 9-9. When no run is touched, lo equals
// hi, nothing is erased and the new run goes in at its sorted place.
void StoredPositions::Insert(Segment* s, int64_t first, int64_t last) {
  auto& runs = s->runs;
  if (!runs.empty() && runs.back().second + 1 == first) {  // the usual case: the next record
    runs.back().second = last;
    return;
  }
  // The runs that overlap or touch first..last become one.
  auto lo = std::lower_bound(runs.begin(), runs.end(), first,
                             [](const std::pair<int64_t, int64_t>& r, int64_t i) { return r.second + 1 < i; });
  auto hi = lo;
  for (; hi != runs.end() && hi->first <= last + 1; ++hi) {
    first = std::min(first, hi->first);
    last = std::max(last, hi->second);
  }
  runs.insert(runs.erase(lo, hi), {first, last});
}

void StoredPositions::Raise(const SourcePosition& p) {
  if (!floor_ || After(p, *floor_)) floor_ = p;
}

void StoredPositions::Add(const SourcePosition& p) {
  if (!newest_ || After(p, *newest_)) newest_ = p;
  if (Holds(p)) return;
  Segment* s = Find(p.segment, p.created);
  const bool made = s == nullptr;
  if (made) {
    segments_.push_back(Segment{p.segment, p.created, {}});
    s = &segments_.back();
  }
  // The count before Insert tells a run that merely grew from one that was added or closed a gap:
  // adding 10 to a lone run 5-9 keeps the count at 1, and Fold can be skipped.
  const size_t runs = s->runs.size();
  Insert(s, p.index, p.index);
  // Folding changes nothing unless a segment or run came, or the run may
  // now join the floor.
  const bool atFloor = floor_ && floor_->segment == p.segment && floor_->created == p.created;
  if (made || atFloor || s->runs.size() != runs) Fold();
}

void StoredPositions::Merge(const StoredPositions& other) {
  if (other.floor_) Raise(*other.floor_);
  if (other.newest_ && (!newest_ || After(*other.newest_, *newest_))) newest_ = other.newest_;
  // Runs that the raised floor already covers may go in here, and the limits may be passed for a
  // while; the single Fold at the end puts both right.
  for (const Segment& o : other.segments_) {
    Segment* s = Find(o.id, o.created);
    if (s == nullptr) {
      segments_.push_back(Segment{o.id, o.created, {}});
      s = &segments_.back();
    }
    for (const auto& [first, last] : o.runs) Insert(s, first, last);
  }
  Fold();
}

// Whatever the floor covers leaves the runs; a run that joins the floor in
// its segment becomes the floor; then the oldest segments go while there
// are too many.
void StoredPositions::Fold() {
  // Goes round again after FoldOldest, because the raised floor may now cover or join other runs.
  // Every further round has one segment fewer, so the loop ends.
  for (;;) {
    runCount_ = 0;
    for (auto it = segments_.begin(); it != segments_.end();) {
      if (floor_ && !After(it->Last(), *floor_)) {
        it = segments_.erase(it);
        continue;
      }
      if (floor_ && floor_->segment == it->id && floor_->created == it->created) {
        auto& runs = it->runs;
        // With the floor at index 4 and runs 5-7 and 9-9, the first run moves the floor to 7 and
        // goes; 9 is past 8, so it stays and index 8 still counts as not stored.
        while (!runs.empty() && runs.front().first <= floor_->index + 1) {
          floor_->index = std::max(floor_->index, runs.front().second);
          runs.erase(runs.begin());
        }
        // An emptied segment must go at once, as Last() reads the back of the runs and needs at
        // least one.
        if (runs.empty()) {
          it = segments_.erase(it);
          continue;
        }
      }
      runCount_ += it->runs.size();
      ++it;
    }
    if (segments_.size() <= kKeptSegments && runCount_ <= kMaxRuns) return;
    FoldOldest();
  }
}

// Needs a segment to fold, which holds because Fold calls it when a limit is passed. Gaps between
// the folded segment's runs fall under the floor too, so a place missing there counts as stored
// from then on.
void StoredPositions::FoldOldest() {
  auto oldest = segments_.begin();
  for (auto it = segments_.begin(); it != segments_.end(); ++it) {
    if (After(oldest->Last(), it->Last())) oldest = it;
  }
  Raise(oldest->Last());
  segments_.erase(oldest);
}

std::vector<PositionRun> StoredPositions::Runs() const {
  std::vector<PositionRun> out;
  for (const Segment& s : segments_) {
    for (const auto& [first, last] : s.runs) out.push_back(PositionRun{s.id, s.created, first, last});
  }
  return out;
}

void StoredPositions::Load(const std::optional<SourcePosition>& floor, const std::vector<PositionRun>& runs,
                           const std::optional<SourcePosition>& newest) {
  floor_ = floor;
  newest_ = newest;
  segments_.clear();
  for (const PositionRun& r : runs) {
    Segment* s = Find(r.segment, r.created);
    if (s == nullptr) {
      segments_.push_back(Segment{r.segment, r.created, {}});
      s = &segments_.back();
    }
    // Runs may come in any order or overlap, since Insert sorts and joins them.
    Insert(s, r.first, r.last);
    const SourcePosition last{r.segment, r.last, r.created};
    if (!newest_ || After(last, *newest_)) newest_ = last;
  }
  Fold();
}

std::string StoredPositions::FormatRun(const PositionRun& r) {
  return fmt::format("{:08X}:{}-{}:{:016X}", r.segment, IndexText(r.first), IndexText(r.last), r.created);
}

bool StoredPositions::ParseRun(const std::string& text, PositionRun* out) {
  const size_t a = text.find(':');
  const size_t b = a == std::string::npos ? a : text.find(':', a + 1);
  if (a != 8 || b == std::string::npos) return false;
  const std::string middle = text.substr(a + 1, b - a - 1);
  // The search starts at 1 because a leading "-" is itself an index: "--0000002A" splits into -1
  // and 42, and "---" into -1 and -1.
  const size_t dash = middle.find('-', 1);
  uint64_t segment = 0;
  uint64_t created = 0;
  PositionRun r;
  // ParseHexDigits accepts shorter numbers, so the exact widths are checked here. A run that ends
  // before it starts is refused, as Insert relies on the order.
  if (dash == std::string::npos || !ParseHexDigits(text.substr(0, 8), &segment) || text.size() - b - 1 != 16 ||
      !ParseHexDigits(text.substr(b + 1), &created) || !ParseIndex(middle.substr(0, dash), &r.first) ||
      !ParseIndex(middle.substr(dash + 1), &r.last) || r.first > r.last) {
    return false;
  }
  r.segment = uint32_t(segment);
  r.created = created;
  *out = r;
  return true;
}

}  // namespace lgvcli::collect
