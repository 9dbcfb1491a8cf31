// Object records and data blocks: appending blocks to the data file,
// appending, reading and rewriting 29-byte records, and reading an object's
// record and stored name.

#include <algorithm>

#include "dictionary/data_format.h"
#include "dictionary/exact_io.h"
#include "dictionary/object_dictionary.h"
#include "logvane/constants.h"
#include "storage/record_file_format.h"

namespace lgv {

using logvane::IdHigh;
using logvane::IdLow;
using logvane::MakeId;

// Appends at the file's measured end, so with 1000 bytes in the file a 20-byte block gets offset
// 1000 and dataFileSize_ becomes 1020. *offset is set only on success; a failed call leaves it as
// it was.
tResult cObjectDictionary::AppendData(const void* bytes, uint32_t length, uint32_t* offset) {
  if (offset == nullptr) return LGV_E_INVALID_ARG;
  uint64_t end = 0;
  if (!FileSize(dataFile_, &end)) return LGV_E_WRITE_FAILED;
  // Blocks are addressed by u32 offsets: a block that would reach past
  // 4 GiB could not be addressed, so the file is full.
  if (end + length > data_format::MAX_FILE_END) return LGV_E_OUT_OF_SPACE;
  if (!WriteExact(dataFile_, end, bytes, length)) return LGV_E_WRITE_FAILED;
  // What the file holds now (the segment's measured bytes come from it).
  dataFileSize_.store(end + length, std::memory_order_relaxed);
  *offset = static_cast<uint32_t>(end);
  return LGV_OK;
}

// Writes zeros in pieces of at most ZERO_WRITE bytes. Length 0 succeeds without a write; a failure
// part way leaves the earlier pieces zeroed.
tResult cObjectDictionary::ZeroFill(uint64_t offset, uint64_t length) {
  static const uint8_t zeros[data_format::ZERO_WRITE] = {};
  while (length > 0) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, sizeof zeros));
    if (!WriteExact(dataFile_, offset, zeros, n)) return LGV_E_WRITE_FAILED;
    offset += n;
    length -= n;
  }
  return LGV_OK;
}

// Writes the name before the record, so a record never refers to a name that failed to be written.
// Hash and parent are stored as given, without a check that the parent exists.
tResult cObjectDictionary::AppendObjectRecord(const void* name, uint32_t nameLength, uint64_t hash, uint64_t parentId,
                                              uint8_t nameFlags, uint8_t type, uint64_t* id) {
  if (nameLength > objrec::MAX_NAME_LENGTH) return LGV_E_INVALID_SIZE;
  ObjectRecord record;
  // An empty name writes nothing to the data file, keeps nameOffset 0 and may come with a null
  // pointer.
  if (nameLength != 0) {
    if (name == nullptr) return LGV_E_INVALID_ARG;
    tResult r = AppendData(name, nameLength, &record.nameOffset);
    if (Failed(r)) return r;
  }
  // A name appended above stays in the data file unreferenced.
  if (recordFile_.recordCount > objrec::MAX_RECORDS) return LGV_E_OUT_OF_SPACE;
  // propertyTableOffset and propertyCount keep their zero defaults: a new object starts without
  // properties.
  record.nameHash = hash;
  record.parentId = parentId;
  record.nameLength = static_cast<uint16_t>(nameLength);
  record.nameFlags = nameFlags;
  record.type = type;
  uint8_t bytes[objrec::RECORD_SIZE];
  record.Encode(bytes);
  uint64_t index = 0;
  if (!recordFile_.Append(bytes, sizeof bytes, &index)) return LGV_E_WRITE_FAILED;
  // Load and store are two steps, so two appends must not run at once or one record's size would
  // be lost from the total.
  recordFileSize_.store(recordFileSize_.load(std::memory_order_relaxed) + objrec::RECORD_SIZE,
                        std::memory_order_relaxed);
  // Record numbers start at 1: the record at index 0 gets number 1, which lets the readers below
  // refuse number 0.
  if (id != nullptr) *id = MakeId(static_cast<uint32_t>(index + 1), dictionaryId_);
  return LGV_OK;
}

// Looks in the cache first, then in the kept blocks when there are any, else in the record file.
// Takes no lock itself; GetObjectInfo and GetObjectHash hold lock_ around it. With kept blocks the
// property table offset may be an old one; ReadCurrentRecord avoids that.
tResult cObjectDictionary::ReadObjectRecord(uint64_t id, ObjectRecord* record, bool keep) {
  if (record == nullptr) return LGV_E_INVALID_ARG;
  if (IdHigh(id) != dictionaryId_) return LGV_E_OBJECT_NOT_FOUND;
  if (CacheFindById(id, record)) return LGV_OK;
  uint32_t number = IdLow(id);
  if (number == 0 || number > recordFile_.recordCount) return LGV_E_READ_FAILED;
  uint8_t bytes[objrec::RECORD_SIZE];
  // Record 3 starts 58 bytes after the header. The product is widened to 64 bits first, as a large
  // record number times 29 would overflow 32 bits.
  const uint64_t offset = record_file_format::HEADER_SIZE + uint64_t(number - 1) * objrec::RECORD_SIZE;
  if (kept_ != nullptr ? !ReadKept(recordFile_.file, offset, bytes, sizeof bytes, true)
                       : !recordFile_.ReadRecord(number - 1, bytes, sizeof bytes))
    return LGV_E_READ_FAILED;
  *record = ObjectRecord::Decode(bytes);
  if (keep) CacheStore(*record, id);
  return LGV_OK;
}

