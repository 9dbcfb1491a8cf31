// The service byte budget: which database gives up a segment, and the
// service total kept in step with the member databases.

#include "service_fixture.h"

namespace lgvtest {
namespace {

using namespace logvane;

class BudgetTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    api_ = Open(dir_.str());
    ASSERT_NE(api_, nullptr);
  }
  // Fills a database with count events, one segment per event.
  void Fill(uint32_t db, int count) {
    ASSERT_EQ(api_->SetDatabaseLimit(db, LIMIT_SEGMENT_EVENTS, 1, 0), 0);
    auto rec = Record(uint8_t(db));
    for (int i = 0; i < count; ++i) ASSERT_EQ(api_->AddEvent(db, rec.data(), kRecordSize, nullptr), 0);
  }
  // Makes the oldest segment of a database ageSeconds old. The segments'
  // creation times are whole seconds of the file system otherwise, which a
  // test cannot choose.
  static void AgeOldest(lgv::cEventDatabase* db, uint64_t ageSeconds) {
    lgv::cLockGuard guard(db->lock);
    ASSERT_FALSE(db->segments.empty());
    lgv::cSegment* s = db->segments.front().segment;
    ASSERT_TRUE(s->open);
    s->creationTime = db->helper->GetTimeUtc() - ageSeconds * 10000000ull;
  }
  lgv::cEventDatabase* Db(uint32_t index) { return Impl(api_)->FixedDatabase(index); }
  uint32_t Events(uint32_t db) {
    uint32_t events = 0;
    EXPECT_EQ(api_->GetDatabaseStats(db, &events, nullptr, nullptr), 0);
    return events;
  }
  iLogvane* api_ = nullptr;
};

TEST_F(BudgetTest, TheOldestDatabaseGivesAndEqualAgesGoToTheLowerIndex) {
  struct Case {
    const char* name;
    uint64_t age3, age5;
    uint32_t loser;
  };
  const Case cases[] = {
      {"equal ages: lower index", 100, 100, 3},
      {"older higher index", 100, 200, 5},
      {"older lower index", 300, 200, 3},
  };
  for (uint32_t db : {3u, 5u, 7u}) ASSERT_EQ(api_->OpenFixedDatabase(db, kRecordSize), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fill(3, 2);
    Fill(5, 2);
    AgeOldest(Db(3), c.age3);
    AgeOldest(Db(5), c.age5);
    ASSERT_EQ(api_->SetDatabaseLimit(ALL_DATABASES, LIMIT_SERVICE_BYTES, 1, 0), 0);
    // The event lands in database 7 (a member with one segment, never a candidate).
    auto rec = Record(7);
    ASSERT_EQ(api_->AddEvent(7, rec.data(), kRecordSize, nullptr), 0);
    EXPECT_EQ(Events(3), c.loser == 3 ? 1u : 2u);
    EXPECT_EQ(Events(5), c.loser == 5 ? 1u : 2u);
    ASSERT_EQ(api_->SetDatabaseLimit(ALL_DATABASES, LIMIT_SERVICE_BYTES, 0, 0), 0);
    ASSERT_EQ(api_->PurgeDatabase(ALL_DATABASES), LGV_E_DB_NOT_OPEN);  // most fixed ones are not open
  }
}

TEST_F(BudgetTest, FixedDatabasesGiveBeforeDynamicOnesAndOwnLimitsStayOut) {
  uint32_t dyn = 0;
  ASSERT_EQ(api_->OpenNamedDatabase(u"old", kRecordSize, &dyn), 0);
  ASSERT_EQ(api_->OpenFixedDatabase(4, kRecordSize), 0);
  ASSERT_EQ(api_->OpenFixedDatabase(6, kRecordSize), 0);
  Fill(dyn, 2);
  Fill(4, 2);
  Fill(6, 2);
  // Database 6 has a byte limit of its own: outside the budget, however old.
  ASSERT_EQ(api_->SetDatabaseLimit(6, LIMIT_TOTAL_BYTES, 0xFFFFFFFFu, 0), 0);
  {
    lgv::cDatabaseRef ref;
    ASSERT_EQ(Impl(api_)->LookupDatabase(dyn, &ref), 0);
    AgeOldest(ref.db(), 5000);
  }
  AgeOldest(Db(6), 9000);
  AgeOldest(Db(4), 10);
  ASSERT_EQ(api_->SetDatabaseLimit(ALL_DATABASES, LIMIT_SERVICE_BYTES, 1, 0), 0);
  auto rec = Record(1);
  ASSERT_EQ(api_->AddEvent(4, rec.data(), kRecordSize, nullptr), 0);  // rotates: 4 has 3 segments
  EXPECT_EQ(Events(4), 2u);                                           // gave its oldest
  EXPECT_EQ(Events(dyn), 2u);
  EXPECT_EQ(Events(6), 2u);
  // With no fixed candidate left (4 leaves the budget, 8 has one segment),
  // the dynamic database gives, though 6 is older.
  ASSERT_EQ(api_->SetDatabaseLimit(4, LIMIT_TOTAL_BYTES, 0xFFFFFFFFu, 0), 0);
  ASSERT_EQ(api_->OpenFixedDatabase(8, kRecordSize), 0);
  ASSERT_EQ(api_->AddEvent(8, rec.data(), kRecordSize, nullptr), 0);
  EXPECT_EQ(Events(dyn), 1u);
  EXPECT_EQ(Events(6), 2u);
  EXPECT_EQ(Events(4), 2u);
}

