// Upper-casing of UTF-16 units by the engine's own table.
//
// Name hashes on disk are computed over upper-cased names, so this mapping
// must never change, whatever the C library or locale of the machine: it is
// a table compiled in (upper_case_table.h, generated from the Unicode data
// of one pinned version and equal to what the engine's earlier use of
// towupper_l in C.UTF-8 gave). Each unit is mapped on its own (no change of
// length); surrogate units and units whose upper-case form lies outside the
// BMP stay as they are. No locale is read.
#pragma once

#include <cstdint>

namespace lgv {

// The upper-case unit of one UTF-16 unit.
char16_t UpperCaseUnit(char16_t unit);

// Upper-cases count units in place; returns count (0 for no text).
uint32_t UpperCaseUnits(char16_t* chars, uint32_t count);

}  // namespace lgv
