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

}  // namespace lgv
