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

// A header that does not fit is rewritten {"SDBH", 0, size}; segment 1 is
// then made afresh, its old files deleted first (only the names we make).
TEST_F(OpenDatabaseTest, UnfitHeaderStartsOverFromSegmentOne) {
  struct Case {
    const char* what;
    Bytes header;
  };
  Bytes short11 = SegmentsHeader(1, 94);
  short11.resize(11);
  const Case cases[] = {
      {"11 bytes", short11},
      {"wrong magic", Cat({{'S', 'D', 'B', 'X'}, Le32(1), Le32(94)})},
      {"other record size", SegmentsHeader(1, 50)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wipe();
    WriteFile("segments.dat", c.header);
    WriteFile("00000001_events.dat", EventsFile(94, 3, 1));
    WriteFile("00000001_leftover.dat", {1, 2, 3});
    WriteFile("00000002_events.dat", EventsFile(94, 2, 9));
    cEventDatabase* db = OpenDb(94);
    EXPECT_EQ(ReadFile("segments.dat"), SegmentsHeader(1, 94));
    EXPECT_EQ(ReadFile("00000001_events.dat"), PldbHeader(94));
    EXPECT_TRUE(Exists("00000001_leftover.dat"));  // not a name we make: not ours to delete
    // Other old segments stay until their ids come round again.
    EXPECT_EQ(ReadFile("00000002_events.dat"), EventsFile(94, 2, 9));
    EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{1, 0}}));
    (void)lgv::CloseDatabase(db);
  }
}

TEST_F(OpenDatabaseTest, ListIsTheRunOfExistingSegmentsAndCreationDeletesLeftovers) {
  WriteFile("segments.dat", SegmentsHeader(5, 94));
  WriteFile("00000005_events.dat", EventsFile(94, 3, 1));
  WriteFile("00000006_events.dat", EventsFile(94, 2, 4));
  WriteFile("00000008_events.dat", EventsFile(94, 7, 50));
  WriteFile("00000008_objdt.dat", {9, 9});
  cEventDatabase* db = OpenDb(94);
  EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{5, 3}, {6, 2}}));
  {
    lgv::cLockGuard g(db->lock);
    EXPECT_EQ(db->segments[1].firstOrdinal, 3u);
    EXPECT_EQ(db->totalEvents, 5u);
    EXPECT_EQ(db->nextSegmentId, 7u);
    // Loaded segments stay unopened until first used.
    EXPECT_FALSE(db->segments[0].segment->open);
    EXPECT_FALSE(db->segments[1].segment->open);
  }
  // Segment 6 has no dictionary files: give the test a current segment 7.
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 2);
  EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{5, 3}, {6, 2}, {7, 0}}));
  std::vector<uint64_t> pos = Append(db, 3, 100);
  EXPECT_EQ(pos[2], uint64_t(8) << 32);
  EXPECT_EQ(ReadFile("00000008_events.dat"), EventsFile(94, 1, 102));
  EXPECT_EQ(ReadFile("00000008_objdt.dat"), (Bytes{'O', 'D', 'B', 'O'}));
  EXPECT_EQ(ReadFile("segments.dat"), SegmentsHeader(5, 94));
}

TEST_F(OpenDatabaseTest, MissingFirstSegmentStartsAgainAtOne) {
  WriteFile("segments.dat", SegmentsHeader(5, 94));
  WriteFile("00000006_events.dat", EventsFile(94, 2, 4));
  cEventDatabase* db = OpenDb(94);
  EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{1, 0}}));
  EXPECT_EQ(ReadFile("segments.dat"), SegmentsHeader(1, 94));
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
// counts 0 events, and the first missing events.dat ends the run even when
// later segments exist.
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
  EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{3, 2}, {4, 0}, {5, 1}}));
  lgv::cLockGuard g(db->lock);
  EXPECT_EQ(db->nextSegmentId, 6u);
  uint64_t bytes = 0;
  for (const lgv::SegmentEntry& e : db->segments) {
    SCOPED_TRACE(e.id);
    uint64_t want = 0;
    ASSERT_EQ(helper_->GetFilesSize(u"*.dat", e.id, &want), 0);
    EXPECT_EQ(e.bytes, want);
    ASSERT_EQ(helper_->GetFileCreationTime(u"events.dat", e.id, &want), 0);
    EXPECT_EQ(e.segment->creationTime, want);
    EXPECT_NE(want, 0u);
    bytes += e.bytes;
  }
  EXPECT_EQ(db->segments[0].bytes, 12u + 2 * 94 + 12 + 3);
  EXPECT_EQ(db->segments[1].bytes, 2u);
  EXPECT_EQ(db->totalBytes, bytes);
  EXPECT_EQ(db->totalEvents, 3u);
  EXPECT_EQ(db->segments[2].firstOrdinal, 2u);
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
