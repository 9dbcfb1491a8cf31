// GetEvents' id-list translation: the parents of the objects whose ids the
// records carry at offset 8 of 94-byte stretches, one value per delivered
// record, never a byte read outside the records delivered.

#include <cstring>

#include "events/object_queries.h"
#include "host/host_facade.h"
#include "object_test_support.h"

namespace lgvtest {
namespace {

using namespace logvane;

class IdListTest : public ObjectServiceTest {
 protected:
  void SetUp() override {
    ObjectServiceTest::SetUp();
    api_ = Open(dir_.str());
    ASSERT_NE(api_, nullptr);
    ASSERT_EQ(tessel::host::CreateStruct(host_->root().root()->Obj(), tessel::STRUCT_OBJECT_CHAIN, &chain_), 0);
  }
  void TearDown() override {
    if (chain_ != nullptr) (void)chain_->Close();
    ObjectServiceTest::TearDown();
  }
  // Appends records of size to database, each with the given ids at the
  // given byte offsets.
  void Append(uint32_t database, uint32_t size, const std::vector<std::vector<std::pair<uint32_t, uint64_t>>>& recs) {
    for (const auto& placed : recs) {
      std::vector<uint8_t> rec(size, 0xEE);
      for (const auto& [offset, id] : placed) std::memcpy(rec.data() + offset, &id, 8);  // little-endian host
      ASSERT_EQ(api_->AddEvent(database, rec.data(), size, nullptr), 0);
    }
  }
  // GetEvents of count records from the start into a buffer of exactly
  // bufferSize bytes; the list's ancestor ids afterwards.
  std::vector<uint64_t> Read(uint32_t database, uint32_t bufferSize, uint32_t requested, tResult expect,
                             uint32_t expectCount) {
    std::vector<uint8_t> buffer(bufferSize);
    uint32_t count = 0xFFFF;
    EXPECT_EQ(api_->GetEvents(database, 0, 0, buffer.data(), bufferSize, requested, &count, chain_), expect);
    EXPECT_EQ(count, expectCount);
    std::vector<uint64_t> ancestors, hashes;
    EXPECT_EQ(tessel::host::ReadObjectChain(chain_, &ancestors, &hashes), 0);
    EXPECT_TRUE(hashes.empty());
    return ancestors;
  }
  uint64_t Make(uint32_t database, const std::u16string& name, uint64_t parent = 0) {
    uint64_t id = 0;
    EXPECT_EQ(Find(api_, database, 7, name, true, &id, parent), 0);
    return id;
  }

