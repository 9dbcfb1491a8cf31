// Opening a database: segments.dat, the segment list found on disk, the
// first segment's files, and the limits of segment ids.

#include "events/events_fixture.h"

namespace lgvtest {
namespace {

using lgv::cEventDatabase;

class OpenDatabaseTest : public EventsFixture {};

TEST_F(OpenDatabaseTest, EmptyFolderWritesHeaderAndTheFourFilesOfSegmentOne) {
  cEventDatabase* db = OpenDb(94);
  EXPECT_EQ(ReadFile("segments.dat"), (Bytes{0x53, 0x44, 0x42, 0x48, 0x01, 0x00, 0x00, 0x00, 0x5E, 0x00, 0x00, 0x00}));
  EXPECT_EQ(ReadFile("00000001_events.dat"),
            (Bytes{0x50, 0x4C, 0x44, 0x42, 0x0C, 0x00, 0x00, 0x00, 0x5E, 0x00, 0x00, 0x00}));
  Bytes index = Cat({{'O', 'D', 'B', 'T'}, Le32(16), Le32(1040), Le32(0)});
  index.resize(1040, 0);
  EXPECT_EQ(ReadFile("00000001_objbt.dat"), index);
  EXPECT_EQ(ReadFile("00000001_objid.dat"), PldbHeader(29));
  EXPECT_EQ(ReadFile("00000001_objdt.dat"), (Bytes{'O', 'D', 'B', 'O'}));
  EXPECT_EQ(Snapshot().size(), 5u);
  EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{1, 0}}));
  lgv::DatabaseTotals t = lgv::ReadTotals(db);
  EXPECT_EQ(t.events, 0u);
  // An open segment counts its dictionary files, not the events.dat header.
  EXPECT_EQ(t.bytes, 1040u + 12u + 4u);
}

// A segments.dat that cannot be trusted is rebuilt from the segment files:
// first id = the lowest segment with an events.dat, record size = the one
// the events.dat headers give. The damaged file is kept as
// segments.dat.damaged; every segment file keeps its bytes and its records
// read back; nothing is deleted.
TEST_F(OpenDatabaseTest, DamagedHeaderIsRebuiltFromTheSegmentFiles) {
  struct Case {
    const char* what;
    Bytes header;
    bool setAside;  // the old file is damage, not a fresh header
  };
  Bytes short11 = SegmentsHeader(1, 94);
  short11.resize(11);
  const Case cases[] = {
      {"11 bytes", short11, true},
      {"wrong magic", Cat({{'S', 'D', 'B', 'X'}, Le32(1), Le32(94)}), true},
      {"record size flipped", SegmentsHeader(1, 94 ^ 0x10000), true},
      {"record size beyond the maximum", SegmentsHeader(1, 0xFFFFFFFF), true},
      {"record size 0", SegmentsHeader(1, 0), true},
      {"first id beyond every segment", SegmentsHeader(0x1001, 94), true},
      {"first id 0 (fresh header, first segment never made)", SegmentsHeader(0, 94), false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wipe();
    Populate();
    WriteFile("00000001_leftover.dat", {1, 2, 3});
    WriteFile("segments.dat", c.header);
    auto before = Snapshot();
    cEventDatabase* db = OpenDb(94);
    EXPECT_EQ(ReadFile("segments.dat"), SegmentsHeader(1, 94));
    if (c.setAside) {
      EXPECT_EQ(ReadFile("segments.dat.damaged"), c.header);
    } else {
      EXPECT_FALSE(Exists("segments.dat.damaged"));
    }
    EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{1, 2}, {2, 2}, {3, 1}}));
    EXPECT_EQ(ReadAll(db), Cat({Record(94, 1), Record(94, 2), Record(94, 3), Record(94, 4), Record(94, 5)}));
    before.erase("segments.dat");
    auto after = Snapshot();
    after.erase("segments.dat");
    after.erase("segments.dat.damaged");
    EXPECT_EQ(after, before);
    (void)lgv::CloseDatabase(db);
  }
}

