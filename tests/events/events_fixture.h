// A host root bound to the engine's host facade, a temporary database folder
// with a storage helper on it, and the small file tools the event-store
// tests share. Databases made by a test must be closed before TearDown
// unbinds the facade (their helper's folder text is host memory).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "events/event_database.h"
#include "host/host_facade.h"
#include "logvane/constants.h"
#include "storage/logvane_helper.h"
#include "support/host_binding.h"
#include "support/test_env.h"
#include "tessel/host.h"

namespace lgvtest {

using Bytes = std::vector<uint8_t>;

inline Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A record of n bytes whose content depends on seed.
inline Bytes Record(uint32_t n, uint32_t seed) {
  Bytes r(n);
  for (uint32_t i = 0; i < n; ++i) r[i] = static_cast<uint8_t>(seed * 31 + i * 7 + 1);
  return r;
}
inline Bytes SegmentsHeader(uint32_t first, uint32_t recordSize) {
  return Cat({{'S', 'D', 'B', 'H'}, Le32(first), Le32(recordSize)});
}
inline Bytes PldbHeader(uint32_t recordSize) { return Cat({{'P', 'L', 'D', 'B'}, Le32(12), Le32(recordSize)}); }
// events.dat content with records seeded first, first + 1, ...
inline Bytes EventsFile(uint32_t recordSize, uint32_t records, uint32_t firstSeed) {
  Bytes out = PldbHeader(recordSize);
  for (uint32_t i = 0; i < records; ++i) {
    Bytes r = Record(recordSize, firstSeed + i);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}
inline std::string SegmentFile(uint32_t id, const std::string& name) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%08X_", id);
  return prefix + name;
}

class EventsFixture : public HelperFixture {
 protected:
  void TearDown() override {
    tessel::host::ClearFaultPlan();
    dbs_.clear();
    readers_.clear();
    HelperFixture::TearDown();
  }

  // A database record owned by the fixture (closed before the facade goes).
  lgv::cEventDatabase* NewDb() {
    dbs_.push_back(std::make_unique<lgv::cEventDatabase>());
    return dbs_.back().get();
  }
  lgv::cEventDatabase* OpenDb(uint32_t recordSize = 94) {
    lgv::cEventDatabase* db = NewDb();
    EXPECT_EQ(lgv::OpenDatabase(helper_.get(), db, recordSize, nullptr), 0);
    return db;
  }
  // A read-only helper and a database opened through it.
  lgv::tResult OpenReader(uint32_t recordSize, lgv::cEventDatabase** out) {
    readers_.push_back(MakeHelper(true));
    *out = NewDb();
    return lgv::OpenDatabase(readers_.back().get(), *out, recordSize, nullptr);
  }

  // Appends records seeded seed, seed + 1, ...; returns their positions.
  std::vector<uint64_t> Append(lgv::cEventDatabase* db, uint32_t n, uint32_t seed, uint32_t recordSize = 94) {
    std::vector<uint64_t> positions;
    for (uint32_t i = 0; i < n; ++i) {
      Bytes r = Record(recordSize, seed + i);
      uint64_t pos = ~0ull;
      EXPECT_EQ(lgv::AppendEvent(db, r.data(), recordSize, &pos), 0) << "record " << i;
      positions.push_back(pos);
    }
    return positions;
  }

  // Ids and event counts of the list, oldest first.
  std::vector<std::pair<uint32_t, uint64_t>> List(lgv::cEventDatabase* db) {
    lgv::cLockGuard g(db->lock);
    std::vector<std::pair<uint32_t, uint64_t>> out;
    for (const lgv::SegmentEntry& e : db->segments) out.emplace_back(e.id, e.eventCount);
    return out;
  }

  // A closed database of segments 1 (2 records, seeds 1-2), 2 (2, seeds 3-4)
  // and 3 (1, seed 5), each with its own dictionary files, made by the
  // engine itself.
  void Populate() {
    lgv::cEventDatabase db;
    ASSERT_EQ(lgv::OpenDatabase(helper_.get(), &db, 94, nullptr), 0);
    lgv::StoreLimit(&db, logvane::LIMIT_SEGMENT_EVENTS, 2);
    Append(&db, 5, 1);
    (void)lgv::CloseDatabase(&db);
  }
  // Every record of the database read by ordinal, 0x41 ending the read.
  Bytes ReadAll(lgv::cEventDatabase* db, uint32_t most = 64) {
    Bytes buffer(size_t(most) * 94);
    uint32_t count = 0;
    lgv::tResult r = lgv::ReadEvents(db, 0, 0, buffer.data(), most, uint32_t(buffer.size()), &count);
    EXPECT_TRUE(r == 0 || r == logvane::LGV_FEWER_RECORDS) << r;
    buffer.resize(size_t(count) * 94);
    return buffer;
  }

  // Closes every database of the test and empties the folder.
  void Wipe() {
    for (auto& db : dbs_) (void)lgv::CloseDatabase(db.get());
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) std::filesystem::remove_all(e.path());
  }

  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }
  // Every file of the folder with its content.
  std::map<std::string, Bytes> Snapshot() const {
    std::map<std::string, Bytes> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      out[e.path().filename().string()] = ReadFile(e.path().filename().string());
    }
    return out;
  }

  std::vector<std::unique_ptr<lgv::cLogvaneHelperTessel>> readers_;
  std::vector<std::unique_ptr<lgv::cEventDatabase>> dbs_;
};

}  // namespace lgvtest
