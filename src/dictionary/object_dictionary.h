// cObjectDictionary: one dictionary of typed, named objects over three files
// (index "ODBT", object records "PLDB"/29, data "ODBD"/"ODBO").
//
// An object id is (record number, DictionaryId): low word the 1-based record
// number in objid.dat, high word the dictionary's id. The index file maps a
// 64-bit name hash to a record number (docs/dictionary-index.md); records
// point at names, values and property tables in the data file
// (docs/dictionary-records.md, docs/dictionary-data.md).
//
// Locking: lock_ guards every field below it. Operations marked "Lock held"
// require it of the caller; the others take it themselves (it is recursive,
// so a caller that already holds it may call them too). The lock is held
// only across this dictionary's own file operations, never across a call out
// of the dictionary; it comes after the database lock, and a thread holds at
// most one dictionary lock.
//
// Files are only appended to or overwritten in place. Every write that makes
// data reachable (a tree slot, a record's table offset) comes after the
// write of what it refers to, so an interruption leaves unreachable space at
// worst. Damaged files give result codes (LGV_E_READ_FAILED, LGV_E_DAMAGED, ...);
// every loop over file content is bounded by that content's own limits.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/mutex.h"
#include "base/result.h"
#include "dictionary/full_name_cache.h"
#include "dictionary/name_cache.h"
#include "dictionary/object_record.h"
#include "storage/record_file.h"
#include "storage/store_file.h"

namespace lgv {

struct cIndexScan;  // dictionary/dictionary_scan.h
struct cTreeWalk;   // dictionary/tree_walk.h
struct cKeptReads;  // dictionary/read_blocks.h

// The files Open found damaged: bits of the damaged mask.
inline constexpr uint32_t DICT_DAMAGED_INDEX = 0x1;    // objbt.dat
inline constexpr uint32_t DICT_DAMAGED_RECORDS = 0x2;  // objid.dat
inline constexpr uint32_t DICT_DAMAGED_DATA = 0x4;     // objdt.dat

struct cDictionaryOpenOptions {
  // False for files opened read-only: Open writes nothing; a header it would
  // repair reads as repaired, and nothing is padded or rebuilt.
  bool mayWrite = true;
  // Records a set-aside object-record file held: a new (zero-length) record
  // file starts with this many zero-filled records, so that no id up to it
  // is handed out again.
  uint64_t givenUpRecords = 0;
  // Bytes a set-aside data file held: a new data file (at most its magic)
  // stands for them, so records may point up to here without being taken
  // for damaged; the file is padded only up to the end the records name.
  uint64_t givenUpDataEnd = 0;
};

class cObjectDictionary {
 public:
  // Flags.
  static constexpr uint32_t NEW_DATA_FILE_SCRAMBLED = 0x1;  // a data file Open stamps gets "ODBO"
  static constexpr uint32_t DATA_FILE_SCRAMBLED = 0x100;    // the open data file is "ODBO"

  cObjectDictionary();
  ~cObjectDictionary();  // releases index file, data file, lock, record file's file, in this order
  cObjectDictionary(const cObjectDictionary&) = delete;
  cObjectDictionary& operator=(const cObjectDictionary&) = delete;

  // On success owns all three files; on failure none (the caller releases
  // them). Each file is judged (docs/dictionary-*.md): a new, zero-length
  // file is formatted; a valid one kept; a damaged header repaired when what
  // follows it is consistent. Otherwise LGV_E_DAMAGED with *damaged naming the
  // file(s) that cannot be repaired: none of those was written, and the
  // others are intact; the caller sets the named ones aside and may open
  // again over fresh files, which Open then rebuilds (index) or pads with
  // zeros (records, data) from the others so that no id or data offset
  // still named is reused. Transient codes (storage/transient_failure.h)
  // and LGV_E_WRITE_FAILED (a write failed) leave the files for a later attempt.
  [[nodiscard]] tResult Open(cStoreFile* indexFile, cStoreFile* dataFile, uint32_t dictionaryId, cStoreFile* recordFile,
                             const cDictionaryOpenOptions& options = {}, uint32_t* damaged = nullptr);

  cRecursiveMutex& Lock() LGV_RETURN_CAPABILITY(lock_) { return lock_; }
  // Fixed by Open, before the dictionary is shared.
  uint32_t DictionaryId() const LGV_NO_THREAD_SAFETY_ANALYSIS { return dictionaryId_; }

