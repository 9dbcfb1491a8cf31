// Bytes of the "PLDB" record file (docs/record-file.md). Shared by reader and
// writer; these values are on disk and must never change.
//
// All integers little-endian:
//   0  u32 magic        "PLDB" (50 4C 44 42)
//   4  u32 header size  12
//   8  u32 record size
//   12 records, record i at 12 + i * record size; no padding, no trailer.
#pragma once

#include <cstdint>

namespace lgv::record_file_format {

inline constexpr uint32_t MAGIC = 0x42444C50;  // "PLDB" read as little-endian u32
inline constexpr uint32_t HEADER_SIZE = 12;
inline constexpr uint32_t OFFSET_MAGIC = 0;
inline constexpr uint32_t OFFSET_HEADER_SIZE = 4;
inline constexpr uint32_t OFFSET_RECORD_SIZE = 8;
// Record indexes are 32-bit in event ids; 0xFFFFFFFF is never handed out.
inline constexpr uint64_t INDEX_LIMIT = 0xFFFFFFFFu;

}  // namespace lgv::record_file_format
