// The object an id in a record names. The engine hands out ids with the
// database's index of that run in their top byte, and a dynamic database's
// index belongs to one run (the next may give it another); a record keeps
// the id as its writer got it. An object id in a record of a dynamic
// database names an object of that database's own dictionaries (or of the
// global one: dictionary id 0), so a reader asks with the index the
// database has now. Fixed databases keep their index, and their ids as
// they are.
#pragma once

#include <cstdint>

#include "logvane/constants.h"

namespace lgvcli {

inline uint64_t RecordObjectId(uint64_t stored, uint32_t databaseIndex) {
  const uint32_t held = uint32_t(stored >> 56);
  if (stored == 0 || held < logvane::FIRST_DYNAMIC_DATABASE || databaseIndex < logvane::FIRST_DYNAMIC_DATABASE) {
    return stored;
  }
  return (stored & 0x00FFFFFFFFFFFFFFull) | uint64_t(databaseIndex) << 56;
}

}  // namespace lgvcli
