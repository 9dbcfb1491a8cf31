// A scratch block of the storage helper (process heap, zero-filled), held
// for the length of one operation: returned with the helper's Free when the
// guard goes out of scope.
#pragma once

#include <cstddef>

#include "storage/logvane_helper.h"

namespace lgv {

class cScratchBlock {
 public:
  cScratchBlock(cLogvaneHelper& helper, size_t bytes)
      : helper_(helper), block_(bytes != 0 ? helper.Alloc(bytes) : nullptr), bytes_(bytes) {}
  ~cScratchBlock() {
    if (block_ != nullptr) helper_.Free(block_);
  }
  cScratchBlock(const cScratchBlock&) = delete;
  cScratchBlock& operator=(const cScratchBlock&) = delete;

  explicit operator bool() const { return block_ != nullptr; }
  template <class T>
  T* as() const {
    return static_cast<T*>(block_);
  }
  size_t bytes() const { return bytes_; }

 private:
  cLogvaneHelper& helper_;
  void* block_;
  size_t bytes_;
};

}  // namespace lgv
