// The runtime's object factory: runtime objects (data sources) are made from
// the services of the runtime service locator that the host supplies.
//
// Bind asks the host root for the locator (SERVICE_LOCATOR) and the locator
// for an allocator and a tracer; Create allocates from that allocator and
// constructs the object in place with its runtime root. Every failure on the
// way is traced at level 300 as "Exception during object construction: "
// and a description, and reported as a result code (LGV_E_OUT_OF_MEMORY for
// exhausted memory). Nothing here throws.
#pragma once

#include <new>
#include <utility>

#include "base/result.h"
#include "tessel/tessel.h"

namespace qel {

using lgv::tResult;

// What every runtime object keeps of the runtime: the locator and the
// services it handed out. The services are process-wide and not counted.
struct RuntimeRoot {
  tessel::iServiceLocator* locator = nullptr;
  tessel::iRuntimeAllocator* allocator = nullptr;
  tessel::iRuntimeTracer* tracer = nullptr;
};

class LocatorObjectFactory {
 public:
  [[nodiscard]] tResult Bind(tessel::iRoot* root);

  // Allocates a T and constructs it as T(runtime root, args...); T must not
  // throw. The object is given back by T itself, to the runtime allocator.
  template <class T, class... Args>
  [[nodiscard]] tResult Create(T** out, Args&&... args) {
    if (out == nullptr) return lgv::LGV_E_INVALID_ARG;
    if (runtime_.allocator == nullptr) {
      TraceFailure("no runtime allocator");
      return lgv::LGV_E_UNEXPECTED;
    }
    void* block = runtime_.allocator->Alloc(sizeof(T));
    if (block == nullptr) {
      TraceFailure("out of memory");
      return lgv::LGV_E_OUT_OF_MEMORY;
    }
    *out = new (block) T(runtime_, std::forward<Args>(args)...);
    return lgv::LGV_OK;
  }

  // The level-300 construction failure line.
  void TraceFailure(const char* description);

 private:
  RuntimeRoot runtime_;
};

}  // namespace qel
