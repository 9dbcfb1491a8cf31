// Appending, rotation into new segments and retention of old ones.

#include "events/events_fixture.h"
#include "tessel/host.h"

namespace lgvtest {
namespace {

using lgv::cEventDatabase;
using List_t = std::vector<std::pair<uint32_t, uint64_t>>;

// Drives one database of 94-byte records through appends, limits and drops, then checks the
// in-memory segment list and totals against the files on disk. An append first runs maintenance,
// which may open a new segment or drop old ones, and only then writes the record to the last
// segment. Storing a limit runs the same maintenance at once, so the order of StoreLimit and
// Append calls decides what each test sees. Expected lists are pairs of segment id and event
// count, oldest first.
class AppendTest : public EventsFixture {};

TEST_F(AppendTest, FirstEventLandsAtIndexZeroOfSegmentOne) {
  cEventDatabase* db = OpenDb(94);
  std::vector<uint64_t> pos = Append(db, 2, 7);
  // A position holds the segment id in its high 32 bits and the index within that segment in its
  // low 32 bits.
  EXPECT_EQ(pos[0], uint64_t(1) << 32);
  EXPECT_EQ(pos[1], (uint64_t(1) << 32) | 1);
  EXPECT_EQ(ReadFile("00000001_events.dat"), EventsFile(94, 2, 7));
  lgv::DatabaseTotals t = lgv::ReadTotals(db);
  EXPECT_EQ(t.events, 2u);
  // The total counts records and the dictionary files, but not the 12-byte header of the events
  // file: 188 + 1056 = 1244.
  EXPECT_EQ(t.bytes, 2u * 94 + 1040 + 12 + 4);
}

TEST_F(AppendTest, WrongLengthIsRefusedAndTotalsStay) {
  cEventDatabase* db = OpenDb(94);
  Append(db, 1, 1);
  const lgv::DatabaseTotals before = lgv::ReadTotals(db);
  // One byte longer than a record, so the 95-byte attempt still reads inside the buffer.
  Bytes r = Record(95, 1);
  for (uint32_t length : {93u, 95u, 0u}) {
    EXPECT_EQ(lgv::AppendEvent(db, r.data(), length, nullptr), logvane::LGV_E_WRITE_FAILED) << length;
  }
  EXPECT_EQ(lgv::AppendEvent(db, nullptr, 94, nullptr), logvane::LGV_E_WRITE_FAILED);
  EXPECT_EQ(lgv::ReadTotals(db).events, before.events);
  EXPECT_EQ(lgv::ReadTotals(db).bytes, before.bytes);
  EXPECT_EQ(ReadFile("00000001_events.dat").size(), 12u + 94);
}

// The service budget brackets an append with the totals this reports: they
// must take in whatever the append's maintenance changed, also when the
// record itself is refused after a rotation.
TEST_F(AppendTest, AppendReportsTheBytesAroundItForTheBudget) {
  cEventDatabase* db = OpenDb(94);
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 1);
  Bytes r = Record(94, 1);
  lgv::AppendTotals t;
  uint64_t before = lgv::ReadTotals(db).bytes;
  ASSERT_EQ(lgv::AppendEvent(db, r.data(), 94, nullptr, &t), 0);
  EXPECT_EQ(t.bytesBefore, before);
  EXPECT_EQ(t.bytesAfter, before + 94);
  EXPECT_EQ(t.totalBytesLimit, 0u);
  // Segment 2 is made before the record is refused: its files count.
  before = lgv::ReadTotals(db).bytes;
  // Segment 1 already holds its one allowed event, so maintenance rotates before the 93-byte
  // length is refused. The empty segment 2 stays and adds its 1056 dictionary bytes.
  EXPECT_EQ(lgv::AppendEvent(db, r.data(), 93, nullptr, &t), logvane::LGV_E_WRITE_FAILED);
  EXPECT_EQ(List(db), (List_t{{1, 1}, {2, 0}}));
  EXPECT_EQ(t.bytesBefore, before);
  EXPECT_EQ(t.bytesAfter, lgv::ReadTotals(db).bytes);
  EXPECT_EQ(t.bytesAfter, before + 1056);
  lgv::StoreLimit(db, logvane::LIMIT_TOTAL_BYTES, 1u << 30);
  // Segment 2 is still empty, so this append fills it without another rotation.
  ASSERT_EQ(lgv::AppendEvent(db, r.data(), 94, nullptr, &t), 0);
  EXPECT_EQ(t.totalBytesLimit, 1u << 30);
  (void)lgv::CloseDatabase(db);
  EXPECT_EQ(lgv::AppendEvent(db, r.data(), 94, nullptr, &t), logvane::LGV_E_DB_NOT_OPEN);
  EXPECT_EQ(t.bytesAfter, t.bytesBefore);
  EXPECT_EQ(lgv::AppendEvent(nullptr, r.data(), 94, nullptr, &t), logvane::LGV_E_INVALID_ARG);
  EXPECT_EQ(t.bytesBefore, 0u);
  EXPECT_EQ(t.bytesAfter, 0u);
}

TEST_F(AppendTest, SegmentEventLimitRotatesBeforeTheAppend) {
  cEventDatabase* db = OpenDb(94);
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 2);
  std::vector<uint64_t> pos = Append(db, 3, 1);
  EXPECT_EQ(pos[2], uint64_t(2) << 32);
  EXPECT_EQ(List(db), (List_t{{1, 2}, {2, 1}}));
  // Seeds run on across the rotation: the third record has seed 3 and is the first in segment 2.
  EXPECT_EQ(ReadFile("00000002_events.dat"), EventsFile(94, 1, 3));
  // segments.dat is rewritten with every new segment; the first id stays.
  EXPECT_EQ(ReadFile("segments.dat"), SegmentsHeader(1, 94));
}

