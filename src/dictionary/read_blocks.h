// cReadBlocks: blocks of one dictionary file, read once and kept, for a
// dictionary opened read-only.
//
// A writer reads its files through the host's mapped window, at no system
// call per read; a reader's files are not mapped (another process may
// shorten a file under a mapping, which would fault), so without this every
// 4-byte tree slot, 29-byte record and name would cost a pread.
//
// What keeps kept bytes true: a block holds only bytes the file had when the
// block was read (a block read at the end of the file holds up to there, and
// a read past that reads the block again), and the dictionary's files are
// appended to. The bytes written in place are the index's slots and a
// record's property table offset; the dictionary reads those through the
// blocks only where an old value gives a right answer (a found object, a
// name) and reads the file itself for the rest (an object not found, a
// property). Blocks are dropped all together past MAX_BYTES.
//
// Not thread-safe: the owning dictionary's lock guards it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "storage/store_file.h"

namespace lgv {

class cReadBlocks {
 public:
  static constexpr uint32_t BLOCK = 4096;                 // a page: one read costs as much as 4 bytes
  static constexpr uint32_t LARGEST_KEPT_READ = 1 << 16;  // longer reads go to the file
  static constexpr uint64_t MAX_BYTES = uint64_t(8) << 20;

  // ReadExact's contract (exactly length bytes, length > 0), served from
  // the kept blocks, reading into them from file what they lack.
  [[nodiscard]] bool Read(cStoreFile* file, uint64_t offset, void* buffer, uint32_t length);

 private:
  struct Block {
    uint8_t bytes[BLOCK];
    uint32_t filled = 0;  // bytes [0, filled) are the file's
  };
  // The block numbered index holding at least `need` bytes; null when the
  // file has fewer.
  const Block* Fetch(cStoreFile* file, uint64_t index, uint32_t need);

  // By block number (a lookup is on the path of every slot read); null:
  // not read. Offsets of the files stay below 4 GiB.
  std::vector<std::unique_ptr<Block>> blocks_;
  uint64_t keptBytes_ = 0;
};

// The kept blocks of a read-only dictionary's three files.
struct cKeptReads {
  cReadBlocks index;
  cReadBlocks records;
  cReadBlocks data;
};

}  // namespace lgv
