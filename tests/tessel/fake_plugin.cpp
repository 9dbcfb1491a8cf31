/*
 * Implements a small plug-in that keeps a record of its use. FakeEntry stores the root on load and
 * registers Create for both interfaces; Create makes the FakeService objects and enters them in
 * the log, and Release takes them out again. Initialize and Close use the stored root, so they may
 * run only between load and unload.
 */
#include "fake_plugin.h"

#include <algorithm>
#include <cstring>

namespace lgvtest::fake {

Log& log() {
  static Log l;
  return l;
}
// Replaces the whole log, which sets loadAnswer back to 1. Objects still listed in live are
// forgotten, not deleted.
void Reset() { log() = Log{}; }

namespace {
tessel::iRoot* g_root = nullptr;

// For the single interface, a second request returns the existing object and ignores the new self
// and parent. Once that object is released, the next request makes a new one.
tessel::tResult Create(tessel::iObj* parent, uint32_t iid, tessel::iObj* self, tessel::iObjImpl** impl) {
  *impl = nullptr;
  if (iid == logvane::IID_LOGVANE) {
    if (log().single == nullptr) {
      log().single = new FakeService(self, parent);
      log().live.push_back(log().single);
      ++log().created;
    }
    *impl = log().single;
    return 0;
  }
  if (iid == logvane::IID_LOGVANE_MULTI) {
    auto* s = new FakeService(self, parent);
    log().live.push_back(s);
    ++log().created;
    *impl = s;
    return 0;
  }
  return logvane::LGV_E_NO_INTERFACE;
}
}  // namespace

tessel::tResult FakeService::Initialize() {
  ++initialized;
  return self_->RegisterMsgHandler(logvane::FLUSH_MESSAGE_CLASS, g_root->Obj());
}

tessel::tResult FakeService::Close() {
  ++closed;
  return self_->UnregisterMsgHandler(logvane::FLUSH_MESSAGE_CLASS, g_root->Obj());
}

// The log is updated before the delete, since no member may be touched afterwards. Clearing single
// keeps Create from handing out a deleted object.
tessel::tResult FakeService::Release() {
  ++log().released;
  if (log().single == this) log().single = nullptr;
  std::erase(log().live, this);
  delete this;
  return 0;
}

// Sizes are in bytes, so a folder of nine units transfers 18. byteCount is added to, not set, so
// the caller must start it at a known value.
tessel::tResult FakeService::OnProperty(uint32_t propId, tessel::PropTransfer* t) {
  if (propId != logvane::PROP_REPORT_FOLDER) return logvane::LGV_E_PROPERTY_UNKNOWN;
  if (t->request == tessel::PROP_REQ_SET) {
    if (t->codePage != tessel::CP_UTF16 || t->bufferSize % 2) return logvane::LGV_E_INVALID_ARG;
    folder.assign(reinterpret_cast<const char16_t*>(t->position), t->bufferSize / 2);
    t->byteCount += t->bufferSize;
    return 0;
  }
  if (t->request == tessel::PROP_REQ_GET) {
    uint32_t bytes = static_cast<uint32_t>(folder.size() * 2);
    t->codePage = tessel::CP_UTF16;
    // A null position asks only for the size.
    if (t->position == nullptr) {
      t->byteCount += bytes;
      return 0;
    }
    if (t->bufferSize < bytes) return logvane::LGV_E_BUFFER_TOO_SMALL;
    std::memcpy(t->position, folder.data(), bytes);
    t->position += bytes;
    t->byteCount += bytes;
    return 0;
  }
  return logvane::LGV_E_NOT_SUPPORTED;
}

extern "C" int32_t FakeEntry(tessel::iRoot* root, uint32_t reason) {
  log().reasons.push_back(reason);
  if (reason == logvane::ENTRY_REASON_UNLOAD) {
    g_root = nullptr;
    return 1;
  }
  if (reason != logvane::ENTRY_REASON_LOAD) return 1;
  g_root = root;
  // Returns before anything is registered, so a test can make the load fail.
  if (log().loadAnswer != 1) return log().loadAnswer;
  void* inc = nullptr;
  tessel::ImportEntry table[] = {{&inc, tessel::COMPONENT_SYSTEM, tessel::FN_ATOMIC_INCREMENT}};
  if (root->ResolveImportTable(logvane::LOGVANE_PLUGIN_ID, table, 1) < 0 || inc == nullptr) return 0;
  if (root->RegisterInterface(logvane::LOGVANE_PLUGIN_ID, logvane::IID_LOGVANE, &Create) < 0) return 0;
  if (root->RegisterInterface(logvane::LOGVANE_PLUGIN_ID, logvane::IID_LOGVANE_MULTI, &Create) < 0) return 0;
  return 1;
}

}  // namespace lgvtest::fake
