// Bytes of the data file "ODBD"/"ODBO" (objdt.dat, g_objdt.dat;
// docs/dictionary-data.md).
//
// Shared by every reader and writer of the data file. These values are on
// disk in every existing dictionary and must never change; above all the
// scrambling key: a different key makes every scrambled value already
// stored unreadable.
#pragma once

#include <cstdint>

namespace lgv::data_format {

inline constexpr uint32_t MAGIC_SIZE = 4;
inline constexpr uint32_t MAGIC_PLAIN = 0x4442444F;      // "ODBD": property values as given
inline constexpr uint32_t MAGIC_SCRAMBLED = 0x4F42444F;  // "ODBO": property values scrambled

// Byte i of a value in an "ODBO" file is XORed with byte (i mod 4) of this
// key in little-endian order (bytes B9 79 37 9E).
inline constexpr uint32_t SCRAMBLE_KEY = 0x9E3779B9;

// Blocks are addressed by u32 offsets; offset 0 (the magic) is no block.
inline constexpr uint64_t MAX_FILE_END = 0xFFFFFFFFull;

// Released blocks are zeroed at most this many bytes per write.
inline constexpr uint32_t ZERO_WRITE = 512;

}  // namespace lgv::data_format