  iLogvane* api_ = nullptr;
  tessel::iObj* chain_ = nullptr;
};

TEST_F(IdListTest, ParentsOfTheRecordsObjectsInRecordOrder) {
  const uint64_t p1 = Make(0, u"p1");
  const uint64_t withParent = Make(0, u"o1", p1);
  const uint64_t noParent = Make(0, u"o2");
  // An object that names itself as parent (a damaged record): its parent
  // field rewritten while no service has the dictionary open.
  const uint64_t self = Make(0, u"o3");
  (void)chain_->Close();
  chain_ = nullptr;
  services_.clear();
  {
    std::fstream f(dir_.path() / "g_objid.dat", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(12 + (IdLow(self) - 1) * 29 + 8);
    f.write(reinterpret_cast<const char*>(&self), 8);
    ASSERT_TRUE(f.good());
  }
  api_ = Open(dir_.str());
  ASSERT_NE(api_, nullptr);
  ASSERT_EQ(tessel::host::CreateStruct(host_->root().root()->Obj(), tessel::STRUCT_OBJECT_CHAIN, &chain_), 0);
  uint64_t parent = 0;
  ASSERT_EQ(lgv::GetObjectInfo(Impl(api_)->FixedDatabase(0), self, &parent, nullptr, nullptr), 0);
  ASSERT_EQ(parent, self);
  ASSERT_EQ(api_->OpenFixedDatabase(5, kRecordSize), 0);
  // An object of database 5 (segment 1's own dictionary) with a parent there.
  const uint64_t p5 = Make(5, u"p5");
  const uint64_t in5 = Make(5, u"o5", p5);
  ASSERT_EQ(IdHigh(in5), 0x05000001u);
  Append(5, kRecordSize,
         {{{8, withParent}},
          {{8, noParent}},
          {{8, self}},
          {{8, MakeId(1, 0xFF000000u)}},
          {{8, in5}},
          {{8, MakeId(999, 0)}}});
  EXPECT_EQ(Read(5, 6 * kRecordSize, 6, 0, 6), (std::vector<uint64_t>{p1, 0, 0, 0, p5, 0}));
  // Values are appended to what the list holds; fewer records than asked still translate.
  EXPECT_EQ(Read(5, 10 * kRecordSize, 10, LGV_FEWER_RECORDS, 6),
            (std::vector<uint64_t>{p1, 0, 0, 0, p5, 0, p1, 0, 0, 0, p5, 0}));
}

TEST_F(IdListTest, StretchesOutsideTheDeliveredRecordsGiveZero) {
  const uint64_t p1 = Make(0, u"p1");
  const uint64_t o1 = Make(0, u"o1", p1);
  struct Case {
    uint32_t database, recordSize, records;
    std::vector<std::vector<std::pair<uint32_t, uint64_t>>> placed;
    std::vector<uint64_t> expected;
  };
  // Stretch i starts at byte 94 i; its id at 94 i + 8.
  const Case cases[] = {
      // 5 x 40 = 200 bytes: stretches 0 and 1 lie inside (the second's id is
      // bytes 22..29 of record 2), stretch 2 (282..) would not.
      {6, 40, 5, {{{8, o1}}, {}, {{22, o1}}, {}, {}}, {p1, p1, 0, 0, 0}},
      // 2 x 200 = 400 bytes: both stretches inside record 0.
      {7, 200, 2, {{{8, o1}, {102, o1}}, {}}, {p1, p1}},
      // 3 x 16 = 48 bytes: no stretch fits at all.
      {8, 16, 3, {{{8, o1}}, {}, {}}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recordSize);
    ASSERT_EQ(api_->OpenFixedDatabase(c.database, c.recordSize), 0);
    Append(c.database, c.recordSize, c.placed);
    lgv::host::FreeArray(chain_, &lgv::host::ObjectChainOf(chain_)->ancestors);
    // The buffer is exactly the records: a read past them is a fault under ASan.
    EXPECT_EQ(Read(c.database, c.records * c.recordSize, c.records, 0, c.records), c.expected);
  }
}

TEST_F(IdListTest, NoTranslationWithoutCountOrChainOrOnFailure) {
  ASSERT_EQ(api_->OpenFixedDatabase(5, kRecordSize), 0);
  const uint64_t o1 = Make(0, u"o1", Make(0, u"p1"));
  Append(5, kRecordSize, {{{8, o1}}});
  std::vector<uint8_t> buffer(kRecordSize);
  EXPECT_EQ(api_->GetEvents(5, 0, 0, buffer.data(), kRecordSize, 1, nullptr, chain_), 0);
  // A structure of another type is not a list.
  tessel::iObj* blob = nullptr;
  ASSERT_EQ(tessel::host::CreateStruct(host_->root().root()->Obj(), tessel::host::STRUCT_TEST_BLOB, &blob), 0);
  uint32_t count = 0;
  EXPECT_EQ(api_->GetEvents(5, 0, 0, buffer.data(), kRecordSize, 1, &count, blob), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(blob->Close(), 0);
  // A failed read (beyond the segment's records) and a read of nothing.
  EXPECT_EQ(api_->GetEvents(5, 5, 0x05000001u, buffer.data(), kRecordSize, 1, &count, chain_),
            LGV_E_INDEX_BEYOND_RECORDS);
  EXPECT_EQ(api_->GetEvents(5, 0, 0, buffer.data(), kRecordSize, 0, &count, chain_), 0);
  std::vector<uint64_t> ancestors;
  ASSERT_EQ(tessel::host::ReadObjectChain(chain_, &ancestors, nullptr), 0);
  EXPECT_TRUE(ancestors.empty());
}

TEST_F(IdListTest, TheHostObjectAliasInARecordNamesTheHostObject) {
  // A host path with folders: the host object has a parent.
  (void)chain_->Close();
  chain_ = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenHost("/opt/lgv/prog"));
  api_ = Open(dir_.str());
  ASSERT_NE(api_, nullptr);
  ASSERT_EQ(tessel::host::CreateStruct(host_->root().root()->Obj(), tessel::STRUCT_OBJECT_CHAIN, &chain_), 0);
  ASSERT_EQ(api_->OpenFixedDatabase(5, kRecordSize), 0);
  uint64_t folder = 0;
  ASSERT_EQ(Find(api_, 0, 2, u"/opt/lgv", false, &folder), 0);
  Append(5, kRecordSize, {{{8, MakeId(2, 0)}}});
  EXPECT_EQ(Read(5, kRecordSize, 1, 0, 1), std::vector<uint64_t>{folder});
}

}  // namespace
}  // namespace lgvtest
