/*
 * Answers Close with LGV_E_PROHIBITED and passes message registrations, unless the fault plan
 * makes them fail, to the root's shared registry with this record as the target.
 */
#include "tessel/plugin_object.h"

#include "logvane/result.h"
#include "tessel/fault_injection.h"

namespace tessel::host {

using namespace logvane;

tResult PluginObj::Close() { return LGV_E_PROHIBITED; }

tResult PluginObj::RegisterMsgHandler(uint32_t msgClass, iObj* source) {
  if (fault::Hit(FaultPlan::OBJECTS)) return fault::Failure();
  return ctx()->messages.Register(this, msgClass, source);
}

tResult PluginObj::UnregisterMsgHandler(uint32_t msgClass, iObj* source) {
  if (fault::Hit(FaultPlan::OBJECTS)) return fault::Failure();
  return ctx()->messages.Unregister(this, msgClass, source);
}

}  // namespace tessel::host
