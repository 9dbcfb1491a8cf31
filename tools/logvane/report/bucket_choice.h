// The time bucket of a report's timeline: the width that gives the span
// 20 to 60 rows.
#pragma once

#include <cstdint>

namespace lgvcli::report {

inline constexpr uint64_t kUnitsPerSecond = 10000000;  // file-time units (100 ns)
inline constexpr uint32_t kMinRows = 20;
inline constexpr uint32_t kMaxRows = 60;

struct BucketChoice {
  uint64_t width = 0;  // file-time units
  uint64_t first = 0;  // start of the first row: a multiple of width in the shown zone
  uint32_t rows = 0;
  // Where a time falls, clamped to the rows.
  uint32_t RowOf(uint64_t t, int64_t zoneOffset) const;
};

// The smallest width of a fixed ladder (1, 2, 5 ms ... 1 s, 2, 5, 10, 15,
// 30 s, 1, 2, 5, 10, 15, 30 min, 1, 2, 3, 6, 12 h, 1, 2, 4, 7, 14, 30, 60,
// 90, 180, 365 days, then years) whose rows, aligned to multiples of it in
// the shown zone, are at most 60 from first to last (file times, first <=
// last). Successive widths differ by at most 2.5 times, so a span of at
// least 20 of the smallest width gets 20 rows or more. zoneOffset: seconds
// east of UTC of the zone the rows are shown in (0 for UTC): a day starts at
// local midnight.
BucketChoice ChooseBucket(uint64_t first, uint64_t last, int64_t zoneOffset);

// "1 s", "15 min", "2 h", "7 d", "5 ms".
const char* BucketWidthName(uint64_t width);

}  // namespace lgvcli::report