// Opening with a record size other than the one the database holds is
// refused and changes nothing, whether segments.dat or, when it is damaged,
// the events.dat headers say so. Without segment files a damaged
// segments.dat is set aside and the database starts new.
TEST_F(OpenDatabaseTest, OtherRecordSizeIsRefusedNeverStartedOver) {
  struct Case {
    const char* what;
    Bytes header;
    bool files;
  };
  const Case cases[] = {
      {"segments.dat says 50", SegmentsHeader(1, 50), true},
      {"segments.dat says 50, no segment files", SegmentsHeader(1, 50), false},
      {"segments.dat damaged, events.dat says 50", Cat({{'X', 'D', 'B', 'H'}, Le32(1), Le32(50)}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wipe();
    WriteFile("segments.dat", c.header);
    if (c.files) WriteFile("00000001_events.dat", EventsFile(50, 3, 1));
    const auto before = Snapshot();
    cEventDatabase* db = NewDb();
    EXPECT_EQ(lgv::OpenDatabase(helper_.get(), db, 94, nullptr), logvane::LGV_E_INVALID_SIZE);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(lgv::OpenDatabase(helper_.get(), db, 94 + 0x01000000, nullptr), logvane::LGV_E_INVALID_SIZE);
  }
  Wipe();
  WriteFile("segments.dat", {1, 2, 3});
  cEventDatabase* db = OpenDb(94);
  EXPECT_EQ(ReadFile("segments.dat.damaged"), (Bytes{1, 2, 3}));
  EXPECT_EQ(ReadFile("segments.dat"), SegmentsHeader(1, 94));
  EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{1, 0}}));
}

// The list holds every segment from the first id on that has files; a
// segment without events.dat is in it as a failed one, so that its id is
// not made again; the next segment is above every id with files, set-aside
// ones included.
TEST_F(OpenDatabaseTest, ListHoldsEverySegmentWithFilesAndNewIdsGoAboveThem) {
  WriteFile("segments.dat", SegmentsHeader(5, 94));
  WriteFile("00000004_events.dat", EventsFile(94, 1, 77));  // below the first id: listed again
  WriteFile("00000005_events.dat", EventsFile(94, 3, 1));
  WriteFile("00000006_events.dat", EventsFile(94, 2, 4));
  WriteFile("00000007_objid.dat", PldbHeader(29));  // no events.dat: a failed segment
  WriteFile("00000008_events.dat", EventsFile(94, 7, 50));
  WriteFile("00000008_objdt.dat", {9, 9});
  WriteFile("00000009_objid.dat", {1});
  WriteFile("0000000B_events.dat.damaged", {2});
  const auto before = Snapshot();
  cEventDatabase* db = OpenDb(94);
  // 9 and 11 hold no events.dat above the newest one (8): no segment was
  // ever there (segments are made events.dat first), so they stay out of the
  // list and new ids pass over them.
  EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{4, 1}, {5, 3}, {6, 2}, {7, 0}, {8, 7}}));
  {
    lgv::cLockGuard g(db->lock);
    EXPECT_TRUE(db->segments[3].segment->failed);
    EXPECT_EQ(lgv::FirstOrdinal(db, db->segments[4]), 6u);
    EXPECT_EQ(db->totalEvents, 13u);
    EXPECT_EQ(db->nextSegmentId, 10u);
    EXPECT_EQ(db->loneIds, (std::vector<uint32_t>{9, 11}));
    EXPECT_FALSE(db->segments[0].segment->open);
  }
  EXPECT_EQ(ReadFile("segments.dat"), SegmentsHeader(4, 94));
  auto now = Snapshot();
  now.erase("segments.dat");
  auto old = before;
  old.erase("segments.dat");
  // The failed 7 below the newest gets an empty stand-in events.dat.
  old["00000007_events.dat"] = PldbHeader(94);
  EXPECT_EQ(now, old);
  // The current segment (8) lacks two dictionary files: appends go on in a
  // new segment, which passes over the lone 9; the next one over 11.
  std::vector<uint64_t> pos = Append(db, 2, 100);
  EXPECT_EQ(pos[0], uint64_t(10) << 32);
  EXPECT_EQ(pos[1], (uint64_t(10) << 32) | 1);
  for (const auto& [name, bytes] : old) EXPECT_EQ(ReadFile(name), bytes) << name;
  {
    lgv::cLockGuard g(db->lock);
    ASSERT_EQ(lgv::CreateSegment(db), 0);
    EXPECT_EQ(db->segments.back().id, 12u);
  }
  EXPECT_EQ(ReadFile("0000000B_events.dat.damaged"), Bytes{2});
  EXPECT_EQ(ReadFile("00000009_objid.dat"), Bytes{1});
}

