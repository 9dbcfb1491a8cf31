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
// longer than MAX_UNITS.
//
// Shape: an open-addressing table of ids (linear probing, never a removal)
// whose slots point into one arena of units, so every parent a tree of
// files holds fits (a folder's name is short; a fixed entry per parent
// either wastes most of itself or, direct-mapped, throws out one parent for
// another). Both grow by doubling from small, so a dictionary never asked
// for a name costs nothing; past MAX_SLOTS / MAX_ARENA_UNITS everything is
// dropped and the cache fills again. At most 2 MiB of slots and 4 MiB of
// units. Not thread-safe: the owner's lock guards it
// (cObjectDictionary::fullNameCache_).
#pragma once

#include <cstdint>
#include <memory>

namespace lgv {

class cFullNameCache {
 public:
  // Units of name an entry holds at most.
  static constexpr uint32_t MAX_UNITS = 1024;
  static constexpr uint32_t MIN_SLOTS = 1024;      // powers of two
  static constexpr uint32_t MAX_SLOTS = 1u << 17;  // 16 bytes each: 2 MiB
  static constexpr uint32_t MIN_ARENA_UNITS = 1u << 14;
  static constexpr uint32_t MAX_ARENA_UNITS = 1u << 21;  // 4 MiB

  // The name stored under id: its units and their count; false when there
  // is none. The pointer stays valid until the next Store or Clear.
  bool Find(uint64_t id, const char16_t** units, uint32_t* count) const {
    if (slots_ == nullptr || id == 0) return false;
    for (uint32_t at = Home(id);; at = (at + 1) & mask_) {
      const Slot& s = slots_[at];
      if (s.id == id) {
        *units = arena_.get() + s.offset;
        *count = s.count;
        return true;
      }
      if (s.id == 0) return false;
    }
  }
  // Enters the count units of name under id (a name longer than MAX_UNITS,
  // or id 0, is ignored; an id entered already keeps its name, which is the
  // same by the rule above).
  void Store(uint64_t id, const char16_t* name, uint32_t count);
  void Clear();
  // Asks the memory for id's slot, to be found a moment later.
  void Prefetch(uint64_t id) const {
    if (slots_ != nullptr) __builtin_prefetch(&slots_[Home(id)]);
  }

 private:
  struct Slot {
    uint64_t id;  // 0: empty
    uint32_t offset;
    uint32_t count;
  };
  static_assert(sizeof(Slot) == 16);

  uint32_t Home(uint64_t id) const { return static_cast<uint32_t>((id * 0x9E3779B97F4A7C15ull) >> 32) & mask_; }
  // Room for one more slot and count more units, growing or dropping all;
  // false when there is no memory (the name is then not kept).
  bool MakeRoom(uint32_t count);
  bool GrowSlots();

  std::unique_ptr<Slot[]> slots_;
  uint32_t mask_ = 0;  // slots - 1
  uint32_t used_ = 0;  // slots holding an id
  std::unique_ptr<char16_t[]> arena_;
  uint32_t arenaUnits_ = 0;  // allocated
  uint32_t arenaUsed_ = 0;
};

}  // namespace lgv