TEST_F(AppendTest, SegmentByteLimitRotatesOnceReached) {
  cEventDatabase* db = OpenDb(94);
  // Segment 1 measures 1056 dictionary bytes plus 94 per record.
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_BYTES, 1056 + 2 * 94);
  // After two records segment 1 measures 1056 + 188 = 1244 bytes, which equals the limit. Reaching
  // it is enough, so the third record goes to segment 2.
  Append(db, 3, 1);
  EXPECT_EQ(List(db), (List_t{{1, 2}, {2, 1}}));
}

TEST_F(AppendTest, TotalEventLimitDropsTheOldestBeforeTheTwelfth) {
  cEventDatabase* db = OpenDb(94);
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 4);
  lgv::StoreLimit(db, logvane::LIMIT_TOTAL_EVENTS, 10);
  Append(db, 11, 1);
  // Before the eleventh append the total was exactly 10, which does not exceed the limit, so
  // nothing was dropped.
  EXPECT_EQ(List(db), (List_t{{1, 4}, {2, 4}, {3, 3}}));
  EXPECT_EQ(lgv::ReadTotals(db).events, 11u);
  // Now 11 exceeds 10 and segment 1 goes as a whole: 11 - 4 + 1 leaves 8 events.
  Append(db, 1, 12);
  EXPECT_EQ(List(db), (List_t{{2, 4}, {3, 4}}));
  EXPECT_EQ(lgv::ReadTotals(db).events, 8u);
  EXPECT_FALSE(Exists("00000001_events.dat"));
  EXPECT_FALSE(Exists("00000001_objbt.dat"));
  EXPECT_EQ(ReadFile("segments.dat"), SegmentsHeader(2, 94));
  lgv::cLockGuard g(db->lock);
  // Ordinals count from the oldest segment still present, so segment 2 now starts at 0 and segment
  // 3 follows its four events.
  EXPECT_EQ(lgv::FirstOrdinal(db, db->segments[0]), 0u);
  EXPECT_EQ(lgv::FirstOrdinal(db, db->segments[1]), 4u);
}

// The byte limit is a size the database may reach: exactly at it nothing
// goes, one byte below it the oldest segment does.
TEST_F(AppendTest, TotalByteLimitKeepsExactlyThatManyBytes) {
  cEventDatabase* db = OpenDb(94);
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 4);
  Append(db, 10, 1);
  const List_t all = {{1, 4}, {2, 4}, {3, 2}};
  ASSERT_EQ(List(db), all);
  // Each segment's files hold 1040 + 12 + 4 bytes besides its records (as
  // FirstEventLandsAtIndexZeroOfSegmentOne spells out), and 94 per record.
  const uint64_t bytes = 3 * (1040 + 12 + 4) + 10 * 94;
  ASSERT_EQ(lgv::ReadTotals(db).bytes, bytes);
  lgv::StoreLimit(db, logvane::LIMIT_TOTAL_BYTES, bytes);
  EXPECT_EQ(List(db), all);
  EXPECT_TRUE(Exists("00000001_events.dat"));
  lgv::StoreLimit(db, logvane::LIMIT_TOTAL_BYTES, bytes - 1);
  EXPECT_EQ(List(db), (List_t{{2, 4}, {3, 2}}));
  EXPECT_FALSE(Exists("00000001_events.dat"));
  EXPECT_EQ(lgv::ReadTotals(db).bytes, bytes - 1056 - 4 * 94);
}

TEST_F(AppendTest, TheCurrentSegmentIsNeverDropped) {
  cEventDatabase* db = OpenDb(94);
  Append(db, 3, 1);
  lgv::StoreLimit(db, logvane::LIMIT_TOTAL_EVENTS, 1);
  lgv::StoreLimit(db, logvane::LIMIT_TOTAL_BYTES, 1);
  // Both totals are far over their limits, but the only segment is also the one being written.
  Append(db, 1, 4);
  EXPECT_EQ(List(db), (List_t{{1, 4}}));
}

