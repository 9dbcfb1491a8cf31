// The root object: iRoot for the plug-in, Root for the host program.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "base/mutex.h"
#include "logvane/constants.h"
#include "logvane/result.h"
#include "tessel/fault_injection.h"
#include "tessel/host.h"
#include "tessel/host_context.h"
#include "tessel/host_object.h"
#include "tessel/import_functions.h"
#include "tessel/plugin_object.h"
#include "tessel/struct_serializer.h"
#include "tessel/trace_format.h"

namespace tessel::host {

using namespace logvane;

namespace {

// The root used by calls that carry no object; the root made last replaces an earlier one.
std::atomic<HostContext*> g_current{nullptr};

// Every live root's context, for the maximum trace level.
lgv::cRecursiveMutex g_contextsMutex;
std::vector<HostContext*>& Contexts() {
  // Never freed, so that a root destroyed during static destruction still finds the list.
  static auto* contexts = new std::vector<HostContext*>;  // guarded by g_contextsMutex
  return *contexts;
}
std::atomic<uint32_t> g_maxTraceLevel{0};

// The caller holds g_contextsMutex. Roots at levels 1 and 3 give 3; with no root left the maximum
// is 0.
void RecomputeMaxTraceLevel() {
  uint32_t max = 0;
  for (HostContext* c : Contexts()) max = std::max(max, c->traceLevel.load(std::memory_order_relaxed));
  g_maxTraceLevel.store(max, std::memory_order_relaxed);
}

class RuntimeAllocator final : public iRuntimeAllocator {
 public:
  void* Alloc(size_t size) override {
    if (fault::Hit(FaultPlan::MEMORY)) return nullptr;
    // malloc(0) may return null, which would look like a failed allocation.
    return std::malloc(size != 0 ? size : 1);
  }
  void Free(void* block) override { std::free(block); }
};

class RuntimeTracer final : public iRuntimeTracer {
 public:
  explicit RuntimeTracer(HostContext* ctx) : ctx_(ctx) {}
  void Trace(uint32_t level, const char* text) override {
    if (text == nullptr || level > ctx_->traceLevel.load(std::memory_order_relaxed)) return;
    std::string line = text;
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

 private:
  HostContext* ctx_;
};

class ServiceLocator final : public iServiceLocator {
 public:
  explicit ServiceLocator(HostContext* ctx) : tracer_(ctx) {}
  tResult Query(uint32_t iid, void** out) override {
    if (out == nullptr) return LGV_E_INVALID_ARG;
    *out = nullptr;
    if (fault::Hit(FaultPlan::OBJECTS)) return fault::Failure();
    // The cast to the interface comes before the one to void*, since the receiver turns the
    // pointer back into that interface. Both objects are members and live as long as the root.
    if (iid == IID_RUNTIME_ALLOCATOR) *out = static_cast<iRuntimeAllocator*>(&allocator_);
    else if (iid == IID_RUNTIME_TRACER) *out = static_cast<iRuntimeTracer*>(&tracer_);
    else return LGV_E_NO_INTERFACE;
    return LGV_OK;
  }

 private:
  RuntimeAllocator allocator_;
  RuntimeTracer tracer_;
};

class RootImpl final : public Root, public iRoot {
 public:
  explicit RootImpl(const RootOptions& options) : rootObj_(&ctx_, 0), locator_(&ctx_) {
    {
      lgv::cLockGuard lock(g_contextsMutex);
      Contexts().push_back(&ctx_);
    }
    // Needs the context in the list, or its level would not count towards the maximum.
    host::SetTraceLevel(&ctx_, options.traceLevel);
    ctx_.hostPath = options.hostPath;
    ctx_.rootObj = &rootObj_;
    // Last, so that other threads find the context only when it is filled in.
    SetCurrentContext(&ctx_);
  }

  ~RootImpl() override {
    // First, while the context and the records still exist, because the entry point may call back
    // into this root.
    if (entry_ != nullptr) UnloadPlugin();
    // Records the program did not destroy: their implementations may be
    // gone with the plug-in, so only the host side is freed.
    {
      lgv::cLockGuard lock(mutex_);
      for (auto& [impl, rec] : records_) {
        ctx_.messages.RemoveAll(rec);
        rec->CloseTree();
        delete rec;
      }
      records_.clear();
    }
    rootObj_.CloseTree();
    ClearCurrentContext(&ctx_);
    lgv::cLockGuard lock(g_contextsMutex);
    std::erase(Contexts(), &ctx_);
    RecomputeMaxTraceLevel();
  }

