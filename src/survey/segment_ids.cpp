#include "survey/segment_ids.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "events/segments_format.h"
#include "storage/own_files.h"

namespace logvane::survey {
namespace {

bool Wanted(const char* name, uint32_t id, SegmentIdsOf which, uint32_t above) {
  if (id <= above || id > lgv::segments_format::MAX_SEGMENT_ID) return false;
  if (which == SegmentIdsOf::kOwnFiles) return true;
  return lgv::IsLiveOwnFileName(name) && std::strcmp(name + 8, "_events.dat") == 0;
}

}  // namespace

int ListSegmentIds(int dirfd, SegmentIdsOf which, uint32_t above, std::vector<uint32_t>* ids) {
  ids->clear();
  const int dup = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return errno;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(dup), &::closedir);
  if (!dir) {
    const int err = errno;
    ::close(dup);
    return err;
  }
  ::rewinddir(dir.get());  // the duplicate shares dirfd's position
  int err = 0;
  for (;;) {
    errno = 0;  // readdir tells its end from its failure only by errno
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      err = errno;
      break;
    }
    const uint32_t id = lgv::SegmentIdOfOwnName(e->d_name);
    if (Wanted(e->d_name, id, which, above)) ids->push_back(id);
  }
  std::sort(ids->begin(), ids->end());
  ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
  return err;
}

}  // namespace logvane::survey
