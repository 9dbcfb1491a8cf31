// Paths of the files of a folder: folder, one separator, for a non-zero
// segment id its prefix "%08X_" (eight upper-case hexadecimal digits and an
// underscore), then the name or mask. The separator is put in whether or not
// the folder ends with one; the file system reads a doubled one as one.
//
//   folder rep, "events.dat", id 26  ->  rep/0000001A_events.dat
//   folder rep, "events.dat", id 0   ->  rep/events.dat
#pragma once

#include <cstdint>

namespace lgv {

inline constexpr char16_t PATH_SEPARATOR = u'/';
inline constexpr uint32_t SEGMENT_PREFIX_UNITS = 9;  // "%08X_"

// Units of the path without its terminating zero.
constexpr uint32_t NamedPathUnits(uint32_t folderUnits, uint32_t nameUnits, uint32_t id) {
  return folderUnits + 1 + (id != 0 ? SEGMENT_PREFIX_UNITS : 0) + nameUnits;
}

// Writes the zero-terminated path to out (NamedPathUnits + 1 units of room);
// returns its units without the zero.
uint32_t BuildNamedPath(const char16_t* folder, uint32_t folderUnits, const char16_t* name, uint32_t nameUnits,
                        uint32_t id, char16_t* out);

// Units of a zero-terminated UTF-16 text.
uint32_t TextUnits(const char16_t* text);

}  // namespace lgv
