// cDeferredClose: closes descriptors of deleted files on a thread of its
// own, off the caller's path.
//
// Why: deleting a large file whose last descriptor is closed makes the
// file system free its pages and blocks inside unlink (several ms for a
// 9 MB segment). Deleted while a descriptor still holds it, the unlink only
// removes the name; the freeing happens when that descriptor is closed. So
// a drop opens the file, deletes its name at once and hands the descriptor
// here.
//
// Freeing in steps: a close frees the whole file in one go, and on a core
// shared with the appender the scheduler lets the worker run its full slice
// (about 2 ms for 9 MB), which the appender then waits out. A descriptor
// handed in with inSteps, open for writing, is first shortened from the end
// FREE_STEP bytes at a time, and the worker gives the core away with
// sched_yield after each FREE_TURN of work, so no single run of it is
// longer than about FREE_TURN plus one step. Only a file no name links to
// any more is shortened (st_nlink 0: nothing in any folder can reach its
// bytes, and no new link can be made to it); it is never cut to 0 (ext4
// writes out pending data of a file cut to 0 when it is closed); the last
// piece goes with the close. A reader in another process that opened the
// file before its name went sees it end early (short reads, never other
// bytes); without the steps it would have read the dropped records.
//
// What must stay true: only descriptors of files whose names are already
// gone are handed in, so nothing anyone can see in the folder waits here;
// a crash at any moment leaves the folder as a synchronous delete would
// (the kernel closes the descriptors, and their files go with them). At
// most MAX_PENDING descriptors wait at once; beyond that, or when no thread
// can be started, or in a child process after fork (which has no worker),
// a descriptor is closed at once by the caller. Drain waits until none is
// left; the destructor drains and stops the worker.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace lgv {

class cDeferredClose {
 public:
  static constexpr size_t MAX_PENDING = 8;
  // One ftruncate frees this much (a multiple of any block size in use).
  static constexpr long long FREE_STEP = 128 * 1024;
  // The worker works this long before it yields the core.
  static constexpr long long FREE_TURN_US = 200;

  cDeferredClose() = default;
  ~cDeferredClose();
  cDeferredClose(const cDeferredClose&) = delete;
  cDeferredClose& operator=(const cDeferredClose&) = delete;

  // Takes fd over: closed on the worker, or here when it cannot wait. With
  // inSteps (fd open for writing) its file is shortened in steps first.
  void Hand(int fd, bool inSteps = false);
  // Returns once every descriptor handed in so far is closed.
  void Drain();

 private:
  void Run();
  // True in a child after fork of a process whose worker had started.
  bool Forked() const;

  std::mutex mutex_;
  std::condition_variable wake_;  // a descriptor waits, or stop
  std::condition_variable idle_;  // the queue ran empty
  struct Pending {
    int fd = -1;
    bool inSteps = false;
  };
  Pending pending_[MAX_PENDING] = {};  // guarded by mutex_
  size_t count_ = 0;                   // guarded by mutex_
  bool busy_ = false;                  // guarded by mutex_: the worker is closing one
  bool stop_ = false;                  // guarded by mutex_
  bool failed_ = false;                // guarded by mutex_: no worker could be started
  std::thread* worker_ = nullptr;      // guarded by mutex_; left alone in a child after fork
  // The process that started the worker, 0 before. Read without the mutex:
  // a child after fork may find the mutex held by a thread it does not have.
  std::atomic<pid_t> owner_{0};
};

}  // namespace lgv
