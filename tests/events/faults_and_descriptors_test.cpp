// Host calls that fail, once or for good, and the bound on open segments:
// no crash, only failure codes, no record lost once the faults stop, and
// work across hundreds of segments within a small descriptor limit.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "events/events_fixture.h"
#include "events/segment_readers.h"

namespace lgvtest {
namespace {

using lgv::cEventDatabase;

size_t OpenDescriptors() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

class FaultsTest : public EventsFixture {
 protected:
  // Every record reported written, by position, is there with its content.
  void ExpectRecords(cEventDatabase* db, const std::map<uint64_t, uint32_t>& written) {
    for (const auto& [pos, seed] : written) {
      Bytes b(94);
      uint32_t count = 0;
      ASSERT_EQ(lgv::ReadEvents(db, uint32_t(pos), uint32_t(pos >> 32), b.data(), 1, 94, &count), 0) << std::hex << pos;
      EXPECT_EQ(b, Record(94, seed)) << std::hex << pos;
    }
  }
};

TEST_F(FaultsTest, AnyHostCallMayFailOnceOrForAllTimeAndNothingWrittenIsLost) {
  for (bool forever : {false, true}) {
    for (uint64_t k = 1;; ++k) {
      SCOPED_TRACE(testing::Message() << "fail at " << k << (forever ? " for good" : " once"));
      ASSERT_LT(k, 20000u) << "the loop should have run out of host calls";
      Wipe();
      std::map<uint64_t, uint32_t> written;
      cEventDatabase* db = OpenDb(94);
      lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 2);
      std::vector<uint64_t> pos = Append(db, 3, 1);
      for (uint32_t i = 0; i < 3; ++i) written[pos[i]] = 1 + i;
      (void)lgv::CloseDatabase(db);

      tessel::host::FaultPlan plan;
      plan.failAt = k;
      plan.forever = forever;
      plan.error = (k % 2) != 0 ? EIO : EMFILE;
      tessel::host::SetFaultPlan(plan);
      lgv::tResult r = lgv::OpenDatabase(helper_.get(), db, 94, nullptr);
      EXPECT_LE(r, 0);
      if (r == 0) {
        for (uint32_t i = 0; i < 4; ++i) {
          Bytes rec = Record(94, 10 + i);
          uint64_t p = 0;
          r = lgv::AppendEvent(db, rec.data(), 94, &p);
          EXPECT_LE(r, 0);
          if (r == 0) {
            // A position handed out twice means the record first there is gone.
            EXPECT_EQ(written.count(p), 0u) << std::hex << p;
            written[p] = 10 + i;
          }
        }
        Bytes buffer(8 * 94);
        uint32_t count = 0;
        r = lgv::ReadEvents(db, 0, 0, buffer.data(), 8, 8 * 94, &count);
        EXPECT_TRUE(r == 0 || r == logvane::LGV_FEWER_RECORDS || r < 0) << std::hex << r;
        EXPECT_LE(count, 7u);
      }
      const bool injected = tessel::host::FaultInjected();
      tessel::host::ClearFaultPlan();
      (void)lgv::CloseDatabase(db);

      ASSERT_EQ(lgv::OpenDatabase(helper_.get(), db, 94, nullptr), 0);
      ExpectRecords(db, written);
      uint64_t sum = 0;
      for (const auto& [id, n] : List(db)) sum += n;
      EXPECT_EQ(lgv::ReadTotals(db).events, sum);
      (void)lgv::CloseDatabase(db);
      if (!injected) {
        EXPECT_GT(k, 50u) << "the run makes too few host calls to test anything";
        break;
      }
    }
  }
}

// Opening one more segment whole than MAX_OPEN_SEGMENTS closes the least
// recently used one other than the current; it stays in the list, neither
// open nor failed. Segments read for their events alone hold one descriptor
// each, within the reader cap; the descriptors of the process never pass
// both bounds together.
TEST_F(FaultsTest, OpenSegmentsStayWithinTheCapAcrossHundredsOfSegments) {
  const size_t baseline = OpenDescriptors();
  cEventDatabase* db = OpenDb(94);
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 1);
  Append(db, 300, 0);
  ASSERT_EQ(List(db).size(), 300u);
  EXPECT_LE(OpenDescriptors(), baseline + 4 * lgv::MAX_OPEN_SEGMENTS + 1);
  (void)lgv::CloseDatabase(db);
  ASSERT_EQ(lgv::OpenDatabase(helper_.get(), db, 94, nullptr), 0);

  for (int pass = 0; pass < 2; ++pass) {
    Bytes buffer(300 * 94);
    uint32_t count = 0;
    ASSERT_EQ(lgv::ReadEvents(db, 0, 0, buffer.data(), 300, 300 * 94, &count), 0);
    EXPECT_EQ(count, 300u);
    EXPECT_EQ(Bytes(buffer.begin() + 299 * 94, buffer.end()), Record(94, 299));
    lgv::cLockGuard g(db->lock);
    // Every finished segment is read from its events.dat alone (its four
    // files were listed at the open), the current one opens whole.
    EXPECT_EQ(db->openSegments.size(), 1u);
    EXPECT_EQ(db->readers, std::min<size_t>(299, lgv::ReaderCap()));
    EXPECT_LE(OpenDescriptors(), baseline + 4 * lgv::MAX_OPEN_SEGMENTS + db->readers + 1);
    EXPECT_FALSE(db->segments[0].segment->open);
    EXPECT_FALSE(db->segments[0].segment->failed);
  }
  // Object work opens segments whole: at most MAX_OPEN_SEGMENTS of them.
  uint64_t object = 0;
  EXPECT_EQ(lgv::FirstObjectId(db, &object), logvane::LGV_E_OBJECT_NOT_FOUND);
  {
    lgv::cLockGuard g(db->lock);
    EXPECT_EQ(db->openSegments.size(), lgv::MAX_OPEN_SEGMENTS);
    EXPECT_LE(OpenDescriptors(), baseline + 4 * lgv::MAX_OPEN_SEGMENTS + db->readers + 1);
  }
  // The current segment is never the one closed.
  Append(db, 1, 300);
  lgv::cLockGuard g(db->lock);
  EXPECT_TRUE(db->segments.back().segment->open);
}

