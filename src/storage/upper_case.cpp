#include "storage/upper_case.h"

#include "storage/upper_case_table.h"

namespace lgv {

namespace table = upper_case_table;

namespace {

// Every unit has its block, and every block number lies inside STAGE2.
constexpr bool BlocksInRange() {
  constexpr uint32_t block = table::BLOCK_MASK + 1;
  constexpr uint32_t deltas = sizeof(table::STAGE2) / sizeof(table::STAGE2[0]);
  if (sizeof(table::STAGE1) != (0x10000u >> table::BLOCK_SHIFT) || deltas % block != 0) return false;
  for (uint8_t b : table::STAGE1) {
    if ((uint32_t(b) + 1) * block > deltas) return false;
  }
  return true;
}
static_assert(BlocksInRange());

}  // namespace

char16_t UpperCaseUnit(char16_t unit) {
  uint32_t u = unit;
  uint32_t block = table::STAGE1[u >> table::BLOCK_SHIFT];
  uint16_t delta = table::STAGE2[(block << table::BLOCK_SHIFT) | (u & table::BLOCK_MASK)];
  return static_cast<char16_t>((u + delta) & 0xFFFFu);
}

uint32_t UpperCaseUnits(char16_t* chars, uint32_t count) {
  if (chars == nullptr) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    char16_t u = chars[i];
    // Names are mostly ASCII: no table walk for them.
    if (u < 0x80) {
      if (u >= u'a' && u <= u'z') chars[i] = char16_t(u - 0x20);
      continue;
    }
    chars[i] = UpperCaseUnit(u);
  }
  return count;
}

}  // namespace lgv
