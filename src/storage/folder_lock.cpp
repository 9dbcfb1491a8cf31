#include "storage/folder_lock.h"

#include <errno.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "base/errno_result.h"
#include "base/mutex.h"

namespace lgv {
namespace {

struct LockEntry {
  FolderIdentity identity;
  int fd;            // holds the flock; closed with the last share
  uint32_t holders;  // the writer and the shares it handed out
  LockEntry* next;
};

// The process-wide table: a short list (one entry per locked folder).
struct LockTable {
  cRecursiveMutex mutex;
  LockEntry* head LGV_GUARDED_BY(mutex) = nullptr;

  LockEntry* Find(const FolderIdentity& identity) LGV_REQUIRES(mutex) {
    for (LockEntry* e = head; e != nullptr; e = e->next) {
      if (e->identity == identity) return e;
    }
    return nullptr;
  }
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
  int fd = -1;
  tResult r = OpenFolderDescriptor(folder, &fd);
  if (Failed(r)) return r;
  FolderIdentity identity;
  r = IdentifyDescriptor(fd, &identity);
  if (Failed(r)) {
    ::close(fd);
    return r;
  }

  LockTable& table = Table();
  cLockGuard guard(table.mutex);
  // Another writer of this process: refused like one of another process.
  if (table.Find(identity) != nullptr) {
    ::close(fd);
    return LGV_E_LOCKED;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? LGV_E_LOCKED : ResultFromErrno(err);
  }
  LockEntry* e = new (std::nothrow) LockEntry{identity, fd, 1, table.head};
  if (e == nullptr) {
    ::close(fd);
    return LGV_E_OUT_OF_MEMORY;
  }
  table.head = e;
  held_ = true;
  identity_ = identity;
  return LGV_OK;
}

tResult cFolderLock::Share(const cFolderLock& other) {
  if (held_) return LGV_E_ALREADY_DONE;
  if (!other.held_) return LGV_E_INVALID_STATE;
  LockTable& table = Table();
  cLockGuard guard(table.mutex);
  // other's share keeps the entry in the table while we look.
  LockEntry* e = table.Find(other.identity_);
  if (e == nullptr) return LGV_E_INVALID_STATE;
  ++e->holders;
  held_ = true;
  identity_ = other.identity_;
  return LGV_OK;
}

void cFolderLock::Release() {
  if (!held_) return;
  held_ = false;
  LockTable& table = Table();
  cLockGuard guard(table.mutex);
  for (LockEntry** p = &table.head; *p != nullptr; p = &(*p)->next) {
    LockEntry* e = *p;
    if (!(e->identity == identity_)) continue;
    if (--e->holders == 0) {
      *p = e->next;
      ::close(e->fd);  // drops the flock
      delete e;
    }
    return;
  }
}

}  // namespace lgv
