// Object types as the command line names them. The numbers are the types
// the dictionary stores with every object; the words are the command
// line's own shorthand for the types that have a role in name splitting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lgvcli {

// A number 0..255 (decimal or 0x hexadecimal) or one of file (1), folder (2),
// key (3), value (4), drive (20), volume (22), hive (24), unc (27).
[[nodiscard]] bool ParseObjectType(std::string_view text, uint32_t* type);

// The word for a type, or empty for a type without one.
std::string_view ObjectTypeWord(uint32_t type);

// "1 (file)", or "5" for a type without a word.
std::string ObjectTypeLabel(uint32_t type);

// "file=1, folder=2, ..." for --help.
std::string ObjectTypeHelp();

// A u32 written in decimal or as 0x hexadecimal (keys, flag adjustments).
[[nodiscard]] bool ParseNumber32(std::string_view text, uint32_t* value);

}  // namespace lgvcli
