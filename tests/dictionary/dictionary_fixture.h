// A host root bound to the engine's host facade, a storage helper on a
// temporary folder, and dictionaries opened over files of that folder.
// Dictionaries and the helper go before TearDown unbinds the facade.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/object_dictionary.h"
#include "events/event_database.h"
#include "host/host_facade.h"
#include "storage/logvane_helper.h"
#include "support/host_binding.h"
#include "support/test_env.h"
#include "tessel/host.h"

namespace lgvtest {

using Bytes = std::vector<uint8_t>;

inline void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Put64(Bytes& b, uint64_t v) {
  Put32(b, static_cast<uint32_t>(v));
  Put32(b, static_cast<uint32_t>(v >> 32));
}
inline uint32_t Get32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}
inline uint64_t Get64(const Bytes& b, size_t at) { return uint64_t(Get32(b, at)) | (uint64_t(Get32(b, at + 4)) << 32); }

// The 29 bytes of an object record.
inline Bytes RecordBytes(uint64_t hash, uint64_t parent, uint32_t nameOffset, uint16_t nameLength, uint8_t nameFlags,
                         uint8_t type, uint32_t table = 0, uint8_t count = 0) {
  Bytes b;
  Put64(b, hash);
  Put64(b, parent);
  Put32(b, nameOffset);
  b.push_back(static_cast<uint8_t>(nameLength));
  b.push_back(static_cast<uint8_t>(nameLength >> 8));
  b.push_back(nameFlags);
  b.push_back(type);
  Put32(b, table);
  b.push_back(count);
  return b;
}

inline uint64_t Id(uint32_t low, uint32_t high) { return (uint64_t(high) << 32) | low; }

class DictionaryFixture : public HelperFixture {
 protected:
  void TearDown() override {
    tessel::host::ClearFaultPlan();
    segment_ = {};
    dict_.reset();
    HelperFixture::TearDown();
  }

  Bytes Index() const { return ReadFile("objbt.dat"); }
  Bytes Records() const { return ReadFile("objid.dat"); }
  Bytes Data() const { return ReadFile("objdt.dat"); }

  // Opens objbt.dat, objid.dat and objdt.dat of the folder (created when
  // missing) as a dictionary with the given id; the result of Open goes to
  // *result. Null when Open failed (the files are released then).
  std::unique_ptr<lgv::cObjectDictionary> OpenDictionary(uint32_t id = 0, lgv::tResult* result = nullptr) {
    lgv::cStoreFile* index = nullptr;
    lgv::cStoreFile* records = nullptr;
    lgv::cStoreFile* data = nullptr;
    EXPECT_EQ(helper_->OpenFile(u"objbt.dat", 0, 1, 1, &index), 0);
    EXPECT_EQ(helper_->OpenFile(u"objid.dat", 0, 1, 1, &records), 0);
    EXPECT_EQ(helper_->OpenFile(u"objdt.dat", 0, 1, 1, &data), 0);
    auto d = std::make_unique<lgv::cObjectDictionary>();
    lgv::tResult r = d->Open(index, data, id, records);
    if (result != nullptr) *result = r;
    if (r < 0) {
      lgv::ReleaseFile(index);
      lgv::ReleaseFile(records);
      lgv::ReleaseFile(data);
      return nullptr;
    }
    return d;
  }

  // Opens the fixture's dictionary and a segment that uses it as its own
  // and its lookup dictionary.
  void OpenSegmentDictionary(uint32_t id = 0) {
    dict_ = OpenDictionary(id);
    ASSERT_NE(dict_, nullptr);
    segment_ = {};
    segment_.id = id;
    segment_.open = true;
    segment_.ownDictionary = dict_.get();
    segment_.lookupDictionary = dict_.get();
    segment_.helper = helper_.get();
  }
  void CloseDictionary() {
    segment_ = {};
    dict_.reset();
  }

  std::unique_ptr<lgv::cObjectDictionary> dict_;
  lgv::cSegment segment_;
};

}  // namespace lgvtest
