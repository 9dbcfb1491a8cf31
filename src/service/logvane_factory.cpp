#include "service/logvane_factory.h"

#include <mutex>

#include "service/logvane_impl.h"

namespace lgv {
namespace {

// Guards the single-instance object. The host counts the requests that
// answered with it and releases it once, after the last.
std::mutex g_singleMutex;
cLogvaneImpl* g_single = nullptr;

}  // namespace

tResult AcquireSingleService(tessel::iObj* parent, tessel::iObj* self, tessel::iObjImpl** out) {
  std::lock_guard<std::mutex> guard(g_singleMutex);
  if (g_single == nullptr) {
    cLogvaneImpl* made = nullptr;
    tResult r = cLogvaneImpl::Create(parent, self, &made);
    if (Failed(r)) return r;
    g_single = made;
  }
  *out = g_single;
  return LGV_OK;
}

tResult NewService(tessel::iObj* parent, tessel::iObj* self, tessel::iObjImpl** out) {
  cLogvaneImpl* made = nullptr;
  tResult r = cLogvaneImpl::Create(parent, self, &made);
  if (Failed(r)) return r;
  *out = made;
  return LGV_OK;
}

bool ShouldDestroyService(cLogvaneImpl* object) {
  std::lock_guard<std::mutex> guard(g_singleMutex);
  // A later request makes a new single-instance object.
  if (object == g_single) g_single = nullptr;
  return true;
}

}  // namespace lgv
