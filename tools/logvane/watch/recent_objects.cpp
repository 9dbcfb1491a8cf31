/*
 * Keeps ids in a fixed table where a colliding path replaces the older one.
 */
#include "watch/recent_objects.h"

#include <functional>

namespace lgvcli::watch {

size_t RecentObjects::SlotOf(const std::string& path, bool folder) const {
  // The flag flips the lowest bit: slot 6 for a file, 7 for the same path as a folder.
  return (std::hash<std::string>{}(path) ^ size_t(folder)) & mask_;
}

bool RecentObjects::Find(const std::string& path, bool folder, uint64_t* id) const {
  const Slot& s = slots_[SlotOf(path, folder)];
  if (s.id == 0 || s.folder != folder || s.path != path) return false;
  *id = s.id;
  return true;
}

void RecentObjects::Keep(const std::string& path, bool folder, uint64_t id) {
  Slot& s = slots_[SlotOf(path, folder)];
  s.path.assign(path);
  s.folder = folder;
  s.id = id;
}

void RecentObjects::Clear() {
  // Id 0 alone makes Find miss; the strings stay for reuse.
  for (Slot& s : slots_) s.id = 0;
}

}  // namespace lgvcli::watch
