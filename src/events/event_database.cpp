// cEventDatabase: opening, closing and clearing a database, its segment
// list, the creation of segments, rotation and the append of an event.
//
// Write order for crash safety: a new segment's files exist before the
// header that is rewritten with it; a dropped segment leaves the header
// before its files go (retention.cpp). The header on disk therefore never
// names a first segment whose events.dat is gone.

#include "events/event_database.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "events/planted_ids.h"
#include "events/record_size_rule.h"
#include "events/retention.h"
#include "events/segment_files.h"
#include "events/segment_readers.h"
#include "events/segment_ring.h"
#include "events/segments_header.h"
#include "host/host_facade.h"
#include "logvane/constants.h"
#include "storage/failure_reason.h"
#include "storage/record_file_format.h"
#include "storage/utf8.h"

namespace lgv {
namespace {

namespace fmt = segments_format;

// Says once per open of the database that no segment can be made after
// the last id, naming its folder.
std::string FolderText(cEventDatabase* db) LGV_REQUIRES(db->lock) {
  std::string path = "a database folder";
  if (auto* tessel = dynamic_cast<cLogvaneHelperTessel*>(db->helper); tessel != nullptr) {
    try {
      const HostString& folder = tessel->Folder();
      std::string text(utf8::MeasureFromUtf16(folder.chars, folder.length), '\0');
      if (!text.empty()) (void)utf8::FromUtf16(folder.chars, folder.length, text.data());
      if (!text.empty()) path = std::move(text);
    } catch (const std::bad_alloc&) {
      // said without the folder's name
    }
  }
  return path;
}

void SayIdsUsedUp(cEventDatabase* db) LGV_REQUIRES(db->lock) {
  if (db->idsUsedUpSaid) return;
  db->idsUsedUpSaid = true;
  const std::string path = FolderText(db);
  char verb[112];
  std::snprintf(verb, sizeof verb, "make a segment after the last id %08X (appends go on in the current one) in",
                db->segments.empty() ? fmt::MAX_SEGMENT_ID : db->segments.back().id);
  TraceCodeFailure(nullptr, verb, path.c_str(), LGV_E_OUT_OF_SPACE);
}

// Says once per open that the ids above are used up and where the
// segments go on.
void SayWrap(cEventDatabase* db, uint32_t id) LGV_REQUIRES(db->lock) {
  if (db->wrapSaid) return;
  db->wrapSaid = true;
  const std::string path = FolderText(db);
  (void)host::Trace(
      nullptr, tessel::TRACE_ERROR,
      "lgv	segment ids after %08X are used up: going on at %08X, the lowest id no file uses, in %s",
      fmt::MAX_SEGMENT_ID, id, path.c_str());
}

// The id the next segment takes once nextSegmentId passed the last one:
// the lowest id that no file of the folder uses, ring-between the newest
// segment and the oldest; 0 when there is none, or when the ring could not
// be read back (no listing of the folder, or creation times the system
// does not keep: segment_ring.h).
uint32_t WrapId(cEventDatabase* db) LGV_REQUIRES(db->lock) {
  if (!db->listed || db->segments.empty()) return 0;
  std::vector<uint32_t> used;
  try {
    used.reserve(db->segments.size() + db->loneIds.size());
    for (const SegmentEntry& e : db->segments) used.push_back(e.id);
    used.insert(used.end(), db->loneIds.begin(), db->loneIds.end());
  } catch (const std::bad_alloc&) {
    return 0;
  }
  std::sort(used.begin(), used.end());
  uint32_t id = 1;
  for (uint32_t u : used) {
    if (u > id) break;
    if (u == id) ++id;
  }
  const uint32_t newest = db->segments.back().id;
  const uint32_t oldest = db->segments.front().id;
  if (id > fmt::MAX_SEGMENT_ID || segment_ring::Distance(newest, id) >= segment_ring::Distance(newest, oldest)) {
    return 0;
  }
  return id;
}

// Frees every segment of the list; the database keeps its other fields.
void DiscardList(cEventDatabase* db) LGV_REQUIRES(db->lock) {
  for (SegmentEntry& e : db->segments) FreeSegment(e.segment);
  db->segments.clear();
  db->openSegments.clear();
  db->ordinalOrigin = 0;
  db->listed = false;
  db->createLeftovers = false;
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
  s->lookupUnavailable = db->sharedUnavailable;
  s->database = db;
  return s;
}

// What the first 12 bytes of segments.dat say.
enum class HeaderState {
  kEmpty,    // no byte: just created, or cut before its first write
  kDamaged,  // too short, another magic, or a record size no database has
  kValid,
  kMissing,  // no segments.dat (read-only open only; a writable open creates it)
};

// Reads the header of segments.dat. A header that cannot be read (size query
// or read failed) is an I/O failure, not a bad header: rebuilding it now
// would be a guess where the file itself will say.
tResult ReadHeader(cEventDatabase* db, fmt::Header* h, HeaderState* state) LGV_REQUIRES(db->lock) {
  *state = HeaderState::kDamaged;
  // Only a read-only open goes on without the file (it is missing): the
  // header is then rebuilt in memory from the segment files.
  if (db->segmentsFile == nullptr) {
    *state = HeaderState::kMissing;
    return LGV_OK;
  }
  qel::IDataSource* src = db->segmentsFile->source;
  uint64_t size = 0;
  if (src->GetSize(&size) != 0) return LGV_E_READ_FAILED;
  if (size == 0) {
    *state = HeaderState::kEmpty;
    return LGV_OK;
  }
  if (size < fmt::SIZE) return LGV_OK;
  uint8_t bytes[fmt::SIZE];
  qel::ByteRange range{bytes, bytes + sizeof bytes};
  if (src->Read(0, range) != 0 || range.end - range.begin != static_cast<ptrdiff_t>(sizeof bytes)) {
    return LGV_E_READ_FAILED;
  }
  *h = fmt::Decode(bytes);
  if (!record_size_rule::HeaderIsValid(*h)) return LGV_OK;
  *state = HeaderState::kValid;
  return LGV_OK;
}

// The segment files of the folder, listed once per open.
struct FolderSegments {
  cSegmentListing listing;
  // Ids with own segment files (live or set aside), <= MAX_SEGMENT_ID, in
  // ring order: ascending, or from the top run on when wrapped.
  std::vector<uint32_t> ids;
  std::vector<uint32_t> lone;  // ids after ids.back() that are no segments (cEventDatabase::loneIds), ascending
  bool listed = false;         // false for a helper that cannot list: the list is then found by queries
  bool wrapped = false;        // ids run from the top run at MAX_SEGMENT_ID on into a low run
  uint32_t Highest() const { return ids.empty() ? 0 : ids.back(); }  // the newest
};

// Puts the listed ids into ring order (segment_ring.h): from the first id
// segments.dat names, with the birth times of the events.dat files as the
// listing saw them.
void OrderAsRing(uint32_t firstId, FolderSegments* out) {
  const auto live = [&](uint32_t id) { return out->listing.EventsFileListed(id); };
  const auto created = [&](uint32_t id) { return out->listing.BirthNanos(id); };
  const size_t start = segment_ring::WrapStart(out->ids, firstId, live, created);
  out->wrapped = start != 0;
  if (out->wrapped) segment_ring::ToRingOrder(&out->ids, start);
}

tResult ScanFolder(cEventDatabase* db, FolderSegments* out) LGV_REQUIRES(db->lock) {
  auto* lister = dynamic_cast<cLogvaneHelperTessel*>(db->helper);
  if (lister == nullptr) return LGV_OK;
  tResult r = lister->ListSegmentFiles(fmt::EVENTS_FILE, fmt::DAT_FILES_MASK, &out->listing);
  if (Failed(r)) return r == LGV_E_NOT_FOUND ? LGV_E_UNEXPECTED : r;
  r = out->listing.OwnIds(&out->ids);
  if (Failed(r)) return r;
  // A name with a prefix above 24 bits is no segment of ours: ids stop there.
  while (!out->ids.empty() && out->ids.back() > fmt::MAX_SEGMENT_ID) out->ids.pop_back();
  if (!out->ids.empty() && out->ids.back() == fmt::MAX_SEGMENT_ID) {
    // Only a folder with files at the last id may be wrapped: the header
    // says where its ring starts (read again by SettleHeader, which judges it).
    fmt::Header h{};
    HeaderState state = HeaderState::kDamaged;
    const bool read = Succeeded(ReadHeader(db, &h, &state)) && state == HeaderState::kValid;
    OrderAsRing(read ? h.firstSegmentId : 0, out);
  }
  // What lies at the top without being a segment (planted_ids.h) is kept
  // apart as lone ids. A live events.dat the listing did not see is asked
  // for by name: there after all, or unknown, it is kept as a segment.
  auto liveEvents = [&](uint32_t id) LGV_NO_THREAD_SAFETY_ANALYSIS {
    if (out->listing.EventsFileListed(id)) return true;
    uint64_t size = 0;
    return db->helper->GetFilesSize(fmt::EVENTS_FILE, id, &size) != LGV_E_NOT_FOUND;
  };
  auto whole = [&](uint32_t id) { return out->listing.WholeSegment(id); };
  const size_t lone = planted_ids::NoSegmentsAtTop(out->ids, liveEvents, whole);
  try {
    out->lone.assign(out->ids.end() - std::ptrdiff_t(lone), out->ids.end());
  } catch (const std::bad_alloc&) {
    return LGV_E_OUT_OF_MEMORY;
  }
  std::sort(out->lone.begin(), out->lone.end());
  out->ids.resize(out->ids.size() - lone);
  out->listed = true;
  return LGV_OK;
}

// Moves nextSegmentId past the ids that hold lone files.
void PassLoneIds(cEventDatabase* db) LGV_REQUIRES(db->lock) {
  auto at = std::lower_bound(db->loneIds.begin(), db->loneIds.end(), db->nextSegmentId);
  while (at != db->loneIds.end() && *at == db->nextSegmentId) {
    ++db->nextSegmentId;
    ++at;
  }
}

// The record size the events.dat header of segment id gives, or with
// borneOut the size its length bears out (record_size_rule.h); 0 when none.
uint32_t EventsHeaderRecordSize(cEventDatabase* db, uint32_t id, bool borneOut) LGV_REQUIRES(db->lock) {
  cStoreFile* f = nullptr;
  if (Failed(db->helper->OpenFile(fmt::EVENTS_FILE, id, 0, 0, &f))) return 0;
  uint8_t h[record_file_format::HEADER_SIZE];
  qel::ByteRange range{h, h + sizeof h};
  uint64_t size = 0;
  const bool read = f->source->GetSize(&size) == 0 && f->source->Read(0, range) == 0 &&
                    range.end - range.begin == static_cast<ptrdiff_t>(sizeof h);
  ReleaseFile(f);
  if (!read) return 0;
  return borneOut ? record_size_rule::RecordSizeOfEventsFile(h, size) : record_size_rule::RecordSizeOfEventsHeader(h);
}

// EventsHeaderRecordSize as the sizeOf (or borneOut) of record_size_rule.
// Made and called only while db->lock is held (the rule's templates cannot
// say so).
auto HeaderReader(cEventDatabase* db, bool borneOut = false) LGV_REQUIRES(db->lock) {
  return [db, borneOut](uint32_t id) LGV_NO_THREAD_SAFETY_ANALYSIS { return EventsHeaderRecordSize(db, id, borneOut); };
}

// The segments with a live events.dat, ascending: those whose headers
// record_size_rule counts.
std::vector<uint32_t> EventsIds(const FolderSegments& folder) {
  std::vector<uint32_t> ids;
  for (uint32_t id : folder.ids) {
    if (folder.listing.EventsFileListed(id)) ids.push_back(id);
  }
  return ids;
}

// The record size that most events.dat headers of the folder give, 0 when
// none gives one. Asked only when segments.dat cannot say alone, so it may
// open every events.dat once.
uint32_t FilesRecordSize(cEventDatabase* db, const FolderSegments& folder) LGV_REQUIRES(db->lock) {
  return record_size_rule::MostCommon(EventsIds(folder), HeaderReader(db));
}

// True when the files show a record size other than the header's.
bool FilesContradict(cEventDatabase* db, const FolderSegments& folder, uint32_t recordSize) LGV_REQUIRES(db->lock) {
  return record_size_rule::Contradict(EventsIds(folder), HeaderReader(db, true), recordSize);
}

// The first segment a rebuilt header names: the lowest id with an
// events.dat, else the lowest with any file.
uint32_t FirstIdOfFiles(const FolderSegments& folder) {
  for (uint32_t id : folder.ids) {
    if (folder.listing.EventsFileListed(id)) return id;
  }
  return folder.ids.empty() ? 0 : folder.ids.front();
}

// Keeps a damaged segments.dat under its set-aside name and opens a new one
// in its place. The open file is released first: a descriptor follows a
// renamed file, and the new header must not land in the kept copy.
tResult ReplaceSegmentsFile(cEventDatabase* db) LGV_REQUIRES(db->lock) {
  auto* helper = dynamic_cast<cLogvaneHelperTessel*>(db->helper);
  if (helper == nullptr) return LGV_E_DAMAGED;
  ReleaseFile(db->segmentsFile);
  tResult r = helper->SetAsideFile(fmt::SEGMENTS_FILE, 0);
  if (Succeeded(r) || r == LGV_E_NOT_FOUND) r = helper->OpenFile(fmt::SEGMENTS_FILE, 0, 1, 1, &db->segmentsFile);
  return r;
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
    if (i + 1 < db->segments.size() && !e.segment->failed &&
        Succeeded(e.segment->helper->GetFilesSize(fmt::EVENTS_FILE, e.id, &size))) {
      uint64_t count = EventCountOfFileSize(size, e.segment->recordSize);
      db->totalEvents += count - e.eventCount;
      e.eventCount = count;
    }
    e.firstStamp = db->ordinalOrigin + ordinal;
    ordinal += e.eventCount;
  }
}

// Appends an entry for s (owned from here on, freed on failure).
tResult AddEntry(cEventDatabase* db, cSegment* s, uint64_t count, uint64_t bytes) LGV_REQUIRES(db->lock) {
  const uint64_t ordinal =
      db->segments.empty() ? db->ordinalOrigin : db->segments.back().firstStamp + db->segments.back().eventCount;
  try {
    db->segments.push_back(SegmentEntry{s, s->id, ordinal, count, bytes});
  } catch (const std::bad_alloc&) {
    FreeSegment(s);
    return LGV_E_OUT_OF_MEMORY;
  }
  db->totalEvents += count;
  db->totalBytes += bytes;
  return LGV_OK;
}

// The list: every segment id that has files in the folder, live or set
// aside, also below the header's first id. Those are left by a drop whose
// deletion failed or was cut short, or the first id is what is damaged:
// reading them again costs nothing but a drop that is done again, leaving
// them out could hide intact segments for good. A segment without its
// events.dat is in the list as a failed one (no events, its files' bytes),
// so that its id is never made again and the segments after it stay. Any
// failure to measure a segment fails the open rather than leave it out.
//
// The folder is listed once for the whole run: asking the helper per
// segment would list the whole folder for every segment's "*.dat" sizes.
tResult LoadListed(cEventDatabase* db, const FolderSegments& folder) LGV_REQUIRES(db->lock) {
  std::vector<cSegment*> holes;  // failed for a missing events.dat
  for (uint32_t id : folder.ids) {
    cSegment* s = NewSegment(db, id, false);
    if (s == nullptr) return LGV_E_OUT_OF_MEMORY;
    uint64_t count = 0;
    uint64_t bytes = 0;
    tResult r = MeasureUnopened(s, folder.listing, &count, &bytes);
    if (Succeeded(r) && count == 0 && folder.listing.PlainFileSetAside(id)) {
      // An empty events.dat beside a set-aside one: the stand-in left when
      // that was set aside (segment.cpp). Failed as the segment was, so it
      // is never appended to.
      s->failed = true;
    } else if (r == LGV_E_NOT_FOUND) {
      s->failed = true;
      count = 0;
      if (Failed(folder.listing.MaskSize(id, &bytes))) bytes = 0;
      try {
        holes.push_back(s);
      } catch (const std::bad_alloc&) {
        FreeSegment(s);
        return LGV_E_OUT_OF_MEMORY;
      }
    } else if (Failed(r)) {
      FreeSegment(s);
      return r;
    }
    s->setAsideBytes = folder.listing.SetAsideBytes(id);
    s->setAsideCopies = folder.listing.SetAsideCopies(id);
    s->filesListed = !s->failed && folder.listing.LiveRegularFiles(id) == FILES_OF_SEGMENT;
    r = AddEntry(db, s, count, bytes + s->setAsideBytes);
    if (Failed(r)) return r;
  }
  // A hole below the newest segment gets an empty events.dat, so that
  // readers of the formats walk on past it; the newest takes appends and is
  // left as it is (appends go on in a new segment).
  for (cSegment* s : holes) {
    if (!s->writable || s == db->segments.back().segment || !MakeStandInEvents(s)) continue;
    SegmentEntry* e = FindSegment(db, s->id);
    if (e == nullptr) continue;
    e->bytes += record_file_format::HEADER_SIZE;
    db->totalBytes += record_file_format::HEADER_SIZE;
  }
  return LGV_OK;
}

// For a helper that cannot list: the run of consecutive segments from the
// first id whose events.dat exists.
tResult LoadQueried(cEventDatabase* db) LGV_REQUIRES(db->lock) {
  const uint32_t first = db->header.firstSegmentId;
  if (first == 0 || first > fmt::MAX_SEGMENT_ID) return LGV_OK;
  for (uint32_t id = first, n = 0; n < fmt::MAX_SEGMENT_ID; id = segment_ring::After(id), ++n) {
    cSegment* s = NewSegment(db, id, false);
    if (s == nullptr) return LGV_E_OUT_OF_MEMORY;
    uint64_t count = 0;
    uint64_t bytes = 0;
    tResult r = MeasureByQueries(s, &count, &bytes);
    if (Failed(r)) {
      FreeSegment(s);
      return r == LGV_E_NOT_FOUND ? LGV_OK : r;
    }
    r = AddEntry(db, s, count, bytes);
    if (Failed(r)) return r;
    db->nextSegmentId = id == fmt::MAX_SEGMENT_ID ? 0 : id + 1;
  }
  return LGV_OK;
}

tResult LoadList(cEventDatabase* db, const FolderSegments& folder) LGV_REQUIRES(db->lock) {
  tResult r = folder.listed ? LoadListed(db, folder) : LoadQueried(db);
  if (Failed(r)) return r;
  if (db->readOnly) RemeasureFinishedSegments(db);
  return LGV_OK;
}

// The header the database goes on with. segments.dat is trusted when it is
// valid, gives the record size asked for and names a first segment that the
// files do not contradict. Otherwise, when segment files exist, the header
// is rebuilt from them (first id: FirstIdOfFiles; record size: the one asked
// for, which the events.dat headers must not contradict); without segment
// files the database is new. A record size other than the database's is
// refused (LGV_E_INVALID_SIZE; LGV_E_PROHIBITED for a read-only open), never taken as a
// reason to start over. A damaged segments.dat is set aside before the new
// one is written; a read-only open writes nothing and goes on with the
// header in memory.
tResult SettleHeader(cEventDatabase* db, uint32_t recordSize, const FolderSegments& folder) LGV_REQUIRES(db->lock) {
  fmt::Header h{};
  HeaderState state = HeaderState::kDamaged;
  tResult r = ReadHeader(db, &h, &state);
  if (Failed(r)) return r;
  const tResult refusal = db->readOnly ? LGV_E_PROHIBITED : LGV_E_INVALID_SIZE;
  const uint32_t highest = folder.Highest();
  bool keepOld = false;  // the old file is damaged: set it aside
  if (state == HeaderState::kValid && h.recordSize != recordSize) {
    // The database's own record size, unless the files show that this
    // field is what is damaged.
    if (FilesRecordSize(db, folder) != recordSize) return refusal;
    keepOld = true;
  } else if (state == HeaderState::kValid) {
    // A record size field damaged into another plausible size: opening the
    // segments with it would take every events.dat for damage.
    if (FilesContradict(db, folder, recordSize)) return refusal;
    // Wrapped, a first id between the newest and the oldest names nothing.
    const bool contradicted =
        highest != 0 &&
        (h.firstSegmentId == 0 || (folder.wrapped ? h.firstSegmentId > highest && h.firstSegmentId < folder.ids.front()
                                                  : h.firstSegmentId > highest));
    if (!contradicted) {
      db->header = h;
      return LGV_OK;
    }
    // First id 0 is a fresh header whose first segment was never made.
    keepOld = h.firstSegmentId != 0;
  } else {
    if (highest != 0) {
      const uint32_t files = FilesRecordSize(db, folder);
      if (files != 0 && files != recordSize) return refusal;
    }
    keepOld = state == HeaderState::kDamaged;
  }
  db->header = fmt::Header{fmt::MAGIC, FirstIdOfFiles(folder), recordSize};
  if (db->readOnly) return LGV_OK;
  if (keepOld) {
    r = ReplaceSegmentsFile(db);
    if (Failed(r)) return r;
  }
  return WriteSegmentsHeader(db) ? LGV_OK : LGV_E_WRITE_FAILED;
}

tResult OpenLocked(cLogvaneHelper* helper, cEventDatabase* db, uint32_t recordSize, cObjectDictionary* shared)
    LGV_REQUIRES(db->lock) {
  db->totalEvents = 0;
  db->totalBytes = 0;
  db->helper = helper;
  db->attached = true;
  db->sharedDictionary = shared;
  db->readOnly = HelperIsReadOnly(helper);
  db->idsUsedUpSaid = false;
  db->wrapSaid = false;
  if (recordSize > fmt::MAX_RECORD_SIZE) return LGV_E_INVALID_SIZE;
  const uint8_t writable = db->readOnly ? 0 : 1;
  tResult r = helper->OpenFile(fmt::SEGMENTS_FILE, 0, writable, writable, &db->segmentsFile);
  // A read-only open of a database whose segments.dat is gone reads what
  // the segment files hold; one without segment files either is no
  // database, and opening it would create one.
  const bool missing = db->readOnly && r == LGV_E_NOT_FOUND;
  if (Failed(r) && !missing) return r;
  if (missing) db->segmentsFile = nullptr;
  FolderSegments folder;
  r = ScanFolder(db, &folder);
  // Without segments.dat and a listing, or without segment files, there is
  // nothing to read: the open fails as the missing file made it.
  if (Failed(r)) return missing ? LGV_E_NOT_FOUND : r;
  if (missing && folder.ids.empty()) return LGV_E_NOT_FOUND;
  r = SettleHeader(db, recordSize, folder);
  if (Failed(r)) return r;
  db->listed = folder.listed;
  db->loneIds = std::move(folder.lone);
  // Above every segment id with files, whatever the header says.
  db->nextSegmentId =
      folder.wrapped ? folder.Highest() + 1 : std::max<uint32_t>({1, db->header.firstSegmentId, folder.Highest() + 1});
  PassLoneIds(db);
  if (db->header.firstSegmentId != 0) {
    r = LoadList(db, folder);
    if (Failed(r)) return r;
    if (!folder.listed && !db->segments.empty()) {
      db->nextSegmentId = db->segments.back().id == fmt::MAX_SEGMENT_ID ? 0 : db->segments.back().id + 1;
    }
  }
  if (!db->segments.empty() && db->header.firstSegmentId != db->segments.front().id) {
    // The header names a first segment without files, or files of older
    // segments are still there: name the oldest segment the list holds.
    db->header.firstSegmentId = db->segments.front().id;
    if (!db->readOnly && !WriteSegmentsHeader(db)) return LGV_E_WRITE_FAILED;
  }
  if (db->segments.empty() && !db->readOnly) {
    db->header.firstSegmentId = db->nextSegmentId;
    r = CreateSegment(db);
    if (Failed(r)) return r;
  }
  // An inspection of an empty database sees it empty; it creates nothing.
  db->open = true;
  return LGV_OK;
}

constexpr uint32_t ROTATION_FIRST_RETRY_SECONDS = 1;
constexpr uint32_t ROTATION_LAST_RETRY_SECONDS = 300;
constexpr uint64_t FILE_TIME_UNITS_PER_SECOND = 10000000;

// A rotation, unless an earlier one failed and its wait is not over (a
// forced maintenance tries at once); see rotationRetryAt.
tResult RotateOrWait(cEventDatabase* db, bool force) LGV_REQUIRES(db->lock) {
  const uint64_t now = db->helper->GetTimeUtc();
  const uint64_t waitUnits = uint64_t(db->rotationWaitSeconds) * FILE_TIME_UNITS_PER_SECOND;
  // A clock set back by more than the wait does not hold the next try off.
  const bool waiting =
      db->rotationRetryAt != 0 && now < db->rotationRetryAt && now + 2 * waitUnits >= db->rotationRetryAt;
  if (waiting && !force) return LGV_OK;
  const tResult r = CreateSegment(db);
  if (Failed(r)) {
    db->rotationWaitSeconds = db->rotationWaitSeconds == 0
                                  ? ROTATION_FIRST_RETRY_SECONDS
                                  : std::min(db->rotationWaitSeconds * 2, ROTATION_LAST_RETRY_SECONDS);
    db->rotationRetryAt = now + uint64_t(db->rotationWaitSeconds) * FILE_TIME_UNITS_PER_SECOND;
    return r;
  }
  db->rotationRetryAt = 0;
  db->rotationWaitSeconds = 0;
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
  // A rotation that failed (the ids used up, a full disk) leaves appends on
  // the current segment, and is tried again only after a wait that grows
  // with each failure; retention still holds the database to its limits,
  // never dropping the current segment, so that it cannot grow past them.
  const tResult rotated = rotate ? RotateOrWait(db, force) : LGV_OK;
  const tResult retained = RetainSegments(db, force);
  return Failed(rotated) ? rotated : retained;
}

// What every append does before its write, the caller holding the database
// lock: rotation and retention, then the current segment opened; one that
// holds damage gives way to a new segment above it, which leaves the damaged
// one as it is. On success *segment is the current segment, open.
tResult PrepareAppend(cEventDatabase* db, cSegment** segment) LGV_REQUIRES(db->lock) {
  if (!db->open) return LGV_E_DB_NOT_OPEN;
  if (db->readOnly) return LGV_E_PROHIBITED;
  // A failed rotation leaves the append on the old current segment.
  if (AnyLimit(db)) (void)MaintainLocked(db, false);
  if (db->segments.empty()) return LGV_E_UNEXPECTED;
  cSegment* s = db->segments.back().segment;
  tResult r = UseSegment(s);
  if (Failed(r) && s->failed) {
    r = CreateSegment(db);
    if (Failed(r)) return SegmentOpenResult(r);
    s = db->segments.back().segment;
    r = UseSegment(s);
  }
  if (Failed(r)) return SegmentOpenResult(r);
  *segment = s;
  return LGV_OK;
}

// The totals after records were appended to the current segment s.
void CountAppended(cEventDatabase* db, cSegment* s) LGV_REQUIRES(db->lock) {
  SegmentEntry& entry = db->segments.back();
  // The segment is open, so SegmentEventCount is its record count. By
  // difference rather than by the records appended, so that a count that
  // the open corrected (a file reset for another record size) keeps the
  // totals true.
  const uint64_t count = s->recordFile->recordCount;
  db->totalEvents = db->totalEvents - entry.eventCount + count;
  entry.eventCount = count;
  db->totalBytes -= entry.bytes;
  entry.bytes = SegmentBytes(s);
  db->totalBytes += entry.bytes;
}

// The append of AppendEvent; the caller holds the database lock.
tResult AppendLocked(cEventDatabase* db, const void* record, uint32_t length, uint64_t* position)
    LGV_REQUIRES(db->lock) {
  cSegment* s = nullptr;
  const tResult r = PrepareAppend(db, &s);
  if (Failed(r)) return r;
  uint64_t index = 0;
  if (!s->recordFile->Append(record, length, &index)) return LGV_E_WRITE_FAILED;
  if (position != nullptr) *position = (uint64_t(s->id) << 32) | static_cast<uint32_t>(index);
  CountAppended(db, s);
  return LGV_OK;
}

// The appends after the first of a run that one limit lets pass, when the
// value it tests is v0 + j * step before the run's append j (j >= 1):
// rotation acts at "at least" the limit, retention above it.
uint64_t AppendsAllowed(uint64_t v0, uint64_t step, uint64_t limit, bool rotation) {
  if (rotation) return limit <= v0 ? 0 : (limit - v0 - 1) / step;  // v0 + j * step < limit
  return limit < v0 ? 0 : (limit - v0) / step;                     // v0 + j * step <= limit
}

// How many of `want` records may go into the current segment s in one
// write, so that no limit would have acted between two of them had they
// been appended one by one: the appends after the first would neither
// rotate (segment events, bytes or age) nor drop a segment (total events or
// bytes), each tested as MaintainLocked tests it before every append. The
// first append's maintenance has run already; the clock is taken to stand
// still within one write. At least 1.
uint64_t RunLength(cEventDatabase* db, cSegment* s, uint64_t want, uint64_t budgetAt) LGV_REQUIRES(db->lock) {
  const SegmentEntry& entry = db->segments.back();
  const uint64_t rs = s->recordSize;
  const uint64_t count = s->recordFile->recordCount;
  const uint64_t segmentBytes = SegmentBytes(s);
  // The totals as CountAppended will keep them: the open may have corrected the count.
  const uint64_t events = db->totalEvents - entry.eventCount + count;
  const uint64_t bytes = db->totalBytes - entry.bytes + segmentBytes;
  const uint64_t* limit = db->limits;
  uint64_t more = want - 1;
  if (limit[LIMIT_SEGMENT_EVENTS] != 0)
    more = std::min(more, AppendsAllowed(count, 1, limit[LIMIT_SEGMENT_EVENTS], true));
  if (limit[LIMIT_SEGMENT_BYTES] != 0)
    more = std::min(more, AppendsAllowed(segmentBytes, rs, limit[LIMIT_SEGMENT_BYTES], true));
  if (limit[LIMIT_SEGMENT_AGE] != 0 && SegmentAge(s) >= limit[LIMIT_SEGMENT_AGE]) more = 0;
  // Retention never drops the current segment: with it alone nothing goes.
  if (db->segments.size() >= 2) {
    if (limit[LIMIT_TOTAL_EVENTS] != 0)
      more = std::min(more, AppendsAllowed(events, 1, limit[LIMIT_TOTAL_EVENTS], false));
    if (limit[LIMIT_TOTAL_BYTES] != 0)
      more = std::min(more, AppendsAllowed(bytes, rs, limit[LIMIT_TOTAL_BYTES], false));
  }
  // The service budget is tested after each append of a member: the run
  // ends with the append that reaches it.
  if (limit[LIMIT_TOTAL_BYTES] == 0 && budgetAt != UINT64_MAX)
    more = std::min(more, AppendsAllowed(bytes, rs, budgetAt, true));
  return more + 1;
}

// The run of AppendEventRun; the caller holds the database lock.
tResult AppendRunLocked(cEventDatabase* db, const uint8_t* records, uint32_t length, uint32_t count,
                        uint64_t* positions, uint32_t* appended, uint64_t budgetAt) LGV_REQUIRES(db->lock) {
  *appended = 0;
  cSegment* s = nullptr;
  const tResult r = PrepareAppend(db, &s);
  if (Failed(r)) return r;
  if (records == nullptr || length != s->recordSize) return LGV_E_WRITE_FAILED;
  uint64_t n = RunLength(db, s, count, budgetAt);
  n = std::min<uint64_t>(n, cRecordFile::MAX_APPEND_BYTES / length);
  const uint64_t count0 = s->recordFile->recordCount;
  if (count0 < record_file_format::INDEX_LIMIT) n = std::min(n, record_file_format::INDEX_LIMIT - count0);
  n = std::max<uint64_t>(n, 1);
  uint64_t first = 0;
  uint32_t stored = 0;
  const bool whole = s->recordFile->AppendRecords(records, length, uint32_t(n), &first, &stored);
  if (positions != nullptr) {
    for (uint32_t i = 0; i < stored; ++i) positions[i] = (uint64_t(s->id) << 32) | uint32_t(first + i);
  }
  *appended = stored;
  if (stored != 0) CountAppended(db, s);
  return whole ? LGV_OK : LGV_E_WRITE_FAILED;
}

}  // namespace

