// The objects the recorder found last, by path, so that the events that
// follow one another on one file (a create, its writes, its close) find its
// object once rather than once each. Direct-mapped on a hash of the path: a
// slot keeps the last path that fell in it, its string reused, so a hit costs
// a hash and a compare and a miss no allocation once the slots are warm.
//
// An id is an object of one segment's dictionary: what is kept is true only
// while the newest segment is the one it was found in. The owner clears it
// whenever that segment changes (a rotation), before anything is found again.
//
// Thread: the storing thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lgvcli::watch {

class RecentObjects {
 public:
  // slots: a power of two.
  explicit RecentObjects(size_t slots = 1024) : slots_(slots), mask_(slots - 1) {}

  // The id kept for path as a folder or a file; false when none is.
  [[nodiscard]] bool Find(const std::string& path, bool folder, uint64_t* id) const;
  // Keeps id for path, in place of whatever its slot held.
  void Keep(const std::string& path, bool folder, uint64_t id);
  // Forgets every id (the segment they belong to is no longer the newest).
  void Clear();

 private:
  struct Slot {
    std::string path;
    uint64_t id = 0;  // 0: empty
    bool folder = false;
  };
  size_t SlotOf(const std::string& path, bool folder) const;

  std::vector<Slot> slots_;
  size_t mask_;
};

}  // namespace lgvcli::watch
