// One writer per report folder, across processes and inside one.
//
// cFolderLock holds an exclusive advisory lock (flock) on the folder's own
// directory descriptor; no file is created for it. The lock is tried, never
// waited for: when another holder has it, Acquire fails with LGV_E_LOCKED
// "Locked" and nothing is created or changed.
//
// flock locks belong to an open file description: a second descriptor of the
// same process would be refused by the kernel, but a descriptor inherited or
// duplicated would not, and a lock taken twice through one description is
// granted. So the process keeps its own table of locked folders, keyed by the
// folder's device and inode (any spelling of the path, a symbolic link to the
// folder included, finds the same entry): Acquire refuses a folder that is in
// the table as firmly as one that another process holds. A writer hands
// shares of its lock to what may outlive it (a dynamic database that an
// operation still holds after its service closed) with Share; the folder
// stays locked until the last share is released, and only then can a new
// writer of this process acquire it.
//
// The table's mutex is a leaf: nothing else is locked while it is held, so a
// share may be taken under any service, database or dictionary lock.
#pragma once

#include "base/result.h"
#include "storage/folder_identity.h"

namespace lgv {

class cFolderLock {
 public:
  cFolderLock() = default;
  ~cFolderLock() { Release(); }
  cFolderLock(const cFolderLock&) = delete;
  cFolderLock& operator=(const cFolderLock&) = delete;

  // Locks the existing folder (UTF-16 path). 0; LGV_E_LOCKED when another
  // process or another holder in this process has it; LGV_E_ALREADY_DONE when this
  // object already holds a lock; or the code of the OS failure (LGV_E_NOT_FOUND
  // for a missing folder; the folder is not created here).
  [[nodiscard]] tResult Acquire(const char16_t* folder);
  // Takes one more share of the lock that other holds, so that the folder
  // stays locked while this object holds it. LGV_E_INVALID_STATE when other holds no
  // lock, LGV_E_ALREADY_DONE when this object already holds one.
  [[nodiscard]] tResult Share(const cFolderLock& other);
  // Gives up this object's share; no effect when it holds none.
  void Release();
  bool Held() const { return held_; }
  // The locked folder; meaningful while Held().
  const FolderIdentity& Identity() const { return identity_; }

 private:
  bool held_ = false;
  FolderIdentity identity_;
};

}  // namespace lgv
