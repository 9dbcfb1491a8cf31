// Reading consecutive events from any position, overwriting one in place,
// and the oldest segment's time.

#include "events/events_fixture.h"

namespace lgvtest {
namespace {

using lgv::cEventDatabase;

// Record size in bytes. An events.dat of n records is 12 + n * RS bytes long, so segment 2 with
// its five records has 482.
constexpr uint32_t RS = 94;

// Segments 1 (records seeded 0..9) and 2 (seeded 10..14).
class ReadTest : public EventsFixture {
 protected:
  void SetUp() override {
    EventsFixture::SetUp();
    db_ = OpenDb(RS);
    // Set before the appends, so that the eleventh record rotates into segment 2 and 15 records
    // split as 10 and 5.
    lgv::StoreLimit(db_, logvane::LIMIT_SEGMENT_EVENTS, 10);
    Append(db_, 15, 0);
    ASSERT_EQ(List(db_), (std::vector<std::pair<uint32_t, uint64_t>>{{1, 10}, {2, 5}}));
  }

  struct Outcome {
    lgv::tResult result;
    uint32_t count;
    std::vector<uint32_t> seeds;  // of the records counted
  };
  // Reads into a buffer one byte longer than the size it reports; that last byte must stay 0xEE.
  // count starts at 0xDEAD, so a call that leaves it unset shows up in the comparison.
  Outcome Read(uint32_t low, uint32_t high, uint32_t requested, uint32_t bufferRecords) {
    Bytes buffer(size_t(bufferRecords) * RS + 1, 0xEE);
    uint32_t count = 0xDEAD;
    Outcome o;
    o.result = lgv::ReadEvents(db_, low, high, buffer.data(), requested, bufferRecords * RS, &count);
    o.count = count;
    EXPECT_EQ(buffer.back(), 0xEE) << "wrote past the buffer";
    // Bounded by bufferRecords too, so that a wrong count fails an expectation instead of reading
    // past the buffer.
    for (uint32_t i = 0; i < count && i < bufferRecords; ++i) {
      Bytes r(buffer.begin() + i * RS, buffer.begin() + (i + 1) * RS);
      o.seeds.push_back(SeedOf(r));
    }
    return o;
  }
  // Finds the seed by comparing whole records, so one wrong byte gives 999. Seeds used in these
  // tests must stay below 64.
  static uint32_t SeedOf(const Bytes& r) {
    for (uint32_t s = 0; s < 64; ++s) {
      if (r == Record(RS, s)) return s;
    }
    return 999;
  }

