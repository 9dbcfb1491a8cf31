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
//
// What must stay true while a database is open: the totals equal the sums
// over the list; each entry's first ordinal (FirstOrdinal: its stamp less
// the database's ordinal origin) is the sum of the event counts before it,
// so the stamps never decrease along the list; the header's first segment id is the first entry's id; ids
// ascend along the list in ring order from its front (segment_ring.h) and
// nextSegmentId follows the last; no segment id exceeds MAX_SEGMENT_ID.
//
// Failures that may pass (EMFILE, ENFILE, ENOMEM, EACCES, EIO: see
// storage/transient_failure.h) never mark a segment failed and never delete
// a file: the operation reports the code and the next use tries again. A
// segment is marked failed only when a file is missing or its content
// unusable; it keeps its files (a damaged events.dat is set aside), counts
// no events and is passed over by reads, and the segments after it stay in
// the list. Appends that find the current segment failed go to a new one.
//
// Ids are never handed out twice: the list holds every segment id that has
// files in the folder (live or set aside, gaps allowed; the header's first id
// follows the list) up to the newest live events.dat, and a new segment's id
// is above the list and passes over every id above it with files in the
// folder (loneIds), whatever segments.dat says. Only ClearDatabase starts again
// from segment 1. A damaged or missing segments.dat is rebuilt from the
// segment files (docs/segments.md), never started over while they exist.
//
// At most MAX_OPEN_SEGMENTS segments of one database are open whole (all
// four files: OPEN_DESCRIPTOR_BUDGET descriptors); opening one more closes
// the least recently used one other than the current (it stays in the
// list, unopened). A segment's files and dictionary pointers therefore stay
// valid only until MAX_OPEN_SEGMENTS other segments of the same database
// have been opened. Finished segments read for their events alone hold one
// read-only descriptor each, within a cap taken from the process's
// descriptor limit (segment_readers.h).
//
// A database whose helper is read-only (an inspection of a folder another
// process writes) opens every file read-only, never creates, writes or
// deletes a file, and answers LGV_E_PROHIBITED to whatever would. Its segments.dat
// may be missing: the header is then rebuilt in memory from the segment
// files (segmentsFile stays null); without those either the open fails
// with LGV_E_NOT_FOUND, as the missing file made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "events/segments_format.h"
#include "storage/deferred_close.h"
#include "storage/logvane_helper.h"
#include "storage/read_descriptor.h"
#include "storage/record_file.h"

namespace lgv {

class cObjectDictionary;
struct cEventDatabase;

// Each open segment holds four descriptors at most (events.dat and the
// three dictionary files): one database keeps 32 whole segments, 128
// descriptors, half of a 256-descriptor process limit. A segment opened for
// reading its events alone holds one, counted apart (segment_readers.h).
inline constexpr size_t MAX_OPEN_SEGMENTS = 32;
inline constexpr size_t DESCRIPTORS_OF_OPEN_SEGMENT = 4;
// A segment's live files: events.dat, objbt.dat, objid.dat, objdt.dat.
inline constexpr unsigned FILES_OF_SEGMENT = 4;
inline constexpr size_t OPEN_DESCRIPTOR_BUDGET = DESCRIPTORS_OF_OPEN_SEGMENT * MAX_OPEN_SEGMENTS;

// All fields are guarded by the lock of the owning database (`database`);
// a segment without a database is used by one thread only.
struct cSegment {
  uint32_t id = 0;
  bool open = false;
  bool failed = false;                            // sticky until FreeSegment; never with open
  cRecordFile* recordFile = nullptr;              // events.dat, while open (owned)
  cObjectDictionary* ownDictionary = nullptr;     // while open (owned)
  cObjectDictionary* lookupDictionary = nullptr;  // shared dictionary, or own (not owned)
  // The database's shared dictionary could not be opened: lookupDictionary
  // stays null (ids of dictionary 0 answer LGV_E_CANNOT_OPEN), the own dictionary
  // never stands in for it.
  bool lookupUnavailable = false;
  cLogvaneHelper* helper = nullptr;
  bool writable = true;  // clear only for a read-only helper
  bool create = false;   // set for a segment made by CreateSegment until first closed
  uint32_t recordSize = 0;
  uint64_t creationTime = 0;           // 100 ns units since 1601; 0 = unknown
  cEventDatabase* database = nullptr;  // owner, for the open-segment cap; may be null
  uint64_t lastUse = 0;                // database's use clock at the last OpenSegment
  uint64_t setAsideBytes = 0;          // bytes of its files set aside as damaged
  unsigned setAsideCopies = 0;         // highest copy number of its set-aside files, 0: none
  // Set once its events.dat was judged sound: by an open of all its files,
  // or by the header its events.dat alone showed a read (readable). Sticky,
  // as nothing else writes a finished segment's events.dat while the folder
  // lock is held. From then on a read opens events.dat alone (eventsReader).
  bool judged = false;
  // Its four files were listed as regular files when the database was
  // opened: a read of a segment never opened may judge its events.dat alone
  // (OpenSegmentForReading). A segment missing one of them opens whole, so
  // that what is missing is found as before.
  bool filesListed = false;
  // events.dat alone, open for reading (OpenSegmentForReading); never while
  // open. In the database's list of readers while open (segment_readers.h).
  cReadDescriptor eventsReader;
  // eventsReader is open and its header not judged yet: the first read
  // reads it with the records and judges it (ReadSegmentEvents).
  bool headerPending = false;
  uint64_t pendingSize = 0;         // events.dat's size when eventsReader opened, while headerPending
  cSegment* newerReader = nullptr;  // the database's list of readers, while eventsReader is open
  cSegment* olderReader = nullptr;
};

// True when s looks ids of dictionary 0 up in the database's shared
// dictionary, which is open whether or not s is: such lookups need none of
// s's files, so a segment that cannot be opened (a damaged events.dat of
// database 0) hides no global object.
inline bool UsesSharedLookup(const cSegment* s) {
  return s->lookupDictionary != nullptr && s->lookupDictionary != s->ownDictionary;
}

struct SegmentEntry {
  cSegment* segment = nullptr;  // owned
  uint32_t id = 0;
  // The first ordinal plus the database's ordinal origin: a drop raises the
  // origin instead of lowering every entry after it (FirstOrdinal).
  uint64_t firstStamp = 0;
  uint64_t eventCount = 0;
  uint64_t bytes = 0;
};

struct cEventDatabase {
  cEventDatabase() = default;
  ~cEventDatabase();  // CloseDatabase
  cEventDatabase(const cEventDatabase&) = delete;
  cEventDatabase& operator=(const cEventDatabase&) = delete;

