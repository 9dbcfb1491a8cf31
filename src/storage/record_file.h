// cRecordFile: fixed-size records behind a 12-byte "PLDB" header.
//
// Layout (docs/record-file.md): magic "PLDB", header size 12, record size,
// then records; count = (size - 12) / record size. Every operation is one
// positioned transfer; Append costs one size query and one write.
#pragma once

#include <cstdint>

#include "storage/record_file_format.h"
#include "storage/store_file.h"

namespace lgv {

class cRecordFile {
 public:
  cStoreFile* file = nullptr;  // owned once Open succeeds
  uint32_t recordSize = 0;
  uint64_t recordCount = 0;

  // Validates the header or resets the file to an empty record file.
  [[nodiscard]] bool Open(cStoreFile* f, uint32_t size);
  [[nodiscard]] bool Append(const void* data, uint32_t length, uint64_t* index);
  [[nodiscard]] bool ReadRecord(uint64_t index, void* buffer, uint32_t length);
  [[nodiscard]] bool WriteRecord(uint64_t index, const void* data, uint32_t length);
  // ReleaseFile on the file, then deletes this record file (allocated with new).
  void Close();
};

}  // namespace lgv
