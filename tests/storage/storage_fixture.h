// A host root bound to the engine's host facade, a temporary report folder
// and a storage helper initialised on it. Helpers made by a test must go
// before TearDown unbinds the facade (their folder text is host memory).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/host_facade.h"
#include "storage/logvane_helper.h"
#include "storage/record_file.h"
#include "support/host_binding.h"
#include "support/test_env.h"
#include "tessel/host.h"

namespace lgvtest {

class StorageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_unique<HostBinding>();
    ASSERT_NE(host_->root(), nullptr);
    ASSERT_GE(host_->bindResult(), 0);
    helper_ = MakeHelperOn(dir_);
    ASSERT_NE(helper_, nullptr);
  }
  void TearDown() override {
    tessel::host::ClearFaultPlan();
    helper_.reset();
    host_.reset();
  }

  std::filesystem::path Path(const std::string& name) const { return dir_.path() / name; }

  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream f(Path(name), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> ReadFile(const std::string& name) const {
    std::ifstream f(Path(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  // Opens name (id 0, create, writable) as a record file of size bytes per record.
  lgv::cRecordFile* OpenRecords(const char16_t* name, uint32_t size, uint32_t id = 0) {
    lgv::cStoreFile* f = nullptr;
    EXPECT_EQ(helper_->OpenFile(name, id, 1, 1, &f), 0);
    if (f == nullptr) return nullptr;
    auto* rf = new lgv::cRecordFile;
    if (!rf->Open(f, size)) {
      ADD_FAILURE() << "record file did not open";
      lgv::ReleaseFile(f);
      delete rf;
      return nullptr;
    }
    return rf;
  }

  TempDir dir_;
  std::unique_ptr<HostBinding> host_;
  std::unique_ptr<lgv::cLogvaneHelperTessel> helper_;
};

// A record of n bytes whose content depends on seed.
inline std::vector<uint8_t> Record(uint32_t n, uint32_t seed) {
  std::vector<uint8_t> r(n);
  for (uint32_t i = 0; i < n; ++i) r[i] = static_cast<uint8_t>(seed * 31 + i * 7 + 1);
  return r;
}

}  // namespace lgvtest