  cLogvaneHelper* helper LGV_GUARDED_BY(lock) = nullptr;
  bool open LGV_GUARDED_BY(lock) = false;
  cRecursiveMutex lock;
  // Oldest first; ids ascend in ring order from the front
  // (events/segment_ring.h: after MAX_SEGMENT_ID the low run made later
  // follows; gaps allowed), so an id is found by binary search on its ring
  // distance from the front, and so is an ordinal (stamps never decrease). A deque: a drop
  // takes the front off without moving the rest.
  std::deque<SegmentEntry> segments LGV_GUARDED_BY(lock);
  // What the stamps of the list count from: the events dropped from its
  // front since the database was opened.
  uint64_t ordinalOrigin LGV_GUARDED_BY(lock) = 0;
  // The folder was listed at open: the list then holds every segment id
  // with files, and nextSegmentId is above them all. New files appear only
  // through this database (the folder lock is held), so no id at or above
  // nextSegmentId has files, except those a failed CreateSegment left
  // (createLeftovers). Without a listing the old files above the list are
  // unknown, and each CreateSegment deletes whatever its id has.
  bool listed LGV_GUARDED_BY(lock) = false;
  bool createLeftovers LGV_GUARDED_BY(lock) = false;
  // Ids above the newest segment with a live events.dat that hold only other
  // files of ours (dictionary files, set-aside copies: planted, or left by a
  // purge cut short). They are no segments and stay out of the list, so no
  // such file pushes the next id to the end of the id space; new segments
  // pass over their ids. Ascending.
  std::vector<uint32_t> loneIds LGV_GUARDED_BY(lock);
  // Limits, 0 = none; indexed by limit type 1..6 (slot 0 unused).
  uint64_t limits[7] LGV_GUARDED_BY(lock) = {};
  // A rotation that failed (the next segment's files cannot be made: a full
  // disk, a link planted at one of their names) is tried again by an append
  // only after a wait, ROTATION_FIRST_RETRY_SECONDS doubling up to
  // ROTATION_LAST_RETRY_SECONDS, so that appends, which go on in the
  // current segment, do not each try it (and trace its failure) anew.
  // rotationRetryAt is the helper's UTC file time of the next try (0: no
  // failure); both are reset by a rotation that works.
  uint64_t rotationRetryAt LGV_GUARDED_BY(lock) = 0;
  uint32_t rotationWaitSeconds LGV_GUARDED_BY(lock) = 0;
  // The id the next segment takes. Above MAX_SEGMENT_ID (or 0) the ids
  // above are used up, and CreateSegment goes on at the lowest id no file
  // of the folder uses (segment_ring.h), when there is one before the
  // oldest segment.
  uint32_t nextSegmentId LGV_GUARDED_BY(lock) = 1;
  // The used-up segment ids were said (once per open: SayIdsUsedUp), and
  // the going on at a lower id (once per open: SayWrap).
  bool idsUsedUpSaid LGV_GUARDED_BY(lock) = false;
  bool wrapSaid LGV_GUARDED_BY(lock) = false;

