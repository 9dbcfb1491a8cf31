// The hexadecimal digits of records, against a plain per-byte reference:
// every byte value, every length around the 16-byte blocks the fast path
// takes, at unaligned source and target addresses, and nothing written
// outside the 2 * size characters asked for.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hex.h"

namespace {

std::string Reference(const uint8_t* bytes, size_t size) {
  std::string out;
  char pair[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
    out += pair;
  }
  return out;
}

TEST(CliHex, WriteHexMatchesThePerByteDigitsAtEveryLengthAndAlignment) {
  std::vector<uint8_t> source(300);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 167 + 13);  // every value, in no order
  for (size_t size = 0; size <= 70; ++size) {
    for (size_t from = 0; from < 3; ++from) {
      for (size_t to = 0; to < 3; ++to) {
        std::string out(2 * size + 8, '~');
        char* end = lgvcli::WriteHex(out.data() + to, source.data() + from, size);
        ASSERT_EQ(end, out.data() + to + 2 * size) << size;
        EXPECT_EQ(out.substr(to, 2 * size), Reference(source.data() + from, size)) << size << " " << from << " " << to;
        EXPECT_EQ(out.substr(0, to), std::string(to, '~')) << "before the digits, size " << size;
        EXPECT_EQ(out.substr(to + 2 * size), std::string(8 - to, '~')) << "after the digits, size " << size;
      }
    }
  }
  // All 256 values in one run, through the blocks and FormatHex.
  std::vector<uint8_t> all(256);
  for (int b = 0; b < 256; ++b) all[size_t(b)] = uint8_t(b);
  EXPECT_EQ(lgvcli::FormatHex(all.data(), all.size()), Reference(all.data(), all.size()));
  std::vector<uint8_t> back;
  ASSERT_TRUE(lgvcli::ParseHex(lgvcli::FormatHex(all.data(), all.size()), &back));
  EXPECT_EQ(back, all);
}

}  // namespace
