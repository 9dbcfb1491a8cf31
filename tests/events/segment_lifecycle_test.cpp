// Segments over their life in an open database: made by rotation (also
// after a rotation that failed half way), read by ordinal, from the end and
// by id while drops take the oldest away, read again after their files were
// closed, and dropped with every file they own.

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>

#include "events/events_fixture.h"
#include "events/segment_readers.h"

namespace lgvtest {
namespace {

using lgv::cEventDatabase;

class SegmentLifecycleTest : public EventsFixture {
 protected:
  // Reads count records at (low, high); the bytes delivered, empty on 0x41
  // with nothing.
  Bytes Read(cEventDatabase* db, uint32_t low, uint32_t high, uint32_t count, lgv::tResult* result = nullptr) {
    Bytes buffer(size_t(count) * 94);
    uint32_t got = 0;
    const lgv::tResult r = lgv::ReadEvents(db, low, high, buffer.data(), count, uint32_t(buffer.size()), &got);
    if (result != nullptr) *result = r;
    buffer.resize(size_t(got) * 94);
    return buffer;
  }
  // Descriptors the open segments hold by the database's count: four per
  // whole segment, one per reader.
  static size_t HeldDescriptors(cEventDatabase* db) LGV_NO_THREAD_SAFETY_ANALYSIS {
    size_t held = db->readers;
    for (const lgv::cSegment* s : db->openSegments) held += s->open ? lgv::DESCRIPTORS_OF_OPEN_SEGMENT : 1;
    return held;
  }
  static size_t HeldBound() { return lgv::OPEN_DESCRIPTOR_BUDGET + lgv::ReaderCap(); }
  // Ends the wait a failed rotation set, as the passing of its time would.
  static void WaitIsOver(cEventDatabase* db) LGV_NO_THREAD_SAFETY_ANALYSIS {
    lgv::cLockGuard g(db->lock);
    if (db->rotationRetryAt != 0) db->rotationRetryAt = 1;
  }
  // The own files of segment id in the folder, live or set aside.
  std::vector<std::string> FilesOf(uint32_t id) const {
    std::vector<std::string> out;
    const std::string prefix = SegmentFile(id, "");
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind(prefix, 0) == 0) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A model of what the database holds: per segment id, its records' seeds.
struct Model {
  std::deque<std::pair<uint32_t, std::vector<uint32_t>>> segments;
  std::vector<uint32_t> Flat() const {
    std::vector<uint32_t> out;
    for (const auto& s : segments) out.insert(out.end(), s.second.begin(), s.second.end());
    return out;
  }
};

// After every append of a run that rotates every 3 records and drops down
// to 10, each way to name a record finds the same bytes as the model: every
// ordinal, every distance from the end, every (segment, index), and the
// positions just outside.
TEST_F(SegmentLifecycleTest, EveryPositionReadsTheModelWhileDropsTakeTheOldest) {
  cEventDatabase* db = OpenDb(94);
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 3);
  lgv::StoreLimit(db, logvane::LIMIT_TOTAL_EVENTS, 10);
  Model model;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const uint64_t pos = Append(db, 1, seed).at(0);
    const uint32_t id = uint32_t(pos >> 32);
    if (model.segments.empty() || model.segments.back().first != id) model.segments.push_back({id, {}});
    model.segments.back().second.push_back(seed);
    // Retention keeps the list as the database says; the model follows it.
    const auto list = List(db);
    while (!model.segments.empty() && model.segments.front().first < list.front().first) model.segments.pop_front();
    ASSERT_EQ(list.size(), model.segments.size()) << "after seed " << seed;

