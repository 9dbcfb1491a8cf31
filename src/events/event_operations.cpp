// Reading and overwriting events, finding segments, the oldest segment's
// age and time, and the walk over the objects of the segment dictionaries.
//
// Every operation holds the database lock from start to end, so a read sees
// no append, rotation or drop halfway.

#include <algorithm>

#include "dictionary/object_dictionary.h"
#include "events/event_database.h"
#include "events/segment_files.h"
#include "events/segment_ring.h"
#include "storage/record_file_format.h"

namespace lgv {
namespace {

constexpr uint32_t FROM_END = 0xFFFFFFFF;

}  // namespace

namespace {

// The index of the entry with this id, or the list's size. Ids ascend along
// the list in ring order from its front (segment_ring.h), so this is a
// binary search on the distance from the front.
size_t IndexOfId(cEventDatabase* db, uint32_t segmentId) LGV_REQUIRES(db->lock) {
  auto& list = db->segments;
  if (list.empty()) return 0;
  const uint32_t front = list.front().id;
  auto it = std::lower_bound(list.begin(), list.end(), segmentId, [front](const SegmentEntry& e, uint32_t id) {
    return segment_ring::Distance(front, e.id) < segment_ring::Distance(front, id);
  });
  return it != list.end() && it->id == segmentId ? size_t(it - list.begin()) : list.size();
}

// The first entry that holds ordinal (FirstOrdinal <= ordinal < its end),
// with *offset set to the ordinal's place in it; the list's size when the
// ordinal lies past the end. Entry ends never decrease along the list, so
// this is a binary search; entries without events are passed over.
size_t IndexOfOrdinal(cEventDatabase* db, uint64_t ordinal, uint64_t* offset) LGV_REQUIRES(db->lock) {
  auto& list = db->segments;
  const uint64_t stamp = db->ordinalOrigin + ordinal;
  auto it = std::upper_bound(list.begin(), list.end(), stamp,
                             [](uint64_t v, const SegmentEntry& e) { return v < e.firstStamp + e.eventCount; });
  if (it == list.end()) return list.size();
  *offset = stamp - it->firstStamp;
  return size_t(it - list.begin());
}

}  // namespace

SegmentEntry* FindSegment(cEventDatabase* db, uint32_t segmentId) {
  if (db->segments.empty()) return nullptr;
  if (segmentId == 0 || segmentId == db->segments.back().id) return &db->segments.back();
  const size_t i = IndexOfId(db, segmentId);
  return i < db->segments.size() ? &db->segments[i] : nullptr;
}

// A segment delivers at most the records its entry counts and the caller
// asked for, however large the buffer: reading to the end of the buffer
// would take in records the entry does not count (one still being appended
// by another process among them) and would make the count disagree.
tResult ReadEvents(cEventDatabase* db, uint32_t positionLow, uint32_t positionHigh, void* buffer, uint32_t requested,
                   uint32_t bufferSize, uint32_t* countRead) {
  if (db == nullptr) return LGV_E_INVALID_ARG;
  cLockGuard guard(db->lock);
  if (!db->open) return LGV_E_DB_NOT_OPEN;
  if (countRead != nullptr) *countRead = 0;
  if (buffer == nullptr) return LGV_E_INVALID_ARG;
  const uint32_t recordSize = db->header.recordSize;
  auto& list = db->segments;

  // The first entry to read and the offset in it, found in O(log n): by id
  // for a position in a segment, else by ordinal (a segment id not in the
  // list reads as an ordinal, as does high word 0).
  size_t i = list.size();
  uint64_t offset = positionLow;
  uint64_t ordinal = positionLow;
  bool byOrdinal = true;
  if (positionHigh == FROM_END) {
    if (list.empty()) return LGV_E_UNEXPECTED;
    const uint64_t end = FirstOrdinal(db, list.back()) + list.back().eventCount;
    const int64_t back = static_cast<int64_t>((uint64_t(positionHigh) << 32) | positionLow);
    const int64_t start = static_cast<int64_t>(end) + back;
    ordinal = start < 0 ? 0 : static_cast<uint64_t>(start);
  } else if (positionHigh != 0) {
    const size_t k = IndexOfId(db, positionHigh);
    if (k < list.size()) {
      if (positionLow >= list[k].eventCount) return LGV_E_INDEX_BEYOND_RECORDS;
      i = k;
      byOrdinal = false;
    }
  }
  if (byOrdinal) i = IndexOfOrdinal(db, ordinal, &offset);

  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t delivered = 0;
  for (; i < list.size(); ++i) {
    SegmentEntry& e = list[i];
    if (offset >= e.eventCount) {
      offset -= e.eventCount;
      continue;
    }
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(e.eventCount - offset, requested));
    const uint64_t want = std::min<uint64_t>(uint64_t(n) * recordSize, bufferSize);
    uint64_t moved = 0;
    tResult r = OpenSegmentForReading(e.segment);
    if (Succeeded(r) && want != 0)
      r = ReadSegmentEvents(e.segment, record_file_format::HEADER_SIZE + offset * recordSize, out, want, &moved);
    if (Failed(r)) {
      if (!e.segment->failed) return SegmentOpenResult(r);
      // Damage found just now: the segment counts no events from here on.
      // A read at a position in it finds nothing there; a read by ordinal
      // goes on where the next segment's records now stand.
      if (positionHigh != 0 && positionHigh != FROM_END && e.id == positionHigh) return LGV_E_INDEX_BEYOND_RECORDS;
      continue;
    }
    const uint64_t whole = moved / recordSize;
    if (whole != n) return LGV_FEWER_RECORDS;
    requested -= n;
    out += uint64_t(n) * recordSize;
    bufferSize -= static_cast<uint32_t>(uint64_t(n) * recordSize);
    delivered += n;
    if (countRead != nullptr) *countRead = delivered;
    if (requested == 0) return LGV_OK;
    offset = 0;
  }
  return LGV_FEWER_RECORDS;
}