  bool attached LGV_GUARDED_BY(lock) = false;
  cStoreFile* segmentsFile LGV_GUARDED_BY(lock) = nullptr;
  segments_format::Header header LGV_GUARDED_BY(lock) = {};
  uint64_t totalBytes LGV_GUARDED_BY(lock) = 0;
  uint64_t totalEvents LGV_GUARDED_BY(lock) = 0;
  cObjectDictionary* sharedDictionary LGV_GUARDED_BY(lock) = nullptr;
  // Set when the shared dictionary exists but could not be opened (a
  // read-only inspection of a damaged global dictionary): sharedDictionary
  // is null and no segment takes its own dictionary in its place.
  bool sharedUnavailable LGV_GUARDED_BY(lock) = false;
  // Taken from the helper at OpenDatabase.
  bool readOnly LGV_GUARDED_BY(lock) = false;
  // The segments open whole, at most MAX_OPEN_SEGMENTS (room for one more
  // reserved once, so opening never allocates after the first time).
  std::vector<cSegment*> openSegments LGV_GUARDED_BY(lock);
  // The segments whose events.dat alone is open for reading, most recently
  // used first (segment_readers.h), and how many.
  cSegment* newestReader LGV_GUARDED_BY(lock) = nullptr;
  cSegment* oldestReader LGV_GUARDED_BY(lock) = nullptr;
  size_t readers LGV_GUARDED_BY(lock) = 0;
  uint64_t useClock LGV_GUARDED_BY(lock) = 0;
  // Closes the descriptors of dropped segments' files off the append path
  // (their names are gone before they are handed in); drained by
  // CloseDatabase. Synchronised on its own.
  cDeferredClose closer;
};

// shared: the dictionary ids of dictionary 0 live in; null lets each
// segment's own dictionary answer them, unless sharedUnavailable says that
// the shared one exists and could not be opened.
[[nodiscard]] tResult OpenDatabase(cLogvaneHelper* helper, cEventDatabase* db, uint32_t recordSize,
                                   cObjectDictionary* shared, bool sharedUnavailable = false);
// True when the helper's folder holds segments.dat or any segment file of
// ours (live or set aside): a database a read-only open can read, also when
// its segments.dat is missing and is rebuilt in memory from the files.
[[nodiscard]] bool HoldsDatabaseFiles(cLogvaneHelper* helper);
tResult CloseDatabase(cEventDatabase* db);
[[nodiscard]] tResult ClearDatabase(cEventDatabase* db);
[[nodiscard]] tResult CreateSegment(cEventDatabase* db) LGV_REQUIRES(db->lock);
[[nodiscard]] tResult MaintainDatabase(cEventDatabase* db, bool force);
[[nodiscard]] tResult AppendEvent(cEventDatabase* db, const void* record, uint32_t length, uint64_t* position);
// What the service byte budget brackets an append with (subtract the bytes
// before, add the bytes after), read in the same hold of the database lock
// as the append itself, so that nothing can change the totals in between.
struct AppendTotals {
  uint64_t totalBytesLimit = 0;  // LIMIT_TOTAL_BYTES: a database with one is outside the budget
  uint64_t bytesBefore = 0;      // total bytes as the append began
  uint64_t bytesAfter = 0;       // total bytes once it ended, also when it failed
};
// AppendEvent, filling totals on every path (all 0 for a missing database).
[[nodiscard]] tResult AppendEvent(cEventDatabase* db, const void* record, uint32_t length, uint64_t* position,
                                  AppendTotals* totals);
// One run of a batch append: the maintenance AppendEvent does, then as many
// of the count records (length bytes each, back to back at records) as fall
// into the current segment before a limit would act had they been appended
// one by one (RunLength in event_database.cpp), in one write. Every byte it
// leaves in the folder is what that many AppendEvent calls would have left
// (the clock taken to stand still); the caller calls again for the rest.
//   positions  out  optional: one position per record appended (as AppendEvent's).
//   appended   out  required: the records appended, also on failure (a write
//                   cut short keeps the whole records it wrote).
//   totals     out  required: as AppendEvent's, filled on every path.
//   budgetRoom in   for a member of the service budget (no LIMIT_TOTAL_BYTES):
//                   the bytes its total may grow from now before the budget
//                   is reached, which the service tests after every append;
//                   the run then ends with the append that reaches it.
//                   UINT64_MAX: no budget.
// Returns AppendEvent's codes; 0 with nothing appended for count 0.
[[nodiscard]] tResult AppendEventRun(cEventDatabase* db, const void* records, uint32_t length, uint32_t count,
                                     uint64_t* positions, uint32_t* appended, AppendTotals* totals,
                                     uint64_t budgetRoom = UINT64_MAX);
[[nodiscard]] tResult SegmentEventCount(cSegment* s, uint64_t* count);
uint64_t SegmentBytes(cSegment* s);
uint64_t SegmentAge(cSegment* s);
// The caller holds the lock of the segment's database.
[[nodiscard]] tResult OpenSegment(cSegment* s);
// What a read of events needs: a segment that is open, or one that is not
// the newest, whose events.dat is then opened alone, read-only, without its
// dictionary (eventsReader). In a process that only reads, one judged
// before costs one openat, one never opened whose four files were listed
// an openat and an fstat, and its header is judged by the first
// ReadSegmentEvents; the folder's writer also maps the file (fstat and
// mmap), so its header is judged from the mapping. Everything else opens
// as OpenSegment does, so damage is found as it always was. The caller
// holds the lock of the segment's database.
[[nodiscard]] tResult OpenSegmentForReading(cSegment* s);
// Reads up to n bytes of the segment's events.dat at offset, from the
// record file of an open segment or the reader; *moved tells how many came.
// The first read of a reader also reads the header (in the same preadv when
// offset is the first record's) and judges it as an open would
// (cRecordFile::Judge): a header that fits is kept, anything else closes the
// reader and opens the segment whole, which repairs or sets aside as it
// always does, and reads from there. A failure is OpenSegment's (the
// segment may be failed by then); nothing was delivered.
[[nodiscard]] tResult ReadSegmentEvents(cSegment* s, uint64_t offset, void* buffer, uint64_t n, uint64_t* moved);
// Closes the segment's files and deletes it.
void FreeSegment(cSegment* s);
tResult FlushSegment(cSegment* s);
[[nodiscard]] tResult FlushDatabase(cEventDatabase* db);

// Event operations.
[[nodiscard]] tResult ReadEvents(cEventDatabase* db, uint32_t positionLow, uint32_t positionHigh, void* buffer,
                                 uint32_t requested, uint32_t bufferSize, uint32_t* countRead);
[[nodiscard]] tResult WriteEvent(cEventDatabase* db, uint32_t index, uint32_t segmentId, const void* record,
                                 uint32_t length);
SegmentEntry* FindSegment(cEventDatabase* db, uint32_t segmentId) LGV_REQUIRES(db->lock);
// The ordinal of the entry's first record within its database.
inline uint64_t FirstOrdinal(const cEventDatabase* db, const SegmentEntry& e) LGV_REQUIRES(db->lock) {
  return e.firstStamp - db->ordinalOrigin;
}
uint64_t OldestSegmentAge(cEventDatabase* db);
uint64_t OldestSegmentTime(cEventDatabase* db);
[[nodiscard]] tResult FirstObjectId(cEventDatabase* db, uint64_t* id);
[[nodiscard]] tResult NextObjectId(cEventDatabase* db, uint32_t prevLow, uint32_t prevSegment, uint64_t* id);

// Limits (types 1..6; other types are ignored): stores the value under the
// database lock, then runs MaintainDatabase so that a lowered limit rotates
// or drops at once. The caller recomputes the service total where needed.
void StoreLimit(cEventDatabase* db, uint32_t type, uint64_t value);
// The stored limit of a type 1..6; 0 for other types.
uint64_t GetLimit(cEventDatabase* db, uint32_t type);

// What the service byte budget reads, taken together under the database lock.
struct DatabaseTotals {
  uint64_t events = 0;
  uint64_t bytes = 0;
  size_t segments = 0;           // entries in the list
  uint64_t totalBytesLimit = 0;  // LIMIT_TOTAL_BYTES; a database with one is outside the budget
};
DatabaseTotals ReadTotals(cEventDatabase* db);

// The budget's forced drop: rotation, then one oldest segment dropped
// unconditionally (when the list holds two or more), then the database's own
// limits. MaintainDatabase(db, true).
[[nodiscard]] tResult DropOldestSegment(cEventDatabase* db);

}  // namespace lgv