TEST_F(OpenDatabaseTest, FirstIdWithoutFilesMovesToTheFirstSegmentThatHasThem) {
  WriteFile("segments.dat", SegmentsHeader(5, 94));
  WriteFile("00000006_events.dat", EventsFile(94, 2, 4));
  cEventDatabase* db = OpenDb(94);
  EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{6, 2}}));
  EXPECT_EQ(ReadFile("segments.dat"), SegmentsHeader(6, 94));
  EXPECT_EQ(ReadFile("00000006_events.dat"), EventsFile(94, 2, 4));
  (void)lgv::CloseDatabase(db);
  // A valid header without any segment file: the database goes on at its
  // first id, not at 1.
  Wipe();
  WriteFile("segments.dat", SegmentsHeader(5, 94));
  db = OpenDb(94);
  EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{5, 0}}));
}

TEST_F(OpenDatabaseTest, UnopenedSegmentCountsWholeRecordsOfItsFileSize) {
  struct Case {
    size_t size;
    uint64_t count;
  };
  for (Case c : {Case{0, 0}, Case{5, 0}, Case{11, 0}, Case{12, 0}, Case{12 + 2 * 94 + 10, 2}}) {
    SCOPED_TRACE(c.size);
    Wipe();
    Bytes content = EventsFile(94, 3, 1);
    content.resize(c.size);
    WriteFile("segments.dat", SegmentsHeader(3, 94));
    WriteFile("00000003_events.dat", content);
    cEventDatabase* db = OpenDb(94);
    EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{3, c.count}}));
    (void)lgv::CloseDatabase(db);
  }
}

// The folder is listed once per open; what each loaded entry carries must
// be what the per-segment queries give: a stray "*.dat" file counts in its
// segment's bytes, other files do not, an events.dat shorter than its header
// counts 0 events, and a segment without events.dat (6) is a failed entry
// that does not end the list.
TEST_F(OpenDatabaseTest, LoadedSegmentsMeasureAsThePerSegmentQueries) {
  WriteFile("segments.dat", SegmentsHeader(3, 94));
  WriteFile("00000003_events.dat", EventsFile(94, 2, 1));
  WriteFile("00000003_objid.dat", PldbHeader(29));
  WriteFile("00000003_stray.dat", {1, 2, 3});
  WriteFile("00000003_note.txt", {1, 2, 3, 4, 5});
  WriteFile("00000004_events.dat", {'P', 'L'});
  WriteFile("00000005_events.dat", EventsFile(94, 1, 7));
  WriteFile("00000005_objdt.dat", {'O', 'D', 'B', 'O'});
  WriteFile("00000006_objdt.dat", {'O', 'D', 'B', 'O'});
  WriteFile("00000007_events.dat", EventsFile(94, 4, 9));
  cEventDatabase* db = OpenDb(94);
  EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{3, 2}, {4, 0}, {5, 1}, {6, 0}, {7, 4}}));
  lgv::cLockGuard g(db->lock);
  EXPECT_EQ(db->nextSegmentId, 8u);
  uint64_t bytes = 0;
  for (const lgv::SegmentEntry& e : db->segments) {
    SCOPED_TRACE(e.id);
    uint64_t want = 0;
    ASSERT_EQ(helper_->GetFilesSize(u"*.dat", e.id, &want), 0);
    EXPECT_EQ(e.bytes, want);
    bytes += e.bytes;
    if (e.id == 6) continue;
    ASSERT_EQ(helper_->GetFileCreationTime(u"events.dat", e.id, &want), 0);
    EXPECT_EQ(e.segment->creationTime, want);
    EXPECT_NE(want, 0u);
  }
  EXPECT_EQ(db->segments[0].bytes, 12u + 2 * 94 + 12 + 3);
  EXPECT_EQ(db->segments[1].bytes, 2u);
  EXPECT_EQ(db->totalBytes, bytes);
  EXPECT_EQ(db->totalEvents, 7u);
  EXPECT_EQ(lgv::FirstOrdinal(db, db->segments[2]), 2u);
  EXPECT_EQ(lgv::FirstOrdinal(db, db->segments[4]), 3u);
}

TEST_F(OpenDatabaseTest, ArgumentsAndStateAreChecked) {
  cEventDatabase* db = NewDb();
  EXPECT_EQ(lgv::OpenDatabase(nullptr, db, 94, nullptr), logvane::LGV_E_INVALID_ARG);
  EXPECT_EQ(lgv::OpenDatabase(helper_.get(), db, 94, nullptr), 0);
  EXPECT_EQ(lgv::OpenDatabase(helper_.get(), db, 94, nullptr), logvane::LGV_E_ALREADY_DONE);
  Bytes r = Record(94, 1);
  EXPECT_EQ(lgv::CloseDatabase(db), 0);
  EXPECT_EQ(lgv::AppendEvent(db, r.data(), 94, nullptr), logvane::LGV_E_DB_NOT_OPEN);
  EXPECT_EQ(lgv::ClearDatabase(db), logvane::LGV_E_DB_NOT_OPEN);
  EXPECT_EQ(lgv::FlushDatabase(db), logvane::LGV_E_DB_NOT_OPEN);
  // Closing keeps what the next open reads again.
  EXPECT_EQ(lgv::OpenDatabase(helper_.get(), db, 94, nullptr), 0);
  EXPECT_EQ(List(db).size(), 1u);

  cEventDatabase never;
  lgv::cLockGuard g(never.lock);
  EXPECT_EQ(lgv::CreateSegment(&never), logvane::LGV_E_DB_NOT_ATTACHED);
}

