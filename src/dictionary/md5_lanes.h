// MD5 (RFC 1321) of several short messages at once, one message per lane.
//
// A digest is a chain of 64 dependent steps, so one message at a time
// leaves most of the processor idle; the lanes' chains run side by side in
// vector registers. For the bulk of name hashes (a check of every record
// of a dictionary), where each message fits one block. The digests are
// bit-exact those of cMd5 (md5.h).
#pragma once

#include <cstdint>

namespace lgv {

inline constexpr uint32_t MD5_LANES = 8;
// The longest message that fits one block with its padding and length.
inline constexpr uint32_t MD5_ONE_BLOCK_BYTES = 55;

// digests[i] = MD5 of messages[i] (lengths[i] bytes, at most
// MD5_ONE_BLOCK_BYTES) for i < count (at most MD5_LANES).
void Md5OneBlockLanes(const uint8_t* const messages[], const uint32_t lengths[], uint32_t count, uint8_t digests[][16]);

}  // namespace lgv
