/*
 * Looks up file sizes through a direct-mapped cache: the folder part of a path hashes to one slot,
 * whose open descriptor serves fstatat on the last name.
 */
#include "watch/folder_handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string_view>

namespace lgvcli::watch {

bool FolderHandles::SizeOf(const std::string& path, uint64_t* size) {
  const size_t slash = path.rfind('/');
  // A bare name (its folder not known) or a path ending in '/': no size.
  if (path.empty() || path[0] != '/' || slash == std::string::npos || slash + 1 == path.size()) return false;
  const std::string_view folder = slash == 0 ? std::string_view("/") : std::string_view(path).substr(0, slash);
  // With 16 slots the mask is 15, so hash 35 gives slot 3; folders sharing a slot evict each
  // other.
  Slot& s = slots_[std::hash<std::string_view>{}(folder)&mask_];
  if (s.fd < 0 || s.folder != folder) {
    if (s.fd >= 0) ::close(s.fd);
    s.folder.assign(folder);
    s.fd = ::open(s.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // The slot keeps the name with fd -1, so the next call tries the open again.
    if (s.fd < 0) return false;
  }
  struct stat st {};
  if (::fstatat(s.fd, path.c_str() + slash + 1, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  *size = uint64_t(st.st_size);
  return true;
}

void FolderHandles::Forget() {
  for (Slot& s : slots_) {
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
  }
}

}  // namespace lgvcli::watch