TEST_F(BudgetTest, NoSegmentToGiveStillAppends) {
  ASSERT_EQ(api_->OpenFixedDatabase(2, kRecordSize), 0);
  ASSERT_EQ(api_->SetDatabaseLimit(ALL_DATABASES, LIMIT_SERVICE_BYTES, 1, 0), 0);
  auto rec = Record(2);
  EXPECT_EQ(api_->AddEvent(2, rec.data(), kRecordSize, nullptr), 0);
  EXPECT_EQ(api_->AddEvent(2, rec.data(), kRecordSize, nullptr), 0);
  EXPECT_EQ(Events(2), 2u);
  EXPECT_EQ(Impl(api_)->EnforceServiceBudgetNow(), LGV_E_UNSPECIFIED);
}

TEST_F(BudgetTest, ServiceTotalFollowsAppendsPurgesAndLimits) {
  ASSERT_EQ(api_->OpenFixedDatabase(2, kRecordSize), 0);
  ASSERT_EQ(api_->OpenFixedDatabase(3, kRecordSize), 0);
  uint32_t dyn = 0;
  ASSERT_EQ(api_->OpenNamedDatabase(u"member", kRecordSize, &dyn), 0);
  auto sum = [&] {
    uint64_t total = 0;
    for (uint32_t db : {2u, 3u, dyn}) {
      lgv::cDatabaseRef ref;
      EXPECT_EQ(Impl(api_)->LookupDatabase(db, &ref), 0);
      lgv::DatabaseTotals t = lgv::ReadTotals(ref.db());
      if (t.totalBytesLimit == 0) total += t.bytes;
    }
    return total;
  };
  EXPECT_EQ(Impl(api_)->ServiceBytes(), sum());
  auto rec = Record(9);
  for (uint32_t db : {2u, 3u, dyn, 3u, 3u, 3u}) ASSERT_EQ(api_->AddEvent(db, rec.data(), kRecordSize, nullptr), 0);
  EXPECT_EQ(Impl(api_)->ServiceBytes(), sum());
  // Segments dropped by a database's own retention limit leave the total too.
  ASSERT_EQ(api_->SetDatabaseLimit(3, LIMIT_SEGMENT_EVENTS, 1, 0), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(api_->AddEvent(3, rec.data(), kRecordSize, nullptr), 0);
  ASSERT_EQ(api_->SetDatabaseLimit(3, LIMIT_TOTAL_EVENTS, 1, 0), 0);
  EXPECT_EQ(Events(3), 1u);
  EXPECT_EQ(Impl(api_)->ServiceBytes(), sum());
  // A byte limit of its own takes the database out; clearing it brings it back.
  ASSERT_EQ(api_->SetDatabaseLimit(2, LIMIT_TOTAL_BYTES, 1000000, 0), 0);
  EXPECT_EQ(Impl(api_)->ServiceBytes(), sum());
  ASSERT_EQ(api_->SetDatabaseLimit(2, LIMIT_TOTAL_BYTES, 0, 0), 0);
  EXPECT_EQ(Impl(api_)->ServiceBytes(), sum());
  ASSERT_EQ(api_->PurgeDatabase(dyn), 0);
  EXPECT_EQ(Impl(api_)->ServiceBytes(), sum());
}

}  // namespace
}  // namespace lgvtest