  // Sizes kept by the dictionary; read under Lock.
  uint64_t IndexFileSize() const LGV_REQUIRES(lock_) { return indexFileSize_.load(std::memory_order_relaxed); }
  uint64_t RecordFileSize() const LGV_REQUIRES(lock_) { return recordFileSize_.load(std::memory_order_relaxed); }
  uint64_t DataFileSize() const LGV_REQUIRES(lock_) { return dataFileSize_.load(std::memory_order_relaxed); }
  // The three sizes' sum without the lock (every append measures its
  // segment): each size is read as it was at some instant, which is all the
  // lock gave a caller that releases it before using the figure.
  uint64_t FilesSize() const {
    return indexFileSize_.load(std::memory_order_relaxed) + recordFileSize_.load(std::memory_order_relaxed) +
           dataFileSize_.load(std::memory_order_relaxed);
  }

  // The open files (for flushing); null while not open. Fixed by Open.
  cStoreFile* IndexFile() const LGV_NO_THREAD_SAFETY_ANALYSIS { return indexFile_; }
  cStoreFile* DataFile() const LGV_NO_THREAD_SAFETY_ANALYSIS { return dataFile_; }
  cStoreFile* RecordStoreFile() const LGV_NO_THREAD_SAFETY_ANALYSIS { return recordFile_.file; }

  uint32_t Flags() const LGV_REQUIRES(lock_) { return flags_; }
  uint32_t IndexHeaderSize() const LGV_REQUIRES(lock_) { return indexHeaderSize_; }
  uint64_t RecordCount() const LGV_REQUIRES(lock_) { return recordFile_.recordCount; }
  uint32_t CacheHits() const LGV_REQUIRES(lock_) { return cacheHits_; }
  uint32_t CacheMisses() const LGV_REQUIRES(lock_) { return cacheMisses_; }

  // ---- Record cache (Lock held) ----
  // Hash 0 and id 0 miss without counting.
  bool CacheFindByHash(uint64_t hash, uint64_t* id) LGV_REQUIRES(lock_);
  bool CacheFindById(uint64_t id, ObjectRecord* record) LGV_REQUIRES(lock_);
  // Names looked up or created, in front of the name hash (name_cache.h).
  cNameCache& NameCache() LGV_REQUIRES(lock_) { return nameCache_; }
  // Full names of parents, in front of the walk of BuildObjectName
  // (full_name_cache.h).
  cFullNameCache& FullNameCache() LGV_REQUIRES(lock_) { return fullNameCache_; }
  void CacheStore(const ObjectRecord& record, uint64_t id) LGV_REQUIRES(lock_);

  // ---- Data file and records (Lock held) ----
  [[nodiscard]] tResult AppendData(const void* bytes, uint32_t length, uint32_t* offset) LGV_REQUIRES(lock_);
  // Best effort: callers ignore the result; a region not cleared stays as it was.
  tResult ZeroFill(uint64_t offset, uint64_t length) LGV_REQUIRES(lock_);
  [[nodiscard]] tResult AppendObjectRecord(const void* name, uint32_t nameLength, uint64_t hash, uint64_t parentId,
                                           uint8_t nameFlags, uint8_t type, uint64_t* id) LGV_REQUIRES(lock_);
  // From the record cache or, in a read-only dictionary, from kept blocks:
  // its property table offset may be older than the file's (names, hash,
  // parent and type are never written over). keep: a record read from the
  // file enters the cache (a name's record, seldom asked again soon, need not
  // throw out one a lookup will ask for).
  [[nodiscard]] tResult ReadObjectRecord(uint64_t id, ObjectRecord* record, bool keep = true) LGV_REQUIRES(lock_);
  // As the file holds it now (a writer's caches always are).
  [[nodiscard]] tResult ReadCurrentRecord(uint64_t id, ObjectRecord* record) LGV_REQUIRES(lock_);
  [[nodiscard]] tResult WriteObjectRecord(uint64_t id, const ObjectRecord* record) LGV_REQUIRES(lock_);
  // The first n bytes (0 < n <= record.nameLength) of the stored name record
  // points at: LGV_E_DAMAGED for a name over the data file's magic,
  // LGV_E_READ_FAILED when the bytes cannot be read.
  [[nodiscard]] tResult ReadStoredName(const ObjectRecord& record, void* buffer, uint32_t n) LGV_REQUIRES(lock_);

