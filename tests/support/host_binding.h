// A host root bound to the engine's host facade, and storage helpers on a
// test folder, for the fixtures of the engine layers. Header only: the
// .cpp files of tests/support are built into every test program, and the
// host layer's own tests do not link the engine.
#pragma once

#include <memory>

#include "host/host_facade.h"
#include "storage/logvane_helper.h"
#include "support/test_env.h"
#include "tessel/host.h"

namespace lgvtest {

// Creates a host root and binds the facade to it; unbinds and drops the root
// when it goes. Everything that holds host memory (helpers, databases,
// dictionaries) must go before it.
class HostBinding {
 public:
  HostBinding() : root_(tessel::host::CreateRoot(tessel::host::RootOptions{})) {
    if (root_ != nullptr) bindResult_ = lgv::host::Bind(root_->root());
  }
  ~HostBinding() {
    lgv::host::Unbind();
    root_.reset();
  }
  HostBinding(const HostBinding&) = delete;
  HostBinding& operator=(const HostBinding&) = delete;

  tessel::host::Root* root() const { return root_.get(); }
  // What Bind returned; negative when there was no root to bind.
  lgv::tResult bindResult() const { return bindResult_; }

 private:
  std::unique_ptr<tessel::host::Root> root_;
  lgv::tResult bindResult_ = -1;
};

// A storage helper initialised on dir (read-only when readOnly); null when
// Init fails. Needs a bound facade.
inline std::unique_ptr<lgv::cLogvaneHelperTessel> MakeHelperOn(const TempDir& dir, bool readOnly = false) {
  auto h = std::make_unique<lgv::cLogvaneHelperTessel>();
  h->SetReadOnly(readOnly);
  if (!h->Init(lgv::host::RootObj(), dir.u16().c_str(), 0)) return nullptr;
  return h;
}

}  // namespace lgvtest
