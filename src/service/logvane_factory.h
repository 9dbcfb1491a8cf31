// Making service objects for the host's creation requests.
//
// Each object lives in memory from its parent's allocator. The process-wide
// single-instance object is made on the first request for it; later requests
// get the same object until it is released.
#pragma once

#include "base/result.h"
#include "tessel/tessel.h"

namespace lgv {

// The single-instance service object (made on first request).
[[nodiscard]] tResult AcquireSingleService(tessel::iObj* parent, tessel::iObj* self, tessel::iObjImpl** out);
// A new service object.
[[nodiscard]] tResult NewService(tessel::iObj* parent, tessel::iObj* self, tessel::iObjImpl** out);

}  // namespace lgv

namespace lgv {

class cLogvaneImpl;

// Release tells this first: the single-instance object is forgotten, so that
// no later request is answered with a released object. Always true.
bool ShouldDestroyService(cLogvaneImpl* object);

}  // namespace lgv
