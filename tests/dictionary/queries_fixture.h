// Databases over a temporary folder for the object queries: a host root
// bound to the engine's facade, a storage helper, an optional shared
// dictionary (the g_ files of the same folder, dictionary id 0), and the
// small calls the query tests share. Databases close before the shared
// dictionary, the dictionary before the helper and the facade.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/object_dictionary.h"
#include "events/event_database.h"
#include "events/object_queries.h"
#include "host/host_facade.h"
#include "logvane/constants.h"
#include "storage/logvane_helper.h"
#include "support/host_binding.h"
#include "support/test_env.h"
#include "tessel/host.h"

namespace lgvtest {

inline uint64_t QId(uint32_t low, uint32_t high) { return (uint64_t(high) << 32) | low; }

// Asks for the full name of id with every buffer size from bytes + 4 down to
// 0 (descending) or up from 0: each gets the result for its size, the full
// length, the name's first part (also when a single component is larger
// than the buffer), the terminator only where it fits, and nothing written
// past the buffer.
inline void ExpectEveryBufferSize(lgv::cEventDatabase* db, uint64_t id, const std::u16string& full, bool descending) {
  const uint32_t bytes = uint32_t(2 * full.size());
  std::vector<uint8_t> want(bytes);
  std::memcpy(want.data(), full.data(), bytes);
  for (uint32_t k = 0; k <= bytes + 4; ++k) {
    const uint32_t size = descending ? bytes + 4 - k : k;
    SCOPED_TRACE(::testing::Message() << "size " << size << " of " << bytes);
    std::vector<uint8_t> buffer(size + 8, 0xEE);
    uint32_t length = 0;
    lgv::tResult r = lgv::GetObjectName(db, id, reinterpret_cast<char16_t*>(buffer.data()), size, &length, 0, nullptr);
    EXPECT_EQ(r, size >= bytes ? 0 : lgv::LGV_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, bytes);
    const uint32_t part = std::min(size, bytes);
    EXPECT_TRUE(std::equal(want.begin(), want.begin() + part, buffer.begin()));
    for (uint32_t at = bytes; at < bytes + 2 && at < size; ++at) EXPECT_EQ(buffer[at], 0) << at;
    for (uint32_t at = std::max(size, bytes + 2); at < buffer.size(); ++at) EXPECT_EQ(buffer[at], 0xEE) << at;
  }
}

// UTF-16 text to bytes and back, for comparing buffers.
inline std::u16string Units(const uint8_t* bytes, size_t n) {
  std::u16string out;
  for (size_t i = 0; i + 1 < n; i += 2) out.push_back(char16_t(bytes[i] | (bytes[i + 1] << 8)));
  return out;
}

class QueriesFixture : public HelperFixture {
 protected:
  static constexpr uint32_t RECORD_SIZE = 4;

  void TearDown() override {
    CloseAll();
    readers_.clear();
    HelperFixture::TearDown();
  }

  // The shared dictionary over g_objbt.dat, g_objid.dat and g_objdt.dat.
  lgv::cObjectDictionary* OpenShared() {
    lgv::cStoreFile* index = nullptr;
    lgv::cStoreFile* records = nullptr;
    lgv::cStoreFile* data = nullptr;
    EXPECT_EQ(helper_->OpenFile(u"g_objbt.dat", 0, 1, 1, &index), 0);
    EXPECT_EQ(helper_->OpenFile(u"g_objid.dat", 0, 1, 1, &records), 0);
    EXPECT_EQ(helper_->OpenFile(u"g_objdt.dat", 0, 1, 1, &data), 0);
    shared_ = std::make_unique<lgv::cObjectDictionary>();
    EXPECT_EQ(shared_->Open(index, data, 0, records), 0);
    return shared_.get();
  }

  // A database of the folder, with the shared dictionary when withShared.
  lgv::cEventDatabase* OpenDb(bool withShared, lgv::cLogvaneHelper* helper = nullptr) {
    if (withShared && shared_ == nullptr) OpenShared();
    dbs_.push_back(std::make_unique<lgv::cEventDatabase>());
    lgv::cEventDatabase* db = dbs_.back().get();
    EXPECT_EQ(lgv::OpenDatabase(helper != nullptr ? helper : helper_.get(), db, RECORD_SIZE,
                                withShared ? shared_.get() : nullptr),
              0);
    return db;
  }

  // Closes every database, then the shared dictionary: the files can then
  // be patched and opened again.
  void CloseAll() {
    for (auto& db : dbs_) (void)lgv::CloseDatabase(db.get());
    dbs_.clear();
    shared_.reset();
  }

  // FindObject of a UTF-16 name given with its byte length.
  uint64_t Find(lgv::cEventDatabase* db, uint32_t type, const std::u16string& name, uint32_t adjust = 0,
                uint64_t parent = 0, bool lookup = true, bool create = true) {
    uint64_t id = 0;
    lgv::tResult r =
        lgv::FindObject(db, lookup, type, adjust, name.data(), int32_t(2 * name.size()), create, parent, &id);
    EXPECT_EQ(r, 0) << "FindObject of type " << type;
    return id;
  }

  struct Name {
    lgv::tResult result = 0;
    std::u16string text;
    uint32_t length = 0;
  };
  Name NameOf(lgv::cEventDatabase* db, uint64_t id, uint32_t adjust = 0) {
    Name out;
    uint8_t buffer[8192];
    out.result =
        lgv::GetObjectName(db, id, reinterpret_cast<char16_t*>(buffer), sizeof buffer, &out.length, adjust, nullptr);
    if (out.result >= 0) out.text = Units(buffer, out.length);
    return out;
  }

  void Link(lgv::cEventDatabase* db, uint64_t from, uint64_t to) {
    ASSERT_EQ(lgv::SetObjectProperty(db, from, &to, 8, 0xCD000001), 0);
  }
  uint64_t ParentOf(lgv::cEventDatabase* db, uint64_t id) {
    uint64_t parent = ~0ull;
    EXPECT_EQ(lgv::GetObjectInfo(db, id, &parent, nullptr, nullptr), 0);
    return parent;
  }

  // Appends one event; with LIMIT_SEGMENT_EVENTS 1 every append after the
  // first starts a new segment.
  void Append(lgv::cEventDatabase* db) {
    const uint8_t record[RECORD_SIZE] = {1, 2, 3, 4};
    ASSERT_EQ(lgv::AppendEvent(db, record, RECORD_SIZE, nullptr), 0);
  }

  // Overwrites bytes of a file in place.
  void Patch(const std::string& name, uint64_t at, const std::vector<uint8_t>& bytes) const {
    std::fstream f(Path(name), std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(f.good()) << name;
    f.seekp(static_cast<std::streamoff>(at));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Sets the ParentId of record n of an object-record file.
  void PatchParent(const std::string& file, uint32_t n, uint64_t parent) const {
    std::vector<uint8_t> b;
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(parent >> (8 * i)));
    Patch(file, 12 + uint64_t(n - 1) * 29 + 8, b);
  }

  std::vector<std::unique_ptr<lgv::cLogvaneHelperTessel>> readers_;
  std::unique_ptr<lgv::cObjectDictionary> shared_;
  std::vector<std::unique_ptr<lgv::cEventDatabase>> dbs_;
};

}  // namespace lgvtest
