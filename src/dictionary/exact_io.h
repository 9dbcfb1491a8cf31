// Exact positioned transfers on an open file.
//
// A data source reports how many bytes it moved; every dictionary transfer
// must move exactly the bytes asked for, so each one goes through these.
// An empty transfer fails, as the data source makes it fail.
#pragma once

#include <cstdint>

#include "storage/store_file.h"

namespace lgv {

inline bool ReadExact(cStoreFile* file, uint64_t offset, void* buffer, uint32_t length) {
  return ReadWhole(file, offset, buffer, length);
}

inline bool WriteExact(cStoreFile* file, uint64_t offset, const void* buffer, uint32_t length) {
  if (file == nullptr || file->source == nullptr) return false;
  // The data source's range is of mutable bytes; a write only reads them.
  auto* begin = const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer));
  qel::ByteRange range{begin, begin + length};
  return file->source->Write(offset, range) >= 0 && range.end == begin + length && length > 0;
}

inline bool FileSize(cStoreFile* file, uint64_t* size) {
  return file != nullptr && file->source != nullptr && file->source->GetSize(size) >= 0;
}

}  // namespace lgv
