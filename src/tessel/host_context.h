// What every host object of one root shares: the lock of the object tree,
// the trace level, the "%host%" text and the message registry.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/mutex.h"
#include "tessel/message_registry.h"

namespace tessel::host {

class HostObj;

struct HostContext {
  // Guards the parent/child links of every object of this root. Never held
  // while calling into the plug-in.
  lgv::cRecursiveMutex treeMutex;
  std::atomic<uint32_t> traceLevel{0};
  std::string hostPath;  // set at creation, read-only after
  MessageRegistry messages;
  HostObj* rootObj = nullptr;  // set at creation, read-only after
};

// The context of the most recently created root, for the tracer when it is
// called without an object.
HostContext* CurrentContext();
void SetCurrentContext(HostContext* ctx);
void ClearCurrentContext(HostContext* ctx);

// The highest trace level of any live root: a line above it is dropped
// before its object is even looked at (the engine traces every call at
// level 600, so this test is on the hot path).
uint32_t MaxTraceLevel();
// The word MaxTraceLevel reads, exported to plug-ins (FN_TRACE_LEVEL) so that
// they can skip a dropped line without a call; it lives as long as the process.
const std::atomic<uint32_t>* MaxTraceLevelWord();
// Sets a root's level and recomputes the maximum.
void SetTraceLevel(HostContext* ctx, uint32_t level);

}  // namespace tessel::host
