// One writer per report folder.
//
// cFolderLock holds an exclusive advisory lock (flock) on the folder's own
// directory descriptor; no file is created for it. The lock is tried, never
// waited for: when another process holds it, Acquire fails with 0x8000004F
// "Locked" and nothing is created or changed.
//
// flock locks belong to an open file description, so two descriptors of one
// process would exclude each other. Service objects of one process therefore
// share one lock per folder: a process-wide table keyed by the folder's
// (st_dev, st_ino) holds the descriptor and a count of holders; the last
// Release closes the descriptor, which drops the lock.
#pragma once

#include <sys/types.h>

#include "base/result.h"

namespace lgv {

class cFolderLock {
 public:
  cFolderLock() = default;
  ~cFolderLock() { Release(); }
  cFolderLock(const cFolderLock&) = delete;
  cFolderLock& operator=(const cFolderLock&) = delete;

  // Locks the existing folder (UTF-16 path). 0, or 0x8000004F when another
  // process holds it, 0x80000067 when this object already holds a lock, or
  // the code of the OS failure (0x8000004C for a missing folder; the folder
  // is not created here).
  [[nodiscard]] tResult Acquire(const char16_t* folder);
  // Gives up this object's share; no effect when it holds none.
  void Release();
  bool Held() const { return held_; }

 private:
  bool held_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace lgv
