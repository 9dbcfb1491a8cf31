// Bytes of the "PLDB" record file (docs/record-file.md). Shared by reader and
// writer; these values are on disk and must never change.
#pragma once

#include <cstdint>

namespace lgv::pldb {

inline constexpr uint32_t MAGIC = 0x42444C50;  // "PLDB" read as little-endian u32
inline constexpr uint32_t HEADER_SIZE = 12;
inline constexpr uint32_t OFFSET_MAGIC = 0;
inline constexpr uint32_t OFFSET_HEADER_SIZE = 4;
inline constexpr uint32_t OFFSET_RECORD_SIZE = 8;

}  // namespace lgv::pldb
