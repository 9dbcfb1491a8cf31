#include "dictionary/md5_lanes.h"

#include <cstring>

#include "dictionary/little_endian.h"
#include "dictionary/md5_constants.h"

namespace lgv {
namespace {

// Four lanes a vector (the width every x86-64 and arm64 processor has), two
// vectors side by side, so that each step's latency overlaps the other's.
typedef uint32_t tLanes __attribute__((vector_size(16)));
constexpr uint32_t kPerVector = 4;
constexpr uint32_t kVectors = MD5_LANES / kPerVector;
static_assert(kVectors * kPerVector == MD5_LANES);

using md5_constants::K;
using md5_constants::S;

inline tLanes Rotl(tLanes x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

// The words of every lane's one padded block, word w of lane i at
// x[i / 4][w][i % 4].
void LoadBlocks(const uint8_t* const messages[], const uint32_t lengths[], uint32_t count, tLanes x[][16]) {
  uint8_t block[64];
  for (uint32_t lane = 0; lane < MD5_LANES; ++lane) {
    // Lanes past count hash an empty message, and their digest is dropped.
    const uint32_t n = lane < count ? lengths[lane] : 0;
    std::memset(block, 0, sizeof block);
    if (n > 0) std::memcpy(block, messages[lane], n);
    block[n] = 0x80;
    le::Store64(block + 56, uint64_t(n) * 8);
    for (uint32_t w = 0; w < 16; ++w) x[lane / kPerVector][w][lane % kPerVector] = le::Load32(block + 4 * w);
  }
}

}  // namespace

// The four rounds unrolled as in cMd5::Transform, each step on every lane.
void Md5OneBlockLanes(const uint8_t* const messages[], const uint32_t lengths[], uint32_t count,
                      uint8_t digests[][16]) {
  tLanes x[kVectors][16];
  LoadBlocks(messages, lengths, count, x);
  const tLanes a0 = tLanes{} + 0x67452301u, b0 = tLanes{} + 0xefcdab89u, c0 = tLanes{} + 0x98badcfeu,
               d0 = tLanes{} + 0x10325476u;
  tLanes a[kVectors], b[kVectors], c[kVectors], d[kVectors];
  for (uint32_t v = 0; v < kVectors; ++v) {
    a[v] = a0;
    b[v] = b0;
    c[v] = c0;
    d[v] = d0;
  }
  // round: which of the four functions; g: the message word.
  auto step = [&](uint32_t round, uint32_t i, uint32_t g) {
    for (uint32_t v = 0; v < kVectors; ++v) {
      tLanes f;
      switch (round) {
        case 0: f = (b[v] & c[v]) | (~b[v] & d[v]); break;
        case 1: f = (b[v] & d[v]) | (c[v] & ~d[v]); break;
        case 2: f = b[v] ^ c[v] ^ d[v]; break;
        default: f = c[v] ^ (b[v] | ~d[v]); break;
      }
      tLanes next = b[v] + Rotl(a[v] + f + K[i] + x[v][g], S[i]);
      a[v] = d[v];
      d[v] = c[v];
      c[v] = b[v];
      b[v] = next;
    }
  };
#pragma GCC unroll 16
  for (uint32_t i = 0; i < 16; ++i) step(0, i, i);
#pragma GCC unroll 16
  for (uint32_t i = 16; i < 32; ++i) step(1, i, (5 * i + 1) & 15);
#pragma GCC unroll 16
  for (uint32_t i = 32; i < 48; ++i) step(2, i, (3 * i + 5) & 15);
#pragma GCC unroll 16
  for (uint32_t i = 48; i < 64; ++i) step(3, i, (7 * i) & 15);
  for (uint32_t lane = 0; lane < count; ++lane) {
    const uint32_t v = lane / kPerVector, at = lane % kPerVector;
    le::Store32(digests[lane], (a[v] + a0)[at]);
    le::Store32(digests[lane] + 4, (b[v] + b0)[at]);
    le::Store32(digests[lane] + 8, (c[v] + c0)[at]);
    le::Store32(digests[lane] + 12, (d[v] + d0)[at]);
  }
}

}  // namespace lgv
