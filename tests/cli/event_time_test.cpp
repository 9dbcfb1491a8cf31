// The times --since and --until read and the short output prints, in a
// fixed time zone (Europe/Berlin: +01:00, and +02:00 from 2024-03-31 02:00).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "event_time.h"

namespace {

constexpr uint64_t kUnits = 10000000;
constexpr uint64_t kEpochDelta = 11644473600;

uint64_t Unix(int64_t seconds, uint64_t fraction = 0) { return (uint64_t(seconds) + kEpochDelta) * kUnits + fraction; }

class EventTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) oldTz_ = tz;
    ::setenv("TZ", "Europe/Berlin", 1);
  }
  void TearDown() override {
    if (hadTz_) {
      ::setenv("TZ", oldTz_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }
  bool hadTz_ = false;
  std::string oldTz_;
};

// "now" for the relative forms: 2024-03-31 12:00:00Z, the day summer time began.
const uint64_t kNow = Unix(1711886400);

TEST_F(EventTime, AcceptedFormsAndTheirInstants) {
  struct Case {
    const char* text;
    uint64_t expected;
  };
  const Case cases[] = {
      {"2024-05-01", Unix(1714514400)},        // local midnight, +02:00
      {"2024-01-15", Unix(1705273200)},        // local midnight, +01:00
      {"2024-05-01 10:00", Unix(1714550400)},  // without seconds
      {"2024-05-01T10:00:30", Unix(1714550430)},
      {"2024-05-01 10:00:00.5", Unix(1714550400, 5000000)},  // a fraction
      {"2024-05-01T10:00:00Z", Unix(1714557600)},
      {"2024-05-01 10:00Z", Unix(1714557600)},
      {"2024-05-01T10:00:00+05:30", Unix(1714537800)},
      {"2024-05-01T10:00:00-0500", Unix(1714575600)},
      {"2024-03-31 02:30", Unix(1711846800)},  // skipped by the change: the change itself
      {"2024-02-29", Unix(1709161200)},        // a leap day
      {"@1714557600", Unix(1714557600)},
      {"@0", Unix(0)},
      {"now", kNow},
      {"-30s", kNow - 30 * kUnits},
      {"-30m", kNow - 1800 * kUnits},
      {"-1h", kNow - 3600 * kUnits},
      {"-2d", kNow - 2 * 86400 * kUnits},
      {"-1w", kNow - 7 * 86400 * kUnits},
      {"today", Unix(1711839600)},  // 2024-03-31 00:00 +01:00
      {"yesterday", Unix(1711753200)},
      {"tomorrow", Unix(1711922400)},  // 2024-04-01 00:00 +02:00
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t t = 0;
    std::string error;
    ASSERT_TRUE(lgvcli::ParseTime(c.text, kNow, &t, &error)) << error;
    EXPECT_EQ(t, c.expected);
  }
}

TEST_F(EventTime, ImpossibleOrUnknownTimesAreRefusedWithTheAcceptedForms) {
  for (const char* text : {"2024-02-31", "2023-02-29", "2024-13-01", "2024-05-01 25:00", "2024-05-01 10:61",
                           "2024-05-01 10", "2024-05-01T10:00:00+", "2024-05-01x", "@", "@12x", "-1y", "-h", "1h",
                           "Today", "", "1601-01-01 00:00:00+01:00"}) {
    SCOPED_TRACE(text);
    uint64_t t = 7;
    std::string error;
    EXPECT_FALSE(lgvcli::ParseTime(text, kNow, &t, &error));
    EXPECT_EQ(t, 7u);
    if (std::string(text).rfind("1601", 0) != 0) {
      EXPECT_NE(error.find(lgvcli::kAcceptedTimes), std::string::npos) << error;
    }
    EXPECT_EQ(error.rfind(std::string("'") + text + "'", 0), 0u) << error;
  }
}

TEST_F(EventTime, ShortTimesInLocalTimeOrUtcWithMilliseconds) {
  EXPECT_EQ(lgvcli::FormatShortTime(Unix(1714557600, 3319999), false), "2024-05-01 12:00:00.331");
  EXPECT_EQ(lgvcli::FormatShortTime(Unix(1714557600, 3319999), true), "2024-05-01 10:00:00.331");
  EXPECT_EQ(lgvcli::FormatShortTime(Unix(1705312800), false), "2024-01-15 11:00:00.000");
  EXPECT_EQ(lgvcli::FormatShortTime(0, false), "");
}

}  // namespace
