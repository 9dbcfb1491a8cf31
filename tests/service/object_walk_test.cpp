// The object walk of a database: GetFirstObjectId, then GetNextObjectId with
// the id last returned, over every segment's own dictionary; a damaged index
// cannot make it go round for ever.

#include <algorithm>
#include <cstring>
#include <set>

#include "object_test_support.h"

namespace lgvtest {
namespace {

namespace fs = std::filesystem;
using namespace logvane;

// Every id of a walk, and its closing result. Stops after limit steps so
// that a walk that would not end fails instead of hanging.
std::vector<uint64_t> Walk(iLogvane* api, uint32_t database, tResult* end, size_t limit = 1000) {
  std::vector<uint64_t> ids;
  uint64_t id = 0;
  tResult r = api->GetFirstObjectId(database, &id);
  while (Succeeded(r) && ids.size() < limit) {
    ids.push_back(id);
    r = api->GetNextObjectId(IdLow(id), IdHigh(id), &id);
  }
  *end = r;
  return ids;
}

TEST_F(ObjectServiceTest, WalkVisitsEveryObjectOfEverySegmentOnce) {
  iLogvane* api = Open(dir_.str());
  ASSERT_NE(api, nullptr);
  ASSERT_EQ(api->OpenFixedDatabase(5, kRecordSize), 0);
  ASSERT_EQ(api->SetDatabaseLimit(5, LIMIT_SEGMENT_EVENTS, 1, 0), 0);
  std::set<uint64_t> first, second;
  for (const char16_t* name : {u"a1", u"a2", u"a3"}) {
    uint64_t id = 0;
    ASSERT_EQ(Find(api, 5, 7, name, true, &id), 0);
    first.insert(id);
  }
  auto rec = Record(1);
  ASSERT_EQ(api->AddEvent(5, rec.data(), kRecordSize, nullptr), 0);
  ASSERT_EQ(api->AddEvent(5, rec.data(), kRecordSize, nullptr), 0);  // rotates: segment 2
  for (const char16_t* name : {u"b1", u"b2"}) {
    uint64_t id = 0;
    ASSERT_EQ(Find(api, 5, 7, name, true, &id), 0);
    EXPECT_EQ(IdHigh(id), 0x05000002u);
    second.insert(id);
  }
  tResult end = 0;
  const auto ids = Walk(api, 5, &end);
  EXPECT_EQ(end, LGV_E_OBJECT_NOT_FOUND);
  ASSERT_EQ(ids.size(), 5u);
  // Segment 1's objects first, each once, then segment 2's.
  EXPECT_EQ(std::set<uint64_t>(ids.begin(), ids.begin() + 3), first);
  EXPECT_EQ(std::set<uint64_t>(ids.begin() + 3, ids.end()), second);
  // Database 0's segments hold no objects of their own: the start-up
  // objects live in the global dictionary.
  EXPECT_TRUE(Walk(api, 0, &end).empty());
  EXPECT_EQ(end, LGV_E_OBJECT_NOT_FOUND);
}

TEST_F(ObjectServiceTest, WalkErrors) {
  iLogvane* api = Open(dir_.str());
  ASSERT_NE(api, nullptr);
  ASSERT_EQ(api->OpenFixedDatabase(6, kRecordSize), 0);
  struct Case {
    const char* name;
    uint32_t database;
    uint64_t* out;
    tResult result;
  };
  uint64_t id = 0xDEADBEEFull;
  const Case cases[] = {
      {"no out id", 6, nullptr, LGV_E_INVALID_ARG},
      {"no objects", 6, &id, LGV_E_OBJECT_NOT_FOUND},
      {"not open", 9, &id, LGV_E_DB_NOT_OPEN},
      {"no dynamic database", 48, &id, LGV_E_INVALID_ARG},
  };
  for (const Case& c : cases) EXPECT_EQ(api->GetFirstObjectId(c.database, c.out), c.result) << c.name;
  EXPECT_EQ(id, 0xDEADBEEFull);
  EXPECT_EQ(api->GetNextObjectId(1, 0xFF000001u, &id), LGV_E_INVALID_ARG);
  EXPECT_EQ(api->GetNextObjectId(1, 0x06000001u, nullptr), LGV_E_INVALID_ARG);
  EXPECT_EQ(id, 0xDEADBEEFull);
}

TEST_F(ObjectServiceTest, WalkOverADamagedIndexEnds) {
  const fs::path index = dir_.path() / "05" / "00000001_objbt.dat";
  {
    iLogvane* api = Open(dir_.str());
    ASSERT_NE(api, nullptr);
    ASSERT_EQ(api->OpenFixedDatabase(5, kRecordSize), 0);
    for (const char16_t* name : {u"w1", u"w2", u"w3"}) {
      uint64_t id = 0;
      ASSERT_EQ(Find(api, 5, 7, name, true, &id), 0);
    }
    services_.clear();
  }
  // The root node (256 slots of 4 bytes behind the 16-byte header): name the
  // first object of the walk once more in a slot after every other one.
  std::string bytes = ReadFile(index);
  ASSERT_GE(bytes.size(), 16u + 1024);
  uint32_t firstValue = 0;
  int lastSlot = -1;
  for (int slot = 0; slot < 256; ++slot) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + 16 + slot * 4, 4);
    if (v == 0) continue;
    ASSERT_EQ(v & 0x80000000u, 0u) << "the three names share a root slot";
    if (firstValue == 0) firstValue = v;
    lastSlot = slot;
  }
  ASSERT_LT(lastSlot, 255);
  std::memcpy(bytes.data() + 16 + (lastSlot + 1) * 4, &firstValue, 4);
  {
    std::ofstream out(index, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }

  iLogvane* api = Open(dir_.str());
  ASSERT_NE(api, nullptr);
  ASSERT_EQ(api->OpenFixedDatabase(5, kRecordSize), 0);
  tResult end = 0;
  const auto ids = Walk(api, 5, &end);
  EXPECT_EQ(end, LGV_E_OBJECT_NOT_FOUND);
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(std::set<uint64_t>(ids.begin(), ids.end()).size(), ids.size());
}

}  // namespace
}  // namespace lgvtest
