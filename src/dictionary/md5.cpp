// MD5 as RFC 1321 defines it: 64-byte blocks, four rounds of 16 steps,
// little-endian words, padding with 0x80, zeros and the 64-bit bit length.

#include "dictionary/md5.h"

#include <cstring>

#include "dictionary/little_endian.h"

namespace lgv {

namespace {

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

inline uint32_t Rotl(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

cMd5::cMd5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

// One loop per round, each fully unrolled, so that the round function, the
// message word and the rotation are constants at every step: a hash is
// taken for every path component, and a step that selects them at run time
// costs several times more.
void cMd5::Transform(const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = le::Load32(block + 4 * i);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  auto step = [&](uint32_t f, uint32_t i, uint32_t g) {
    uint32_t next = b + Rotl(a + f + K[i] + x[g], S[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  };
#pragma GCC unroll 16
  for (uint32_t i = 0; i < 16; ++i) step((b & c) | (~b & d), i, i);
#pragma GCC unroll 16
  for (uint32_t i = 16; i < 32; ++i) step((b & d) | (c & ~d), i, (5 * i + 1) & 15);
#pragma GCC unroll 16
  for (uint32_t i = 32; i < 48; ++i) step(b ^ c ^ d, i, (3 * i + 5) & 15);
#pragma GCC unroll 16
  for (uint32_t i = 48; i < 64; ++i) step(c ^ (b | ~d), i, (7 * i) & 15);
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void cMd5::Update(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  length_ += length;
  if (used_ > 0) {
    size_t take = 64 - used_ < length ? 64 - used_ : length;
    std::memcpy(buffer_ + used_, p, take);
    used_ += take;
    p += take;
    length -= take;
    if (used_ < 64) return;
    Transform(buffer_);
    used_ = 0;
  }
  while (length >= 64) {
    Transform(p);
    p += 64;
    length -= 64;
  }
  if (length > 0) {
    std::memcpy(buffer_, p, length);
    used_ = length;
  }
}

void cMd5::Final(uint8_t digest[16]) {
  uint64_t bits = length_ * 8;
  static const uint8_t pad[64] = {0x80};
  size_t padLength = used_ < 56 ? 56 - used_ : 120 - used_;
  Update(pad, padLength);
  uint8_t tail[8];
  le::Store64(tail, bits);
  Update(tail, sizeof tail);
  for (int i = 0; i < 4; ++i) le::Store32(digest + 4 * i, state_[i]);
}

}  // namespace lgv
