// Sizes and ages as a person reads them: "4.0G", "253.4M", "512B", "1d",
// "90s". Powers of 1024 (K, M, G, T, P, E), one decimal, as `ls -h` and
// `du -h` print them; the parsers of limit_setting.h read the same forms
// back (to within the decimal shown). Exact counts are for --bytes and json.
#pragma once

#include <cstdint>
#include <string>

namespace lgvcli {

// "0B" ... "1023B", then "1.0K" ... "1023.9K", "1.0M", ... rounded to the
// nearest tenth (never shown as "1024.0" of a unit: that is "1.0" of the next).
std::string FormatSize(uint64_t bytes);

// Bytes as FormatSize, or as the exact decimal count when exact is set.
std::string FormatBytes(uint64_t bytes, bool exact);

// Seconds in the largest unit that divides them: "7d", "12h", "15m",
// "90s"; "0s" for 0.
std::string FormatAge(uint64_t seconds);

}  // namespace lgvcli