  // Root
  iRoot* root() override { return this; }
  void SetTraceLevel(uint32_t level) override { host::SetTraceLevel(&ctx_, level); }

  tResult LoadPlugin(tPluginEntry entry) override {
    if (entry == nullptr) return LGV_E_INVALID_ARG;
    if (entry_ != nullptr) return LGV_E_ALREADY_DONE;
    // The entry point can register its interfaces during this call and returns 1 for success; on
    // failure what it had registered is dropped. entry_ is set afterwards, so a failed load can be
    // tried again.
    if (entry(this, ENTRY_REASON_LOAD) != 1) {
      ForgetRegistrations();
      return LGV_E_CANNOT_OPEN;
    }
    entry_ = entry;
    return LGV_OK;
  }

  void UnloadPlugin() override {
    if (entry_ == nullptr) return;
    (void)entry_(this, ENTRY_REASON_UNLOAD);
    entry_ = nullptr;
    // The callbacks point into the plug-in, which the program may unmap after this. Records stay
    // until DestroyObject or the destructor.
    ForgetRegistrations();
  }

  tResult CreateObject(uint32_t iid, iObj** self, iObjImpl** impl) override {
    if (self == nullptr || impl == nullptr) return LGV_E_INVALID_ARG;
    *self = nullptr;
    *impl = nullptr;
    tCreateCallback callback = nullptr;
    {
      lgv::cLockGuard lock(mutex_);
      auto it = callbacks_.find(iid);
      if (it != callbacks_.end()) callback = it->second;
    }
    // The callback was copied out so that plug-in code runs without mutex_ held.
    if (callback == nullptr) return LGV_E_NO_INTERFACE;
    auto* rec = new (std::nothrow) PluginObj(&ctx_, iid);
    if (rec == nullptr) return LGV_E_OUT_OF_MEMORY;
    iObjImpl* made = nullptr;
    tResult r = callback(&rootObj_, iid, rec, &made);
    if (r < 0 || made == nullptr) {
      delete rec;
      return r < 0 ? r : LGV_E_NOT_FOUND;
    }
    lgv::cLockGuard lock(mutex_);
    // The implementation's address is the key. A second create that yields the same one drops the
    // new record and raises the first record's refs from 1 to 2, so two DestroyObject calls are
    // needed.
    auto [it, inserted] = records_.emplace(made, rec);
    if (!inserted) {
      // A single-instance interface answered with the object it already has.
      delete rec;
      ++it->second->refs;
    } else {
      rec->set_impl(made);
    }
    *self = it->second;
    *impl = made;
    return LGV_OK;
  }

  tResult DestroyObject(iObj* self) override {
    if (self == nullptr) return LGV_E_INVALID_ARG;
    PluginObj* rec = nullptr;
    {
      lgv::cLockGuard lock(mutex_);
      // The map is keyed by implementation, so the record is searched for by value; self is only
      // compared, and an unknown pointer gives LGV_E_INVALID_ARG.
      for (auto it = records_.begin(); it != records_.end(); ++it) {
        if (it->second != self) continue;
        if (--it->second->refs != 0) return LGV_OK;
        rec = it->second;
        records_.erase(it);
        break;
      }
    }
    if (rec == nullptr) return LGV_E_INVALID_ARG;
    // The order matters: registrations go first so that no later delivery picks the record, impl
    // is cleared so that QueryFace answers null while the object is released, and the record is
    // deleted last because the implementation may still use it in Release.
    ctx_.messages.RemoveAll(rec);
    iObjImpl* impl = rec->impl();
    rec->set_impl(nullptr);
    tResult r = impl->Release();
    rec->CloseTree();
    delete rec;
    return r;
  }

  tResult Broadcast(uint32_t msgClass, uint32_t msgId) override {
    // Reaches handlers registered for the root object or for any sender.
    return ctx_.messages.Deliver(&rootObj_, msgClass, msgId, nullptr, nullptr, 0);
  }

  // iRoot
  iObj* Obj() override { return &rootObj_; }