tResult WriteEvent(cEventDatabase* db, uint32_t index, uint32_t segmentId, const void* record, uint32_t length) {
  if (db == nullptr) return LGV_E_INVALID_ARG;
  cLockGuard guard(db->lock);
  if (!db->open) return LGV_E_DB_NOT_OPEN;
  if (db->readOnly) return LGV_E_PROHIBITED;
  SegmentEntry* e = FindSegment(db, segmentId);
  if (e == nullptr) return LGV_E_OBJECT_NOT_FOUND;
  tResult r = OpenSegment(e->segment);
  if (Failed(r)) return SegmentOpenResult(r);
  if (!e->segment->recordFile->WriteRecord(index, record, length)) return LGV_E_WRITE_FAILED;
  return LGV_OK;
}

uint64_t OldestSegmentAge(cEventDatabase* db) {
  if (db == nullptr) return 0;
  cLockGuard guard(db->lock);
  return db->segments.empty() ? 0 : SegmentAge(db->segments.front().segment);
}

uint64_t OldestSegmentTime(cEventDatabase* db) {
  if (db == nullptr) return 0;
  cLockGuard guard(db->lock);
  return db->segments.empty() ? 0 : db->segments.front().segment->creationTime;
}

// The walk goes through the segments' own dictionaries, oldest segment
// first, each in its tree order, passing over failed (damaged) segments. LGV_E_OBJECT_NOT_FOUND from a dictionary means
// "no more here"; any other answer ends the walk unchanged.
tResult FirstObjectId(cEventDatabase* db, uint64_t* id) {
  if (db == nullptr || id == nullptr) return LGV_E_INVALID_ARG;
  cLockGuard guard(db->lock);
  if (!db->open) return LGV_E_DB_NOT_OPEN;
  for (size_t i = 0; i < db->segments.size(); ++i) {
    cSegment* s = db->segments[i].segment;
    tResult r = OpenSegment(s);
    if (Failed(r) && s->failed) continue;  // damaged: its objects are left out, the walk goes on
    if (Failed(r)) return SegmentOpenResult(r);
    r = s->ownDictionary->NextObject(0, id);
    if (r != LGV_E_OBJECT_NOT_FOUND) return r;
  }
  return LGV_E_OBJECT_NOT_FOUND;
}

tResult NextObjectId(cEventDatabase* db, uint32_t prevLow, uint32_t prevSegment, uint64_t* id) {
  if (db == nullptr || id == nullptr) return LGV_E_INVALID_ARG;
  cLockGuard guard(db->lock);
  if (!db->open) return LGV_E_DB_NOT_OPEN;
  SegmentEntry* found = FindSegment(db, prevSegment);
  if (found == nullptr) return LGV_E_INVALID_ARG;
  const size_t at = prevSegment == 0 ? db->segments.size() - 1 : IndexOfId(db, found->id);
  cSegment* s = found->segment;
  tResult r = OpenSegment(s);
  if (Failed(r) && !s->failed) return SegmentOpenResult(r);
  if (Succeeded(r) && (prevSegment == found->id || (prevLow == 0 && prevSegment == 0))) {
    r = s->ownDictionary->NextObject((uint64_t(prevSegment) << 32) | prevLow, id);
    if (r != LGV_E_OBJECT_NOT_FOUND) return r;
  }
  for (size_t i = at + 1; i < db->segments.size(); ++i) {
    s = db->segments[i].segment;
    r = OpenSegment(s);
    if (Failed(r) && s->failed) continue;
    if (Failed(r)) return SegmentOpenResult(r);
    r = s->ownDictionary->NextObject(0, id);
    if (r != LGV_E_OBJECT_NOT_FOUND) return r;
  }
  return LGV_E_OBJECT_NOT_FOUND;
}

}  // namespace lgv
