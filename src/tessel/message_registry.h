// Registrations of plug-in objects for message classes, and delivery.
#pragma once

#include <cstdint>
#include <vector>

#include "base/mutex.h"
#include "tessel/tessel.h"

namespace tessel::host {

class PluginObj;

class MessageRegistry {
 public:
  tResult Register(PluginObj* target, uint32_t msgClass, iObj* source);
  tResult Unregister(PluginObj* target, uint32_t msgClass, iObj* source);
  void RemoveAll(PluginObj* target);
  // Calls OnMessage on every object registered for the class from sender (or
  // from anyone). The lock is not held during the calls: a handler may
  // register, unregister or send messages itself. Result: the last
  // handler's, 0 with none.
  tResult Deliver(iObj* sender, uint32_t msgClass, uint32_t msgId, iObj* obj, void* buffer, uint32_t size);

 private:
  struct Entry {
    PluginObj* target;
    uint32_t msgClass;
    iObj* source;  // null = from anyone
  };
  lgv::cRecursiveMutex mutex_;
  std::vector<Entry> entries_ LGV_GUARDED_BY(mutex_);
};

}  // namespace tessel::host