  tResult ResolveImportTable(uint32_t, ImportEntry* entries, uint32_t count) override {
    if (fault::Hit(FaultPlan::OBJECTS)) return fault::Failure();
    if (entries == nullptr && count != 0) return LGV_E_INVALID_ARG;
    tResult r = LGV_OK;
    // An unknown function gets null and the loop goes on, so the rest of the table is filled and
    // LGV_E_NOT_FOUND comes at the end; a null place stops it at once.
    for (uint32_t i = 0; i < count; ++i) {
      if (entries[i].place == nullptr) return LGV_E_INVALID_ARG;
      *entries[i].place = FindImport(entries[i].component, entries[i].function);
      if (*entries[i].place == nullptr) r = LGV_E_NOT_FOUND;
    }
    return r;
  }

  tResult ResolveFunction(uint32_t component, uint32_t function, void** out) override {
    if (out == nullptr) return LGV_E_INVALID_ARG;
    *out = nullptr;
    if (fault::Hit(FaultPlan::OBJECTS)) return fault::Failure();
    *out = FindImport(component, function);
    return *out != nullptr ? LGV_OK : LGV_E_NOT_FOUND;
  }

  tResult RegisterInterface(uint32_t, uint32_t iid, tCreateCallback callback) override {
    if (fault::Hit(FaultPlan::OBJECTS)) return fault::Failure();
    if (callback == nullptr) return LGV_E_INVALID_ARG;
    lgv::cLockGuard lock(mutex_);
    callbacks_[iid] = callback;
    return LGV_OK;
  }

  tResult QueryService(uint32_t id, void** out) override {
    if (out == nullptr) return LGV_E_INVALID_ARG;
    *out = nullptr;
    if (fault::Hit(FaultPlan::OBJECTS)) return fault::Failure();
    if (id != SERVICE_LOCATOR) return LGV_E_NOT_FOUND;
    *out = static_cast<iServiceLocator*>(&locator_);
    return LGV_OK;
  }

  tResult SerializeStruct(iObj* source, void* buffer, uint32_t size, int32_t fields, uint32_t version,
                          uint32_t* needed) override {
    if (needed != nullptr) *needed = 0;
    if (fault::Hit(FaultPlan::OBJECTS)) return fault::Failure();
    return SerializeStructObject(source, buffer, size, fields, version, needed);
  }

  tResult DeserializeStruct(iObj* target, const void* buffer, uint32_t size) override {
    if (fault::Hit(FaultPlan::OBJECTS)) return fault::Failure();
    return DeserializeStructObject(target, buffer, size);
  }

 private:
  void ForgetRegistrations() {
    lgv::cLockGuard lock(mutex_);
    callbacks_.clear();
  }

  // Declared first: rootObj_ and locator_ take its address, and members are destroyed in reverse
  // order, so it outlives them.
  HostContext ctx_;
  HostObj rootObj_;
  ServiceLocator locator_;
  tPluginEntry entry_ = nullptr;  // used by the program's thread only
  lgv::cRecursiveMutex mutex_;
  std::map<uint32_t, tCreateCallback> callbacks_ LGV_GUARDED_BY(mutex_);
  std::map<iObjImpl*, PluginObj*> records_ LGV_GUARDED_BY(mutex_);
};

}  // namespace

uint32_t MaxTraceLevel() { return g_maxTraceLevel.load(std::memory_order_relaxed); }
const std::atomic<uint32_t>* MaxTraceLevelWord() { return &g_maxTraceLevel; }

void SetTraceLevel(HostContext* ctx, uint32_t level) {
  // One lock covers the store and the new maximum, so two concurrent changes cannot leave a stale
  // maximum.
  lgv::cLockGuard lock(g_contextsMutex);
  ctx->traceLevel.store(level, std::memory_order_relaxed);
  RecomputeMaxTraceLevel();
}

// Pairs with the release store below: a thread that sees the pointer also sees what was written to
// the context before it.
HostContext* CurrentContext() { return g_current.load(std::memory_order_acquire); }
void SetCurrentContext(HostContext* ctx) { g_current.store(ctx, std::memory_order_release); }
void ClearCurrentContext(HostContext* ctx) {
  HostContext* expected = ctx;
  // Clears only if ctx is still current: with roots A and then B, destroying A leaves B in place.
  g_current.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

std::unique_ptr<Root> CreateRoot(const RootOptions& options) {
  // Null when there is no memory for the root object.
  return std::unique_ptr<Root>(new (std::nothrow) RootImpl(options));
}

}  // namespace tessel::host
