// Sizes and ages as printed for a person, and the same forms read back by
// --limit and vacuum --size.
#include <gtest/gtest.h>

#include <string>

#include "human_units.h"
#include "limit_setting.h"

namespace {

constexpr uint64_t K = 1024, M = K * K, G = M * K, T = G * K;

TEST(HumanUnits, SizesPrintWithOneDecimalAndReadBack) {
  struct Case {
    uint64_t bytes;
    const char* shown;
    uint64_t readBack;  // what the shown form parses to
  };
  const Case cases[] = {
      {0, "0B", 0},
      {1023, "1023B", 1023},
      {1024, "1.0K", 1024},
      {1536, "1.5K", 1536},
      {1024 * 1023 + 1000, "1.0M", M},  // 1023.98K: never shown as 1024.0K
      {4252015046, "4.0G", 4 * G},
      {265711206, "253.4M", 265709158},
      {10 * G + G / 2, "10.5G", 10 * G + G / 2},
      {3 * T, "3.0T", 3 * T},
      {UINT64_MAX, "16.0E", 0},  // 16 EiB does not fit: refused on the way back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(lgvcli::FormatSize(c.bytes), c.shown);
    EXPECT_EQ(lgvcli::FormatBytes(c.bytes, true), std::to_string(c.bytes));
    uint64_t back = 7;
    if (c.bytes == UINT64_MAX) {
      EXPECT_FALSE(lgvcli::ParseSize(c.shown, &back));
    } else {
      ASSERT_TRUE(lgvcli::ParseSize(c.shown, &back));
      EXPECT_EQ(back, c.readBack);
    }
  }
}

TEST(HumanUnits, SizeInputsTheLimitsTake) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t bytes;
  };
  const Case cases[] = {
      {"4096", true, 4096},
      {"512B", true, 512},
      {"64K", true, 64 * K},
      {"64k", true, 64 * K},
      {"10M", true, 10 * M},
      {"2G", true, 2 * G},
      {"1.5T", true, T + T / 2},
      {"0.5K", true, 512},
      {"1.25M", true, M + M / 4},
      {"15E", true, 15ull << 60},
      {"16E", false, 0},
      {"1.5", false, 0},
      {"1.5B", false, 0},
      {".5G", false, 0},
      {"1.G", false, 0},
      {"G", false, 0},
      {"", false, 0},
      {"1X", false, 0},
      {"-1K", false, 0},
      {"1 K", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t v = 7;
    EXPECT_EQ(lgvcli::ParseSize(c.text, &v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.bytes);
    }
  }
  lgvcli::LimitSetting l;
  std::string error;
  ASSERT_TRUE(lgvcli::ParseLimit("total-bytes=4.0G", &l, &error)) << error;
  EXPECT_EQ(l.value, 4 * G);
}

TEST(HumanUnits, AgesInTheirLargestWholeUnit) {
  struct Case {
    uint64_t seconds;
    const char* shown;
  };
  const Case cases[] = {{0, "0s"},    {59, "59s"},    {90, "90s"},   {120, "2m"},      {5400, "90m"},
                        {3600, "1h"}, {43200, "12h"}, {86400, "1d"}, {7 * 86400, "7d"}};
  for (const Case& c : cases) {
    EXPECT_EQ(lgvcli::FormatAge(c.seconds), c.shown);
    uint64_t back = 0;
    ASSERT_TRUE(lgvcli::ParseAge(c.shown, &back));
    EXPECT_EQ(back, c.seconds);
  }
}

}  // namespace
