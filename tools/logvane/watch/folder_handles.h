// Descriptors (O_PATH) of the folders the recorder read sizes in last, so
// that the size of a file at close-write is read by its name in its folder
// (one lookup) rather than by its whole path (a lookup per level: a tenth of
// the watcher's time under a flood of small files).
//
// A descriptor stands for the folder that was at its path when it was
// opened. The recorder forgets them all at every event that can change what
// a path names (a folder made, removed or moved, an overflow, events not
// stored), so that until then a size is that of the file in the folder the
// events before it were in, and after it that of the file at the path, as a
// read by the whole path would give.
//
// Thread: the storing thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lgvcli::watch {

class FolderHandles {
 public:
  // slots: a power of two; at most that many descriptors are held.
  explicit FolderHandles(size_t slots = 16) : slots_(slots), mask_(slots - 1) {}
  ~FolderHandles() { Forget(); }
  FolderHandles(const FolderHandles&) = delete;
  FolderHandles& operator=(const FolderHandles&) = delete;

  // The size of the file (or what else is there, not followed if a link)
  // at the absolute path; false when it cannot be had.
  [[nodiscard]] bool SizeOf(const std::string& path, uint64_t* size);
  // Closes every descriptor.
  void Forget();

 private:
  struct Slot {
    std::string folder;
    int fd = -1;
  };
  std::vector<Slot> slots_;
  size_t mask_;
};

}  // namespace lgvcli::watch
