// A value in memory shared with forked child processes, for a parent and its
// child reader to count into (header only: every .cpp in bench/ is a program
// of its own).
#pragma once

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace lgvbench {

// A T constructed in an anonymous MAP_SHARED mapping: a child forked after
// sees the same object. T must be fit for that (atomics, no pointers into
// the heap); it is not destroyed, only unmapped when this goes. Aborts
// when the mapping cannot be made.
template <typename T>
class cSharedPage {
 public:
  cSharedPage() {
    void* at = ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) {
      std::perror("mmap");
      std::abort();
    }
    value_ = new (at) T;
  }
  ~cSharedPage() { ::munmap(value_, sizeof(T)); }
  cSharedPage(const cSharedPage&) = delete;
  cSharedPage& operator=(const cSharedPage&) = delete;
  T* get() const { return value_; }

 private:
  T* value_;
};

}  // namespace lgvbench
