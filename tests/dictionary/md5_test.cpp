// MD5 against the test suite of RFC 1321, fed whole and in uneven pieces.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dictionary/md5.h"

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
