// cEventDatabase: opening, closing and clearing a database, its segment
// list, the creation of segments, rotation and the append of an event.
//
// Write order for crash safety: a new segment's files exist before the
// header that is rewritten with it; a dropped segment leaves the header
// before its files go (retention.cpp). The header on disk therefore never
// names a first segment whose events.dat is gone.

#include "events/event_database.h"

#include <new>

#include "events/retention.h"
#include "events/segment_files.h"
#include "events/segments_header.h"
#include "logvane/constants.h"

namespace lgv {
namespace {

namespace fmt = segments_format;

// Frees every segment of the list; the database keeps its other fields.
void DiscardList(cEventDatabase* db) LGV_REQUIRES(db->lock) {
  for (SegmentEntry& e : db->segments) FreeSegment(e.segment);
  db->segments.clear();
  db->openSegments.clear();
}

cSegment* NewSegment(cEventDatabase* db, uint32_t id, bool create) LGV_REQUIRES(db->lock) {
  cSegment* s = new (std::nothrow) cSegment();
  if (s == nullptr) return nullptr;
  s->id = id;
  s->recordSize = db->header.recordSize;
  s->writable = !db->readOnly;
  s->create = create;
  s->helper = db->helper;
  s->lookupDictionary = db->sharedDictionary;
  s->database = db;
  return s;
}

// Reads the header of segments.dat. A header that cannot be read (size query
// or read failed) is an I/O failure, not a bad header: rewriting it would
// start the database over and lose every segment.
tResult ReadHeader(cEventDatabase* db, uint32_t recordSize, bool* fits) LGV_REQUIRES(db->lock) {
  *fits = false;
  qel::IDataSource* src = db->segmentsFile->source;
  uint64_t size = 0;
  if (src->GetSize(&size) != 0) return LGV_E_READ_FAILED;
  if (size < fmt::SIZE) return LGV_OK;
  uint8_t bytes[fmt::SIZE];
  qel::ByteRange range{bytes, bytes + sizeof bytes};
  if (src->Read(0, range) != 0 || range.end - range.begin != static_cast<ptrdiff_t>(sizeof bytes)) {
    return LGV_E_READ_FAILED;
  }
  const fmt::Header h = fmt::Decode(bytes);
  if (h.magic != fmt::MAGIC || h.recordSize != recordSize) return LGV_OK;
  db->header = h;
  *fits = true;
  return LGV_OK;
}

// A segment found on disk and not yet opened: its creation time, event
// count and bytes, as GetFileCreationTime, SegmentEventCount and
// SegmentBytes give them. The listing answers where it can; the helper is
// asked for the rest (a plain file the listing did not see).
tResult MeasureUnopened(cSegment* s, const cSegmentListing& listing, uint64_t* count, uint64_t* bytes) {
  bool known = false;
  tResult r = listing.CreationTime(s->id, &s->creationTime, &known);
  if (!known) r = s->helper->GetFileCreationTime(fmt::EVENTS_FILE, s->id, &s->creationTime);
  if (Failed(r)) return r;
  uint64_t size = 0;
  r = listing.FileSize(s->id, &size, &known);
  if (!known) r = s->helper->GetFilesSize(fmt::EVENTS_FILE, s->id, &size);
  if (Failed(r)) return r;
  *count = EventCountOfFileSize(size, s->recordSize);
  // SegmentBytes: a failed query counts 0.
  if (Failed(listing.MaskSize(s->id, bytes))) *bytes = 0;
  return LGV_OK;
}

// The same by the helper's queries alone, for a helper that cannot list.
tResult MeasureByQueries(cSegment* s, uint64_t* count, uint64_t* bytes) {
  tResult r = s->helper->GetFileCreationTime(fmt::EVENTS_FILE, s->id, &s->creationTime);
  if (Succeeded(r)) r = SegmentEventCount(s, count);
  if (Failed(r)) return r;
  *bytes = SegmentBytes(s);
  return LGV_OK;
}

// A reader beside a live writer lists the folder while the writer appends
// and rotates, so a listing can hold segment N's size from before N was
// finished together with N+1, which the writer made after it: reads would
// then skip N's last records. A writer never appends to a segment once its
// successor exists, and every entry but the last had a successor when the
// folder was listed, so their events.dat sizes measured now are final. The
// last entry's count may be stale, which only ends the list early.
void RemeasureFinishedSegments(cEventDatabase* db) LGV_REQUIRES(db->lock) {
  uint64_t ordinal = 0;
  for (size_t i = 0; i < db->segments.size(); ++i) {
    SegmentEntry& e = db->segments[i];
    uint64_t size = 0;
    if (i + 1 < db->segments.size() && Succeeded(e.segment->helper->GetFilesSize(fmt::EVENTS_FILE, e.id, &size))) {
      uint64_t count = EventCountOfFileSize(size, e.segment->recordSize);
      db->totalEvents += count - e.eventCount;
      e.eventCount = count;
    }
    e.firstOrdinal = ordinal;
    ordinal += e.eventCount;
  }
}

// Loads the longest run of consecutive segments from the header's first id
// whose events.dat exists. Only a missing events.dat ends the run; any
// other failure fails the open, since a shortened list would later reuse
// the ids of the segments it left out and delete their files. For the same
// reason a listing of the folder that fails fails the open.
//
// The folder is listed once for the whole run: asking the helper per
// segment would list the whole folder for every segment's "*.dat" sizes.
tResult LoadList(cEventDatabase* db) LGV_REQUIRES(db->lock) {
  cSegmentListing listing;
  auto* lister = dynamic_cast<cLogvaneHelperTessel*>(db->helper);
  if (lister != nullptr) {
    tResult r = lister->ListSegmentFiles(fmt::EVENTS_FILE, fmt::DAT_FILES_MASK, &listing);
    if (Failed(r)) return r == LGV_E_NOT_FOUND ? LGV_E_UNEXPECTED : r;
  }
  uint64_t ordinal = 0;
  db->nextSegmentId = db->header.firstSegmentId;
  while (db->nextSegmentId != 0 && db->nextSegmentId <= fmt::MAX_SEGMENT_ID) {
    cSegment* s = NewSegment(db, db->nextSegmentId, false);
    if (s == nullptr) return LGV_E_OUT_OF_MEMORY;
    uint64_t count = 0;
    uint64_t bytes = 0;
    tResult r = lister != nullptr ? MeasureUnopened(s, listing, &count, &bytes) : MeasureByQueries(s, &count, &bytes);
    if (Failed(r)) {
      FreeSegment(s);
      if (r != LGV_E_NOT_FOUND) return r;
      break;  // the run ends at the first missing events.dat
    }
    try {
      db->segments.push_back(SegmentEntry{s, s->id, ordinal, count, bytes});
    } catch (const std::bad_alloc&) {
      FreeSegment(s);
      return LGV_E_OUT_OF_MEMORY;
    }
    ordinal += count;
    db->totalEvents += count;
    db->totalBytes += bytes;
    ++db->nextSegmentId;
  }
  if (db->readOnly) RemeasureFinishedSegments(db);
  return LGV_OK;
}

tResult OpenLocked(cLogvaneHelper* helper, cEventDatabase* db, uint32_t recordSize, cObjectDictionary* shared)
    LGV_REQUIRES(db->lock) {
  db->totalEvents = 0;
  db->totalBytes = 0;
  db->helper = helper;
  db->attached = true;
  db->sharedDictionary = shared;
  db->readOnly = HelperIsReadOnly(helper);
  const uint8_t writable = db->readOnly ? 0 : 1;
  tResult r = helper->OpenFile(fmt::SEGMENTS_FILE, 0, writable, writable, &db->segmentsFile);
  if (Failed(r)) return r;
  bool fits = false;
  r = ReadHeader(db, recordSize, &fits);
  if (Failed(r)) return r;
  if (!fits) {
    if (db->readOnly) return LGV_E_PROHIBITED;
    db->header = fmt::Header{fmt::MAGIC, 0, recordSize};
    if (!WriteSegmentsHeader(db)) return LGV_E_WRITE_FAILED;
  }
  if (db->header.firstSegmentId != 0) {
    r = LoadList(db);
    if (Failed(r)) return r;
  }
  if (db->segments.empty()) {
    if (db->readOnly) {
      // An inspection sees an empty database; it creates nothing.
      db->nextSegmentId = db->header.firstSegmentId != 0 ? db->header.firstSegmentId : 1;
    } else {
      db->nextSegmentId = 1;
      db->header.firstSegmentId = 1;
      r = CreateSegment(db);
      if (Failed(r)) return r;
    }
  }
  db->open = true;
  return LGV_OK;
}

inline bool AnyLimit(const cEventDatabase* db) LGV_REQUIRES(db->lock) {
  return (db->limits[1] | db->limits[2] | db->limits[3] | db->limits[4] | db->limits[5] | db->limits[6]) != 0;
}

// Rotation, then retention; the caller holds the database lock.
tResult MaintainLocked(cEventDatabase* db, bool force) LGV_REQUIRES(db->lock) {
  if (!db->attached || db->segments.empty()) return LGV_OK;
  // Without a limit and without force neither half can act: the usual case
  // of every append, answered without measuring anything.
  if (!force && !AnyLimit(db)) return LGV_OK;
  const SegmentEntry& current = db->segments.back();
  const uint64_t events = db->limits[LIMIT_SEGMENT_EVENTS];
  const uint64_t bytes = db->limits[LIMIT_SEGMENT_BYTES];
  const uint64_t age = db->limits[LIMIT_SEGMENT_AGE];
  const bool rotate = (events != 0 && current.eventCount >= events) ||
                      (bytes != 0 && SegmentBytes(current.segment) >= bytes) ||
                      (age != 0 && SegmentAge(current.segment) >= age);
  if (rotate) {
    tResult r = CreateSegment(db);
    if (Failed(r)) return r;
  }
  return RetainSegments(db, force);
}

// The append of AppendEvent; the caller holds the database lock.
tResult AppendLocked(cEventDatabase* db, const void* record, uint32_t length, uint64_t* position)
    LGV_REQUIRES(db->lock) {
  if (!db->open) return LGV_E_DB_NOT_OPEN;
  if (db->readOnly) return LGV_E_PROHIBITED;
  // A failed rotation leaves the append on the old current segment.
  if (AnyLimit(db)) (void)MaintainLocked(db, false);
  if (db->segments.empty()) return LGV_E_UNEXPECTED;
  SegmentEntry& entry = db->segments.back();
  cSegment* s = entry.segment;
  tResult r = UseSegment(s);
  if (Failed(r)) return SegmentOpenResult(r);
  uint64_t index = 0;
  if (!s->recordFile->Append(record, length, &index)) return LGV_E_WRITE_FAILED;
  if (position != nullptr) *position = (uint64_t(s->id) << 32) | static_cast<uint32_t>(index);
  // The segment is open, so SegmentEventCount is its record count. By
  // difference rather than by one, so that a count that the open corrected
  // (a file reset for another record size) keeps the totals true.
  const uint64_t count = s->recordFile->recordCount;
  db->totalEvents = db->totalEvents - entry.eventCount + count;
  entry.eventCount = count;
  db->totalBytes -= entry.bytes;
  entry.bytes = SegmentBytes(s);
  db->totalBytes += entry.bytes;
  return LGV_OK;
}

}  // namespace

cEventDatabase::~cEventDatabase() { (void)CloseDatabase(this); }

tResult OpenDatabase(cLogvaneHelper* helper, cEventDatabase* db, uint32_t recordSize, cObjectDictionary* shared) {
  if (db == nullptr) return LGV_E_INVALID_ARG;
  cLockGuard guard(db->lock);
  if (db->open) return LGV_E_ALREADY_DONE;
  if (helper == nullptr || recordSize == 0) return LGV_E_INVALID_ARG;
  // A failed open leaves nothing behind (no list, segments.dat closed), so
  // that a later attempt starts clean.
  DiscardList(db);
  ReleaseFile(db->segmentsFile);
  tResult r = OpenLocked(helper, db, recordSize, shared);
  if (Failed(r)) {
    DiscardList(db);
    ReleaseFile(db->segmentsFile);
    db->totalEvents = 0;
    db->totalBytes = 0;
  }
  return r;
}

tResult CloseDatabase(cEventDatabase* db) {
  if (db == nullptr) return LGV_OK;
  cLockGuard guard(db->lock);
  db->open = false;
  DiscardList(db);
  ReleaseFile(db->segmentsFile);
  return LGV_OK;
}

tResult ClearDatabase(cEventDatabase* db) {
  if (db == nullptr) return LGV_E_INVALID_ARG;
  cLockGuard guard(db->lock);
  if (!db->open) return LGV_E_DB_NOT_OPEN;
  if (db->readOnly) return LGV_E_PROHIBITED;
  cLogvaneHelper* helper = db->helper;
  const uint32_t recordSize = db->header.recordSize;
  cObjectDictionary* shared = db->sharedDictionary;
  (void)CloseDatabase(db);
  (void)helper->DeleteFiles(fmt::ALL_FILES_MASK, 0);
  return OpenDatabase(helper, db, recordSize, shared);
}

tResult CreateSegment(cEventDatabase* db) {
  if (!db->attached) return LGV_E_DB_NOT_ATTACHED;
  if (db->readOnly) return LGV_E_PROHIBITED;
  // Ids above 24 bits would alias inside event identifiers.
  if (db->nextSegmentId > fmt::MAX_SEGMENT_ID || db->nextSegmentId == 0) return LGV_E_OUT_OF_SPACE;
  if (db->segmentsFile == nullptr) return LGV_E_DB_NOT_OPEN;
  cSegment* s = NewSegment(db, db->nextSegmentId, true);
  if (s == nullptr) return LGV_E_OUT_OF_MEMORY;
  // Leftovers of an earlier segment with this number.
  (void)db->helper->DeleteFiles(fmt::ALL_FILES_MASK, s->id);
  tResult r = OpenSegment(s);
  if (Failed(r)) {
    FreeSegment(s);
    return r;
  }
  if (!WriteSegmentsHeader(db)) {
    FreeSegment(s);
    return LGV_E_WRITE_FAILED;
  }
  uint64_t count = 0;
  r = SegmentEventCount(s, &count);
  if (Failed(r)) {
    FreeSegment(s);
    return r;
  }
  const uint64_t bytes = SegmentBytes(s);
  const uint64_t first = db->segments.empty() ? 0 : db->segments.back().firstOrdinal + db->segments.back().eventCount;
  try {
    db->segments.push_back(SegmentEntry{s, s->id, first, count, bytes});
  } catch (const std::bad_alloc&) {
    FreeSegment(s);
    return LGV_E_OUT_OF_MEMORY;
  }
  db->totalBytes += bytes;
  ++db->nextSegmentId;
  return LGV_OK;
}

tResult MaintainDatabase(cEventDatabase* db, bool force) {
  if (db == nullptr) return LGV_E_INVALID_ARG;
  cLockGuard guard(db->lock);
  return MaintainLocked(db, force);
}

tResult AppendEvent(cEventDatabase* db, const void* record, uint32_t length, uint64_t* position) {
  if (db == nullptr) return LGV_E_INVALID_ARG;
  cLockGuard guard(db->lock);
  return AppendLocked(db, record, length, position);
}

tResult AppendEvent(cEventDatabase* db, const void* record, uint32_t length, uint64_t* position,
                    AppendTotals* totals) {
  *totals = AppendTotals{};
  if (db == nullptr) return LGV_E_INVALID_ARG;
  cLockGuard guard(db->lock);
  totals->totalBytesLimit = db->limits[LIMIT_TOTAL_BYTES];
  totals->bytesBefore = db->totalBytes;
  const tResult r = AppendLocked(db, record, length, position);
  totals->bytesAfter = db->totalBytes;
  return r;
}

tResult FlushDatabase(cEventDatabase* db) {
  if (db == nullptr) return LGV_E_INVALID_ARG;
  cLockGuard guard(db->lock);
  if (!db->open) return LGV_E_DB_NOT_OPEN;
  if (db->readOnly) return LGV_OK;  // nothing was written
  if (db->attached) {
    for (SegmentEntry& e : db->segments) (void)FlushSegment(e.segment);
  }
  return LGV_OK;
}

void StoreLimit(cEventDatabase* db, uint32_t type, uint64_t value) {
  if (db == nullptr || type < 1 || type > 6) return;
  cLockGuard guard(db->lock);
  db->limits[type] = value;
  (void)MaintainLocked(db, false);
}

uint64_t GetLimit(cEventDatabase* db, uint32_t type) {
  if (db == nullptr || type < 1 || type > 6) return 0;
  cLockGuard guard(db->lock);
  return db->limits[type];
}

DatabaseTotals ReadTotals(cEventDatabase* db) {
  DatabaseTotals t;
  if (db == nullptr) return t;
  cLockGuard guard(db->lock);
  t.events = db->totalEvents;
  t.bytes = db->totalBytes;
  t.segments = db->segments.size();
  t.totalBytesLimit = db->limits[LIMIT_TOTAL_BYTES];
  return t;
}

tResult DropOldestSegment(cEventDatabase* db) { return MaintainDatabase(db, true); }

}  // namespace lgv
