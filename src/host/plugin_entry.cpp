// The plug-in entry: the one symbol the shared library exports.
//
// Load (100) binds the host root and its import table and registers the
// service interface twice: 49036 hands out the one service object of the
// process, 49292 a new object per request. Unload (101) forgets the root.
// The host calls the entry with no other call of the plug-in running.

#include <cstdint>

#include "host/host_facade.h"
#include "logvane/constants.h"
#include "service/logvane_factory.h"
#include "tessel/tessel.h"

namespace {

tessel::tResult CreateService(tessel::iObj* parent, uint32_t iid, tessel::iObj* self, tessel::iObjImpl** impl) {
  if (impl == nullptr) return lgv::LGV_E_INVALID_ARG;
  *impl = nullptr;
  if (iid == logvane::IID_LOGVANE) return lgv::AcquireSingleService(parent, self, impl);
  if (iid == logvane::IID_LOGVANE_MULTI) return lgv::NewService(parent, self, impl);
  return lgv::LGV_E_NO_INTERFACE;
}

int32_t Load(tessel::iRoot* root) {
  lgv::tResult r = lgv::host::Bind(root);
  if (lgv::Failed(r)) {
    (void)lgv::host::Trace(nullptr, tessel::TRACE_ERROR, "lgv\tcannot resolve import table for plug-in %u: %terr",
                           logvane::LOGVANE_PLUGIN_ID, r);
    lgv::host::Unbind();
    return 0;
  }
  r = root->RegisterInterface(logvane::LOGVANE_PLUGIN_ID, logvane::IID_LOGVANE, &CreateService);
  if (lgv::Failed(r)) {
    (void)lgv::host::Trace(nullptr, tessel::TRACE_ERROR, "lgv\tcannot register \"Logvane\" interface: %terr", r);
    lgv::host::Unbind();
    return 0;
  }
  r = root->RegisterInterface(logvane::LOGVANE_PLUGIN_ID, logvane::IID_LOGVANE_MULTI, &CreateService);
  if (lgv::Failed(r)) {
    (void)lgv::host::Trace(nullptr, tessel::TRACE_ERROR,
                           "lgv\tcannot register multiple instance \"Logvane\" interface: %terr", r);
    lgv::host::Unbind();
    return 0;
  }
  return 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t LogvaneEntry(tessel::iRoot* root, uint32_t reason) {
  switch (reason) {
    case logvane::ENTRY_REASON_LOAD:
      return Load(root);
    case logvane::ENTRY_REASON_UNLOAD:
      lgv::host::Unbind();
      return 1;
    default:
      return 1;
  }
}