  cEventDatabase* db_ = nullptr;
};

TEST_F(ReadTest, PositionsAndBoundaries) {
  struct Case {
    const char* what;
    uint32_t low, high, requested, bufferRecords;
    lgv::tResult result;
    std::vector<uint32_t> seeds;
  };
  // high 0 makes low an ordinal over the whole database, a listed segment id makes it an index in
  // that segment, and 0xFFFFFFFF makes the pair a negative 64-bit distance from the end: low
  // 0xFFFFFFFD is -3, and 15 - 3 gives ordinal 12. With room for 3 of 4 records from ordinal 8,
  // only 8 and 9 come back: the two still wanted from segment 2 do not fit the one slot left.
  const Case cases[] = {
      {"across the segment boundary", 8, 0, 4, 4, 0, {8, 9, 10, 11}},
      {"whole database", 0, 0, 15, 15, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {"last record from the end", 0xFFFFFFFF, 0xFFFFFFFF, 1, 1, 0, {14}},
      {"last three from the end", 0xFFFFFFFD, 0xFFFFFFFF, 3, 3, 0, {12, 13, 14}},
      {"2^32 before the end starts at the first", 0, 0xFFFFFFFF, 2, 2, 0, {0, 1}},
      {"inside segment 2", 1, 2, 2, 2, 0, {11, 12}},
      {"segment 2 past its records", 5, 2, 1, 1, logvane::LGV_E_INDEX_BEYOND_RECORDS, {}},
      {"segment 2 runs out", 4, 2, 3, 3, logvane::LGV_FEWER_RECORDS, {14}},
      {"unknown segment reads as an ordinal", 3, 7, 2, 2, 0, {3, 4}},
      {"past the end", 15, 0, 1, 1, logvane::LGV_FEWER_RECORDS, {}},
      {"buffer larger than asked", 8, 0, 3, 10, 0, {8, 9, 10}},
      {"buffer smaller than asked", 8, 0, 4, 3, logvane::LGV_FEWER_RECORDS, {8, 9}},
      {"nothing asked", 3, 0, 0, 1, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = Read(c.low, c.high, c.requested, c.bufferRecords);
    EXPECT_EQ(o.result, c.result);
    // For an index past a segment's records only the result code is pinned, not the count.
    if (o.result != logvane::LGV_E_INDEX_BEYOND_RECORDS) {
      EXPECT_EQ(o.count, c.seeds.size());
      EXPECT_EQ(o.seeds, c.seeds);
    }
  }
}

TEST_F(ReadTest, AfterADropOrdinalsAndTheEndStillAgree) {
  // Storing the limit drops at once, without an append: 15 events exceed 5, so segment 1 goes
  // whole.
  lgv::StoreLimit(db_, logvane::LIMIT_TOTAL_EVENTS, 5);
  ASSERT_EQ(List(db_), (std::vector<std::pair<uint32_t, uint64_t>>{{2, 5}}));
  EXPECT_EQ(Read(0xFFFFFFFF, 0xFFFFFFFF, 1, 1).seeds, (std::vector<uint32_t>{14}));
  // Ordinals count from the oldest segment left, so 0 now names seed 10.
  EXPECT_EQ(Read(0, 0, 1, 1).seeds, (std::vector<uint32_t>{10}));
}

TEST_F(ReadTest, ArgumentsAndEmptyDatabase) {
  uint32_t count = 7;
  EXPECT_EQ(lgv::ReadEvents(db_, 0, 0, nullptr, 1, RS, &count), logvane::LGV_E_INVALID_ARG);
  // The 7 is overwritten even though the call is refused.
  EXPECT_EQ(count, 0u);
  (void)lgv::CloseDatabase(db_);
  Bytes b(RS);
  EXPECT_EQ(lgv::ReadEvents(db_, 0, 0, b.data(), 1, RS, &count), logvane::LGV_E_DB_NOT_OPEN);
  EXPECT_EQ(lgv::OldestSegmentTime(db_), 0u);
  EXPECT_EQ(lgv::OldestSegmentAge(db_), 0u);
}

TEST_F(ReadTest, WriteEventOverwritesInPlace) {
  Bytes r = Record(RS, 40);
  EXPECT_EQ(lgv::WriteEvent(db_, 2, 0, r.data(), RS), 0);  // 0: current segment
  EXPECT_EQ(lgv::WriteEvent(db_, 0, 1, r.data(), RS), 0);
  EXPECT_EQ(Read(0, 1, 1, 1).seeds, (std::vector<uint32_t>{40}));
  EXPECT_EQ(Read(2, 2, 1, 1).seeds, (std::vector<uint32_t>{40}));
  // Index 5 is one past the last of five records: an overwrite never extends the segment.
  EXPECT_EQ(lgv::WriteEvent(db_, 5, 0, r.data(), RS), logvane::LGV_E_WRITE_FAILED);
  EXPECT_EQ(lgv::WriteEvent(db_, 0, 0, r.data(), RS - 1), logvane::LGV_E_WRITE_FAILED);
  // Unlike a read, an unknown segment id is refused here, not taken as an ordinal.
  EXPECT_EQ(lgv::WriteEvent(db_, 0, 9, r.data(), RS), logvane::LGV_E_OBJECT_NOT_FOUND);
  EXPECT_EQ(lgv::ReadTotals(db_).events, 15u);
  EXPECT_EQ(ReadFile("00000002_events.dat").size(), 12u + 5 * RS);
}

TEST_F(ReadTest, OldestSegmentTimeIsTheFirstSegmentsCreation) {
  const uint64_t t = lgv::OldestSegmentTime(db_);
  const uint64_t now = helper_->GetTimeUtc();
  EXPECT_NE(t, 0u);
  EXPECT_LE(t, now);
  EXPECT_LT(now - t, uint64_t(600) * 10000000);
  lgv::cLockGuard g(db_->lock);
  EXPECT_EQ(t, db_->segments.front().segment->creationTime);
}

}  // namespace
}  // namespace lgvtest
