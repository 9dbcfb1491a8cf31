// Bytes of segments.dat (docs/segments.md). Shared by reader and writer;
// these values are on disk and must never change.
#pragma once

#include <cstdint>

namespace lgv::segments_format {

inline constexpr uint32_t MAGIC = 0x48424453;  // "SDBH" read as little-endian u32
inline constexpr uint32_t SIZE = 12;

struct Header {
  uint32_t magic;
  uint32_t firstSegmentId;  // 0 in a header just written fresh
  uint32_t recordSize;
};
static_assert(sizeof(Header) == SIZE);

}  // namespace lgv::segments_format
