// cSegment: opening, measuring, flushing and releasing one segment's files.
//
// A segment is open only when its events.dat record file and its own
// dictionary are both open. What marks it failed (sticky until FreeSegment):
// a file that is missing, or content that cannot be used. Damage stays in
// the segment that holds it: a failed segment keeps its files (a damaged
// events.dat is set aside, never emptied), counts no events from then on and
// is skipped by reads, and the segments after it stay readable. Nothing here
// ever deletes a file. Everything else (out of descriptors or memory, access
// refused, an I/O error) leaves the segment unopened and untouched, and the
// next use tries again.
//
// The one repair: a kill while a segment was being made can leave the newest
// segment with its events.dat and without (some of) its dictionary files.
// When that segment holds no event, its dictionary is completed as
// CreateSegment would have made it, so the next append lands there.

#include <algorithm>
#include <new>

#include "dictionary/object_dictionary.h"
#include "dictionary/object_record.h"
#include "dictionary/reader_looks.h"
#include "events/event_database.h"
#include "events/segment_files.h"
#include "events/segment_readers.h"
#include "storage/record_file_format.h"
#include "storage/transient_failure.h"

namespace lgv {
namespace {

namespace fmt = segments_format;

// Owns an open file until it is handed on.
class cStoreFileHold {
 public:
  cStoreFileHold() = default;
  ~cStoreFileHold() { ReleaseFile(file_); }
  cStoreFileHold(const cStoreFileHold&) = delete;
  cStoreFileHold& operator=(const cStoreFileHold&) = delete;
  cStoreFile** out() { return &file_; }
  cStoreFile* get() const { return file_; }
  cStoreFile* release() {
    cStoreFile* f = file_;
    file_ = nullptr;
    return f;
  }

