// cObjectDictionary: construction, destruction, the record cache and reads
// through kept blocks. Open is
// in dictionary_open.cpp.

#include "dictionary/object_dictionary.h"

#include "dictionary/read_blocks.h"
#include "dictionary/tree_walk.h"

#include "dictionary/exact_io.h"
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

bool cObjectDictionary::ReadKept(cStoreFile* file, uint64_t offset, void* buffer, uint32_t length, bool kept) {
  if (!kept || kept_ == nullptr) return ReadExact(file, offset, buffer, length);
  cReadBlocks& blocks = file == indexFile_ ? kept_->index : file == dataFile_ ? kept_->data : kept_->records;
  return blocks.Read(file, offset, buffer, length);
}

}  // namespace lgv
