// The current time in the engine's unit: 100-nanosecond units since
// 1601-01-01 00:00 UTC, unsigned 64 bits.
#pragma once

#include <cstdint>

namespace lgv {

inline constexpr uint64_t SECONDS_1601_TO_1970 = 11644473600ull;  // 0x2B6109100
inline constexpr uint64_t UNITS_PER_SECOND = 10000000ull;

// Whole seconds since 1970 (the operating system's epoch) in the engine's
// unit; times before 1601 read as 0.
constexpr uint64_t TimeFromUnixSeconds(int64_t seconds) {
  return seconds < -static_cast<int64_t>(SECONDS_1601_TO_1970)
             ? 0
             : static_cast<uint64_t>(seconds + static_cast<int64_t>(SECONDS_1601_TO_1970)) * UNITS_PER_SECOND;
}

uint64_t UtcNow();
// UTC shifted by the local zone's offset at this moment; 0 when the zone
// conversion fails.
uint64_t LocalNow();

}  // namespace lgv