// Segment ids live in 24 bits of an event identifier: the id after
// 0xFFFFFF is refused instead of aliasing segment 0.
TEST_F(OpenDatabaseTest, SegmentIdsStopAt24Bits) {
  cEventDatabase* db = OpenDb(94);
  lgv::cLockGuard g(db->lock);
  db->nextSegmentId = 0xFFFFFF;
  ASSERT_EQ(lgv::CreateSegment(db), 0);
  EXPECT_EQ(db->segments.back().id, 0xFFFFFFu);
  EXPECT_TRUE(Exists("00FFFFFF_events.dat"));
  EXPECT_EQ(lgv::CreateSegment(db), logvane::LGV_E_OUT_OF_SPACE);
  EXPECT_FALSE(Exists("01000000_events.dat"));
  EXPECT_EQ(db->segments.size(), 2u);
  // Rotation that cannot make a segment leaves the append where it was.
  db->limits[logvane::LIMIT_SEGMENT_EVENTS] = 1;
  std::vector<uint64_t> pos = Append(db, 2, 1);
  EXPECT_EQ(pos[1], (uint64_t(0xFFFFFF) << 32) | 1);
}

// With the ids used up, retention still holds the database to its limits:
// the segments before the last one go as they would after a rotation, and
// the last one takes every append.
// After the last id the segments go on at the lowest id no file uses, in
// ring order: positions, the list, reads by ordinal and by position, the
// header's first id and a reopen (writable and read-only) all see the top
// run first, then the low run; retention drops the top run first.
TEST_F(OpenDatabaseTest, SegmentIdsGoOnInTheLowestFreeRangeAfterTheLastOne) {
  WriteFile("segments.dat", SegmentsHeader(0xFFFFFE, 94));
  WriteFile("00FFFFFE_events.dat", EventsFile(94, 0, 0));  // a newest segment whose dictionary comes on first use
  using List_ = std::vector<std::pair<uint32_t, uint64_t>>;
  Bytes all;
  {
    cEventDatabase* db = OpenDb(94);
    lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 2);
    const std::vector<uint64_t> pos = Append(db, 9, 1);
    const std::vector<uint64_t> want = {uint64_t(0xFFFFFE) << 32, (uint64_t(0xFFFFFE) << 32) | 1,
                                        uint64_t(0xFFFFFF) << 32, (uint64_t(0xFFFFFF) << 32) | 1,
                                        uint64_t(1) << 32,        (uint64_t(1) << 32) | 1,
                                        uint64_t(2) << 32,        (uint64_t(2) << 32) | 1,
                                        uint64_t(3) << 32};
    EXPECT_EQ(pos, want);
    EXPECT_EQ(List(db), (List_{{0xFFFFFE, 2}, {0xFFFFFF, 2}, {1, 2}, {2, 2}, {3, 1}}));
    EXPECT_EQ(ReadFile("segments.dat"), SegmentsHeader(0xFFFFFE, 94));
    all = ReadAll(db);
    ASSERT_EQ(all.size(), 9u * 94);
    for (uint32_t i = 0; i < 9; ++i)
      EXPECT_EQ(Bytes(all.begin() + i * 94, all.begin() + (i + 1) * 94), Record(94, 1 + i));
    // By position, on both sides of the wrap.
    Bytes one(94);
    uint32_t count = 0;
    for (uint32_t i = 0; i < 9; ++i) {
      ASSERT_EQ(lgv::ReadEvents(db, uint32_t(pos[i]), uint32_t(pos[i] >> 32), one.data(), 1, 94, &count), 0) << i;
      EXPECT_EQ(one, Record(94, 1 + i)) << i;
    }
    (void)lgv::CloseDatabase(db);
  }
  {
    cEventDatabase* reader = nullptr;
    ASSERT_EQ(OpenReader(94, &reader), 0);
    EXPECT_EQ(List(reader), (List_{{0xFFFFFE, 2}, {0xFFFFFF, 2}, {1, 2}, {2, 2}, {3, 1}}));
    EXPECT_EQ(ReadAll(reader), all);
  }
  // A reopen goes on after the newest, and retention takes the top run first.
  cEventDatabase* db = OpenDb(94);
  EXPECT_EQ(List(db), (List_{{0xFFFFFE, 2}, {0xFFFFFF, 2}, {1, 2}, {2, 2}, {3, 1}}));
  EXPECT_EQ(ReadAll(db), all);
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 2);
  const std::vector<uint64_t> later = Append(db, 2, 10);
  EXPECT_EQ(later[1], uint64_t(4) << 32);
  lgv::StoreLimit(db, logvane::LIMIT_TOTAL_EVENTS, 6);
  Append(db, 1, 12);
  EXPECT_EQ(List(db), (List_{{2, 2}, {3, 2}, {4, 2}}));
  for (uint32_t gone : {0xFFFFFEu, 0xFFFFFFu, 1u}) EXPECT_FALSE(Exists(SegmentFile(gone, "events.dat"))) << gone;
  EXPECT_EQ(ReadFile("segments.dat"), SegmentsHeader(2, 94));
}

