// Upper-casing of UTF-16 units by the operating system's character tables.
//
// Each unit is mapped on its own (no change of length): the tables of a
// UTF-8 locale object made once for this purpose (towupper_l); the process's
// global locale is never read or changed. Surrogate units and units whose
// upper-case form lies outside the BMP stay as they are. Without any UTF-8
// locale on the system only ASCII letters change.
#pragma once

#include <cstdint>

namespace lgv {

// Upper-cases count units in place; returns count (0 for no text).
uint32_t UpperCaseUnits(char16_t* chars, uint32_t count);

}  // namespace lgv
