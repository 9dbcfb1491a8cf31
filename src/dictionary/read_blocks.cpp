/*
 * Serves small file reads by copying from blocks held in memory. Read splits a range at block
 * borders and asks Fetch for each part; Fetch returns a held block that is filled far enough, or
 * reads the block from the file. A pointer from Fetch is good only until the next call, which may
 * drop every block, so Read copies each part before going on.
 */
#include "dictionary/read_blocks.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dictionary/exact_io.h"

namespace lgv {

const cReadBlocks::Block* cReadBlocks::Fetch(cStoreFile* file, uint64_t index, uint32_t need) {
  if (index < blocks_.size() && blocks_[index] != nullptr && blocks_[index]->filled >= need)
    return blocks_[index].get();
  if (file == nullptr || file->source == nullptr) return nullptr;
  if (index >= blocks_.size() || blocks_[index] == nullptr) {
    // At 2048 blocks of 4096 bytes the 8 MiB are full, and the next new block empties the list.
    if (keptBytes_ + BLOCK > MAX_BYTES) {
      blocks_.clear();
      keptBytes_ = 0;
    }
    std::unique_ptr<Block> made(new (std::nothrow) Block);
    if (made == nullptr) return nullptr;
    try {
      if (index >= blocks_.size()) blocks_.resize(index + 1);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    blocks_[index] = std::move(made);
    keptBytes_ += BLOCK;
  }
  // The whole block (a short read at the end of the file is a success):
  // what was read before is read again, as the file holds it now.
  Block& block = *blocks_[index];
  qel::ByteRange range{block.bytes, block.bytes + BLOCK};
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
    // Ten bytes at offset 4090 take 6 from block 0 and 4 from block 1.
    const uint32_t n = std::min(length, BLOCK - at);
    const Block* block = Fetch(file, index, at + n);
    if (block == nullptr) return false;
    std::memcpy(out, block->bytes + at, n);
    out += n;
    offset += n;
    length -= n;
  }
  return true;
}

}  // namespace lgv
