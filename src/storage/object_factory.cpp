/*
 * Fetches the locator, then the tracer and the allocator from it, stopping at the first that is
 * missing. Bind must succeed before Create, which refuses to work while the allocator is null.
 * Failures go to the runtime's tracer once it is known and to the host's trace before that.
 */
#include "storage/object_factory.h"

#include <cstdio>

#include "host/host_facade.h"

namespace qel {

tResult LocatorObjectFactory::Bind(tessel::iRoot* root) {
  // A rebinding that fails keeps nothing of the earlier one, so Create then finds no allocator.
  runtime_ = RuntimeRoot{};
  if (root == nullptr) {
    TraceFailure("no host root object");
    return lgv::LGV_E_NOT_INITIALIZED;
  }
  void* locator = nullptr;
  tResult r = root->QueryService(tessel::SERVICE_LOCATOR, &locator);
  if (r < 0 || locator == nullptr) {
    TraceFailure("no runtime service locator");
    // A service reported as found but null has no failure code to pass up, hence LGV_E_UNEXPECTED.
    return r < 0 ? r : lgv::LGV_E_UNEXPECTED;
  }
  runtime_.locator = static_cast<tessel::iServiceLocator*>(locator);
  // The tracer first, so that a missing allocator can still be reported through it.
  void* tracer = nullptr;
  r = runtime_.locator->Query(tessel::IID_RUNTIME_TRACER, &tracer);
  if (r < 0 || tracer == nullptr) {
    TraceFailure("no runtime tracer");
    return r < 0 ? r : lgv::LGV_E_UNEXPECTED;
  }
  runtime_.tracer = static_cast<tessel::iRuntimeTracer*>(tracer);
  void* allocator = nullptr;
  r = runtime_.locator->Query(tessel::IID_RUNTIME_ALLOCATOR, &allocator);
  if (r < 0 || allocator == nullptr) {
    TraceFailure("no runtime allocator");
    return r < 0 ? r : lgv::LGV_E_UNEXPECTED;
  }
  runtime_.allocator = static_cast<tessel::iRuntimeAllocator*>(allocator);
  return lgv::LGV_OK;
}

void LocatorObjectFactory::TraceFailure(const char* description) {
  char line[160];
  std::snprintf(line, sizeof line, "Exception during object construction: %s", description);
  if (runtime_.tracer != nullptr) {
    runtime_.tracer->Trace(tessel::TRACE_ERROR, line);
  } else {
    // Without the runtime's tracer the line goes to the host's.
    (void)lgv::host::Trace(lgv::host::RootObj(), tessel::TRACE_ERROR, "%s", line);
  }
}

}  // namespace qel