// The wrap never goes into a segment: where the lowest free id lies after
// the oldest segment (segment 1 is still kept), no segment is made, appends
// go on in the last one, and retention keeps the database to its limits.
TEST_F(OpenDatabaseTest, RetentionGoesOnWhenTheSegmentIdsAreUsedUp) {
  // Two whole segments, 1 (one record) and 0xFFFFFE, as rotation makes them.
  Bytes index = Cat({{'O', 'D', 'B', 'T'}, Le32(16), Le32(1040), Le32(0)});
  index.resize(1040, 0);
  for (uint32_t id : {1u, 0xFFFFFEu}) {
    WriteFile(SegmentFile(id, "events.dat"), EventsFile(94, id == 1 ? 1 : 0, 100));
    WriteFile(SegmentFile(id, "objbt.dat"), index);
    WriteFile(SegmentFile(id, "objid.dat"), PldbHeader(29));
    WriteFile(SegmentFile(id, "objdt.dat"), Bytes{'O', 'D', 'B', 'O'});
  }
  WriteFile("segments.dat", SegmentsHeader(1, 94));
  using List_ = std::vector<std::pair<uint32_t, uint64_t>>;
  cEventDatabase* db = OpenDb(94);
  EXPECT_EQ(List(db), (List_{{1, 1}, {0xFFFFFE, 0}}));
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 2);
  const std::vector<uint64_t> pos = Append(db, 6, 1);
  EXPECT_EQ(pos[2], uint64_t(0xFFFFFF) << 32);
  EXPECT_EQ(pos[4], (uint64_t(0xFFFFFF) << 32) | 2);  // no id before segment 1 is free
  EXPECT_EQ(List(db), (List_{{1, 1}, {0xFFFFFE, 2}, {0xFFFFFF, 4}}));
  EXPECT_EQ(ReadFile("segments.dat"), SegmentsHeader(1, 94));
  // Retention goes on although no segment can be made: segment 1 and
  // 0xFFFFFE go, never the current one.
  lgv::StoreLimit(db, logvane::LIMIT_TOTAL_EVENTS, 3);
  Append(db, 1, 7);
  EXPECT_EQ(List(db), (List_{{0xFFFFFF, 5}}));
  EXPECT_FALSE(Exists("00000001_events.dat"));
  EXPECT_FALSE(Exists("00FFFFFE_events.dat"));
  EXPECT_EQ(ReadFile("segments.dat"), SegmentsHeader(0xFFFFFF, 94));
}

TEST_F(OpenDatabaseTest, ClearLeavesAnEmptyDatabaseWithAFreshSegmentOne) {
  cEventDatabase* db = OpenDb(94);
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 2);
  Append(db, 5, 1);
  WriteFile("unrelated.txt", {1});
  ASSERT_EQ(List(db).size(), 3u);
  EXPECT_EQ(lgv::ClearDatabase(db), 0);
  EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{1, 0}}));
  EXPECT_FALSE(Exists("00000002_events.dat"));
  EXPECT_TRUE(Exists("unrelated.txt"));  // a clear deletes only names the engine makes
  EXPECT_EQ(ReadFile("segments.dat"), SegmentsHeader(1, 94));
  EXPECT_EQ(lgv::ReadTotals(db).events, 0u);
}

}  // namespace
}  // namespace lgvtest
