/*
 * Flattens the follower's batches into a list of items. The constructor places the follower, and
 * Poll then drains it until the list is full or nothing more has landed. Both share last_, which
 * moves with the records handed out and fixes where a gap stands.
 */
#include "ship_reader.h"

#include <cstring>

#include <fmt/format.h>

namespace lgvcli {

using logvane::survey::FollowBatch;

ShipReader::ShipReader(Follower* follower, std::string label, std::optional<Cursor> resume)
    : follower_(follower), label_(std::move(label)), last_(std::move(resume)) {
  std::string error;
  if (last_) {
    check_ = follower_->StartAfter(last_->segment, last_->index, last_->created, &error);
  } else {
    follower_->StartAtFirst();
  }
}

bool ShipReader::Poll(size_t max, std::vector<ShipItem>* out, std::string* error) {
  out->clear();
  const size_t limit = max;
  const uint32_t size = follower_->recordSize();
  // Room for every record at once: the items point into it, so it must not
  // move while they are made.
  records_.resize(max * size);
  size_t used = 0;
  while (out->size() < limit) {
    FollowBatch b;
    // Asking only for the slots left keeps the copies inside records_; a gap takes a slot but no
    // bytes.
    if (logvane::Failed(follower_->Next(uint32_t(std::min<size_t>(limit - out->size(), UINT32_MAX)), &b, error))) {
      return false;
    }
    if (b.kind == FollowBatch::Kind::kNone) return true;  // the rest has not landed yet
    if (b.kind == FollowBatch::Kind::kGap) {
      ShipItem g;
      g.kind = ShipItem::Kind::kGap;
      g.after = last_;
      g.firstSegment = b.firstSegment;
      g.lastSegment = b.lastSegment;
      g.lost = b.lost;
      g.exact = b.exact;
      g.resumeSegment = b.resume.id;
      g.resumeCreated = b.resume.created;
      // Built only from last_ and the resume point, so it repeats after a restart: with no last_,
      // id 26 and created 255 give "gap:->0000001A:00000000000000FF".
      g.gapId = fmt::format("gap:{}>{:08X}:{:016X}", last_ ? FormatCursor(*last_) : std::string("-"), b.resume.id,
                            b.resume.created);
      out->push_back(std::move(g));
      continue;
    }
    std::memcpy(records_.data() + used, b.records, size_t(b.count) * size);
    for (uint32_t i = 0; i < b.count; ++i) {
      ShipItem& e = out->emplace_back();
      e.kind = ShipItem::Kind::kEvent;
      e.segment = b.segment;
      e.index = b.first + i;
      e.cursor = Cursor{label_, b.segment.id, b.first + i, b.segment.created};
      e.record = records_.data() + used;
      e.recordSize = size;
      used += size;
    }
    // After an empty batch, back() could be a gap, which has no cursor of its own, or not exist.
    if (b.count != 0) last_ = out->back().cursor;
  }
  return true;
}

}  // namespace lgvcli
