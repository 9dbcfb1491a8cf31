// Read-only inspection: a database opened through a read-only helper reads
// what is there and changes no byte of the folder.

#include "events/events_fixture.h"

namespace lgvtest {
namespace {

using lgv::cEventDatabase;

class ReadOnlyTest : public EventsFixture {
 protected:
  // A writer's database of segments 1 (2 records) and 2 (1 record), left open.
  cEventDatabase* Written() {
    cEventDatabase* db = OpenDb(94);
    lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 2);
    Append(db, 3, 1);
    return db;
  }
};

// A read-only open never writes: a missing segments.dat fails, one with
// another record size is refused, and a damaged one is rebuilt in memory
// from the segment files (none here: an empty database).
TEST_F(ReadOnlyTest, MissingOrUnfitHeaderChangesNothing) {
  cEventDatabase* db = nullptr;
  EXPECT_EQ(OpenReader(94, &db), logvane::LGV_E_NOT_FOUND);
  EXPECT_TRUE(Snapshot().empty());

  struct Case {
    Bytes header;
    lgv::tResult result;
  };
  const Case cases[] = {
      {SegmentsHeader(1, 94), logvane::LGV_E_PROHIBITED},
      {Cat({{'S', 'D', 'B', 'X'}, Le32(1), Le32(50)}), 0},
      {{1, 2, 3}, 0},
  };
  for (const Case& c : cases) {
    Wipe();
    WriteFile("segments.dat", c.header);
    const auto before = Snapshot();
    EXPECT_EQ(OpenReader(50, &db), c.result);
    if (c.result == 0) {
      EXPECT_TRUE(List(db).empty());
    }
    EXPECT_EQ(Snapshot(), before);
  }
}

// A damaged or missing segments.dat is rebuilt in memory: the reader sees
// every segment the files hold, and the folder keeps every byte. A record
// size the events.dat headers contradict is refused, never read.
TEST_F(ReadOnlyTest, DamagedOrMissingHeaderIsReadFromTheFiles) {
  struct Case {
    const char* what;
    bool remove;  // segments.dat deleted, else overwritten with header
    Bytes header;
  };
  const Case cases[] = {
      {"record size 0xFFFFFFFF", false, SegmentsHeader(1, 0xFFFFFFFF)},
      {"cut to 5 bytes", false, {'S', 'D', 'B', 'H', 1}},
      {"deleted", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wipe();
    Populate();
    if (c.remove) {
      std::filesystem::remove(Path("segments.dat"));
    } else {
      WriteFile("segments.dat", c.header);
    }
    const auto before = Snapshot();
    cEventDatabase* db = nullptr;
    ASSERT_EQ(OpenReader(94, &db), 0);
    EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{1, 2}, {2, 2}, {3, 1}}));
    EXPECT_EQ(ReadAll(db), Cat({Record(94, 1), Record(94, 2), Record(94, 3), Record(94, 4), Record(94, 5)}));
    EXPECT_EQ(OpenReader(50, &db), logvane::LGV_E_PROHIBITED);
    EXPECT_EQ(Snapshot(), before);
  }
}

