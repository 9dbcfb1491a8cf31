// cStoreFile: an open file as the storage helper hands it out.
#pragma once

#include <cstdint>

#include "storage/al_file.h"
#include "storage/data_source.h"

namespace lgv {

struct cStoreFile {
  qel::IDataSource* source = nullptr;  // one reference, owned
  qel::IDataSource* second = nullptr;  // always empty here; released if set
  alFile* access = nullptr;            // one reference, owned

  // Releases source, then second, then access, emptying each.
  void Release();
};

// Exactly length bytes (length > 0) of the file at offset into buffer, as the
// data source reads them: straight through the access record the source
// wraps (the same file object, the same result), one call less per read on
// paths that read a few bytes at a time (a record, a name, a tree slot).
inline bool ReadWhole(cStoreFile* file, uint64_t offset, void* buffer, uint32_t length) {
  if (file == nullptr || length == 0) return false;
  if (file->access != nullptr) return file->access->ReadAt(offset, buffer, length, nullptr);
  if (file->source == nullptr) return false;
  auto* begin = static_cast<uint8_t*>(buffer);
  qel::ByteRange range{begin, begin + length};
  return file->source->Read(offset, range) >= 0 && range.end == begin + length;
}

// Releases and deletes the cStoreFile held in field, if any; empties the field.
void ReleaseFile(cStoreFile*& field);

}  // namespace lgv
