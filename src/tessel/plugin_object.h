// The host-side system table of an object a plug-in implements.
//
// The record forwards QueryFace to the implementation and takes message
// registrations. Its lifetime belongs to the host (Root::CreateObject and
// DestroyObject); the plug-in cannot close it. One record may be handed out
// several times for a single-instance interface, so it is counted.
#pragma once

#include <cstdint>

#include "tessel/host_object.h"

namespace tessel::host {

class PluginObj final : public HostObj {
 public:
  PluginObj(HostContext* ctx, uint32_t iid) : HostObj(ctx, iid) {}

  void* QueryFace(uint32_t iid) override { return impl_ != nullptr ? impl_->Face(iid) : nullptr; }
  tResult Close() override;
  tResult RegisterMsgHandler(uint32_t msgClass, iObj* source) override;
  tResult UnregisterMsgHandler(uint32_t msgClass, iObj* source) override;

  iObjImpl* impl() const { return impl_; }
  void set_impl(iObjImpl* impl) { impl_ = impl; }

  // Hand-outs not yet destroyed; guarded by the root's registry lock.
  uint32_t refs = 1;

 private:
  iObjImpl* impl_ = nullptr;
};

}  // namespace tessel::host