cEventDatabase::~cEventDatabase() { (void)CloseDatabase(this); }

tResult OpenDatabase(cLogvaneHelper* helper, cEventDatabase* db, uint32_t recordSize, cObjectDictionary* shared,
                     bool sharedUnavailable) {
  if (db == nullptr) return LGV_E_INVALID_ARG;
  cLockGuard guard(db->lock);
  if (db->open) return LGV_E_ALREADY_DONE;
  if (helper == nullptr || recordSize == 0) return LGV_E_INVALID_ARG;
  // A failed open leaves nothing behind (no list, segments.dat closed), so
  // that a later attempt starts clean.
  DiscardList(db);
  ReleaseFile(db->segmentsFile);
  MeasureReaderCap();
  db->sharedUnavailable = sharedUnavailable && shared == nullptr;
  tResult r = OpenLocked(helper, db, recordSize, shared);
  if (Failed(r)) {
    DiscardList(db);
    ReleaseFile(db->segmentsFile);
    db->totalEvents = 0;
    db->totalBytes = 0;
  }
  return r;
}

bool HoldsDatabaseFiles(cLogvaneHelper* helper) {
  uint64_t size = 0;
  if (Succeeded(helper->GetFilesSize(fmt::SEGMENTS_FILE, 0, &size))) return true;
  auto* lister = dynamic_cast<cLogvaneHelperTessel*>(helper);
  if (lister == nullptr) return false;
  cSegmentListing listing;
  std::vector<uint32_t> ids;
  if (Failed(lister->ListSegmentFiles(fmt::EVENTS_FILE, fmt::DAT_FILES_MASK, &listing))) return false;
  if (Failed(listing.OwnIds(&ids))) return false;
  return !ids.empty() && ids.front() <= fmt::MAX_SEGMENT_ID;
}