    const std::vector<uint32_t> flat = model.Flat();
    SCOPED_TRACE("after seed " + std::to_string(seed));
    for (uint32_t k = 0; k < flat.size(); ++k) {
      EXPECT_EQ(Read(db, k, 0, 1), Record(94, flat[k])) << "ordinal " << k;
      const uint32_t back = uint32_t(-int32_t(flat.size() - k));
      Bytes want;
      for (uint32_t j = k; j < flat.size(); ++j) {
        const Bytes r = Record(94, flat[j]);
        want.insert(want.end(), r.begin(), r.end());
      }
      EXPECT_EQ(Read(db, back, 0xFFFFFFFF, uint32_t(flat.size() - k)), want) << "from the end " << k;
    }
    lgv::tResult r = 0;
    EXPECT_TRUE(Read(db, uint32_t(flat.size()), 0, 1, &r).empty());
    EXPECT_EQ(r, logvane::LGV_FEWER_RECORDS);
    for (const auto& [segment, seeds] : model.segments) {
      for (uint32_t i = 0; i < seeds.size(); ++i) {
        EXPECT_EQ(Read(db, i, segment, 1), Record(94, seeds[i])) << segment << ":" << i;
      }
      (void)Read(db, uint32_t(seeds.size()), segment, 1, &r);
      EXPECT_EQ(r, logvane::LGV_E_INDEX_BEYOND_RECORDS) << segment;
    }
    // A dropped segment's id reads as an ordinal, as any id not in the list.
    if (model.segments.front().first > 1) {
      EXPECT_EQ(Read(db, 0, 1, 1), Record(94, flat[0]));
    }
  }
}

// A drop deletes exactly what the segment owns: its live files and every
// set-aside copy, the ones the open listed and the one set aside since
// (copy numbers with a gap among them), while a foreign file with the
// segment's prefix, and a link named like a set-aside copy, stay with what
// they point at. The next open finds neither segment again, and its totals
// are those the drops left.
TEST_F(SegmentLifecycleTest, ADropDeletesEveryOwnFileOfTheSegmentAndNothingElse) {
  {
    cEventDatabase* db = OpenDb(94);
    lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 2);
    Append(db, 6, 1);
    (void)lgv::CloseDatabase(db);
  }
  WriteFile(SegmentFile(1, "objdt.dat.damaged"), {1, 2, 3});
  WriteFile(SegmentFile(1, "events.dat.damaged"), {4});
  WriteFile(SegmentFile(1, "events.dat.damaged.4"), {5, 6});
  WriteFile(SegmentFile(1, "notes.txt"), {7});
  WriteFile("elsewhere.txt", {8});
  ASSERT_EQ(::symlink("elsewhere.txt", Path(SegmentFile(2, "objbt.dat.damaged.2")).c_str()), 0);
  // Segment 2's events.dat is damaged past repair: set aside while open.
  Bytes events = ReadFile(SegmentFile(2, "events.dat"));
  events[0] ^= 1;
  events[4] ^= 1;
  events.push_back(0xEE);  // a partial record: nothing vouches for the file
  WriteFile(SegmentFile(2, "events.dat"), events);
  WriteFile(SegmentFile(2, "events.dat.damaged"), {9});

  cEventDatabase* db = OpenDb(94);
  EXPECT_EQ(Read(db, 0, 0, 6).size(), 4u * 94);  // finds segment 2 damaged, sets it aside as copy 2
  ASSERT_TRUE(Exists(SegmentFile(2, "events.dat.damaged.2")));
  EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{1, 2}, {2, 0}, {3, 2}}));
  // Above the limit until only the current segment is left: 1 goes, then
  // the damaged 2 (which counts no events).
  lgv::StoreLimit(db, logvane::LIMIT_TOTAL_EVENTS, 1);
  EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{3, 2}}));
  const lgv::DatabaseTotals totals = lgv::ReadTotals(db);
  (void)lgv::CloseDatabase(db);

  EXPECT_EQ(FilesOf(1), std::vector<std::string>{SegmentFile(1, "notes.txt")});
  EXPECT_EQ(FilesOf(2), std::vector<std::string>{SegmentFile(2, "objbt.dat.damaged.2")});
  EXPECT_EQ(ReadFile("elsewhere.txt"), Bytes{8});
  EXPECT_EQ(FilesOf(3).size(), 4u);

  // A name of ours on a link keeps its id taken at the next open (the open
  // lists names, not what they are): taken away here, the ids of the
  // dropped segments are gone from the folder.
  std::filesystem::remove(Path(SegmentFile(2, "objbt.dat.damaged.2")));
  cEventDatabase* again = OpenDb(94);
  EXPECT_EQ(List(again), (std::vector<std::pair<uint32_t, uint64_t>>{{3, 2}}));
  EXPECT_EQ(lgv::ReadTotals(again).bytes, totals.bytes);
  EXPECT_EQ(lgv::ReadTotals(again).events, totals.events);
  EXPECT_EQ(ReadFile("segments.dat"), SegmentsHeader(3, 94));
}