TEST_F(AppendTest, LoweredByteLimitDropsAtOnceDownToOneSegment) {
  cEventDatabase* db = OpenDb(94);
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 2);
  Append(db, 6, 1);
  ASSERT_EQ(List(db).size(), 3u);
  // Segment 3 is full at 2 events; with rotation left on, the maintenance started by the next
  // StoreLimit could open a segment 4 and change the expected list.
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 0);
  lgv::StoreLimit(db, logvane::LIMIT_TOTAL_BYTES, 1);
  EXPECT_EQ(List(db), (List_t{{3, 2}}));
  EXPECT_EQ(ReadFile("segments.dat"), SegmentsHeader(3, 94));
}

TEST_F(AppendTest, OldestAgeKeepsExactlyNSecondsAndDropsAfter) {
  cEventDatabase* db = OpenDb(94);
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 1);
  Append(db, 2, 1);
  ASSERT_EQ(List(db).size(), 2u);
  // Creation times count in units of 100 nanoseconds.
  const uint64_t second = 10000000;
  auto setAge = [&](uint64_t seconds) {
    lgv::cLockGuard g(db->lock);
    // Half a second into the age, so that the test has time to run.
    db->segments[0].segment->creationTime = helper_->GetTimeUtc() - seconds * second - second / 2;
  };
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 0);
  setAge(30);
  // An age of 30.5 seconds counts as 30 whole seconds, which is not over the limit; 31.5 counts as
  // 31 and is.
  lgv::StoreLimit(db, logvane::LIMIT_OLDEST_AGE, 30);
  EXPECT_EQ(List(db).size(), 2u);
  EXPECT_EQ(lgv::OldestSegmentAge(db), 30u);
  setAge(31);
  EXPECT_EQ(lgv::MaintainDatabase(db, false), 0);
  EXPECT_EQ(List(db), (List_t{{2, 1}}));
}

TEST_F(AppendTest, ForcedDropTakesExactlyOneSegment) {
  cEventDatabase* db = OpenDb(94);
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 1);
  Append(db, 3, 1);
  ASSERT_EQ(List(db).size(), 3u);
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 0);
  EXPECT_EQ(lgv::DropOldestSegment(db), 0);
  EXPECT_EQ(List(db), (List_t{{2, 1}, {3, 1}}));
  EXPECT_EQ(lgv::DropOldestSegment(db), 0);
  // With one segment left the call still succeeds, but drops nothing.
  EXPECT_EQ(lgv::DropOldestSegment(db), 0);
  EXPECT_EQ(List(db), (List_t{{3, 1}}));
  lgv::DatabaseTotals t = lgv::ReadTotals(db);
  EXPECT_EQ(t.events, 1u);
  EXPECT_EQ(t.segments, 1u);
}

// The header naming the new first segment goes to disk before the dropped
// segment's files are deleted; if it cannot be written nothing is dropped,
// so the database on disk never names a first segment that is gone.
TEST_F(AppendTest, DropWhoseHeaderCannotBeWrittenKeepsTheSegment) {
  cEventDatabase* db = OpenDb(94);
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 2);
  Append(db, 3, 1);
  {
    // The limits are written directly because StoreLimit would run maintenance at once and drop
    // segment 1 before the fault is in place.
    lgv::cLockGuard g(db->lock);
    db->limits[logvane::LIMIT_SEGMENT_EVENTS] = 0;
    db->limits[logvane::LIMIT_TOTAL_EVENTS] = 1;
  }
  tessel::host::FaultPlan plan;
  // Only the first file operation fails, so this also pins the header write as the first thing a
  // drop does on disk.
  plan.failAt = 1;
  plan.scope = tessel::host::FaultPlan::FILE_IO;
  tessel::host::SetFaultPlan(plan);
  EXPECT_EQ(lgv::MaintainDatabase(db, false), logvane::LGV_E_WRITE_FAILED);
  EXPECT_TRUE(tessel::host::FaultInjected());
  tessel::host::ClearFaultPlan();
  EXPECT_EQ(List(db), (List_t{{1, 2}, {2, 1}}));
  EXPECT_EQ(ReadFile("00000001_events.dat"), EventsFile(94, 2, 1));
  EXPECT_EQ(ReadFile("segments.dat"), SegmentsHeader(1, 94));
  // The next maintenance drops it.
  EXPECT_EQ(lgv::MaintainDatabase(db, false), 0);
  EXPECT_EQ(List(db), (List_t{{2, 1}}));
  EXPECT_EQ(ReadFile("segments.dat"), SegmentsHeader(2, 94));
}

}  // namespace
}  // namespace lgvtest
