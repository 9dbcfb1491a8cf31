// cObjectDictionary: one dictionary of typed, named objects over three files
// (index "ODBT", object records "PLDB"/29, data "ODBD"/"ODBO").
//
// This header holds the surface the event store relies on (open over three
// files, sizes, lock, files for flushing); the dictionary code extends it.
#pragma once

#include <cstdint>

#include "base/mutex.h"
#include "base/result.h"
#include "storage/record_file.h"
#include "storage/store_file.h"

namespace lgv {

class cObjectDictionary {
 public:
  cObjectDictionary();
  ~cObjectDictionary();  // releases index file, data file, lock, record file's file, in this order
  cObjectDictionary(const cObjectDictionary&) = delete;
  cObjectDictionary& operator=(const cObjectDictionary&) = delete;

  // On success owns all three files; on failure none (the caller releases them).
  [[nodiscard]] tResult Open(cStoreFile* indexFile, cStoreFile* dataFile, uint32_t dictionaryId,
                             cStoreFile* recordFile);

  cRecursiveMutex& Lock() { return lock_; }
  uint32_t DictionaryId() const { return dictionaryId_; }

  // Sizes kept by the dictionary; read under Lock.
  uint64_t IndexFileSize() const { return indexFileSize_; }
  uint64_t RecordFileSize() const { return recordFileSize_; }
  uint64_t DataFileSize() const { return dataFileSize_; }

  // The open files (for flushing); null while not open.
  cStoreFile* IndexFile() const { return indexFile_; }
  cStoreFile* DataFile() const { return dataFile_; }
  cStoreFile* RecordStoreFile() const { return recordFile_.file; }

 private:
  cRecursiveMutex lock_;
  uint32_t dictionaryId_ = 0;
  cStoreFile* indexFile_ = nullptr;
  cStoreFile* dataFile_ = nullptr;
  cRecordFile recordFile_;
  uint64_t indexFileSize_ = 0;
  uint64_t recordFileSize_ = 0;
  uint64_t dataFileSize_ = 0;
};

}  // namespace lgv