 private:
  cStoreFile* file_ = nullptr;
};

// A dictionary Open that failed for what the files hold rather than for the
// way to them. The dictionary repairs a damaged header by rewriting it, so
// its failures are nearly always failed transfers (LGV_E_READ_FAILED, LGV_E_WRITE_FAILED, LGV_E_CANNOT_OPEN,
// LGV_E_UNEXPECTED) or resources; those must never cost the segment its files.
bool IsContentFailure(tResult r) {
  if (IsTransientFailure(r)) return false;
  // A data-source transfer failed (LGV_E_UNEXPECTED), memory ran out, the
  // object-record file could not be formatted (LGV_E_CANNOT_OPEN), or a read
  // or write came up short.
  return r != LGV_E_UNEXPECTED && r != LGV_E_OUT_OF_MEMORY && r != LGV_E_CANNOT_OPEN && r != LGV_E_READ_FAILED &&
         r != LGV_E_WRITE_FAILED;
}

// Puts events.dat into rf; on success rf holds the file. The record file
// judges the header (record_file.h): it repairs a header with one damaged
// field, never empties a file that holds records, and answers LGV_E_DAMAGED
// for a file it cannot use. A read-only file is read as if repaired and
// never written. The count comes from the file size, so a record still being
// appended by another process is not counted.
tResult OpenEventFile(cRecordFile* rf, cStoreFileHold& file, uint32_t recordSize, bool writable) {
  tResult r = rf->OpenChecked(file.get(), recordSize, writable);
  if (Succeeded(r)) file.release();
  return r;
}

// Why the own dictionary did not open, when not for a passing failure.
enum class DictionaryTrouble { kNone, kMissingFile, kContent };

// The dictionary files Open named as damaged (DICT_DAMAGED_* bits), with the
// size each had, for setting them aside once they are released.
struct DamagedDictionaryFiles {
  uint32_t mask = 0;
  uint32_t missing = 0;    // DICT_DAMAGED_* bits of the files that are not there
  uint64_t bytes[3] = {};  // index, records, data
};

uint64_t SizeOf(cStoreFile* f) {
  uint64_t size = 0;
  return f != nullptr && f->source->GetSize(&size) == 0 ? size : 0;
}

// The segment's own dictionary over its three files, created where missing
// when create is set. A read-only segment's dictionary writes nothing.
tResult OpenOwnDictionary(cSegment* s, bool create, cObjectDictionary** out, DictionaryTrouble* trouble,
                          DamagedDictionaryFiles* damaged, const cDictionaryOpenOptions& given = {}) {
  *trouble = DictionaryTrouble::kNone;
  *damaged = DamagedDictionaryFiles{};
  cObjectDictionary* dict = new (std::nothrow) cObjectDictionary();
  if (dict == nullptr) return LGV_E_OUT_OF_MEMORY;
  cStoreFileHold index, records, data;
  const tResult rIndex = s->helper->OpenFile(fmt::INDEX_FILE, s->id, create, s->writable, index.out());
  const tResult rRecords = s->helper->OpenFile(fmt::RECORDS_FILE, s->id, create, s->writable, records.out());
  const tResult rData = s->helper->OpenFile(fmt::DATA_FILE, s->id, create, s->writable, data.out());
  tResult r = LGV_OK;
  if (rIndex == LGV_E_INVALID_TYPE || rRecords == LGV_E_INVALID_TYPE || rData == LGV_E_INVALID_TYPE) {
    // An entry that is no file of ours under one of the names: left as it
    // is, and the segment is failed as for damage.
    r = LGV_E_CANNOT_OPEN;
    *trouble = DictionaryTrouble::kContent;
  } else if (rIndex == LGV_E_NOT_FOUND || rRecords == LGV_E_NOT_FOUND || rData == LGV_E_NOT_FOUND) {
    r = LGV_E_CANNOT_OPEN;
    *trouble = DictionaryTrouble::kMissingFile;
    damaged->missing = (rIndex == LGV_E_NOT_FOUND ? DICT_DAMAGED_INDEX : 0u) |
                       (rRecords == LGV_E_NOT_FOUND ? DICT_DAMAGED_RECORDS : 0u) |
                       (rData == LGV_E_NOT_FOUND ? DICT_DAMAGED_DATA : 0u);
  } else if (Failed(rIndex)) {
    r = rIndex;
  } else if (Failed(rRecords)) {
    r = rRecords;
  } else if (Failed(rData)) {
    r = rData;
  } else {
    cDictionaryOpenOptions options = given;
    options.mayWrite = s->writable;
    uint32_t mask = 0;
    r = dict->Open(index.get(), data.get(), s->id, records.get(), options, &mask);
    // A reader looks again at files that seem damaged (dictionary/reader_looks.h).
    for (int look = 1; r == LGV_E_DAMAGED && !s->writable && look < DICT_READER_LOOKS; ++look) {
      WaitBeforeLookingAgain(look);
      delete dict;
      dict = new (std::nothrow) cObjectDictionary();
      if (dict == nullptr) return LGV_E_OUT_OF_MEMORY;
      mask = 0;
      r = dict->Open(index.get(), data.get(), s->id, records.get(), options, &mask);
    }
    if (Succeeded(r)) {
      // The dictionary owns the three files from here on.
      index.release();
      data.release();
      records.release();
      *out = dict;
      return LGV_OK;
    }
    if (r == LGV_E_DAMAGED) {
      damaged->mask = mask;
      damaged->bytes[0] = SizeOf(index.get());
      damaged->bytes[1] = SizeOf(records.get());
      damaged->bytes[2] = SizeOf(data.get());
    }
    if (IsContentFailure(r)) {
      *trouble = DictionaryTrouble::kContent;
      r = LGV_E_CANNOT_OPEN;
    }
  }
  delete dict;
  return r;
}

bool IsCurrent(cEventDatabase* db, cSegment* s) LGV_REQUIRES(db->lock) {
  return !db->segments.empty() && db->segments.back().segment == s;
}

// The newest segment of its database, or one being made.
bool IsNewest(cSegment* s) LGV_NO_THREAD_SAFETY_ANALYSIS {
  return s->create || s->database == nullptr || IsCurrent(s->database, s);
}

// Sets a damaged file of the segment aside (storage/own_files.h), so that
// no reader takes it for a live one and nothing writes into it again; its
// bytes stay counted with the segment. A file that cannot be set aside is
// left where it is: the segment is failed either way.
bool SetAside(cSegment* s, const char16_t* name, uint64_t bytes) {
  auto* helper = dynamic_cast<cLogvaneHelperTessel*>(s->helper);
  if (helper == nullptr || !s->writable) return false;
  unsigned copy = 0;
  if (Failed(helper->SetAsideFile(name, s->id, &copy))) return false;
  s->setAsideBytes += bytes;
  s->setAsideCopies = std::max(s->setAsideCopies, copy);
  return true;
}

// The own dictionary's damaged files are set aside, and a writable segment's
// dictionary is opened again over fresh ones, as the global dictionary is:
// a fresh index is rebuilt from the records, a fresh record file is padded
// with zero records up to every id the index names or the set-aside file
// held, a fresh data file stands for the set-aside one's bytes. No id and no
// data offset is handed out again, so an event never names another object
// than the one it named; the segment's events stay readable and objects can
// be created in it at once. Twice at most: the fresh files hold nothing
// that could be damaged.
tResult RebuildOwnDictionary(cSegment* s, cObjectDictionary** dict, DictionaryTrouble* trouble,
                             DamagedDictionaryFiles* damaged) {
  const char16_t* const names[3] = {fmt::INDEX_FILE, fmt::RECORDS_FILE, fmt::DATA_FILE};
  const uint32_t bits[3] = {DICT_DAMAGED_INDEX, DICT_DAMAGED_RECORDS, DICT_DAMAGED_DATA};
  bool allAside = damaged->mask != 0;
  for (int i = 0; i < 3; ++i) {
    if ((damaged->mask & bits[i]) != 0 && !SetAside(s, names[i], damaged->bytes[i])) allAside = false;
  }
  if (!allAside || !s->writable) return LGV_E_CANNOT_OPEN;
  cDictionaryOpenOptions given;
  if (damaged->mask & DICT_DAMAGED_RECORDS)
    given.givenUpRecords = (damaged->bytes[1] + objrec::RECORD_SIZE - 1) / objrec::RECORD_SIZE;
  if (damaged->mask & DICT_DAMAGED_DATA) given.givenUpDataEnd = damaged->bytes[2];
  return OpenOwnDictionary(s, true, dict, trouble, damaged, given);
}

// The segment holds a missing or damaged file: it is failed, and its entry
// counts no events from now on, so that reads pass over it and the ordinals
// of the segments after it close up. Its bytes stay those of its files.
void MarkDamaged(cSegment* s) LGV_NO_THREAD_SAFETY_ANALYSIS {
  s->failed = true;
  cEventDatabase* db = s->database;
  if (db == nullptr) return;
  for (size_t i = 0; i < db->segments.size(); ++i) {
    SegmentEntry& e = db->segments[i];
    if (e.segment != s) continue;
    const uint64_t lost = e.eventCount;
    db->totalEvents -= lost;
    e.eventCount = 0;
    for (size_t k = i + 1; k < db->segments.size(); ++k) db->segments[k].firstStamp -= lost;
    db->totalBytes -= e.bytes;
    e.bytes = SegmentBytes(s);
    db->totalBytes += e.bytes;
    return;
  }
}

// Gives descriptors back after the system ran out of them: the least
// recently used reader first, else the least recently used whole segment
// other than the current one.
bool CloseLeastRecent(cEventDatabase* db) LGV_REQUIRES(db->lock) {
  if (CloseOldestReader(db)) return true;
  cSegment* victim = nullptr;
  for (cSegment* o : db->openSegments) {
    if (IsCurrent(db, o)) continue;
    if (victim == nullptr || o->lastUse < victim->lastUse) victim = o;
  }
  if (victim == nullptr) return false;
  CloseSegmentFiles(victim);
  return true;
}

// Keeps the database within MAX_OPEN_SEGMENTS whole segments before one
// more opens (closing the least recently used ones other than the current
// until it fits), and reserves the room once, so that the push after a
// successful open cannot fail.
tResult MakeRoomToOpen(cEventDatabase* db) LGV_REQUIRES(db->lock) {
  while (db->openSegments.size() >= MAX_OPEN_SEGMENTS) {
    cSegment* victim = nullptr;
    for (cSegment* o : db->openSegments) {
      if (IsCurrent(db, o)) continue;
      if (victim == nullptr || o->lastUse < victim->lastUse) victim = o;
    }
    if (victim == nullptr) break;  // only the current one is open
    CloseSegmentFiles(victim);
  }
  if (db->openSegments.capacity() < MAX_OPEN_SEGMENTS + 1) {
    try {
      db->openSegments.reserve(MAX_OPEN_SEGMENTS + 1);
    } catch (const std::bad_alloc&) {
      return LGV_E_OUT_OF_MEMORY;
    }
  }
  return LGV_OK;
}

// Opens events.dat, then the own dictionary; on success the segment holds
// both. On failure nothing stays open, and the segment is marked failed only
// for a missing file or unusable content.
tResult OpenSegmentFiles(cSegment* s) {
  cStoreFileHold events;
  tResult r = s->helper->OpenFile(fmt::EVENTS_FILE, s->id, s->create, s->writable, events.out());
  if (Failed(r)) {
    // Missing, or an entry that is no file of ours (a link, FIFO, socket or
    // folder under the name, left as it is): the segment is failed, and
    // appends go on in a new one.
    if (r == LGV_E_NOT_FOUND || r == LGV_E_INVALID_TYPE) MarkDamaged(s);
    return r;
  }
  // A segment being made was created just now: the clock tells its
  // creation time without asking the file (the whole-second time a later
  // listing reads from the file is at most a second earlier).
  uint64_t created = 0;
  if (s->create) {
    created = s->helper->GetTimeUtc();
  } else if (!events.get()->access->GetTimes(&created, nullptr, nullptr)) {
    return LGV_E_READ_FAILED;
  }
  cRecordFile* rf = new (std::nothrow) cRecordFile();
  if (rf == nullptr) return LGV_E_OUT_OF_MEMORY;
  r = OpenEventFile(rf, events, s->recordSize, s->writable);
  if (Failed(r)) {
    rf->Close();  // holds no file: OpenEventFile hands the file over only on success
    if (r == LGV_E_DAMAGED) {
      uint64_t size = 0;
      if (events.get()->source->GetSize(&size) != 0) size = 0;
      ReleaseFile(*events.out());
      if (SetAside(s, fmt::EVENTS_FILE, size)) MakeStandInEvents(s);
      MarkDamaged(s);
      return LGV_E_CANNOT_OPEN;
    }
    return r;
  }
  cObjectDictionary* dict = nullptr;
  DictionaryTrouble trouble = DictionaryTrouble::kNone;
  DamagedDictionaryFiles damaged;
  r = OpenOwnDictionary(s, s->create, &dict, &trouble, &damaged);
  if (trouble == DictionaryTrouble::kMissingFile && !s->create && s->writable &&
      ((rf->recordCount == 0 && IsNewest(s)) || damaged.missing == DICT_DAMAGED_INDEX)) {
    // Left by a kill while the segment was being made: complete it. Or the
    // index alone is gone: a fresh one is rebuilt from the records.
    r = OpenOwnDictionary(s, true, &dict, &trouble, &damaged);
  }
  if (Failed(r) && trouble == DictionaryTrouble::kContent && damaged.mask != 0) {
    // All three files are released by now. A read-only segment keeps them
    // as they are and is left out.
    r = RebuildOwnDictionary(s, &dict, &trouble, &damaged);
  }
  if (Failed(r)) {
    rf->Close();
    // Every file not set aside is kept as it is: the events of a segment
    // whose objects cannot be read stay on disk for whoever can read them.
    if (trouble != DictionaryTrouble::kNone) MarkDamaged(s);
    return r;
  }
  s->creationTime = created;
  s->recordFile = rf;
  s->ownDictionary = dict;
  s->judged = true;
  if (s->lookupDictionary == nullptr && !s->lookupUnavailable) s->lookupDictionary = dict;
  return LGV_OK;
}

void FlushStore(cStoreFile* f) {
  if (f != nullptr && f->source != nullptr) (void)f->source->Flush();
}

void FlushDictionary(cObjectDictionary* d) {
  if (d == nullptr) return;
  cLockGuard guard(d->Lock());
  FlushStore(d->IndexFile());
  FlushStore(d->DataFile());
  FlushStore(d->RecordStoreFile());
}

}  // namespace

bool MakeStandInEvents(cSegment* s) {
  cStoreFile* file = nullptr;
  if (Failed(s->helper->OpenFile(fmt::EVENTS_FILE, s->id, 1, 1, &file))) return false;
  cRecordFile* rf = new (std::nothrow) cRecordFile();
  if (rf == nullptr) {
    ReleaseFile(file);
    return false;
  }
  if (Failed(rf->OpenChecked(file, s->recordSize, true))) {
    ReleaseFile(file);
    delete rf;
    return false;
  }
  (void)file->source->Flush();
  rf->Close();
  return true;
}

bool HelperIsReadOnly(cLogvaneHelper* helper) {
  auto* tessel = dynamic_cast<cLogvaneHelperTessel*>(helper);
  return tessel != nullptr && tessel->ReadOnly();
}

uint64_t EventCountOfFileSize(uint64_t size, uint32_t recordSize) {
  return (size < record_file_format::HEADER_SIZE || recordSize == 0)
             ? 0
             : (size - record_file_format::HEADER_SIZE) / recordSize;
}

tResult SegmentOpenResult(tResult openResult) {
  if (Succeeded(openResult)) return openResult;
  return IsTransientFailure(openResult) ? openResult : LGV_E_CANNOT_OPEN;
}

// The caller holds the database lock; the analysis cannot see it through the
// segment's back pointer.
tResult OpenSegment(cSegment* s) LGV_NO_THREAD_SAFETY_ANALYSIS {
  if (s == nullptr) return LGV_E_INVALID_ARG;
  cEventDatabase* db = s->database;
  if (s->open) {
    if (db != nullptr) s->lastUse = ++db->useClock;
    return LGV_OK;
  }
  if (s->failed) return LGV_E_CANNOT_OPEN;
  if (s->helper == nullptr) return LGV_E_DB_NOT_OPEN;
  // Open for reading only: the whole segment is opened in its place.
  if (s->eventsReader.IsOpen()) CloseSegmentFiles(s);
  if (db != nullptr) {
    tResult room = MakeRoomToOpen(db);
    if (Failed(room)) return room;
  }
  tResult r;
  for (;;) {
    r = OpenSegmentFiles(s);
    // Out of descriptors while this database holds others it can spare
    // (several databases share the process limit): give one back and retry.
    if (r == LGV_E_INSUFFICIENT_RESOURCES && db != nullptr && CloseLeastRecent(db)) continue;
    break;
  }
  if (Failed(r)) return r;
  s->open = true;
  if (db != nullptr) {
    s->lastUse = ++db->useClock;
    db->openSegments.push_back(s);  // room reserved above
  }
  return LGV_OK;
}

tResult OpenSegmentForReading(cSegment* s) LGV_NO_THREAD_SAFETY_ANALYSIS {
  if (s == nullptr) return LGV_E_INVALID_ARG;
  cEventDatabase* db = s->database;
  if (s->eventsReader.IsOpen()) {
    s->lastUse = ++db->useClock;
    UseReader(db, s);
    return LGV_OK;
  }
  if (s->open) {
    if (db != nullptr) s->lastUse = ++db->useClock;
    return LGV_OK;
  }
  // Neither judged nor listed whole (what is missing must be found as
  // before), the newest (appends need it whole) or without a database to
  // count it: the whole segment.
  auto* helper = dynamic_cast<cLogvaneHelperTessel*>(s->helper);
  if ((!s->judged && !s->filesListed) || s->failed || db == nullptr || helper == nullptr || IsNewest(s))
    return OpenSegment(s);
  MakeRoomForReader(db);
  tResult r;
  for (;;) {
    r = helper->OpenForReading(fmt::EVENTS_FILE, s->id, &s->eventsReader);
    if (r == LGV_E_INSUFFICIENT_RESOURCES && CloseLeastRecent(db)) continue;
    break;
  }
  if (r == LGV_E_NOT_FOUND) MarkDamaged(s);  // gone since it was listed
  // Another entry under the name: the whole open judges it as before.
  if (r == LGV_E_INVALID_TYPE) return OpenSegment(s);
  if (Failed(r)) return r;
  // The folder's one writer maps the file read-only, so that its reads are
  // copies out of the page cache (read_descriptor.h: nothing shortens a
  // finished segment's events.dat while this process maps it); a process
  // that only reads uses pread.
  if (!s->judged || s->writable) {
    // Its kind and size now; a segment never opened has its header judged
    // at the first read.
    bool regular = false;
    uint64_t size = 0;
    int err = 0;
    if (!s->eventsReader.Measure(&regular, &size, &err) || !regular) {
      s->eventsReader.Close();
      return OpenSegment(s);
    }
    if (!s->judged) {
      s->headerPending = true;
      s->pendingSize = size;
    }
    if (s->writable) MapReader(s, size);
  }
  AddReader(db, s);
  s->lastUse = ++db->useClock;
  return LGV_OK;
}

namespace {

// The first read of a reader whose header is not judged yet: the header
// comes with the records (one preadv when offset is the first record's),
// and the bytes count only when it fits.
tResult ReadJudgingHeader(cSegment* s, uint64_t offset, void* buffer, uint64_t n, uint64_t* moved) {
  uint8_t header[record_file_format::HEADER_SIZE] = {};
  size_t headerMoved = 0;
  size_t got = 0;
  int err = 0;
  bool read = false;
  if (offset == record_file_format::HEADER_SIZE) {
    read = s->eventsReader.ReadWithHeader(header, sizeof header, &headerMoved, buffer, size_t(n), &got, &err);
  } else {
    read = s->eventsReader.Read(0, header, sizeof header, &headerMoved, &err) &&
           s->eventsReader.Read(offset, buffer, size_t(n), &got, &err);
  }
  // What the file held when measured is what a whole open would judge; a
  // header that does not come back whole is judged by the whole open too.
  if (read && headerMoved == sizeof header &&
      cRecordFile::Judge(header, s->pendingSize, s->recordSize) == cRecordFile::HeaderVerdict::kFits) {
    s->headerPending = false;
    s->judged = true;
    *moved = got;
    return LGV_OK;
  }
  CloseReader(s->database, s);
  tResult r = OpenSegment(s);
  if (Failed(r)) return r;
  return ReadSegmentEvents(s, offset, buffer, n, moved);
}

}  // namespace

tResult ReadSegmentEvents(cSegment* s, uint64_t offset, void* buffer, uint64_t n, uint64_t* moved) {
  *moved = 0;
  if (s->open) {
    qel::ByteRange range{static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + n};
    // Only the bytes delivered count; the result of the read is not needed.
    (void)s->recordFile->file->source->Read(offset, range);
    *moved = static_cast<uint64_t>(range.end - range.begin);
    return LGV_OK;
  }
  if (s->headerPending) return ReadJudgingHeader(s, offset, buffer, n, moved);
  size_t got = 0;
  int err = 0;
  if (s->eventsReader.Read(offset, buffer, size_t(n), &got, &err)) *moved = got;
  return LGV_OK;
}

void CloseSegmentFiles(cSegment* s) LGV_NO_THREAD_SAFETY_ANALYSIS {
  if (s->open) s->create = false;  // its files exist now
  s->open = false;
  CloseReader(s->database, s);
  if (s->recordFile != nullptr) {
    s->recordFile->Close();
    s->recordFile = nullptr;
  }
  if (s->ownDictionary != nullptr) {
    if (s->lookupDictionary == s->ownDictionary) s->lookupDictionary = nullptr;
    delete s->ownDictionary;
    s->ownDictionary = nullptr;
  }
  if (cEventDatabase* db = s->database) {
    auto& open = db->openSegments;
    open.erase(std::remove(open.begin(), open.end(), s), open.end());
  }
}

void FreeSegment(cSegment* s) {
  if (s == nullptr) return;
  CloseSegmentFiles(s);
  delete s;
}

tResult SegmentEventCount(cSegment* s, uint64_t* count) {
  if (s == nullptr || count == nullptr) return LGV_E_INVALID_ARG;
  if (s->open) {
    *count = s->recordFile->recordCount;
    return LGV_OK;
  }
  if (s->failed || s->helper == nullptr) return LGV_E_DB_NOT_OPEN;
  uint64_t size = 0;
  tResult r = s->helper->GetFilesSize(fmt::EVENTS_FILE, s->id, &size);
  if (Failed(r)) return r;
  *count = EventCountOfFileSize(size, s->recordSize);
  return LGV_OK;
}

// Set-aside files count too: they are on disk until retention or a purge
// removes their segment. A failed segment measures the files it kept.
uint64_t SegmentBytes(cSegment* s) {
  if (s == nullptr) return 0;
  if (s->open) {
    uint64_t bytes = uint64_t(s->recordSize) * s->recordFile->recordCount;
    if (cObjectDictionary* d = s->ownDictionary) bytes += d->FilesSize();
    return bytes + s->setAsideBytes;
  }
  if (s->helper == nullptr) return s->setAsideBytes;
  uint64_t size = 0;
  if (Failed(s->helper->GetFilesSize(fmt::DAT_FILES_MASK, s->id, &size))) size = 0;
  return size + s->setAsideBytes;
}

uint64_t SegmentAge(cSegment* s) {
  if (s == nullptr || s->helper == nullptr) return 0;
  const uint64_t now = s->helper->GetTimeUtc();
  if (s->creationTime == 0 || now < s->creationTime) return 0;
  return (now - s->creationTime) / 10000000u;
}

tResult FlushSegment(cSegment* s) {
  if (s == nullptr || !s->open) return LGV_OK;
  FlushStore(s->recordFile->file);
  FlushDictionary(s->ownDictionary);
  FlushDictionary(s->lookupDictionary);
  return LGV_OK;
}

}  // namespace lgv