  // ---- Records, names and properties (take the lock) ----
  // Outputs are optional. The stored name bytes (UTF-8 when bit 0 of the
  // name flags is set, else UTF-16LE) go to the buffer; a buffer shorter
  // than the name gets its first part and LGV_E_BUFFER_TOO_SMALL.
  [[nodiscard]] tResult GetObjectInfo(uint64_t id, void* buffer, uint32_t bufferSize, uint32_t* nameLength,
                                      uint64_t* parentId, uint8_t* nameFlags, uint8_t* type, uint64_t* nameHash);
  // The record's NameHash; 0 for an unknown, foreign or anonymous object.
  uint64_t GetObjectHash(uint64_t id);
  [[nodiscard]] tResult SetObjectProperty(uint64_t id, const void* value, uint32_t length, uint32_t key);
  // A buffer shorter than the value gets its first part and LGV_E_BUFFER_TOO_SMALL; the
  // length is reported in any case once the entry is found.
  [[nodiscard]] tResult GetObjectProperty(uint64_t id, void* buffer, uint32_t bufferSize, uint32_t* length,
                                          uint32_t key);

  // ---- Index tree (docs/dictionary-index.md) ----
  static uint32_t BitsAtLevel(uint32_t level);
  static uint32_t SlotOfRecordAtLevel(uint32_t level, uint64_t hash);
  [[nodiscard]] tResult AllocateIndexSpace(uint32_t size, uint32_t* offset) LGV_REQUIRES(lock_);
  [[nodiscard]] tResult ReadSlot(uint32_t node, uint32_t slot, uint32_t* value) LGV_REQUIRES(lock_);
  [[nodiscard]] tResult WriteSlot(uint32_t node, uint32_t slot, uint32_t value) LGV_REQUIRES(lock_);
  // The object with this hash, created (name, record, tree slot) when absent.
  [[nodiscard]] tResult FindOrInsert(uint64_t hash, uint64_t parentId, uint8_t nameFlags, uint8_t type,
                                     const void* name, uint32_t nameLength, uint64_t* id);
  // The object with this hash, or LGV_E_OBJECT_NOT_FOUND.
  [[nodiscard]] tResult Find(uint64_t hash, uint64_t* id);
  // The named object after previousId in tree order (previousId 0: the
  // first); LGV_E_OBJECT_NOT_FOUND when there is none. A walk over every object costs
  // one read per node: the walk is kept and resumed when previousId is the
  // object it returned last (tree_walk.h says what a kept walk may miss of
  // objects made meanwhile).
  [[nodiscard]] tResult NextObject(uint64_t previousId, uint64_t* id);

