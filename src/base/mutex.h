// Recursive mutex with thread-safety annotations, and its scoped guard.
//
// The three lock kinds of the engine (service, database, dictionary) are all
// cRecursiveMutex; they are always taken in that order, never the other way.
#pragma once

#include <mutex>

#include "base/thread_annotations.h"

namespace lgv {

class LGV_CAPABILITY("mutex") cRecursiveMutex {
 public:
  cRecursiveMutex() = default;
  cRecursiveMutex(const cRecursiveMutex&) = delete;
  cRecursiveMutex& operator=(const cRecursiveMutex&) = delete;

  void Lock() LGV_ACQUIRE() { m_.lock(); }
  void Unlock() LGV_RELEASE() { m_.unlock(); }

 private:
  std::recursive_mutex m_;
};

class LGV_SCOPED_CAPABILITY cLockGuard {
 public:
  explicit cLockGuard(cRecursiveMutex& m) LGV_ACQUIRE(m) : m_(m) { m_.Lock(); }
  ~cLockGuard() LGV_RELEASE() { m_.Unlock(); }
  cLockGuard(const cLockGuard&) = delete;
  cLockGuard& operator=(const cLockGuard&) = delete;

 private:
  cRecursiveMutex& m_;
};

}  // namespace lgv
