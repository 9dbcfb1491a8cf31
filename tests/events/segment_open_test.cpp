// Opening a segment: its events.dat and its own dictionary, what marks it
// failed (a missing or damaged file, which it keeps), and what never does
// (transient failures).

#include <cerrno>

#include "dictionary/object_dictionary.h"
#include "events/events_fixture.h"

namespace lgvtest {
namespace {

using lgv::cEventDatabase;
using lgv::cSegment;

class SegmentOpenTest : public EventsFixture {
 protected:
  cSegment* SegmentAt(cEventDatabase* db, size_t i) {
    lgv::cLockGuard g(db->lock);
    return db->segments.at(i).segment;
  }
  // A database of two segments (2 and 1 records), closed and opened again so
  // that no segment is open.
  cEventDatabase* Reopened() {
    cEventDatabase* db = OpenDb(94);
    lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 2);
    Append(db, 3, 1);
    lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 0);
    (void)lgv::CloseDatabase(db);
    EXPECT_EQ(lgv::OpenDatabase(helper_.get(), db, 94, nullptr), 0);
    return db;
  }
};

// A segment holding events whose dictionary file is missing keeps every
// file, is failed, counts no events and is passed over by reads; the
// segment after it reads on.
TEST_F(SegmentOpenTest, MissingDictionaryFileFailsTheSegmentAndKeepsItsFiles) {
  Populate();
  std::filesystem::remove(Path(SegmentFile(2, "objid.dat")));
  const auto before = Snapshot();
  cEventDatabase* db = OpenDb(94);
  ASSERT_EQ(List(db).size(), 3u);
  Bytes buffer(94);
  uint32_t count = 0;
  EXPECT_EQ(lgv::ReadEvents(db, 0, 2, buffer.data(), 1, 94, &count), logvane::LGV_E_INDEX_BEYOND_RECORDS);
  EXPECT_TRUE(SegmentAt(db, 1)->failed);
  EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{1, 2}, {2, 0}, {3, 1}}));
  EXPECT_EQ(ReadAll(db), Cat({Record(94, 1), Record(94, 2), Record(94, 5)}));
  EXPECT_EQ(lgv::ReadEvents(db, 0, 3, buffer.data(), 1, 94, &count), 0);
  EXPECT_EQ(buffer, Record(94, 5));
  EXPECT_EQ(lgv::WriteEvent(db, 0, 2, buffer.data(), 94), logvane::LGV_E_CANNOT_OPEN);
  uint64_t n = 0;
  EXPECT_EQ(lgv::SegmentEventCount(SegmentAt(db, 1), &n), logvane::LGV_E_DB_NOT_OPEN);
  // Its kept files still count on disk.
  uint64_t onDisk = 0;
  ASSERT_EQ(helper_->GetFilesSize(u"*.dat", 2, &onDisk), 0);
  EXPECT_EQ(lgv::SegmentBytes(SegmentAt(db, 1)), onDisk);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(SegmentOpenTest, EventsFileDeletedBeforeFirstUseFailsWithoutCreatingAnything) {
  cEventDatabase* db = Reopened();
  std::filesystem::remove(Path(SegmentFile(1, "events.dat")));
  const auto before = Snapshot();
  lgv::cLockGuard g(db->lock);
  EXPECT_EQ(lgv::OpenSegment(SegmentAt(db, 0)), logvane::LGV_E_NOT_FOUND);
  EXPECT_TRUE(SegmentAt(db, 0)->failed);
  // Read by ordinal, the records of segment 2 come first now.
  Bytes buffer(94);
  EXPECT_EQ(lgv::ReadEvents(db, 0, 0, buffer.data(), 1, 94, nullptr), 0);
  EXPECT_EQ(buffer, Record(94, 3));
  EXPECT_EQ(Snapshot(), before);
}

// An events.dat whose bytes are records of another size is damage: it is
// set aside whole, a valid empty events.dat (its header alone) takes its
// place so that readers of the formats walk on, the segment is failed and
// read as holding nothing, also after a restart, and the segments after it
// read on.
TEST_F(SegmentOpenTest, EventsFileOfAnotherRecordSizeIsSetAside) {
  Populate();
  Bytes other = PldbHeader(50);
  other.resize(12 + 2 * 50, 7);
  WriteFile(SegmentFile(1, "events.dat"), other);
  cEventDatabase* db = OpenDb(94);
  EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{1, 1}, {2, 2}, {3, 1}}));  // by file size
  EXPECT_EQ(ReadAll(db), Cat({Record(94, 3), Record(94, 4), Record(94, 5)}));
  EXPECT_EQ(ReadFile(SegmentFile(1, "events.dat.damaged")), other);
  EXPECT_EQ(ReadFile(SegmentFile(1, "events.dat")), PldbHeader(94));
  EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{1, 0}, {2, 2}, {3, 1}}));
  EXPECT_EQ(lgv::ReadTotals(db).events, 3u);
  // The set-aside file stays counted until its segment is dropped with it.
  {
    lgv::cLockGuard g(db->lock);
    EXPECT_GE(db->segments[0].bytes, other.size());
  }
  ASSERT_EQ(lgv::DropOldestSegment(db), 0);
  EXPECT_FALSE(Exists(SegmentFile(1, "events.dat.damaged")));
  EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{2, 2}, {3, 1}}));
}