 private:
  enum class Verdict { KEEP, FORMAT, REPAIR, DAMAGED };
  struct OpenJudgement;  // dictionary_open.cpp
  // Open's steps: judging the three files (writes nothing), then, for a
  // writable open of usable files, the repairs and padding.
  [[nodiscard]] tResult JudgeFiles(cStoreFile* indexFile, cStoreFile* dataFile, cStoreFile* recordFile,
                                   const cDictionaryOpenOptions& options, OpenJudgement* judged) LGV_REQUIRES(lock_);
  [[nodiscard]] tResult JudgeDataAgainstRecords(cStoreFile* dataFile, cStoreFile* recordFile,
                                                const cDictionaryOpenOptions& options, OpenJudgement* judged)
      LGV_REQUIRES(lock_);
  [[nodiscard]] tResult ApplyJudgement(cStoreFile* indexFile, cStoreFile* dataFile, cStoreFile* recordFile,
                                       const OpenJudgement& judged) LGV_REQUIRES(lock_);
  // *named: what the node area names (the scan of dictionary_scan.h).
  [[nodiscard]] tResult JudgeIndex(cStoreFile* indexFile, uint64_t size, Verdict* verdict, uint64_t* repairEnd,
                                   cIndexScan* named) LGV_REQUIRES(lock_);
  [[nodiscard]] tResult JudgeData(cStoreFile* dataFile, uint64_t size, bool recordsVouch, Verdict* verdict,
                                  bool* scrambled) LGV_REQUIRES(lock_);
  // The form (true: "ODBO") of a data file whose magic is damaged, from
  // its values and its byte 3 (the records are open in recordFile_).
  [[nodiscard]] tResult FormOfDamagedMagic(cStoreFile* dataFile, uint64_t dataSize, cStoreFile* recordFile,
                                           bool* scrambled) LGV_REQUIRES(lock_);
  [[nodiscard]] tResult FormatIndex(cStoreFile* indexFile) LGV_REQUIRES(lock_);
  void CompleteRoot(cStoreFile* indexFile) LGV_REQUIRES(lock_);
  [[nodiscard]] tResult PadRecords(uint64_t count) LGV_REQUIRES(lock_);
  [[nodiscard]] tResult RebuildIndex() LGV_REQUIRES(lock_);
  // Walks the tree for hash, splitting where it meets another record: ends
  // with *existing the id holding hash, or 0 and (node, slot) the empty slot
  // it belongs in.
  [[nodiscard]] tResult WalkToSlot(uint64_t hash, uint32_t* node, uint32_t* slot, uint64_t* existing)
      LGV_REQUIRES(lock_);
  // The slot (parent, parentSlot) at level holds oldNumber, whose hash
  // oldHash differs from hash: moves it down a chain of new nodes to the
  // first level where the two hashes take different slots, links the chain,
  // and gives (node, slot) for hash there.
  [[nodiscard]] tResult SplitSlot(uint32_t level, uint32_t parent, uint32_t parentSlot, uint32_t oldNumber,
                                  uint64_t oldHash, uint64_t hash, uint32_t* node, uint32_t* slot) LGV_REQUIRES(lock_);
  // The kept walk of NextObject (index_walk.cpp): WalkStart stands it
  // before the root's first slot (whole: a walk over every object, which a
  // read-only dictionary serves from one read of the index, WalkSnapshot);
  // WalkLoad reads the node of the next level down; WalkLocate stands it on
  // the slot of id, found by its hash (false when that slot does not hold
  // it); WalkOn gives the next object; WalkEnd ends it.
  [[nodiscard]] tResult WalkStart(bool whole) LGV_REQUIRES(lock_);
  void WalkSnapshot() LGV_REQUIRES(lock_);
  void WalkEnd() LGV_REQUIRES(lock_);
  [[nodiscard]] tResult WalkLoad(uint32_t node) LGV_REQUIRES(lock_);
  [[nodiscard]] bool WalkLocate(uint64_t id) LGV_REQUIRES(lock_);
  [[nodiscard]] tResult WalkOn(uint64_t* id) LGV_REQUIRES(lock_);
  // Measures the index file again: whether the walk's slots still fit in it.
  [[nodiscard]] bool WalkWithinFile() LGV_REQUIRES(lock_);
  // Find's walk down the tree; kept: through the kept blocks of a
  // read-only dictionary, whose answer holds when it finds the object.
  [[nodiscard]] tResult FindInTree(uint64_t hash, bool kept, uint64_t* id) LGV_REQUIRES(lock_);
  // Reads through the kept blocks when the dictionary has them, else as
  // ReadExact does.
  [[nodiscard]] bool ReadKept(cStoreFile* file, uint64_t offset, void* buffer, uint32_t length, bool kept)
      LGV_REQUIRES(lock_);
  // The value of key in the table record names (GetObjectProperty's
  // results).
  [[nodiscard]] tResult ReadProperty(const ObjectRecord& record, void* buffer, uint32_t bufferSize, uint32_t* length,
                                     uint32_t key) LGV_REQUIRES(lock_);
  [[nodiscard]] tResult ReadPropertyTable(const ObjectRecord& record, PropertyEntry* table) LGV_REQUIRES(lock_);

  cRecursiveMutex lock_;
  uint32_t dictionaryId_ LGV_GUARDED_BY(lock_) = 0;
  cStoreFile* indexFile_ LGV_GUARDED_BY(lock_) = nullptr;
  cStoreFile* dataFile_ LGV_GUARDED_BY(lock_) = nullptr;
  cRecordFile recordFile_ LGV_GUARDED_BY(lock_);
  uint32_t indexHeaderSize_ LGV_GUARDED_BY(lock_) = 0;
  // Written only under lock_ (so a plain load and store updates them); read
  // under it or, by FilesSize, without it.
  std::atomic<uint64_t> indexFileSize_{0};
  std::atomic<uint64_t> recordFileSize_{0};
  std::atomic<uint64_t> dataFileSize_{0};
  uint8_t cacheSlotOfId_[256] LGV_GUARDED_BY(lock_) = {};
  ObjectRecord cacheRecords_[256] LGV_GUARDED_BY(lock_);
  uint64_t cacheIds_[256] LGV_GUARDED_BY(lock_) = {};
  uint32_t cacheHits_ LGV_GUARDED_BY(lock_) = 0;
  uint32_t cacheMisses_ LGV_GUARDED_BY(lock_) = 0;
  uint32_t flags_ LGV_GUARDED_BY(lock_) = NEW_DATA_FILE_SCRAMBLED;
  cNameCache nameCache_ LGV_GUARDED_BY(lock_);
  cFullNameCache fullNameCache_ LGV_GUARDED_BY(lock_);
  std::unique_ptr<cTreeWalk> walk_ LGV_GUARDED_BY(lock_);
  std::unique_ptr<cKeptReads> kept_ LGV_GUARDED_BY(
      lock_);  // read-only dictionaries only; set by Open  // made by the first NextObject; Open drops it
};

}  // namespace lgv
