// The parts of `logvane report` that decide figures on their own: the
// timeline's row width, and the bounded counts behind the top lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>

#include "report/bucket_choice.h"
#include "report/top_values.h"

namespace {

using lgvcli::report::BucketWidthName;
using lgvcli::report::ChooseBucket;
using lgvcli::report::kUnitsPerSecond;
using lgvcli::report::TopValues;

constexpr uint64_t kS = kUnitsPerSecond;
constexpr uint64_t kT0 = (uint64_t(1772359200) + 11644473600ull) * kS;  // 2026-03-01T10:00:00Z, a whole hour

TEST(ReportBucket, ShortAndLongSpansGetTwentyToSixtyRows) {
  struct Case {
    uint64_t span;      // file-time units after kT0
    const char* width;  // expected
    uint32_t rows;      // expected
  };
  const Case cases[] = {
      {0, "1 ms", 1},              // one instant: one row
      {5 * kS / 1000, "1 ms", 6},  // shorter than 20 of the smallest width
      {kS, "20 ms", 51},
      {59 * kS, "1 s", 60},  // 60 rows: still one second
      {60 * kS, "2 s", 31},  // 61 would be too many
      {600 * kS, "15 s", 41},
      {3600 * kS, "2 min", 31},
      {86400 * kS, "30 min", 49},
      {7 * 86400 * kS, "3 h", 57},
      {30 * 86400 * kS, "1 d", 31},
      {365 * 86400 * kS, "7 d", 54},
      {10ull * 365 * 86400 * kS, "90 d", 41},
  };
  for (const Case& c : cases) {
    const auto choice = ChooseBucket(kT0, kT0 + c.span, 0);
    EXPECT_STREQ(BucketWidthName(choice.width), c.width) << c.span;
    EXPECT_EQ(choice.rows, c.rows) << c.span;
    EXPECT_EQ(choice.first % choice.width, 0u);
    EXPECT_EQ(choice.RowOf(kT0 + c.span, 0), c.rows - 1);
    EXPECT_EQ(choice.RowOf(kT0 - 1, 0), 0u);  // before the first row: clamped into it
  }
  // Every span from 20 ms to a century, in small steps: 20 to 60 rows.
  for (uint64_t span = kS / 50; span < 100ull * 365 * 86400 * kS; span = span * 21 / 20) {
    const auto choice = ChooseBucket(kT0 + 12345, kT0 + 12345 + span, 0);
    EXPECT_GE(choice.rows, 20u) << span;
    EXPECT_LE(choice.rows, 60u) << span;
  }
}

TEST(ReportBucket, DaysBeginAtMidnightOfTheShownZone) {
  // 2026-03-01 10:00 UTC over ten days, shown at UTC+1 and UTC-5.
  for (int64_t offset : {3600, -5 * 3600}) {
    const auto choice = ChooseBucket(kT0, kT0 + 10 * 86400 * kS, offset);
    ASSERT_STREQ(BucketWidthName(choice.width), "6 h");
    EXPECT_EQ(choice.first % (86400 * kS) % choice.width, 0u);
    // The first row holds kT0 and starts at a multiple of 6 h local time.
    const uint64_t localT0 = kT0 + uint64_t(int64_t(kS) * offset);
    EXPECT_LE(choice.first, localT0);
    EXPECT_GT(choice.first + choice.width, localT0);
    EXPECT_EQ(choice.RowOf(kT0, offset), 0u);
  }
}

TEST(ReportTopValues, ExactBelowTheLimit) {
  TopValues<std::string> exact(10);
  for (int i = 0; i < 9; ++i) exact.Add(std::to_string(100 + i), uint64_t(i + 1));
  exact.Add("103", 10);
  auto top = exact.Top(3);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0], (std::pair<std::string, uint64_t>{"103", 14}));
  EXPECT_EQ(top[1], (std::pair<std::string, uint64_t>{"108", 9}));
  EXPECT_EQ(top[2], (std::pair<std::string, uint64_t>{"107", 8}));
  EXPECT_EQ(exact.undercount(), 0u);

  // The integer table, 0 (held apart) and keys that collide in its slots.
  TopValues<uint64_t> integers(10);
  for (uint64_t k : {0ull, 64ull, 128ull, 0ull, 64ull, 0ull, 4294967295ull}) integers.Add(k);
  EXPECT_EQ(integers.Top(10), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 3}, {64, 2}, {128, 1}, {4294967295, 1}}));
  EXPECT_EQ(integers.size(), 4u);
}

// A million values, 200,000 distinct, past a limit of 1000: five heavy
// values (0 among them: uid 0 is held apart in the integer table) hold half
// of the counts. The table never holds more than the limit, the heavy
// values stay with counts low by at most undercount(), and undercount() <=
// 2N / limit. Both tables: integers (ids, uid, pid) and names.
template <typename Key>
void CheckBounded(Key (*key)(uint64_t)) {
  constexpr uint64_t kHeavy = 100000;  // records of each heavy value
  TopValues<Key> bounded(1000);
  std::mt19937_64 random{7};
  for (int i = 0; i < 1000000; ++i) {
    const uint64_t v = i % 2 == 0 ? uint64_t(i % 10) / 2 : 1000 + random() % 200000;
    bounded.Add(key(v));
    ASSERT_LE(bounded.size(), 1000u);
  }
  EXPECT_GT(bounded.undercount(), 0u);
  EXPECT_LE(bounded.undercount(), 2u * 1000000 / 1000);
  auto heavy = bounded.Top(5);
  ASSERT_EQ(heavy.size(), 5u);
  std::map<Key, bool> seen;
  for (uint64_t v = 0; v < 5; ++v) seen[key(v)] = false;
  for (const auto& [value, count] : heavy) {
    ASSERT_TRUE(seen.count(value));
    seen[value] = true;
    EXPECT_LE(count, kHeavy);
    EXPECT_GE(count + bounded.undercount(), kHeavy);
  }
  EXPECT_EQ(bounded.total(), 1000000u);
}

TEST(ReportTopValues, BoundedPastTheLimit) {
  CheckBounded<uint64_t>([](uint64_t v) { return v; });
  CheckBounded<std::string>([](uint64_t v) { return std::to_string(v); });
}

}  // namespace