// Without segments.dat, set-aside files alone still name a database: the
// reader lists the segment (failed, no events) and the live one after it.
TEST_F(ReadOnlyTest, MissingHeaderWithASetAsideSegment) {
  Populate();
  std::filesystem::remove(Path("segments.dat"));
  std::filesystem::rename(Path(SegmentFile(1, "events.dat")), Path(SegmentFile(1, "events.dat.damaged")));
  const auto before = Snapshot();
  cEventDatabase* db = nullptr;
  ASSERT_EQ(OpenReader(94, &db), 0);
  EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{1, 0}, {2, 2}, {3, 1}}));
  EXPECT_EQ(ReadAll(db), Cat({Record(94, 3), Record(94, 4), Record(94, 5)}));
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(ReadOnlyTest, WritesAreProhibitedAndTheFolderStaysAsItWas) {
  cEventDatabase* writer = Written();
  const auto before = Snapshot();
  cEventDatabase* db = nullptr;
  ASSERT_EQ(OpenReader(94, &db), 0);
  EXPECT_EQ(List(db), List(writer));

  Bytes r = Record(94, 9);
  EXPECT_EQ(lgv::AppendEvent(db, r.data(), 94, nullptr), logvane::LGV_E_PROHIBITED);
  EXPECT_EQ(lgv::WriteEvent(db, 0, 1, r.data(), 94), logvane::LGV_E_PROHIBITED);
  EXPECT_EQ(lgv::DropOldestSegment(db), logvane::LGV_E_PROHIBITED);
  lgv::StoreLimit(db, logvane::LIMIT_TOTAL_EVENTS, 1);
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 1);
  EXPECT_EQ(List(db).size(), 2u);
  EXPECT_EQ(lgv::ClearDatabase(db), logvane::LGV_E_PROHIBITED);
  EXPECT_EQ(lgv::FlushDatabase(db), 0);

  Bytes buffer(3 * 94);
  uint32_t count = 0;
  EXPECT_EQ(lgv::ReadEvents(db, 0, 0, buffer.data(), 3, 3 * 94, &count), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(Bytes(buffer.begin() + 2 * 94, buffer.end()), Record(94, 3));
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(ReadOnlyTest, RecordStillBeingAppendedIsNotSeen) {
  cEventDatabase* writer = OpenDb(94);
  Append(writer, 3, 1);
  // Another process is part way through the fourth record.
  Bytes file = ReadFile(SegmentFile(1, "events.dat"));
  Bytes part = Record(94, 4);
  file.insert(file.end(), part.begin(), part.begin() + 40);
  WriteFile(SegmentFile(1, "events.dat"), file);

  cEventDatabase* db = nullptr;
  ASSERT_EQ(OpenReader(94, &db), 0);
  EXPECT_EQ(lgv::ReadTotals(db).events, 3u);
  Bytes buffer(5 * 94, 0);
  uint32_t count = 0;
  EXPECT_EQ(lgv::ReadEvents(db, 0, 0, buffer.data(), 5, 5 * 94, &count), logvane::LGV_FEWER_RECORDS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(Bytes(buffer.begin() + 3 * 94, buffer.end()), Bytes(2 * 94, 0)) << "partial record copied";
  EXPECT_EQ(lgv::ReadEvents(db, 0xFFFFFFFF, 0xFFFFFFFF, buffer.data(), 1, 94, &count), 0);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 94), Record(94, 3));
  EXPECT_EQ(ReadFile(SegmentFile(1, "events.dat")), file);
}

TEST_F(ReadOnlyTest, NoSegmentIsCreatedOrRepaired) {
  WriteFile("segments.dat", SegmentsHeader(4, 94));
  cEventDatabase* db = nullptr;
  ASSERT_EQ(OpenReader(94, &db), 0);
  EXPECT_TRUE(List(db).empty());
  Bytes buffer(94);
  EXPECT_EQ(lgv::ReadEvents(db, 0, 0, buffer.data(), 1, 94, nullptr), logvane::LGV_FEWER_RECORDS);
  EXPECT_EQ(lgv::ReadEvents(db, 0xFFFFFFFF, 0xFFFFFFFF, buffer.data(), 1, 94, nullptr), logvane::LGV_E_UNEXPECTED);
  (void)lgv::CloseDatabase(db);

  // A repairable events.dat header reads as if repaired; a segment missing a
  // dictionary file is left out of reading (a writer would not complete it
  // either: it holds events). Nothing is written.
  Wipe();
  Populate();
  Bytes bad = ReadFile(SegmentFile(1, "events.dat"));
  bad[8] = 50;  // the record size field
  WriteFile(SegmentFile(1, "events.dat"), bad);
  std::filesystem::remove(Path(SegmentFile(2, "objid.dat")));
  const auto before = Snapshot();
  ASSERT_EQ(OpenReader(94, &db), 0);
  EXPECT_EQ(ReadAll(db), Cat({Record(94, 1), Record(94, 2), Record(94, 5)}));
  EXPECT_EQ(Snapshot(), before);
}

}  // namespace
}  // namespace lgvtest