// A rotation that fails at any of the four opens of the new segment leaves
// the append on the old segment; the next rotation makes that id afresh over
// whatever the failed one left, so the new segment holds exactly its own
// record and the list reads back the same after a reopen.
TEST_F(SegmentLifecycleTest, ARotationThatFailedHalfWayIsMadeAfreshByTheNext) {
  for (uint64_t failAt = 1; failAt <= 4; ++failAt) {
    SCOPED_TRACE("open " + std::to_string(failAt) + " fails");
    Wipe();
    cEventDatabase* db = OpenDb(94);
    lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 1);
    Append(db, 1, 1);
    tessel::host::FaultPlan plan;
    plan.failAt = failAt;
    plan.scope = tessel::host::FaultPlan::FILE_OPEN;
    plan.error = EMFILE;
    tessel::host::SetFaultPlan(plan);
    Append(db, 1, 2);  // rotation fails, the record goes to segment 1
    ASSERT_TRUE(tessel::host::FaultInjected());
    tessel::host::ClearFaultPlan();
    EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{1, 2}}));
    WaitIsOver(db);
    Append(db, 1, 3);
    EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{1, 2}, {2, 1}}));
    EXPECT_EQ(ReadFile(SegmentFile(2, "events.dat")), EventsFile(94, 1, 3));
    EXPECT_EQ(FilesOf(2).size(), 4u);
    (void)lgv::CloseDatabase(db);
    cEventDatabase* again = OpenDb(94);
    EXPECT_EQ(List(again), (std::vector<std::pair<uint32_t, uint64_t>>{{1, 2}, {2, 1}}));
    EXPECT_EQ(ReadAll(again), Cat({Record(94, 1), Record(94, 2), Record(94, 3)}));
    (void)lgv::CloseDatabase(again);
  }
}

// After a failed rotation the appends go on in the current segment without
// trying it again until its wait is over (1 s, doubling with each failure
// that follows, reset by a rotation that works): a next segment that cannot
// be made (a link planted at its name) costs one try, and one trace, per
// wait, not per append.
TEST_F(SegmentLifecycleTest, AFailedRotationIsTriedAgainOnlyAfterItsWait) {
  cEventDatabase* db = OpenDb(94);
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 1);
  Append(db, 1, 1);
  const auto failNextOpen = [] {
    tessel::host::FaultPlan plan;
    plan.failAt = 1;
    plan.scope = tessel::host::FaultPlan::FILE_OPEN;
    plan.error = EMFILE;
    tessel::host::SetFaultPlan(plan);
  };
  const auto wait = [db] {
    lgv::cLockGuard g(db->lock);
    return db->rotationWaitSeconds;
  };
  failNextOpen();
  Append(db, 1, 2);
  ASSERT_TRUE(tessel::host::FaultInjected());
  tessel::host::ClearFaultPlan();
  EXPECT_EQ(wait(), 1u);
  // Within the wait no append tries: an open that would fail is not reached.
  failNextOpen();
  Append(db, 3, 3);
  EXPECT_FALSE(tessel::host::FaultInjected());
  tessel::host::ClearFaultPlan();
  EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{1, 5}}));
  // The wait over, the next append tries; failing again doubles the wait.
  WaitIsOver(db);
  failNextOpen();
  Append(db, 1, 6);
  ASSERT_TRUE(tessel::host::FaultInjected());
  tessel::host::ClearFaultPlan();
  EXPECT_EQ(wait(), 2u);
  // A rotation that works ends the waits.
  WaitIsOver(db);
  Append(db, 1, 7);
  EXPECT_EQ(wait(), 0u);
  EXPECT_EQ(List(db), (std::vector<std::pair<uint32_t, uint64_t>>{{1, 6}, {2, 1}}));
  (void)lgv::CloseDatabase(db);
}

