// cObjectDictionary: construction, Open over the three files, destruction and
// the record cache.

#include "dictionary/object_dictionary.h"

#include "storage/transient_failure.h"

#include "dictionary/data_format.h"
#include "dictionary/exact_io.h"
#include "dictionary/index_format.h"
#include "dictionary/little_endian.h"
#include "logvane/constants.h"

namespace lgv {

cObjectDictionary::cObjectDictionary() = default;

// The lock is a member and outlives the body; nothing can wait on it while
// the owner destroys the dictionary.
cObjectDictionary::~cObjectDictionary() {
  cLockGuard guard(lock_);
  ReleaseFile(indexFile_);
  ReleaseFile(dataFile_);
  ReleaseFile(recordFile_.file);
}

namespace {

// True when the file is too short to hold a header of this size, so a failed
// header read means "new or cut-off file" rather than "could not read". A
// file whose size cannot be had counts as present.
bool HeaderAbsent(cStoreFile* file, uint32_t headerSize) {
  uint64_t size = 0;
  return FileSize(file, &size) && size < headerSize;
}

}  // namespace

tResult cObjectDictionary::Open(cStoreFile* indexFile, cStoreFile* dataFile, uint32_t dictionaryId,
                                cStoreFile* recordFile) {
  if (indexFile == nullptr || dataFile == nullptr || recordFile == nullptr) return LGV_E_INVALID_ARG;
  cLockGuard guard(lock_);
  flags_ &= ~DATA_FILE_SCRAMBLED;
  dictionaryId_ = dictionaryId;

  tResult r = OpenDataFile(dataFile);
  if (Failed(r)) return r;
  r = OpenIndexFile(indexFile);
  if (Failed(r)) return r;
  r = recordFile_.OpenChecked(recordFile, objrec::RECORD_SIZE);
  if (Failed(r)) {
    recordFile_.file = nullptr;
    recordFile_.recordCount = 0;
    indexFile_ = nullptr;
    // A transient failure (the records are intact) keeps its own code so the
    // segment is retried, never deleted.
    return IsTransientFailure(r) ? r : LGV_E_CANNOT_OPEN;
  }

  indexHeaderSize_ = odbt::HEADER_SIZE;
  indexFile_ = indexFile;
  dataFile_ = dataFile;
  uint64_t size = 0;
  indexFileSize_.store(FileSize(indexFile, &size) ? size : 0, std::memory_order_relaxed);
  size = 0;
  dataFileSize_.store(FileSize(dataFile, &size) ? size : 0, std::memory_order_relaxed);
  size = 0;
  recordFileSize_.store(FileSize(recordFile, &size) ? size : 0, std::memory_order_relaxed);
  return LGV_OK;
}

// A data file that does not start with either magic is stamped; the bytes
// after the magic are left where they are.
tResult cObjectDictionary::OpenDataFile(cStoreFile* dataFile) {
  uint8_t magic[odbd::MAGIC_SIZE];
  if (ReadExact(dataFile, 0, magic, sizeof magic)) {
    uint32_t value = le::Load32(magic);
    if (value == odbd::MAGIC_PLAIN) return LGV_OK;
    if (value == odbd::MAGIC_SCRAMBLED) {
      flags_ |= DATA_FILE_SCRAMBLED;
      return LGV_OK;
    }
  } else if (!HeaderAbsent(dataFile, sizeof magic)) {
    // The bytes are there but could not be read: stamping a magic now could
    // turn a scrambled file plain. Leave it for the next attempt.
    return LGV_E_MEDIA_ERROR;
  }
  bool scrambled = (flags_ & NEW_DATA_FILE_SCRAMBLED) != 0;
  le::Store32(magic, scrambled ? odbd::MAGIC_SCRAMBLED : odbd::MAGIC_PLAIN);
  if (!WriteExact(dataFile, 0, magic, sizeof magic)) return LGV_E_WRITE_FAILED;
  if (scrambled) flags_ |= DATA_FILE_SCRAMBLED;
  return LGV_OK;
}

// A header is kept when it reads as {"ODBT", 16, end} with end at or past the
// root node. A smaller end means the root was never completed (an Open
// interrupted between the header and the root): the file is formatted again,
// so that no node can later be placed over the root.
tResult cObjectDictionary::OpenIndexFile(cStoreFile* indexFile) {
  uint8_t header[odbt::HEADER_SIZE];
  bool read = ReadExact(indexFile, 0, header, sizeof header);
  if (read && le::Load32(header + odbt::OFFSET_MAGIC) == odbt::MAGIC &&
      le::Load32(header + odbt::OFFSET_HEADER_SIZE) == odbt::HEADER_SIZE &&
      le::Load64(header + odbt::OFFSET_ALLOCATED_END) >= odbt::ROOT_END) {
    CompleteRoot(indexFile);
    return LGV_OK;
  }
  // A header that exists but could not be read is not damaged: formatting
  // now would zero the root node over a whole tree. Leave it for next time.
  if (!read && !HeaderAbsent(indexFile, sizeof header)) return LGV_E_MEDIA_ERROR;
  indexHeaderSize_ = odbt::HEADER_SIZE;
  le::Store32(header + odbt::OFFSET_MAGIC, odbt::MAGIC);
  le::Store32(header + odbt::OFFSET_HEADER_SIZE, odbt::HEADER_SIZE);
  le::Store64(header + odbt::OFFSET_ALLOCATED_END, odbt::HEADER_SIZE);
  if (!WriteExact(indexFile, 0, header, sizeof header)) return LGV_E_WRITE_FAILED;
  indexFile_ = indexFile;
  uint32_t root = 0;
  tResult r = AllocateNode(0, &root);
  if (Failed(r)) {
    indexFile_ = nullptr;
    return r;
  }
  return LGV_OK;
}

// The root's allocation is recorded in the header before its zeros are
// written, so an Open cut off in between leaves a valid header over a file
// that ends inside the root. No slot can have been set in that state (Open
// never succeeded), so the missing part is written as the zeros it was to
// get; without them every slot past the file's end would fail to read.
// Best effort: a file that cannot be measured or written now (read-only, a
// full disk) opens as it did before and is completed by a later Open.
void cObjectDictionary::CompleteRoot(cStoreFile* indexFile) {
  uint64_t size = 0;
  if (!FileSize(indexFile, &size)) return;
  static const uint8_t zeros[odbt::ZERO_WRITE] = {};
  while (size < odbt::ROOT_END) {
    uint32_t n = static_cast<uint32_t>(odbt::ROOT_END - size < sizeof zeros ? odbt::ROOT_END - size : sizeof zeros);
    if (!WriteExact(indexFile, size, zeros, n)) return;
    size += n;
  }
}

bool cObjectDictionary::CacheFindByHash(uint64_t hash, uint64_t* id) {
  if (hash == 0) return false;
  uint8_t slot = static_cast<uint8_t>(hash);
  if (cacheRecords_[slot].nameHash == hash) {
    ++cacheHits_;
    if (id != nullptr) *id = cacheIds_[slot];
    return true;
  }
  ++cacheMisses_;
  return false;
}

bool cObjectDictionary::CacheFindById(uint64_t id, ObjectRecord* record) {
  if (id == 0) return false;
  uint8_t slot = cacheSlotOfId_[static_cast<uint8_t>(logvane::IdLow(id))];
  if (cacheIds_[slot] == id) {
    ++cacheHits_;
    if (record != nullptr) *record = cacheRecords_[slot];
    return true;
  }
  ++cacheMisses_;
  return false;
}

void cObjectDictionary::CacheStore(const ObjectRecord& record, uint64_t id) {
  uint8_t slot = static_cast<uint8_t>(record.nameHash);
  cacheIds_[slot] = id;
  cacheRecords_[slot] = record;
  cacheSlotOfId_[static_cast<uint8_t>(logvane::IdLow(id))] = slot;
}

}  // namespace lgv
