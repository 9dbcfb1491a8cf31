#include "storage/store_file.h"

namespace lgv {

void cStoreFile::Release() {
  // The source works on access: it goes first, access last.
  if (source != nullptr) {
    source->Release();
    source = nullptr;
  }
  if (second != nullptr) {
    second->Release();
    second = nullptr;
  }
  if (access != nullptr) {
    access->Release();
    access = nullptr;
  }
}

void ReleaseFile(cStoreFile*& field) {
  cStoreFile* f = field;
  field = nullptr;
  if (f == nullptr) return;
  f->Release();
  delete f;
}

}  // namespace lgv
