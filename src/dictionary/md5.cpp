// MD5 as RFC 1321 defines it: 64-byte blocks, four rounds of 16 steps,
// little-endian words, padding with 0x80, zeros and the 64-bit bit length.

#include "dictionary/md5.h"

#include <cstring>

#include "dictionary/little_endian.h"
#include "dictionary/md5_constants.h"

namespace lgv {

namespace {

using md5_constants::K;
using md5_constants::S;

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