tResult CloseDatabase(cEventDatabase* db) {
  if (db == nullptr) return LGV_OK;
  cLockGuard guard(db->lock);
  db->open = false;
  DiscardList(db);
  ReleaseFile(db->segmentsFile);
  // The space of dropped files is given back before the database counts as closed.
  db->closer.Drain();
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
  const bool unavailable = db->sharedUnavailable;
  (void)CloseDatabase(db);
  // The database is opened again whatever the deletion did, so that it stays
  // usable; a file that could not go is still reported, since its segment
  // rejoins the list and the purge did not happen as asked.
  const tResult deleted = helper->DeleteFiles(fmt::ALL_FILES_MASK, 0);
  const tResult reopened = OpenDatabase(helper, db, recordSize, shared, unavailable);
  if (Failed(reopened)) return reopened;
  return Failed(deleted) ? deleted : reopened;
}

tResult CreateSegment(cEventDatabase* db) {
  if (!db->attached) return LGV_E_DB_NOT_ATTACHED;
  if (db->readOnly) return LGV_E_PROHIBITED;
  // Ids above 24 bits would alias inside event identifiers: the ring goes
  // on below, where no file is (segment_ring.h), never into a segment.
  if (db->nextSegmentId > fmt::MAX_SEGMENT_ID || db->nextSegmentId == 0) {
    const uint32_t wrap = WrapId(db);
    if (wrap != 0) {
      SayWrap(db, wrap);
      db->nextSegmentId = wrap;
    }
  }
  if (db->nextSegmentId > fmt::MAX_SEGMENT_ID || db->nextSegmentId == 0 ||
      (db->listed && FindSegment(db, db->nextSegmentId) != nullptr)) {
    SayIdsUsedUp(db);
    return LGV_E_OUT_OF_SPACE;
  }
  if (db->segmentsFile == nullptr) return LGV_E_DB_NOT_OPEN;
  cSegment* s = NewSegment(db, db->nextSegmentId, true);
  if (s == nullptr) return LGV_E_OUT_OF_MEMORY;
  // Leftovers of an earlier attempt at this number. With the folder listed
  // at open nothing else can have files at this id (event_database.h), so
  // the folder is never listed here: the attempt's own names are deleted.
  if (!db->listed) {
    (void)db->helper->DeleteFiles(fmt::ALL_FILES_MASK, s->id);
  } else if (db->createLeftovers) {
    if (Succeeded(DeleteSegmentFiles(s))) db->createLeftovers = false;
  }
  // From the first file made on, a failure leaves files at this id.
  auto fail = [db, s](tResult failure) LGV_REQUIRES(db->lock) {
    FreeSegment(s);
    db->createLeftovers = true;
    return failure;
  };
  tResult r = OpenSegment(s);
  if (Failed(r)) return fail(r);
  if (!WriteSegmentsHeader(db)) return fail(LGV_E_WRITE_FAILED);
  uint64_t count = 0;
  r = SegmentEventCount(s, &count);
  if (Failed(r)) return fail(r);
  const uint64_t bytes = SegmentBytes(s);
  const uint64_t first =
      db->segments.empty() ? db->ordinalOrigin : db->segments.back().firstStamp + db->segments.back().eventCount;
  try {
    db->segments.push_back(SegmentEntry{s, s->id, first, count, bytes});
  } catch (const std::bad_alloc&) {
    return fail(LGV_E_OUT_OF_MEMORY);
  }
  db->totalBytes += bytes;
  ++db->nextSegmentId;
  PassLoneIds(db);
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

tResult AppendEvent(cEventDatabase* db, const void* record, uint32_t length, uint64_t* position, AppendTotals* totals) {
  *totals = AppendTotals{};
  if (db == nullptr) return LGV_E_INVALID_ARG;
  cLockGuard guard(db->lock);
  totals->totalBytesLimit = db->limits[LIMIT_TOTAL_BYTES];
  totals->bytesBefore = db->totalBytes;
  const tResult r = AppendLocked(db, record, length, position);
  totals->bytesAfter = db->totalBytes;
  return r;
}

tResult AppendEventRun(cEventDatabase* db, const void* records, uint32_t length, uint32_t count, uint64_t* positions,
                       uint32_t* appended, AppendTotals* totals, uint64_t budgetRoom) {
  *appended = 0;
  *totals = AppendTotals{};
  if (db == nullptr) return LGV_E_INVALID_ARG;
  if (count == 0) return LGV_OK;
  cLockGuard guard(db->lock);
  totals->totalBytesLimit = db->limits[LIMIT_TOTAL_BYTES];
  totals->bytesBefore = db->totalBytes;
  // The database's total at which the service budget is reached.
  const uint64_t budgetAt =
      budgetRoom == UINT64_MAX ? UINT64_MAX : db->totalBytes + std::min(budgetRoom, UINT64_MAX - 1 - db->totalBytes);
  const tResult r =
      AppendRunLocked(db, static_cast<const uint8_t*>(records), length, count, positions, appended, budgetAt);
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
