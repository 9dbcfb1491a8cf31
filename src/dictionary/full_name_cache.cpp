#include "dictionary/full_name_cache.h"

#include <cstring>
#include <new>

namespace lgv {

bool cFullNameCache::Find(uint64_t id, const char16_t** units, uint32_t* count) const {
  if (entries_ == nullptr || id == 0) return false;
  const Entry& e = entries_[static_cast<uint32_t>(id) & mask_];
  if (e.id != id) return false;
  *units = e.units;
  *count = e.count;
  return true;
}

void cFullNameCache::Store(uint64_t id, const char16_t* name, uint32_t count, uint64_t records) {
  if (id == 0 || count > MAX_UNITS || (count > 0 && name == nullptr)) return;
  if (entries_ == nullptr) {
    // About one parent in eight records is what a tree of files holds.
    uint32_t entries = MIN_ENTRIES;
    while (entries < MAX_ENTRIES && uint64_t(entries) * 8 < records) entries *= 2;
    entries_.reset(new (std::nothrow) Entry[entries]());
    if (entries_ == nullptr) return;  // no memory: every name is rebuilt, as without the cache
    mask_ = entries - 1;
  }
  Entry& e = entries_[static_cast<uint32_t>(id) & mask_];
  e.id = id;
  e.count = static_cast<uint16_t>(count);
  if (count > 0) std::memcpy(e.units, name, count * sizeof(char16_t));
}

void cFullNameCache::Clear() {
  entries_.reset();
  mask_ = 0;
}

}  // namespace lgv