// Once its files were judged, a segment whose files were closed again is
// read from its events.dat alone (one descriptor, no dictionary), with the
// same bytes; object work and overwrites on it open it whole.
TEST_F(SegmentLifecycleTest, AClosedSegmentIsReadFromItsEventsFileAloneAndOpensWholeForObjects) {
  cEventDatabase* db = OpenDb(94);
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 1);
  const uint32_t segments = uint32_t(lgv::MAX_OPEN_SEGMENTS) + 8;
  Append(db, segments, 1);
  const Bytes all = ReadAll(db, segments);  // opens every segment once; the first ones are closed again
  ASSERT_EQ(all.size(), size_t(segments) * 94);
  lgv::cSegment* first = nullptr;
  {
    lgv::cLockGuard g(db->lock);
    first = db->segments.front().segment;
    ASSERT_FALSE(first->open);
    ASSERT_TRUE(first->judged);
  }
  EXPECT_EQ(Read(db, 0, 1, 1), Record(94, 1));
  {
    lgv::cLockGuard g(db->lock);
    EXPECT_FALSE(first->open);
    EXPECT_TRUE(first->eventsReader.IsOpen());
    EXPECT_EQ(first->ownDictionary, nullptr);
    EXPECT_LE(HeldDescriptors(db), HeldBound());
  }
  EXPECT_EQ(ReadAll(db, segments), all);

  // An overwrite needs the whole segment, writable.
  EXPECT_EQ(lgv::WriteEvent(db, 0, 1, Record(94, 99).data(), 94), 0);
  {
    lgv::cLockGuard g(db->lock);
    EXPECT_TRUE(first->open);
    EXPECT_FALSE(first->eventsReader.IsOpen());
    EXPECT_NE(first->ownDictionary, nullptr);
  }
  EXPECT_EQ(Read(db, 0, 1, 1), Record(94, 99));
  EXPECT_EQ(ReadFile(SegmentFile(1, "events.dat")), Cat({PldbHeader(94), Record(94, 99)}));
  uint64_t object = 0;
  EXPECT_EQ(lgv::FirstObjectId(db, &object), logvane::LGV_E_OBJECT_NOT_FOUND);
}

// Segments read for their events alone cost one descriptor each, so a
// reader going back and forth over a stretch of 100 old segments finds
// them all still open (a pread each, no open), while the bounds hold
// across every segment of the database; no read ever delivers other bytes,
// and the current segment is never the one closed.
TEST_F(SegmentLifecycleTest, SegmentsReadForTheirEventsStayOpenWithinTheDescriptorBudget) {
  cEventDatabase* db = OpenDb(94);
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 1);
  constexpr uint32_t kSegments = 200;
  Append(db, kSegments, 1);
  const Bytes all = ReadAll(db, kSegments);
  ASSERT_EQ(all.size(), size_t(kSegments) * 94);
  for (int pass = 0; pass < 3; ++pass) {
    for (uint32_t id = 1; id <= 100; ++id) ASSERT_EQ(Read(db, 0, id, 1), Record(94, id)) << id;
    lgv::cLockGuard g(db->lock);
    for (uint32_t id = 1; id <= 100; ++id) {
      const lgv::cSegment* s = db->segments[id - 1].segment;
      EXPECT_TRUE(s->open || s->eventsReader.IsOpen()) << "segment " << id << " pass " << pass;
    }
    EXPECT_LE(HeldDescriptors(db), HeldBound());
  }
  for (uint32_t id = kSegments; id >= 1; --id) {
    ASSERT_EQ(Read(db, 0, id, 1), Record(94, id)) << id;
    lgv::cLockGuard g(db->lock);
    ASSERT_LE(HeldDescriptors(db), HeldBound()) << id;
    ASSERT_TRUE(db->segments.back().segment->open) << id;
  }
  EXPECT_EQ(ReadAll(db, kSegments), all);
}