// With kept blocks, goes past both the cache and the blocks to the file, since either may hold a
// record from before its property table was moved.
tResult cObjectDictionary::ReadCurrentRecord(uint64_t id, ObjectRecord* record) {
  if (kept_ == nullptr) return ReadObjectRecord(id, record);
  if (record == nullptr) return LGV_E_INVALID_ARG;
  if (IdHigh(id) != dictionaryId_) return LGV_E_OBJECT_NOT_FOUND;
  uint32_t number = IdLow(id);
  if (number == 0 || number > recordFile_.recordCount) return LGV_E_READ_FAILED;
  uint8_t bytes[objrec::RECORD_SIZE];
  if (!recordFile_.ReadRecord(number - 1, bytes, sizeof bytes)) return LGV_E_READ_FAILED;
  *record = ObjectRecord::Decode(bytes);
  // Replaces an older cached copy, so that later cache hits see this state too.
  CacheStore(*record, id);
  return LGV_OK;
}

// Rewrites all 29 bytes, so the caller must pass a complete record, normally one read before and
// then changed.
tResult cObjectDictionary::WriteObjectRecord(uint64_t id, const ObjectRecord* record) {
  if (id == 0 || record == nullptr) return LGV_E_INVALID_ARG;
  if (IdHigh(id) != dictionaryId_) return LGV_E_OBJECT_NOT_FOUND;
  uint32_t number = IdLow(id);
  if (number == 0 || number > recordFile_.recordCount) return LGV_E_WRITE_FAILED;
  uint8_t bytes[objrec::RECORD_SIZE];
  record->Encode(bytes);
  if (!recordFile_.WriteRecord(number - 1, bytes, sizeof bytes)) return LGV_E_WRITE_FAILED;
  // Cached only after the file took the write, so a failed write does not put its values in the
  // cache.
  CacheStore(*record, id);
  return LGV_OK;
}

// The optional outputs are filled before the name is read, so a call with bufferSize 0 learns the
// length from LGV_E_BUFFER_TOO_SMALL. A 10-byte name with a 4-byte buffer gives the first 4 bytes
// and the same result; no terminator is added.
tResult cObjectDictionary::GetObjectInfo(uint64_t id, void* buffer, uint32_t bufferSize, uint32_t* nameLength,
                                         uint64_t* parentId, uint8_t* nameFlags, uint8_t* type, uint64_t* nameHash) {
  if (id == 0 || (bufferSize > 0 && buffer == nullptr)) return LGV_E_INVALID_ARG;
  cLockGuard guard(lock_);
  if (IdHigh(id) != dictionaryId_) return LGV_E_OBJECT_NOT_FOUND;
  ObjectRecord record;
  tResult r = ReadObjectRecord(id, &record);
  if (Failed(r)) return r;
  if (nameLength != nullptr) *nameLength = record.nameLength;
  if (parentId != nullptr) *parentId = record.parentId;
  if (nameFlags != nullptr) *nameFlags = record.nameFlags;
  if (type != nullptr) *type = record.type;
  if (nameHash != nullptr) *nameHash = record.nameHash;
  uint32_t n = std::min<uint32_t>(bufferSize, record.nameLength);
  if (n > 0) {
    tResult r = ReadStoredName(record, buffer, n);
    if (Failed(r)) return r;
  }
  return n < record.nameLength ? LGV_E_BUFFER_TOO_SMALL : LGV_OK;
}

// Reads the first n stored bytes of the name, in the encoding it was stored in. n must be 1 to
// nameLength, so callers skip the call for an empty name.
tResult cObjectDictionary::ReadStoredName(const ObjectRecord& record, void* buffer, uint32_t n) {
  if (n == 0 || n > record.nameLength || buffer == nullptr) return LGV_E_INVALID_ARG;
  // A name over the data file's magic is no name this dictionary stored.
  if (record.nameOffset < data_format::MAGIC_SIZE) return LGV_E_DAMAGED;
  // Names are never written over: kept blocks hold them as the file does.
  if (!ReadKept(dataFile_, record.nameOffset, buffer, n, true)) return LGV_E_READ_FAILED;
  return LGV_OK;
}

// Returns 0 for a foreign id or a failed read, which a caller cannot tell from a stored hash of 0.
uint64_t cObjectDictionary::GetObjectHash(uint64_t id) {
  cLockGuard guard(lock_);
  ObjectRecord record;
  if (IdHigh(id) != dictionaryId_ || Failed(ReadObjectRecord(id, &record))) return 0;
  return record.nameHash;
}

}  // namespace lgv
