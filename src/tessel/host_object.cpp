#include "tessel/host_object.h"

#include <cstdlib>
#include <new>

#include "logvane/result.h"
#include "tessel/expand_message.h"
#include "tessel/fault_injection.h"
#include "tessel/file_object.h"
#include "tessel/string_object.h"
#include "tessel/struct_object.h"
#include "tessel/struct_types.h"

namespace tessel::host {

using namespace logvane;

HostObj::~HostObj() = default;

// Memory of an object's heap is the process heap: blocks may outlive the
// object that gave them (the engine frees strings through the root).
tResult HostObj::Alloc(size_t size, void** out) {
  if (out == nullptr) return LGV_E_INVALID_ARG;
  *out = nullptr;
  if (fault::Hit(FaultPlan::MEMORY)) return LGV_E_OUT_OF_MEMORY;
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) return LGV_E_OUT_OF_MEMORY;
  *out = block;
  return LGV_OK;
}

tResult HostObj::Realloc(void* block, size_t size, void** out) {
  if (out == nullptr) return LGV_E_INVALID_ARG;
  *out = nullptr;
  if (fault::Hit(FaultPlan::MEMORY)) return LGV_E_OUT_OF_MEMORY;
  // On failure the old block stays valid and the caller's.
  void* grown = std::realloc(block, size != 0 ? size : 1);
  if (grown == nullptr) return LGV_E_OUT_OF_MEMORY;
  *out = grown;
  return LGV_OK;
}

// Freeing cannot fail and is not counted as a host call.
tResult HostObj::Free(void* block) {
  std::free(block);
  return LGV_OK;
}

tResult HostObj::CreateChild(uint32_t iid, uint32_t pid, iObj** out) {
  if (out == nullptr) return LGV_E_INVALID_ARG;
  *out = nullptr;
  if (fault::Hit(FaultPlan::OBJECTS)) return fault::Failure();
  HostObj* child = nullptr;
  if (iid == IID_STRING && (pid == PID_HOST || pid == PID_FILE)) {
    child = new (std::nothrow) StringObj(ctx_);
  } else if (iid == IID_FILE && (pid == PID_FILE || pid == PID_HOST)) {
    child = new (std::nothrow) FileObj(ctx_);
  } else if (iid == IID_STRUCT) {
    // For structure objects the second argument is the type id.
    const StructType* type = FindStructType(pid);
    if (type == nullptr) return LGV_E_INVALID_TYPE;
    child = StructObj::New(ctx_, *type);
  } else {
    return LGV_E_NO_INTERFACE;
  }
  if (child == nullptr) return LGV_E_OUT_OF_MEMORY;
  Adopt(child);
  *out = child;
  return LGV_OK;
}

tResult HostObj::CreateDone() {
  if (fault::Hit(FaultPlan::OBJECTS)) return fault::Failure();
  return LGV_OK;
}

tResult HostObj::Close() {
  // The root object lives as long as its Root; only the program ends it.
  if (this == ctx_->rootObj) return LGV_E_PROHIBITED;
  CloseTree();
  delete this;
  return LGV_OK;
}

tResult HostObj::PropGet(uint32_t, void*, uint32_t, uint32_t* moved) {
  if (moved != nullptr) *moved = 0;
  if (fault::Hit(FaultPlan::OBJECTS)) return fault::Failure();
  return LGV_E_PROPERTY_NOT_FOUND;
}

tResult HostObj::PropSet(uint32_t, const void*, uint32_t) {
  if (fault::Hit(FaultPlan::OBJECTS)) return fault::Failure();
  return LGV_E_PROPERTY_NOT_FOUND;
}

tResult HostObj::SendMessage(uint32_t msgClass, uint32_t msgId, iObj* obj, void* buffer, uint32_t size) {
  if (fault::Hit(FaultPlan::OBJECTS)) return fault::Failure();
  // Expansion is the host's own service; nobody else sees the message.
  if (msgClass == EXPAND_CLASS && msgId == EXPAND_ID) return ExpandMessage(*ctx_, this, obj);
  return ctx_->messages.Deliver(this, msgClass, msgId, obj, buffer, size);
}

tResult HostObj::RegisterMsgHandler(uint32_t, iObj*) {
  if (fault::Hit(FaultPlan::OBJECTS)) return fault::Failure();
  return LGV_E_NOT_SUPPORTED;  // only plug-in objects handle messages
}

tResult HostObj::UnregisterMsgHandler(uint32_t, iObj*) {
  if (fault::Hit(FaultPlan::OBJECTS)) return fault::Failure();
  return LGV_E_NOT_SUPPORTED;
}

void* HostObj::QueryFace(uint32_t) { return nullptr; }

void HostObj::Adopt(HostObj* child) {
  lgv::cLockGuard lock(ctx_->treeMutex);
  child->parent_ = this;
  child->prev_ = nullptr;
  child->next_ = firstChild_;
  if (firstChild_ != nullptr) firstChild_->prev_ = child;
  firstChild_ = child;
}

void HostObj::CloseTree() {
  for (;;) {
    HostObj* child = nullptr;
    {
      lgv::cLockGuard lock(ctx_->treeMutex);
      child = firstChild_;
      if (child == nullptr) {
        if (parent_ != nullptr) {
          if (prev_ != nullptr) prev_->next_ = next_;
          else parent_->firstChild_ = next_;
          if (next_ != nullptr) next_->prev_ = prev_;
          parent_ = prev_ = next_ = nullptr;
        }
        return;
      }
      firstChild_ = child->next_;
      if (firstChild_ != nullptr) firstChild_->prev_ = nullptr;
      child->parent_ = child->prev_ = child->next_ = nullptr;
    }
    // Outside the lock: a file object's close is a system call.
    child->CloseTree();
    delete child;
  }
}

}  // namespace tessel::host
