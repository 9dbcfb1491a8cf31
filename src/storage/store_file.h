// cStoreFile: an open file as the storage helper hands it out.
#pragma once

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

// Releases and deletes the cStoreFile held in field, if any; empties the field.
void ReleaseFile(cStoreFile*& field);

}  // namespace lgv
