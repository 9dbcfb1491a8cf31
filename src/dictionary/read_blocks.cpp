#include "dictionary/read_blocks.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dictionary/exact_io.h"

namespace lgv {

const cReadBlocks::Block* cReadBlocks::Fetch(cStoreFile* file, uint64_t index, uint32_t need) {
  auto it = blocks_.find(index);
  if (it != blocks_.end() && it->second.filled >= need) return &it->second;
  if (it == blocks_.end()) {
    if (keptBytes_ + BLOCK > MAX_BYTES) {
      blocks_.clear();
      keptBytes_ = 0;
    }
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[BLOCK]);
    if (bytes == nullptr) return nullptr;
    it = blocks_.emplace(index, Block{std::move(bytes), 0}).first;
    keptBytes_ += BLOCK;
  }
  // The whole block (a short read at the end of the file is a success):
  // what was read before is read again, as the file holds it now.
  Block& block = it->second;
  if (file == nullptr || file->source == nullptr) return nullptr;
  qel::ByteRange range{block.bytes.get(), block.bytes.get() + BLOCK};
  if (file->source->Read(index * BLOCK, range) < 0) return nullptr;
  block.filled = static_cast<uint32_t>(range.end - range.begin);
  return block.filled >= need ? &block : nullptr;
}

bool cReadBlocks::Read(cStoreFile* file, uint64_t offset, void* buffer, uint32_t length) {
  if (length == 0 || length > LARGEST_KEPT_READ) return ReadExact(file, offset, buffer, length);
  auto* out = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    const uint64_t index = offset / BLOCK;
    const uint32_t at = static_cast<uint32_t>(offset % BLOCK);
    const uint32_t n = std::min(length, BLOCK - at);
    const Block* block = Fetch(file, index, at + n);
    if (block == nullptr) return false;
    std::memcpy(out, block->bytes.get() + at, n);
    out += n;
    offset += n;
    length -= n;
  }
  return true;
}

}  // namespace lgv
