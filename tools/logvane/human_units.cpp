#include "human_units.h"

#include <fmt/format.h>

namespace lgvcli {

std::string FormatSize(uint64_t bytes) {
  static constexpr char kUnits[] = "KMGTPE";
  if (bytes < 1024) return fmt::format("{}B", bytes);
  // Tenths of the unit, rounded to nearest, in integers: exact for every
  // uint64_t (a double would round counts above 2^53).
  unsigned unit = 0;
  unsigned __int128 scale = 1024;
  while (unit + 1 < sizeof kUnits - 1 && (unsigned __int128)bytes * 10 + scale / 2 >= scale * 10240) {
    scale *= 1024;
    ++unit;
  }
  const uint64_t tenths = uint64_t(((unsigned __int128)bytes * 10 + scale / 2) / scale);
  return fmt::format("{}.{}{}", tenths / 10, tenths % 10, kUnits[unit]);
}

std::string FormatBytes(uint64_t bytes, bool exact) { return exact ? std::to_string(bytes) : FormatSize(bytes); }

std::string FormatAge(uint64_t seconds) {
  if (seconds == 0) return "0s";
  static const struct {
    uint64_t seconds;
    char unit;
  } kUnits[] = {{86400, 'd'}, {3600, 'h'}, {60, 'm'}};
  for (const auto& u : kUnits) {
    if (seconds % u.seconds == 0) return fmt::format("{}{}", seconds / u.seconds, u.unit);
  }
  return fmt::format("{}s", seconds);
}

}  // namespace lgvcli
