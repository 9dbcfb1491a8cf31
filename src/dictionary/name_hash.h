// The 64-bit name hash of an object: MD5 over type, parent hash and name,
// folded to 64 bits (docs/dictionary-index.md).
//
// Hashes are the keys of every index file: the bytes fed and the folding
// must never change.
#pragma once

#include <cstdint>

#include "storage/logvane_helper.h"

namespace lgv {

// MD5 of: type (u32 LE); the parent hash (u64 LE) when not 0; the name's
// bytes, with FOLD_CASE each UTF-16 unit in 0x61..0x7A or at or above 0x80
// replaced by the helper's UpperCase of it (a trailing odd byte as it is).
// Digest words w0..w3 give low word w0^w2, high word w1^w3. No name or
// length 0: 0. Without a helper only a..z are folded.
uint64_t ComputeNameHash(cLogvaneHelper* helper, uint32_t type, uint64_t parentHash, uint32_t flags, const void* name,
                         uint32_t length);

// One name of ComputeNameHashes: the bytes as they are hashed (folded by
// the caller where they fold).
struct cNameToHash {
  uint32_t type = 0;
  uint64_t parentHash = 0;
  const uint8_t* name = nullptr;
  uint32_t length = 0;
};

// hashes[i] = ComputeNameHash(nullptr, names[i].type, names[i].parentHash,
// 0, names[i].name, names[i].length) for i < count (at most MD5_LANES, 8);
// those short enough for one MD5 block are hashed side by side.
void ComputeNameHashes(const cNameToHash names[], uint32_t count, uint64_t hashes[]);

}  // namespace lgv
