// The order in which an object walk visits the objects of one segment
// dictionary: index-tree order, the order of the name hash's key digits
// (8 bits at the root, then 4, 2, and 1 per level, taken from the low bits
// up; dictionary/index_format.h).
//
// TreeOrderKey maps a hash to a number that sorts the same way, so a walk
// step can be checked to move forward. In a sound tree each step moves to a
// larger key; a damaged tree (two slots naming one record) can lead a
// stateless walk back to an object already returned, and then round the
// same stretch for ever. A step that does not move forward is taken as the
// walk's end, which makes every walk finite: its keys strictly increase.
#pragma once

#include <cstdint>

#include "dictionary/index_format.h"

namespace lgv {

constexpr uint64_t TreeOrderKey(uint64_t hash) {
  uint64_t key = 0;
  uint32_t used = 0;
  for (uint32_t level = 0; used < 64; ++level) {
    const uint32_t bits = index_format::BitsAtLevel(level);
    key = (key << bits) | ((hash >> used) & ((uint64_t(1) << bits) - 1));
    used += bits;
  }
  return key;
}

static_assert(TreeOrderKey(0x01) > TreeOrderKey(0x100), "the root digit decides first");
static_assert(TreeOrderKey(0x80) > TreeOrderKey(0x7F), "a digit keeps its own bit order");
static_assert(TreeOrderKey(0x200) > TreeOrderKey(0x100), "then the second level's digit");

}  // namespace lgv
