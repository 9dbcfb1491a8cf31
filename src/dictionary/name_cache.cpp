#include "dictionary/name_cache.h"

#include <cstring>
#include <new>

namespace lgv {

uint32_t cNameCache::SlotOf(uint64_t parentId, uint32_t type, bool fold, const uint8_t* name, uint32_t length) {
  // FNV-1a over the name, mixed with the rest of the key: enough to spread
  // sibling names and the children of different parents over the table.
  uint64_t h = 0xCBF29CE484222325ull ^ (parentId * 0x9E3779B97F4A7C15ull) ^ (uint64_t(type) << 1) ^ (fold ? 1 : 0);
  for (uint32_t i = 0; i < length; ++i) h = (h ^ name[i]) * 0x100000001B3ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<uint32_t>(h) & (ENTRIES - 1);
}

bool cNameCache::Find(uint64_t parentId, uint32_t type, bool fold, const void* name, uint32_t length,
                      uint64_t* id) const {
  if (entries_ == nullptr || length == 0 || length > MAX_NAME || name == nullptr) return false;
  const auto* bytes = static_cast<const uint8_t*>(name);
  const Entry& e = entries_[SlotOf(parentId, type, fold, bytes, length)];
  if (e.id == 0 || e.parentId != parentId || e.type != type || e.fold != (fold ? 1 : 0) || e.length != length ||
      std::memcmp(e.name, bytes, length) != 0)
    return false;
  *id = e.id;
  return true;
}

void cNameCache::Store(uint64_t parentId, uint32_t type, bool fold, const void* name, uint32_t length, uint64_t id) {
  if (id == 0 || length == 0 || length > MAX_NAME || name == nullptr || type > 0xFF) return;
  if (entries_ == nullptr) {
    entries_.reset(new (std::nothrow) Entry[ENTRIES]());
    if (entries_ == nullptr) return;  // no memory: every lookup hashes, as without the cache
  }
  const auto* bytes = static_cast<const uint8_t*>(name);
  Entry& e = entries_[SlotOf(parentId, type, fold, bytes, length)];
  e.parentId = parentId;
  e.id = id;
  e.type = static_cast<uint8_t>(type);
  e.fold = fold ? 1 : 0;
  e.length = static_cast<uint8_t>(length);
  std::memcpy(e.name, bytes, length);
}

}  // namespace lgv
