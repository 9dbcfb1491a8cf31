// A cache of full names: object id -> the name BuildObjectName rebuilt for
// it (object_name.h), as UTF-16 units.
//
// Only names of objects that are parents of the objects named are entered:
// a name is then the object's own component in front of its parent's full
// name, one record read and one copy instead of a read per component up to
// the root.
//
// What keeps an entry true for the life of its dictionary: records are
// never moved or freed, and a record's name, parent and type are never
// written over, so the chain from an object to the root and every
// component's stored name stay as they were. The only part of a name that
// can change is a link (a property set later on a registry key or a volume
// root), so a name whose chain holds an object of either type is never
// entered; nor is one rebuilt into a buffer too small for it, or one
// longer than an entry holds.
//
// Direct-mapped on the record number; the table is allocated at the first
// store, sized by the dictionary's record count then (at most MAX_ENTRIES),
// so a dictionary never asked for a name costs nothing. Not thread-safe:
// the owner's lock guards it (cObjectDictionary::fullNameCache_).
#pragma once

#include <cstdint>
#include <memory>

namespace lgv {

class cFullNameCache {
 public:
  // Units of name an entry holds.
  static constexpr uint32_t MAX_UNITS = 123;
  static constexpr uint32_t MIN_ENTRIES = 256;   // powers of two
  static constexpr uint32_t MAX_ENTRIES = 8192;  // 2 MiB

  // The name stored under id: its units and their count; false when there
  // is none. The pointer stays valid until the next Store or Clear.
  bool Find(uint64_t id, const char16_t** units, uint32_t* count) const;
  // Enters the count units of name under id (a name longer than MAX_UNITS,
  // or id 0, is ignored). records: the dictionary's record count, which
  // sizes the table at its first store.
  void Store(uint64_t id, const char16_t* name, uint32_t count, uint64_t records);
  void Clear();
  // Asks the memory for id's entry, to be found a moment later.
  void Prefetch(uint64_t id) const {
    if (entries_ != nullptr) __builtin_prefetch(&entries_[static_cast<uint32_t>(id) & mask_]);
  }

 private:
  struct Entry {
    uint64_t id;  // 0: empty
    uint16_t count;
    char16_t units[MAX_UNITS];
  };
  static_assert(sizeof(Entry) == 256);

  std::unique_ptr<Entry[]> entries_;
  uint32_t mask_ = 0;  // entries - 1
};

}  // namespace lgv
