// cSegment: opening, measuring, flushing and releasing one segment's files.
//
// A segment is open only when its events.dat record file and its own
// dictionary are both open. What may mark it failed (sticky until
// FreeSegment): a file that is missing, or a dictionary whose content cannot
// be used; a missing dictionary file also deletes the segment's files, since
// events without their objects cannot be read back. Everything else (out of
// descriptors or memory, access refused, an I/O error) leaves the segment
// unopened and untouched, and the next use tries again.

#include <algorithm>
#include <new>

#include "dictionary/object_dictionary.h"
#include "events/event_database.h"
#include "events/segment_files.h"
#include "storage/record_file_format.h"
#include "storage/transient_failure.h"

namespace lgv {
namespace {

namespace fmt = segments_format;

// Owns an open file until it is handed on.
class StoreFileHold {
 public:
  StoreFileHold() = default;
  ~StoreFileHold() { ReleaseFile(file_); }
  StoreFileHold(const StoreFileHold&) = delete;
  StoreFileHold& operator=(const StoreFileHold&) = delete;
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

uint32_t ReadLe32(const uint8_t* p) { return fmt::GetU32(p); }

// A dictionary Open that failed for what the files hold rather than for the
// way to them. The dictionary repairs a damaged header by rewriting it, so
// its failures are nearly always failed transfers (0x800000CA/CB/C3,
// 0x80000040) or resources; those must never cost the segment its files.
bool IsContentFailure(tResult r) {
  if (IsTransientFailure(r)) return false;
  switch (static_cast<uint32_t>(r)) {
    case 0x80000040:  // a data-source transfer failed
    case 0x80000041:
    case 0x800000C3:  // the object-record file could not be formatted
    case 0x800000CA:
    case 0x800000CB:
      return false;
    default:
      return true;
  }
}

// Puts events.dat into rf; on success rf holds the file. A writable file is
// opened by the record file itself, which empties it only when its first 12
// bytes were read and are another file's header (or it is shorter than a
// header) and reports any failed read as transient. A read-only file is
// never reset: a header that does not fit is reported instead. The count
// comes from the file size, so a record still being appended by another
// process is not counted.
tResult OpenEventFile(cRecordFile* rf, StoreFileHold& file, uint32_t recordSize, bool writable) {
  cStoreFile* f = file.get();
  if (writable) {
    tResult r = rf->OpenChecked(f, recordSize);
    if (Succeeded(r)) file.release();
    return r;
  }
  uint64_t size = 0;
  if (f->source->GetSize(&size) != 0) return LGV_E_READ_FAILED;
  if (size < pldb::HEADER_SIZE) return LGV_E_CANNOT_OPEN;
  uint8_t h[pldb::HEADER_SIZE];
  qel::ByteRange range{h, h + sizeof h};
  if (f->source->Read(0, range) != 0 || range.end - range.begin != static_cast<ptrdiff_t>(sizeof h)) {
    return LGV_E_READ_FAILED;
  }
  if (ReadLe32(h + pldb::OFFSET_MAGIC) != pldb::MAGIC || ReadLe32(h + pldb::OFFSET_HEADER_SIZE) != pldb::HEADER_SIZE ||
      ReadLe32(h + pldb::OFFSET_RECORD_SIZE) != recordSize) {
    return LGV_E_CANNOT_OPEN;
  }
  rf->file = file.release();
  rf->recordSize = recordSize;
  rf->recordCount = (size - pldb::HEADER_SIZE) / recordSize;
  return LGV_OK;
}

// The segment's own dictionary over its three files. *unusable is set when a
// file is missing or the dictionary cannot use what the files hold.
tResult OpenOwnDictionary(cSegment* s, cObjectDictionary** out, bool* unusable) {
  *unusable = false;
  cObjectDictionary* dict = new (std::nothrow) cObjectDictionary();
  if (dict == nullptr) return LGV_E_OUT_OF_MEMORY;
  StoreFileHold index, records, data;
  const tResult rIndex = s->helper->OpenFile(fmt::INDEX_FILE, s->id, s->create, s->writable, index.out());
  const tResult rRecords = s->helper->OpenFile(fmt::RECORDS_FILE, s->id, s->create, s->writable, records.out());
  const tResult rData = s->helper->OpenFile(fmt::DATA_FILE, s->id, s->create, s->writable, data.out());
  tResult r = LGV_OK;
  if (rIndex == LGV_E_NOT_FOUND || rRecords == LGV_E_NOT_FOUND || rData == LGV_E_NOT_FOUND) {
    r = LGV_E_CANNOT_OPEN;
    *unusable = true;
  } else if (Failed(rIndex)) {
    r = rIndex;
  } else if (Failed(rRecords)) {
    r = rRecords;
  } else if (Failed(rData)) {
    r = rData;
  } else {
    r = dict->Open(index.get(), data.get(), s->id, records.get());
    if (Succeeded(r)) {
      // The dictionary owns the three files from here on.
      index.release();
      data.release();
      records.release();
      *out = dict;
      return LGV_OK;
    }
    *unusable = IsContentFailure(r);
    if (*unusable) r = LGV_E_CANNOT_OPEN;
  }
  delete dict;
  return r;
}

bool IsCurrent(cEventDatabase* db, cSegment* s) LGV_REQUIRES(db->lock) {
  return !db->segments.empty() && db->segments.back().segment == s;
}

// Closes the least recently used open segment other than the current one.
bool CloseLeastRecent(cEventDatabase* db) LGV_REQUIRES(db->lock) {
  cSegment* victim = nullptr;
  for (cSegment* o : db->openSegments) {
    if (IsCurrent(db, o)) continue;
    if (victim == nullptr || o->lastUse < victim->lastUse) victim = o;
  }
  if (victim == nullptr) return false;
  CloseSegmentFiles(victim);
  return true;
}

// Opens events.dat, then the own dictionary; on success the segment holds
// both. On failure nothing stays open, and the segment is marked failed only
// for a missing file or unusable content.
tResult OpenSegmentFiles(cSegment* s) {
  StoreFileHold events;
  tResult r = s->helper->OpenFile(fmt::EVENTS_FILE, s->id, s->create, s->writable, events.out());
  if (Failed(r)) {
    if (r == LGV_E_NOT_FOUND) s->failed = true;
    return r;
  }
  uint64_t created = 0;
  if (!events.get()->access->GetTimes(&created, nullptr, nullptr)) return LGV_E_READ_FAILED;
  cRecordFile* rf = new (std::nothrow) cRecordFile();
  if (rf == nullptr) return LGV_E_OUT_OF_MEMORY;
  r = OpenEventFile(rf, events, s->recordSize, s->writable);
  if (Failed(r)) {
    rf->Close();  // holds no file: OpenEventFile hands the file over only on success
    return r;
  }
  cObjectDictionary* dict = nullptr;
  bool unusable = false;
  r = OpenOwnDictionary(s, &dict, &unusable);
  if (Failed(r)) {
    rf->Close();
    if (unusable) {
      // Every file is released by now; only then can they go.
      if (s->writable) (void)s->helper->DeleteFiles(fmt::ALL_FILES_MASK, s->id);
      s->failed = true;
    }
    return r;
  }
  s->creationTime = created;
  s->recordFile = rf;
  s->ownDictionary = dict;
  if (s->lookupDictionary == nullptr) s->lookupDictionary = dict;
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

bool HelperIsReadOnly(cLogvaneHelper* helper) {
  auto* tessel = dynamic_cast<cLogvaneHelperTessel*>(helper);
  return tessel != nullptr && tessel->ReadOnly();
}

uint64_t EventCountOfFileSize(uint64_t size, uint32_t recordSize) {
  return (size < pldb::HEADER_SIZE || recordSize == 0) ? 0 : (size - pldb::HEADER_SIZE) / recordSize;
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
  if (db != nullptr) {
    if (db->openSegments.size() >= MAX_OPEN_SEGMENTS) (void)CloseLeastRecent(db);
    if (db->openSegments.capacity() < MAX_OPEN_SEGMENTS + 1) {
      try {
        db->openSegments.reserve(MAX_OPEN_SEGMENTS + 1);
      } catch (const std::bad_alloc&) {
        return LGV_E_OUT_OF_MEMORY;
      }
    }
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

void CloseSegmentFiles(cSegment* s) LGV_NO_THREAD_SAFETY_ANALYSIS {
  if (s->open) s->create = false;  // its files exist now
  s->open = false;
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

uint64_t SegmentBytes(cSegment* s) {
  if (s == nullptr) return 0;
  if (s->open) {
    uint64_t bytes = uint64_t(s->recordSize) * s->recordFile->recordCount;
    if (cObjectDictionary* d = s->ownDictionary) bytes += d->FilesSize();
    return bytes;
  }
  if (s->failed || s->helper == nullptr) return 0;
  uint64_t size = 0;
  if (Failed(s->helper->GetFilesSize(fmt::DAT_FILES_MASK, s->id, &size))) return 0;
  return size;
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
