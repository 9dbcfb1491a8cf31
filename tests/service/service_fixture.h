// Shared helpers of the service tests: a host with the linked plug-in, a
// service on a temporary report folder, records, and folder snapshots.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "logvane/embed.h"
#include "service/logvane_impl.h"
#include "support/file_contents.h"
#include "support/test_env.h"

namespace lgvtest {

inline constexpr uint32_t kRecordSize = 94;

// A 94-byte record whose bytes all carry seed.
inline std::vector<uint8_t> Record(uint8_t seed, uint32_t size = kRecordSize) {
  return std::vector<uint8_t>(size, seed);
}

// Every regular file under root, relative path -> content.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return files;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string rel = std::filesystem::relative(it->path(), root, ec).string();
    if (it->is_directory(ec)) {
      files[rel + "/"] = "";
      continue;
    }
    std::ifstream in(it->path(), std::ios::binary);
    files[rel] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// Sets a 32-bit property through the host's transfer record.
inline logvane::tResult SetU32(logvane::Service* svc, uint32_t prop, uint32_t value) {
  tessel::PropTransfer t{};
  t.position = reinterpret_cast<uint8_t*>(&value);
  t.bufferSize = 4;
  t.request = tessel::PROP_REQ_SET;
  return svc->SetProperty(prop, &t);
}

// A host with the plug-in linked in, and one service object on a folder.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(logvane::Host::Open(logvane::LinkedPlugin(), &host_), 0); }
  void TearDown() override {
    services_.clear();
    host_.reset();
  }

  // A new service object (the multi-instance interface) on folder, not yet initialised.
  logvane::Service* NewService(const std::string& folder, bool readOnly = false) {
    std::unique_ptr<logvane::Service> svc;
    EXPECT_EQ(host_->CreateService(&svc, true), 0);
    if (svc == nullptr) return nullptr;
    if (!folder.empty()) {
      EXPECT_EQ(svc->SetReportFolder(folder), 0);
    }
    if (readOnly) {
      EXPECT_EQ(SetU32(svc.get(), logvane::PROP_READ_ONLY, 1), 0);
    }
    services_.push_back(std::move(svc));
    return services_.back().get();
  }
  // A new service object on folder, initialised.
  logvane::iLogvane* Open(const std::string& folder, bool readOnly = false) {
    logvane::Service* svc = NewService(folder, readOnly);
    if (svc == nullptr) return nullptr;
    EXPECT_EQ(svc->Initialize(), 0);
    return svc->api();
  }
  static lgv::cLogvaneImpl* Impl(logvane::iLogvane* api) { return static_cast<lgv::cLogvaneImpl*>(api); }

  TempDir dir_;
  std::unique_ptr<logvane::Host> host_;
  std::vector<std::unique_ptr<logvane::Service>> services_;
};

}  // namespace lgvtest