// A finished segment never opened since the database opened is read from
// its events.dat alone, read-only, its header judged by the first read: by
// ordinal from its first record (the header comes in the same read) or at
// a record inside it (the header read apart), through a writer (which maps
// the file) or a read-only reader (which does not). The bytes are the
// records, no dictionary opens and no file changes.
TEST_F(SegmentLifecycleTest, ANeverOpenedSegmentIsReadFromItsEventsFileAloneWithItsHeaderJudged) {
  struct Case {
    const char* what;
    bool readOnly;
    uint32_t index;  // read at (index, segment id), each segment after the other; ~0u: all by ordinal
  };
  const Case cases[] = {
      {"writer, by ordinal", false, ~0u},
      {"writer, inside each segment", false, 1},
      {"reader, by ordinal", true, ~0u},
      {"reader, inside each segment", true, 2},
  };
  constexpr uint32_t kSegments = 6;
  constexpr uint32_t kPer = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wipe();
    {
      cEventDatabase* made = OpenDb(94);
      lgv::StoreLimit(made, logvane::LIMIT_SEGMENT_EVENTS, kPer);
      Append(made, kSegments * kPer, 1);
      (void)lgv::CloseDatabase(made);
    }
    const auto before = Snapshot();
    cEventDatabase* db = nullptr;
    if (c.readOnly) {
      ASSERT_EQ(OpenReader(94, &db), 0);
    } else {
      db = OpenDb(94);
    }
    if (c.index == ~0u) {
      Bytes want;
      for (uint32_t i = 0; i < kSegments * kPer; ++i) want = Cat({want, Record(94, 1 + i)});
      EXPECT_EQ(ReadAll(db), want);
    } else {
      for (uint32_t id = 1; id <= kSegments; ++id)
        EXPECT_EQ(Read(db, c.index, id, 1), Record(94, 1 + (id - 1) * kPer + c.index)) << id;
    }
    {
      lgv::cLockGuard g(db->lock);
      for (uint32_t id = 1; id < kSegments; ++id) {
        const lgv::cSegment* s = db->segments[id - 1].segment;
        EXPECT_FALSE(s->open) << id;
        EXPECT_TRUE(s->eventsReader.IsOpen()) << id;
        // Only the folder's writer maps: a dropped file is shortened while
        // readers elsewhere may still read it.
        EXPECT_EQ(s->eventsReader.IsMapped(), !c.readOnly) << id;
        EXPECT_TRUE(s->judged) << id;
        EXPECT_FALSE(s->headerPending) << id;
        EXPECT_EQ(s->ownDictionary, nullptr) << id;
      }
      EXPECT_EQ(db->readers, size_t(kSegments - 1));
      // Most recently used first: the last segment read heads the list.
      EXPECT_EQ(db->newestReader, db->segments[kSegments - 2].segment);
      EXPECT_EQ(db->oldestReader, db->segments[0].segment);
    }
    EXPECT_EQ(Snapshot(), before) << "a read changed a file";
    (void)lgv::CloseDatabase(db);
  }
}

}  // namespace
}  // namespace lgvtest
