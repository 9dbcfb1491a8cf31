// Scrambling of property values in data files of the "ODBO" form.
//
// Byte i of a value (counted from the start of the value, wherever the value
// lies in the file) is XORed with byte (i mod 4) of data_format::SCRAMBLE_KEY in
// little-endian order. The operation is its own inverse.
#pragma once

#include <cstdint>

#include "dictionary/data_format.h"

namespace lgv {

inline void Scramble(uint8_t* bytes, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) bytes[i] ^= static_cast<uint8_t>(data_format::SCRAMBLE_KEY >> (8 * (i & 3)));
}

}  // namespace lgv
