// MD5 against the test suite of RFC 1321, fed whole and in uneven pieces.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dictionary/md5.h"
#include "dictionary/md5_lanes.h"

namespace {

std::string Hex(const uint8_t* d) {
  std::string s;
  char buf[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", d[i]);
    s += buf;
  }
  return s;
}

struct Vector {
  const char* text;
  const char* digest;
};

constexpr Vector kRfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, RfcTestSuite) {
  for (const Vector& v : kRfcSuite) {
    lgv::cMd5 md5;
    md5.Update(v.text, std::strlen(v.text));
    uint8_t d[16];
    md5.Final(d);
    EXPECT_EQ(Hex(d), v.digest) << '"' << v.text << '"';
  }
}

// Pieces that end inside, at and across the 64-byte block and the 56-byte
// padding boundary give the same digest as one update.
TEST(Md5, PiecewiseFeedingMatchesWhole) {
  const char* text = kRfcSuite[6].text;  // 80 bytes
  for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u}) {
    lgv::cMd5 md5;
    for (size_t at = 0; at < 80; at += piece) md5.Update(text + at, at + piece <= 80 ? piece : 80 - at);
    uint8_t d[16];
    md5.Final(d);
    EXPECT_EQ(Hex(d), kRfcSuite[6].digest) << "piece " << piece;
  }
}

}  // namespace

// Side by side: every length that fits one block, in every lane and with
// every count of lanes in use, gives the digest of the incremental MD5; the
// RFC's short vectors among them.
TEST(Md5Lanes, EveryOneBlockLengthInEveryLaneMatchesTheIncrementalDigest) {
  uint8_t bytes[lgv::MD5_LANES][lgv::MD5_ONE_BLOCK_BYTES];
  uint32_t seed = 0x2545F491;
  for (auto& lane : bytes) {
    for (uint8_t& b : lane) {
      seed = seed * 1103515245 + 12345;
      b = uint8_t(seed >> 16);
    }
  }
  for (uint32_t count = 1; count <= lgv::MD5_LANES; ++count) {
    for (uint32_t length = 0; length <= lgv::MD5_ONE_BLOCK_BYTES; ++length) {
      const uint8_t* messages[lgv::MD5_LANES];
      uint32_t lengths[lgv::MD5_LANES];
      for (uint32_t i = 0; i < count; ++i) {
        messages[i] = bytes[i];
        lengths[i] = (length + 7 * i) % (lgv::MD5_ONE_BLOCK_BYTES + 1);  // every lane another length
      }
      uint8_t digests[lgv::MD5_LANES][16];
      lgv::Md5OneBlockLanes(messages, lengths, count, digests);
      for (uint32_t i = 0; i < count; ++i) {
        lgv::cMd5 md5;
        md5.Update(messages[i], lengths[i]);
        uint8_t want[16];
        md5.Final(want);
        EXPECT_EQ(Hex(digests[i]), Hex(want)) << "count " << count << " lane " << i << " length " << lengths[i];
      }
    }
  }
  for (const Vector& v : kRfcSuite) {
    const uint32_t n = uint32_t(std::strlen(v.text));
    if (n > lgv::MD5_ONE_BLOCK_BYTES) continue;
    const uint8_t* message = reinterpret_cast<const uint8_t*>(v.text);
    uint8_t digest[1][16];
    lgv::Md5OneBlockLanes(&message, &n, 1, digest);
    EXPECT_EQ(Hex(digest[0]), v.digest) << v.text;
  }
}
