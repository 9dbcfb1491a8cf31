#include "dictionary/md5_lanes.h"

#include <cstring>

#include "dictionary/little_endian.h"

namespace lgv {
namespace {

// Four lanes a vector (the width every x86-64 and arm64 processor has), two
// vectors side by side, so that each step's latency overlaps the other's.
typedef uint32_t tLanes __attribute__((vector_size(16)));
constexpr uint32_t kPerVector = 4;
constexpr uint32_t kVectors = MD5_LANES / kPerVector;
static_assert(kVectors * kPerVector == MD5_LANES);

constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr uint32_t S[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                            14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                            4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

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
