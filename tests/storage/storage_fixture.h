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

class StorageFixture : public HelperFixture {
 protected:
  void TearDown() override {
    tessel::host::ClearFaultPlan();
    HelperFixture::TearDown();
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
};

// A record of n bytes whose content depends on seed.
inline std::vector<uint8_t> Record(uint32_t n, uint32_t seed) {
  std::vector<uint8_t> r(n);
  for (uint32_t i = 0; i < n; ++i) r[i] = static_cast<uint8_t>(seed * 31 + i * 7 + 1);
  return r;
}

}  // namespace lgvtest
