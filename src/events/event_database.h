// cEventDatabase: one report log, a run of numbered segments in a folder.
//
// segments.dat (docs/segments.md) names the oldest kept segment and the
// record size; segment N keeps its records in N's events.dat and its own
// object dictionary beside it. Records are appended only to the last
// segment of the list, the current one.
//
// Lock order: service lock -> database lock -> dictionary lock. Every
// operation on a database runs under its lock (recursive, since appending
// rotates and rotation creates segments with the lock held).
#pragma once

#include <cstdint>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "events/segments_format.h"
#include "storage/logvane_helper.h"
#include "storage/record_file.h"

namespace lgv {

class cObjectDictionary;

struct cSegment {
  uint32_t id = 0;
  bool open = false;
  bool failed = false;                        // sticky until FreeSegment; never with open
  cRecordFile* recordFile = nullptr;          // events.dat, while open
  cObjectDictionary* ownDictionary = nullptr;     // while open
  cObjectDictionary* lookupDictionary = nullptr;  // shared dictionary, or own
  cLogvaneHelper* helper = nullptr;
  bool writable = true;
  bool create = false;
  uint32_t recordSize = 0;
  uint64_t creationTime = 0;                  // 100 ns units since 1601; 0 = unknown
};

struct SegmentEntry {
  cSegment* segment = nullptr;  // owned
  uint32_t id = 0;
  uint64_t firstOrdinal = 0;
  uint64_t eventCount = 0;
  uint64_t bytes = 0;
};

struct cEventDatabase {
  cEventDatabase() = default;
  ~cEventDatabase();  // CloseDatabase
  cEventDatabase(const cEventDatabase&) = delete;
  cEventDatabase& operator=(const cEventDatabase&) = delete;

  cLogvaneHelper* helper = nullptr;
  bool open LGV_GUARDED_BY(lock) = false;
  cRecursiveMutex lock;
  std::vector<SegmentEntry> segments LGV_GUARDED_BY(lock);
  // Limits, 0 = none; indexed by limit type 1..6 (slot 0 unused).
  uint64_t limits[7] LGV_GUARDED_BY(lock) = {};
  uint32_t nextSegmentId LGV_GUARDED_BY(lock) = 1;
  bool attached LGV_GUARDED_BY(lock) = false;
  cStoreFile* segmentsFile LGV_GUARDED_BY(lock) = nullptr;
  segments_format::Header header LGV_GUARDED_BY(lock) = {};
  uint64_t totalBytes LGV_GUARDED_BY(lock) = 0;
  uint64_t totalEvents LGV_GUARDED_BY(lock) = 0;
  cObjectDictionary* sharedDictionary LGV_GUARDED_BY(lock) = nullptr;
};

[[nodiscard]] tResult OpenDatabase(cLogvaneHelper* helper, cEventDatabase* db, uint32_t recordSize,
                                   cObjectDictionary* shared);
tResult CloseDatabase(cEventDatabase* db);
[[nodiscard]] tResult ClearDatabase(cEventDatabase* db);
[[nodiscard]] tResult CreateSegment(cEventDatabase* db) LGV_REQUIRES(db->lock);
[[nodiscard]] tResult MaintainDatabase(cEventDatabase* db, bool force);
[[nodiscard]] tResult AppendEvent(cEventDatabase* db, const void* record, uint32_t length, uint64_t* position);
[[nodiscard]] tResult SegmentEventCount(cSegment* s, uint64_t* count);
uint64_t SegmentBytes(cSegment* s);
uint64_t SegmentAge(cSegment* s);
[[nodiscard]] tResult OpenSegment(cSegment* s);
void FreeSegment(cSegment* s);
tResult FlushSegment(cSegment* s);
[[nodiscard]] tResult FlushDatabase(cEventDatabase* db);

// Event operations.
[[nodiscard]] tResult ReadEvents(cEventDatabase* db, uint32_t positionLow, uint32_t positionHigh, void* buffer,
                                 uint32_t requested, uint32_t bufferSize, uint32_t* countRead);
[[nodiscard]] tResult WriteEvent(cEventDatabase* db, uint32_t index, uint32_t segmentId, const void* record,
                                 uint32_t length);
SegmentEntry* FindSegment(cEventDatabase* db, uint32_t segmentId) LGV_REQUIRES(db->lock);
uint64_t OldestSegmentAge(cEventDatabase* db);
uint64_t OldestSegmentTime(cEventDatabase* db);
[[nodiscard]] tResult FirstObjectId(cEventDatabase* db, uint64_t* id);
[[nodiscard]] tResult NextObjectId(cEventDatabase* db, uint32_t prevLow, uint32_t prevSegment, uint64_t* id);

// Limits (types 1..6); the caller recomputes the service total where needed.
void StoreLimit(cEventDatabase* db, uint32_t type, uint64_t value);

}  // namespace lgv
