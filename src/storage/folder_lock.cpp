#include "storage/folder_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "base/mutex.h"
#include "storage/errno_result.h"
#include "storage/failure_reason.h"
#include "storage/utf8.h"

namespace lgv {
namespace {

struct LockEntry {
  dev_t dev;
  ino_t ino;
  int fd;
  uint32_t holders;
  LockEntry* next;
};

// The process-wide table: a short list (one entry per locked folder).
struct LockTable {
  cRecursiveMutex mutex;
  LockEntry* head LGV_GUARDED_BY(mutex) = nullptr;
};

LockTable& Table() {
  // A plain static: the plug-in may be unloaded with dlclose, and a table left
  // on the heap would then leak. Every holder releases before unload.
  static LockTable table;
  return table;
}

}  // namespace

tResult cFolderLock::Acquire(const char16_t* folder) {
  if (folder == nullptr || folder[0] == 0) return LGV_E_INVALID_ARG;
  if (held_) return LGV_E_ALREADY_DONE;
  size_t units = 0;
  while (folder[units] != 0) ++units;
  size_t bytes = utf8::MeasureFromUtf16(folder, units);
  char* path = static_cast<char*>(std::malloc(bytes + 1));
  if (path == nullptr) return LGV_E_OUT_OF_MEMORY;
  path[utf8::FromUtf16(folder, units, path)] = 0;
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int openErr = errno;
  if (fd < 0 && openErr != ENOENT) TraceOsFailure(nullptr, "open folder", path, openErr);
  std::free(path);
  if (fd < 0) return ResultFromErrno(openErr);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return ResultFromErrno(err);
  }

  LockTable& table = Table();
  cLockGuard guard(table.mutex);
  for (LockEntry* e = table.head; e != nullptr; e = e->next) {
    if (e->dev == st.st_dev && e->ino == st.st_ino) {
      ++e->holders;
      ::close(fd);
      held_ = true;
      dev_ = st.st_dev;
      ino_ = st.st_ino;
      return LGV_OK;
    }
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? LGV_E_LOCKED : ResultFromErrno(err);
  }
  LockEntry* e = new (std::nothrow) LockEntry{st.st_dev, st.st_ino, fd, 1, table.head};
  if (e == nullptr) {
    ::close(fd);
    return LGV_E_OUT_OF_MEMORY;
  }
  table.head = e;
  held_ = true;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  return LGV_OK;
}

void cFolderLock::Release() {
  if (!held_) return;
  held_ = false;
  LockTable& table = Table();
  cLockGuard guard(table.mutex);
  for (LockEntry** p = &table.head; *p != nullptr; p = &(*p)->next) {
    LockEntry* e = *p;
    if (e->dev != dev_ || e->ino != ino_) continue;
    if (--e->holders == 0) {
      *p = e->next;
      ::close(e->fd);  // drops the flock
      delete e;
    }
    return;
  }
}

}  // namespace lgv
