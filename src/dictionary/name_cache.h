// A cache in front of the name hash: (parent id, type, case folding, name
// bytes as given) -> the id of the object found or created under them.
//
// Hashing a name (MD5) is most of the cost of a lookup, and the components
// near the root of a path are looked up again for every path below them.
// What keeps an entry true for the life of its dictionary: the hash is a
// function of type, parent's hash (fixed by the parent id), folding and
// name; an object, once in the index, keeps its id (records are never moved
// or freed, a split only moves a record number to a deeper slot). Only
// objects found or created are entered, never an absence, so no later
// creation can make an entry wrong. Names longer than an entry holds are
// not cached.
//
// Direct-mapped; the table is allocated at the first store, so a dictionary
// never used by name costs nothing. Not thread-safe: the owner's lock
// guards it (cObjectDictionary::nameCache_).
#pragma once

#include <cstdint>
#include <memory>

namespace lgv {

class cNameCache {
 public:
  // Bytes of name an entry holds.
  static constexpr uint32_t MAX_NAME = 44;
  static constexpr uint32_t ENTRIES = 4096;  // a power of two

  // The id stored under the key; false when there is none.
  bool Find(uint64_t parentId, uint32_t type, bool fold, const void* name, uint32_t length, uint64_t* id) const;
  // Enters id under the key (a name longer than MAX_NAME is ignored).
  void Store(uint64_t parentId, uint32_t type, bool fold, const void* name, uint32_t length, uint64_t id);

 private:
  struct Entry {
    uint64_t parentId;
    uint64_t id;  // 0: empty
    uint8_t type;
    uint8_t fold;
    uint8_t length;
    uint8_t unused;
    uint8_t name[MAX_NAME];
  };
  static_assert(sizeof(Entry) == 64);
  static uint32_t SlotOf(uint64_t parentId, uint32_t type, bool fold, const uint8_t* name, uint32_t length);

  std::unique_ptr<Entry[]> entries_;
};

}  // namespace lgv