TEST_F(FaultsTest, ThreeHundredSegmentsWorkUnderA256DescriptorLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto body = [&] {
    rlimit limit{256, 256};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
    cEventDatabase db;
    if (lgv::OpenDatabase(helper_.get(), &db, 94, nullptr) != 0) ::_exit(3);
    lgv::StoreLimit(&db, logvane::LIMIT_SEGMENT_EVENTS, 1);
    for (uint32_t i = 0; i < 300; ++i) {
      Bytes r = Record(94, i);
      if (lgv::AppendEvent(&db, r.data(), 94, nullptr) != 0) ::_exit(4);
    }
    (void)lgv::CloseDatabase(&db);
    if (lgv::OpenDatabase(helper_.get(), &db, 94, nullptr) != 0) ::_exit(5);
    Bytes buffer(300 * 94);
    uint32_t count = 0;
    if (lgv::ReadEvents(&db, 0, 0, buffer.data(), 300, 300 * 94, &count) != 0 || count != 300) ::_exit(6);
    for (uint32_t i = 0; i < 300; ++i) {
      if (!std::equal(buffer.begin() + i * 94, buffer.begin() + (i + 1) * 94, Record(94, i).begin())) ::_exit(7);
    }
    {
      // The reader cap of a 256-descriptor process: the most recently read
      // segments keep their events.dat open, the oldest were closed first.
      lgv::cLockGuard g(db.lock);
      if (lgv::ReaderCap() != lgv::OPEN_DESCRIPTOR_BUDGET - 1 || db.readers != lgv::ReaderCap()) ::_exit(8);
      if (!db.segments[298].segment->eventsReader.IsOpen() || db.segments[0].segment->eventsReader.IsOpen()) ::_exit(9);
    }
    (void)lgv::CloseDatabase(&db);
    ::_exit(0);
  };
  EXPECT_EXIT(body(), testing::ExitedWithCode(0), "");
}

// The open lists the folder once. When that listing cannot run (here: no
// descriptor left for it) the open fails with the transient code; it never
// loads a list without the segments it could not measure, whose ids the
// next segment made would reuse, deleting their files.
TEST_F(FaultsTest, AListingThatCannotRunFailsTheOpenAndChangesNothing) {
  cEventDatabase* db = OpenDb(94);
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 1);
  Append(db, 3, 0);
  (void)lgv::CloseDatabase(db);
  const std::map<std::string, Bytes> before = Snapshot();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto body = [&] {
    rlimit limit{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
    std::vector<int> held;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
    if (errno != EMFILE || held.empty()) ::_exit(3);
    // One descriptor free: segments.dat takes it, the listing finds none.
    ::close(held.back());
    held.pop_back();
    cEventDatabase again;
    lgv::tResult r = lgv::OpenDatabase(helper_.get(), &again, 94, nullptr);
    if (r != logvane::LGV_E_INSUFFICIENT_RESOURCES) ::_exit(4);
    for (int fd : held) ::close(fd);
    if (Snapshot() != before) ::_exit(5);
    if (lgv::OpenDatabase(helper_.get(), &again, 94, nullptr) != 0) ::_exit(6);
    if (lgv::ReadTotals(&again).segments != 3 || lgv::ReadTotals(&again).events != 3) ::_exit(7);
    (void)lgv::CloseDatabase(&again);
    ::_exit(0);
  };
  EXPECT_EXIT(body(), testing::ExitedWithCode(0), "");
}

// Out of descriptors while the database holds segments it can spare: the
// least recently used reader is closed first and the open tried again.
TEST_F(FaultsTest, OutOfDescriptorsClosesASpareSegmentAndRetries) {
  cEventDatabase* db = OpenDb(94);
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 1);
  Append(db, 4, 0);
  (void)lgv::CloseDatabase(db);
  ASSERT_EQ(lgv::OpenDatabase(helper_.get(), db, 94, nullptr), 0);
  Bytes b(94);
  ASSERT_EQ(lgv::ReadEvents(db, 0, 1, b.data(), 1, 94, nullptr), 0);
  ASSERT_EQ(lgv::ReadEvents(db, 0, 2, b.data(), 1, 94, nullptr), 0);
  tessel::host::FaultPlan plan;
  plan.failAt = 1;
  plan.scope = tessel::host::FaultPlan::FILE_OPEN;
  plan.error = EMFILE;
  tessel::host::SetFaultPlan(plan);
  // The current segment opens whole: its first file meets EMFILE.
  EXPECT_EQ(lgv::ReadEvents(db, 0, 4, b.data(), 1, 94, nullptr), 0);
  EXPECT_TRUE(tessel::host::FaultInjected());
  EXPECT_EQ(b, Record(94, 3));
  lgv::cLockGuard g(db->lock);
  EXPECT_FALSE(db->segments[0].segment->open);
  EXPECT_FALSE(db->segments[0].segment->eventsReader.IsOpen());
  EXPECT_FALSE(db->segments[0].segment->failed);
  EXPECT_TRUE(db->segments[1].segment->eventsReader.IsOpen());
  EXPECT_TRUE(db->segments[3].segment->open);
}

}  // namespace
}  // namespace lgvtest
