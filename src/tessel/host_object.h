// The system table of every host object, and the object tree.
//
// Each object keeps its children in an intrusive list; closing an object
// closes its children first. The links are guarded by the root's tree mutex.
// An object itself is used by one thread at a time (the engine serialises the
// use of each object); only the links are shared.
#pragma once

#include <cstdint>

#include "tessel/host_context.h"
#include "tessel/tessel.h"

namespace tessel::host {

class HostObj : public iObj {
 public:
  HostObj(HostContext* ctx, uint32_t iid) : ctx_(ctx), iid_(iid) {}
  HostObj(const HostObj&) = delete;
  HostObj& operator=(const HostObj&) = delete;

  tResult Alloc(size_t size, void** out) override;
  tResult Realloc(void* block, size_t size, void** out) override;
  tResult Free(void* block) override;
  tResult CreateChild(uint32_t iid, uint32_t pid, iObj** out) override;
  tResult CreateDone() override;
  tResult Close() override;
  tResult PropGet(uint32_t prop, void* buffer, uint32_t size, uint32_t* moved) override;
  tResult PropSet(uint32_t prop, const void* buffer, uint32_t size) override;
  tResult SendMessage(uint32_t msgClass, uint32_t msgId, iObj* obj, void* buffer, uint32_t size) override;
  tResult RegisterMsgHandler(uint32_t msgClass, iObj* source) override;
  tResult UnregisterMsgHandler(uint32_t msgClass, iObj* source) override;
  uint32_t InterfaceId() const override { return iid_; }
  void* QueryFace(uint32_t iid) override;

  HostContext* ctx() const { return ctx_; }

  // Links child under this object (the tree mutex is taken here).
  void Adopt(HostObj* child);
  // Closes every child, then unlinks this object from its parent. Does not
  // delete this object.
  void CloseTree();

  ~HostObj() override;

 private:
  HostContext* const ctx_;
  const uint32_t iid_;
  // Guarded by ctx_->treeMutex.
  HostObj* parent_ = nullptr;
  HostObj* firstChild_ = nullptr;
  HostObj* prev_ = nullptr;
  HostObj* next_ = nullptr;
};

}  // namespace tessel::host
