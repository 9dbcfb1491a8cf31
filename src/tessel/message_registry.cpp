/*
 * Keeps the list of which plug-in object wants which message class from which source, and calls
 * their handlers in order of registration. Deliver copies the matching targets under the lock and
 * calls them after letting it go.
 */
#include "tessel/message_registry.h"

#include "logvane/result.h"
#include "tessel/plugin_object.h"

namespace tessel::host {

using namespace logvane;

tResult MessageRegistry::Register(PluginObj* target, uint32_t msgClass, iObj* source) {
  lgv::cLockGuard lock(mutex_);
  // A repeated registration succeeds without a second entry, so one Unregister undoes it.
  for (const Entry& e : entries_)
    if (e.target == target && e.msgClass == msgClass && e.source == source) return LGV_OK;
  entries_.push_back(Entry{target, msgClass, source});
  return LGV_OK;
}

tResult MessageRegistry::Unregister(PluginObj* target, uint32_t msgClass, iObj* source) {
  lgv::cLockGuard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    // The source must be the registered one: null removes just the from-anyone entry.
    if (it->target == target && it->msgClass == msgClass && it->source == source) {
      entries_.erase(it);
      return LGV_OK;
    }
  }
  return LGV_E_NOT_FOUND;
}

void MessageRegistry::RemoveAll(PluginObj* target) {
  lgv::cLockGuard lock(mutex_);
  std::erase_if(entries_, [target](const Entry& e) { return e.target == target; });
}

tResult MessageRegistry::Deliver(iObj* sender, uint32_t msgClass, uint32_t msgId, iObj* obj, void* buffer,
                                 uint32_t size) {
  std::vector<PluginObj*> targets;
  {
    lgv::cLockGuard lock(mutex_);
    for (const Entry& e : entries_)
      if (e.msgClass == msgClass && (e.source == nullptr || e.source == sender)) targets.push_back(e.target);
  }
  tResult result = LGV_OK;
  for (PluginObj* t : targets) {
    // A record whose implementation is already detached is passed over.
    if (t->impl() == nullptr) continue;
    result = t->impl()->OnMessage(msgClass, msgId, obj, buffer, size);
  }
  return result;
}

}  // namespace tessel::host
