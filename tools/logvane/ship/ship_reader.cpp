#include "ship_reader.h"

#include <algorithm>

#include <fmt/format.h>

namespace lgvcli {
namespace {

constexpr uint32_t kBatch = 1000;
constexpr uint32_t kBatchBytes = 1u << 20;

}  // namespace

ShipReader::ShipReader(SegmentFiles* files, std::string label, std::optional<Cursor> resume)
    : files_(files), label_(std::move(label)), last_(std::move(resume)) {
  batch_ = std::max<uint32_t>(1, std::min<uint32_t>(kBatch, kBatchBytes / files_->recordSize()));
  buffer_.resize(size_t(batch_) * files_->recordSize());
}

void ShipReader::AddLoss(uint32_t first, uint32_t last, uint64_t lost, bool exact) {
  if (!lossPending_) {
    lossPending_ = true;
    lossFirst_ = first;
    lossCount_ = 0;
    lossExact_ = true;
  }
  lossLast_ = last;
  lossCount_ += lost;
  lossExact_ = lossExact_ && exact;
}

void ShipReader::NoteVanished() {
  // Its count was final once a later segment existed; before that, records
  // may have landed after the last look.
  if (finalCount_ >= 0) {
    if (uint64_t(finalCount_) > next_) AddLoss(cur_.id, cur_.id, uint64_t(finalCount_) - next_, true);
  } else {
    AddLoss(cur_.id, cur_.id, 0, false);
  }
  positioned_ = false;
}

void ShipReader::PushGap(const SegmentInfo& resume, std::vector<ShipItem>* out) {
  ShipItem g;
  g.kind = ShipItem::Kind::kGap;
  g.after = last_;
  g.firstSegment = lossFirst_;
  g.lastSegment = lossLast_;
  g.lost = lossCount_;
  g.exact = lossExact_;
  g.resumeSegment = resume.id;
  g.resumeCreated = resume.created;
  g.gapId = fmt::format("gap:{}>{:08X}:{:016X}", last_ ? FormatCursor(*last_) : std::string("-"), resume.id,
                        resume.created);
  out->push_back(std::move(g));
  lossPending_ = false;
}

bool ShipReader::Poll(size_t max, std::vector<ShipItem>* out, std::string* error) {
  const size_t limit = out->size() + max;
  while (out->size() < limit) {
    if (!positioned_) {
      std::vector<SegmentInfo> list;
      if (logvane::Failed(files_->List(&list, error))) return false;
      if (!started_ && last_) {
        // The cursor's segment is still there: go on after its record.
        for (const SegmentInfo& s : list) {
          if (logvane::survey::SameSegment(last_->segment, last_->created, s)) {
            cur_ = s;
            next_ = last_->index + 1;
            finalCount_ = -1;
            positioned_ = started_ = true;
            break;
          }
        }
        if (!positioned_) {
          // Gone while nobody read: whatever it held after the cursor is
          // unknown.
          AddLoss(last_->segment, last_->segment, 0, false);
          cur_ = SegmentInfo{last_->segment, 0, last_->created};
          started_ = true;
        }
        if (positioned_) continue;
      }
      const SegmentInfo* pick = nullptr;
      if (!started_) {
        if (!list.empty()) pick = &list.front();
      } else {
        // A purge (ids start again) or a drop: SegmentAfter tells which.
        const logvane::survey::Successor after = logvane::survey::SegmentAfter(list, cur_.id, cur_.created);
        pick = after.segment;
        const bool restarted = after.restarted;
        if (pick != nullptr) {
          if (restarted) {
            if (pick->id > 1) AddLoss(1, pick->id - 1, 0, false);
          } else if (pick->id > cur_.id + 1) {
            AddLoss(lossPending_ ? lossFirst_ : cur_.id + 1, pick->id - 1, 0, false);
          }
        }
      }
      if (pick == nullptr) return true;  // nothing (new) there yet
      if (lossPending_) PushGap(*pick, out);
      cur_ = *pick;
      next_ = 0;
      finalCount_ = -1;
      positioned_ = started_ = true;
      continue;
    }
    SegmentInfo now;
    error->clear();
    if (logvane::Failed(files_->Examine(cur_.id, &now, error)) ||
        !logvane::survey::SameSegment(cur_.id, cur_.created, now)) {
      if (!error->empty()) return false;
      NoteVanished();
      continue;
    }
    SegmentInfo after;
    bool haveNext = logvane::Succeeded(files_->Next(cur_.id, &after, error));
    if (!error->empty()) return false;
    if (haveNext) {
      // A later segment exists, so this one is complete: count it again,
      // for records that landed between the two looks.
      if (logvane::Failed(files_->Examine(cur_.id, &now, error)) ||
          !logvane::survey::SameSegment(cur_.id, cur_.created, now)) {
        if (!error->empty()) return false;
        NoteVanished();
        continue;
      }
      finalCount_ = now.count;
    }
    if (next_ < now.count) {
      uint32_t want = uint32_t(std::min<uint64_t>({uint64_t(now.count - next_), uint64_t(batch_), limit - out->size()}));
      uint32_t got = 0;
      if (logvane::Failed(files_->Read(cur_.id, next_, want, buffer_.data(), &got, error))) return false;
      if (got == 0) {
        // Gone between the looks, or its header is damaged (said on
        // stderr): what it held is lost to us.
        SegmentInfo probe;
        error->clear();
        if (logvane::Failed(files_->Examine(cur_.id, &probe, error)) ||
            !logvane::survey::SameSegment(cur_.id, cur_.created, probe)) {
          if (!error->empty()) return false;
          NoteVanished();
          continue;
        }
        if (!haveNext) return true;
        AddLoss(cur_.id, cur_.id, now.count - next_, true);
        PushGap(after, out);
        cur_ = after;
        next_ = 0;
        finalCount_ = -1;
        continue;
      }
      for (uint32_t i = 0; i < got; ++i) {
        ShipItem e;
        e.kind = ShipItem::Kind::kEvent;
        e.segment = cur_;
        e.index = next_ + i;
        e.cursor = Cursor{label_, cur_.id, next_ + i, cur_.created};
        const uint8_t* r = buffer_.data() + size_t(i) * files_->recordSize();
        e.record.assign(r, r + files_->recordSize());
        last_ = e.cursor;
        out->push_back(std::move(e));
      }
      next_ += got;
      continue;
    }
    if (!haveNext) return true;  // all read; the rest has not landed yet
    if (after.id > cur_.id + 1) {
      // Segments between hold nothing readable (set aside as damaged).
      AddLoss(cur_.id + 1, after.id - 1, 0, false);
      PushGap(after, out);
    }
    cur_ = after;
    next_ = 0;
    finalCount_ = -1;
  }
  return true;
}

}  // namespace lgvcli
