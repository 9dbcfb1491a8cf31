/*
 * Moves a buffer from its in-object block to a larger host block, replaced whenever a request
 * exceeds capacity.
 */
#include "service/host_buffer.h"

#include "host/host_facade.h"

namespace lgv {

tResult cHostBuffer::Grow(uint32_t size) {
  if (size <= capacity()) return LGV_OK;
  tessel::iObj* root = host::RootObj();
  if (root == nullptr) return LGV_E_NOT_INITIALIZED;
  void* block = nullptr;
  tResult r = root->Alloc(size, &block);
  if (Failed(r)) return r;
  if (block == nullptr) return LGV_E_OUT_OF_MEMORY;
  // The old block goes only after Alloc succeeded, so a failed Grow leaves the buffer usable as
  // before.
  Free();
  heap_ = static_cast<uint8_t*>(block);
  heapSize_ = size;
  return LGV_OK;
}

void cHostBuffer::Free() {
  if (heap_ == nullptr) return;
  tessel::iObj* root = host::RootObj();
  if (root != nullptr) (void)root->Free(heap_);
  // Null puts data() back on the inline block, capacity 512.
  heap_ = nullptr;
  heapSize_ = 0;
}

}  // namespace lgv
