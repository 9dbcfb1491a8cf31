// A host root bound to the engine's host facade, and storage helpers on a
// test folder, for the fixtures of the engine layers. Header only: the
// .cpp files of tests/support are built into every test program, and the
// host layer's own tests do not link the engine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/host_facade.h"
#include "storage/logvane_helper.h"
#include "support/file_contents.h"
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

// A bound host and a storage helper on a fresh folder, with the file tools
// the layer fixtures share. A derived fixture's TearDown drops what it made
// (databases, dictionaries, more helpers) and then calls this TearDown: the
// helper goes before the binding, whose host memory its folder text is.
class HelperFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_unique<HostBinding>();
    ASSERT_NE(host_->root(), nullptr);
    ASSERT_GE(host_->bindResult(), 0);
    helper_ = MakeHelper(false);
    ASSERT_NE(helper_, nullptr);
  }
  void TearDown() override {
    helper_.reset();
    host_.reset();
  }

  std::unique_ptr<lgv::cLogvaneHelperTessel> MakeHelper(bool readOnly) { return MakeHelperOn(dir_, readOnly); }

  std::filesystem::path Path(const std::string& name) const { return dir_.path() / name; }
  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream f(Path(name), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> ReadFile(const std::string& name) const { return ReadFileBytes(Path(name)); }

  TempDir dir_;
  std::unique_ptr<HostBinding> host_;
  std::unique_ptr<lgv::cLogvaneHelperTessel> helper_;
};

}  // namespace lgvtest
