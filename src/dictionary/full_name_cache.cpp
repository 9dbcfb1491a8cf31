/*
 * Enters names into an open-addressing table whose slots index one shared arena. Store first rules
 * out a known id, then has MakeRoom grow or drop both, and only then probes and appends. Slots
 * keep offsets, so the arena can move as it grows.
 */
#include "dictionary/full_name_cache.h"

#include <cstring>
#include <new>

namespace lgv {

void cFullNameCache::Store(uint64_t id, const char16_t* name, uint32_t count) {
  if (id == 0 || count > MAX_UNITS || (count > 0 && name == nullptr)) return;
  const char16_t* known = nullptr;
  uint32_t knownCount = 0;
  if (Find(id, &known, &knownCount)) return;
  if (!MakeRoom(count)) return;  // no memory: every name is rebuilt, as without the cache
  // Computed only now, because MakeRoom may have changed mask_.
  uint32_t at = Home(id);
  while (slots_[at].id != 0) at = (at + 1) & mask_;
  if (count > 0) std::memcpy(arena_.get() + arenaUsed_, name, count * sizeof(char16_t));
  slots_[at] = Slot{id, arenaUsed_, count};
  arenaUsed_ += count;
  ++used_;
}

// With 1024 slots the 513th id triggers growth, as 2 * 513 exceeds 1024.
bool cFullNameCache::MakeRoom(uint32_t count) {
  // Kept at most half full, so that a probe ends soon at an empty slot.
  if (slots_ != nullptr && 2 * (used_ + 1) > mask_ + 1 && !GrowSlots()) Clear();
  if (arenaUsed_ + count > arenaUnits_) {
    if (arenaUsed_ + count > MAX_ARENA_UNITS) Clear();
    // After a Clear this restarts at the minimum; otherwise 16384 units with 16000 used and 1000
    // more needed double to 32768.
    uint32_t units = arenaUnits_ == 0 ? MIN_ARENA_UNITS : arenaUnits_;
    while (units < arenaUsed_ + count) units *= 2;
    if (units != arenaUnits_) {
      std::unique_ptr<char16_t[]> grown(new (std::nothrow) char16_t[units]);
      if (grown == nullptr) return false;
      if (arenaUsed_ > 0) std::memcpy(grown.get(), arena_.get(), arenaUsed_ * sizeof(char16_t));
      arena_ = std::move(grown);
      arenaUnits_ = units;
    }
  }
  // Tested last, since either Clear above also frees the slots.
  if (slots_ == nullptr) {
    slots_.reset(new (std::nothrow) Slot[MIN_SLOTS]());
    if (slots_ == nullptr) return false;
    mask_ = MIN_SLOTS - 1;
  }
  return true;
}

// On false the old table is untouched; on success every id is placed anew, since the wider mask
// can change its home slot.
bool cFullNameCache::GrowSlots() {
  const uint32_t size = mask_ + 1;
  if (size >= MAX_SLOTS) return false;
  std::unique_ptr<Slot[]> grown(new (std::nothrow) Slot[2 * size]());
  if (grown == nullptr) return false;
  std::unique_ptr<Slot[]> old = std::move(slots_);
  slots_ = std::move(grown);
  mask_ = 2 * size - 1;
  for (uint32_t i = 0; i < size; ++i) {
    if (old[i].id == 0) continue;
    uint32_t at = Home(old[i].id);
    while (slots_[at].id != 0) at = (at + 1) & mask_;
    slots_[at] = old[i];
  }
  return true;
}

void cFullNameCache::Clear() {
  slots_.reset();
  mask_ = 0;
  used_ = 0;
  arena_.reset();
  arenaUnits_ = 0;
  arenaUsed_ = 0;
}

}  // namespace lgv