TEST_F(SegmentOpenTest, LookupDictionaryIsTheSharedOneWhenGivenElseTheOwn) {
  cEventDatabase* own = Reopened();
  {
    lgv::cLockGuard g(own->lock);
    ASSERT_EQ(lgv::OpenSegment(SegmentAt(own, 0)), 0);
    EXPECT_NE(SegmentAt(own, 0)->ownDictionary, nullptr);
    EXPECT_EQ(SegmentAt(own, 0)->lookupDictionary, SegmentAt(own, 0)->ownDictionary);
    EXPECT_EQ(SegmentAt(own, 0)->ownDictionary->DictionaryId(), 1u);
  }
  (void)lgv::CloseDatabase(own);

  lgv::cObjectDictionary shared;
  lgv::cStoreFile *index = nullptr, *records = nullptr, *data = nullptr;
  ASSERT_EQ(helper_->OpenFile(u"g_objbt.dat", 0, 1, 1, &index), 0);
  ASSERT_EQ(helper_->OpenFile(u"g_objid.dat", 0, 1, 1, &records), 0);
  ASSERT_EQ(helper_->OpenFile(u"g_objdt.dat", 0, 1, 1, &data), 0);
  ASSERT_EQ(shared.Open(index, data, 0, records), 0);
  cEventDatabase db;
  ASSERT_EQ(lgv::OpenDatabase(helper_.get(), &db, 94, &shared), 0);
  lgv::cLockGuard g(db.lock);
  cSegment* s = db.segments.back().segment;
  EXPECT_EQ(s->lookupDictionary, &shared);
  EXPECT_NE(s->ownDictionary, &shared);
  EXPECT_EQ(lgv::FlushDatabase(&db), 0);
  (void)lgv::CloseDatabase(&db);
  EXPECT_NE(shared.IndexFile(), nullptr);  // the shared dictionary is not the segment's to release
}

TEST_F(SegmentOpenTest, FlushOfUnusedSegmentsFlushesNothing) {
  cEventDatabase* db = Reopened();
  tessel::host::FaultPlan plan;
  plan.failAt = 1;
  plan.scope = tessel::host::FaultPlan::FILE_IO;
  tessel::host::SetFaultPlan(plan);
  EXPECT_EQ(lgv::FlushDatabase(db), 0);
  EXPECT_EQ(tessel::host::HostCallCount(), 0u);
}

// Out of descriptors or memory, access refused, an I/O error: the open
// reports the code, the segment is neither failed nor open, no file is
// touched, and the next use opens it.
TEST_F(SegmentOpenTest, TransientOpenFailureLosesNothingAndIsRetried) {
  struct Case {
    int error;
    lgv::tResult code;
  };
  const Case cases[] = {
      {EMFILE, logvane::LGV_E_INSUFFICIENT_RESOURCES},
      {ENFILE, logvane::LGV_E_INSUFFICIENT_RESOURCES},
      {ENOMEM, logvane::LGV_E_OUT_OF_MEMORY},
      {EACCES, logvane::LGV_E_ACCESS_DENIED},
      {EIO, logvane::LGV_E_MEDIA_ERROR},
  };
  for (const Case& c : cases) {
    // 1: events.dat, 2..4: the dictionary files.
    for (uint64_t which = 1; which <= 4; ++which) {
      SCOPED_TRACE(testing::Message() << "errno " << c.error << ", open " << which);
      Wipe();
      cEventDatabase* db = Reopened();
      const auto before = Snapshot();
      tessel::host::FaultPlan plan;
      plan.failAt = which;
      plan.scope = tessel::host::FaultPlan::FILE_OPEN;
      plan.error = c.error;
      tessel::host::SetFaultPlan(plan);
      Bytes r = Record(94, 60);
      EXPECT_EQ(lgv::AppendEvent(db, r.data(), 94, nullptr), c.code);
      EXPECT_TRUE(tessel::host::FaultInjected());
      tessel::host::ClearFaultPlan();
      cSegment* s = SegmentAt(db, 1);
      EXPECT_FALSE(s->failed);
      EXPECT_FALSE(s->open);
      EXPECT_EQ(Snapshot(), before);
      uint64_t pos = 0;
      EXPECT_EQ(lgv::AppendEvent(db, r.data(), 94, &pos), 0);
      EXPECT_EQ(pos, (uint64_t(2) << 32) | 1);
      (void)lgv::CloseDatabase(db);
    }
  }
}

}  // namespace
}  // namespace lgvtest
