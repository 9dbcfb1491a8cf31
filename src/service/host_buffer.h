// cHostBuffer: a byte block from the host root's allocator, given back when
// the buffer goes. Starts in a fixed in-object block, so the usual small
// transfer (structure data, up to kInline bytes) needs no allocation.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace lgv {

class cHostBuffer {
 public:
  static constexpr uint32_t kInline = 512;

  cHostBuffer() = default;
  cHostBuffer(const cHostBuffer&) = delete;
  cHostBuffer& operator=(const cHostBuffer&) = delete;
  ~cHostBuffer() { Free(); }

  uint8_t* data() { return heap_ != nullptr ? heap_ : inline_; }
  uint32_t capacity() const { return heap_ != nullptr ? heapSize_ : kInline; }

  // Room for size bytes (the contents are not kept): the host's failure, or
  // LGV_E_NOT_INITIALIZED without a root.
  [[nodiscard]] tResult Grow(uint32_t size);

 private:
  void Free();

  uint8_t inline_[kInline];
  uint8_t* heap_ = nullptr;  // from the host root, heapSize_ bytes
  uint32_t heapSize_ = 0;
};

}  // namespace lgv
