/*
 * Picks the row width of a timeline by trying a fixed ladder of widths, and maps times onto the
 * chosen rows. ChooseBucket and RowOf both move times into the shown zone first, so RowOf has to
 * get the same zoneOffset that ChooseBucket got.
 */
#include "report/bucket_choice.h"

#include <algorithm>
#include <iterator>

namespace lgvcli::report {
namespace {

constexpr uint64_t kMs = kUnitsPerSecond / 1000;
constexpr uint64_t kS = kUnitsPerSecond;
constexpr uint64_t kMin = 60 * kS;
constexpr uint64_t kH = 60 * kMin;
constexpr uint64_t kD = 24 * kH;

struct Width {
  uint64_t units;
  const char* name;
};

// Must stay in ascending order: ChooseBucket takes the first width that fits.
constexpr Width kLadder[] = {
    {1 * kMs, "1 ms"},
    {2 * kMs, "2 ms"},
    {5 * kMs, "5 ms"},
    {10 * kMs, "10 ms"},
    {20 * kMs, "20 ms"},
    {50 * kMs, "50 ms"},
    {100 * kMs, "100 ms"},
    {200 * kMs, "200 ms"},
    {500 * kMs, "500 ms"},
    {kS, "1 s"},
    {2 * kS, "2 s"},
    {5 * kS, "5 s"},
    {10 * kS, "10 s"},
    {15 * kS, "15 s"},
    {30 * kS, "30 s"},
    {kMin, "1 min"},
    {2 * kMin, "2 min"},
    {5 * kMin, "5 min"},
    {10 * kMin, "10 min"},
    {15 * kMin, "15 min"},
    {30 * kMin, "30 min"},
    {kH, "1 h"},
    {2 * kH, "2 h"},
    {3 * kH, "3 h"},
    {6 * kH, "6 h"},
    {12 * kH, "12 h"},
    {kD, "1 d"},
    {2 * kD, "2 d"},
    {4 * kD, "4 d"},
    {7 * kD, "7 d"},
    {14 * kD, "14 d"},
    {30 * kD, "30 d"},
    {60 * kD, "60 d"},
    {90 * kD, "90 d"},
    {180 * kD, "180 d"},
    {365 * kD, "365 d"},
    {730 * kD, "730 d"},
    {1825 * kD, "1825 d"},
    {3650 * kD, "3650 d"},
    {9125 * kD, "9125 d"},
    {18250 * kD, "18250 d"},
    {36500 * kD, "36500 d"},
    {91250 * kD, "91250 d"},
    {182500 * kD, "182500 d"},
};

// A file time moved into the shown zone, never below 0.
uint64_t Shift(uint64_t t, int64_t zoneOffset) {
  const int64_t delta = zoneOffset * int64_t(kS);
  // A negative delta wraps when made unsigned, so the addition below subtracts. This test keeps a
  // time smaller than the offset from wrapping to a huge one.
  if (delta < 0 && t < uint64_t(-delta)) return 0;
  return t + uint64_t(delta);
}

}  // namespace

uint32_t BucketChoice::RowOf(uint64_t t, int64_t zoneOffset) const {
  if (width == 0 || rows == 0) return 0;
  const uint64_t shifted = Shift(t, zoneOffset);
  if (shifted < first) return 0;
  return uint32_t(std::min<uint64_t>((shifted - first) / width, rows - 1));
}

BucketChoice ChooseBucket(uint64_t first, uint64_t last, int64_t zoneOffset) {
  const uint64_t from = Shift(first, zoneOffset);
  const uint64_t to = std::max(from, Shift(last, zoneOffset));
  BucketChoice choice;
  for (const Width& w : kLadder) {
    // Counts the rows touched, not the span divided by the width: at 1 min, 10:00:30 to 10:02:10
    // touches 3 rows though it lasts 100 seconds.
    const uint64_t rows = to / w.units - from / w.units + 1;
    // Stored before the test, so the widest width remains when none fits.
    choice = BucketChoice{w.units, from / w.units * w.units, uint32_t(std::min<uint64_t>(rows, UINT32_MAX))};
    if (rows <= kMaxRows) break;
  }
  return choice;
}

const char* BucketWidthName(uint64_t width) {
  for (const Width& w : kLadder) {
    if (w.units == width) return w.name;
  }
  return "?";
}

}  // namespace lgvcli::report
