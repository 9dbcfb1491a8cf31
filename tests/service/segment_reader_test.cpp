// The survey's segment reader (logvane/survey.h: SegmentReader,
// SameSegment, SegmentAfter, DatabaseRecordSize) against what the service
// writes and accepts: a follower beside a live writer across rotation and
// purge, reads by position, a damaged events.dat header, and the record
// size a tool asks the service for.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "logvane/survey.h"
#include "service/service_fixture.h"

namespace {

namespace li = logvane::survey;
using lgvtest::Record;
using Bytes = std::vector<uint8_t>;

class SegmentReaderTest : public lgvtest::ServiceTest {
 protected:
  std::string Folder05() const { return (dir_.path() / "05").string(); }

  // Records [index, index + n) of segment id as the reader gives them.
  std::vector<Bytes> ReadAt(li::SegmentReader* reader, uint32_t id, uint32_t index, uint32_t n) {
    Bytes buf(size_t(n) * reader->recordSize());
    uint32_t got = 0;
    std::string error;
    EXPECT_EQ(reader->Read(id, index, n, buf.data(), &got, &error), 0) << error;
    std::vector<Bytes> out;
    for (uint32_t k = 0; k < got; ++k) {
      out.emplace_back(buf.begin() + k * reader->recordSize(), buf.begin() + (k + 1) * reader->recordSize());
    }
    return out;
  }
  std::vector<Bytes> Seeds(std::initializer_list<uint8_t> seeds) {
    std::vector<Bytes> out;
    for (uint8_t s : seeds) out.push_back(Record(s));
    return out;
  }
  std::vector<uint32_t> Ids(const li::SegmentReader& reader) {
    std::vector<li::SegmentInfo> list;
    std::string error;
    EXPECT_EQ(reader.List(&list, &error), 0) << error;
    std::vector<uint32_t> ids;
    for (const auto& s : list) ids.push_back(s.id);
    return ids;
  }
};

TEST(SegmentAfterTest, TellsAPurgeFromADropAndNamesWhatComesNext) {
  struct Case {
    const char* what;
    std::vector<li::SegmentInfo> list;  // id, count, created
    uint32_t id;
    uint64_t created;
    uint32_t next;  // 0: none yet
    bool restarted;
  };
  const Case cases[] = {
      {"finished: the next id", {{1, 3, 10}, {2, 1, 20}}, 1, 10, 2, false},
      {"dropped: the next higher id, past a gap", {{3, 3, 30}, {4, 1, 40}}, 1, 10, 3, false},
      {"nothing new yet", {{1, 3, 10}}, 1, 10, 0, false},
      {"all gone, nothing made yet", {}, 2, 20, 0, false},
      {"purge: the same id made anew", {{1, 0, 50}}, 1, 10, 1, true},
      {"purge: a lower id made after it", {{1, 2, 50}, {2, 0, 60}}, 3, 30, 1, true},
      {"purge in progress: an old lower id not deleted yet", {{2, 3, 20}, {3, 1, 30}}, 3, 30, 0, false},
      {"purge in progress: old id 2 left, new id 1 made", {{1, 1, 50}, {2, 3, 20}}, 3, 30, 1, true},
      {"no birth times: a lower id means a restart", {{1, 1, 0}, {2, 0, 0}}, 3, 0, 1, true},
      {"before every segment", {{4, 1, 40}, {5, 1, 50}}, 0, 0, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const li::Successor s = li::SegmentAfter(c.list, c.id, c.created);
    EXPECT_EQ(s.segment == nullptr ? 0u : s.segment->id, c.next);
    if (c.next != 0) {
      EXPECT_EQ(s.restarted, c.restarted);
    }
  }
}

// The one rule by which events' follow and the shipper tell whether the
// segment they hold is still there: both resume by it, so a case decided
// differently would have one of them start over or skip a new segment.
TEST(SameSegmentTest, SameIdAndTimeUnlessTheSystemKeptNoTime) {
  struct Case {
    const char* what;
    uint32_t id;
    uint64_t created;
    li::SegmentInfo now;  // id, count, created
    bool same;
  };
  const Case cases[] = {
      {"same id, same time", 3, 30, {3, 7, 30}, true},
      {"same id, made again by a purge", 3, 30, {3, 0, 31}, false},
      {"same id, an older time", 3, 30, {3, 2, 29}, false},
      {"another id, same time", 3, 30, {4, 7, 30}, false},
      {"another id, no times anywhere", 3, 0, {4, 7, 0}, false},
      {"held without a time: the id decides", 3, 0, {3, 7, 30}, true},
      {"found without a time: the id decides", 3, 30, {3, 7, 0}, true},
      {"no times anywhere: the id decides", 3, 0, {3, 7, 0}, true},
      {"the count is no part of it", 3, 30, {3, 0, 30}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(li::SameSegment(c.id, c.created, c.now), c.same);
  }
}

TEST_F(SegmentReaderTest, FollowsALiveWriterAcrossRotationAndPurge) {
  logvane::iLogvane* api = Open(dir_.str());
  ASSERT_EQ(api->OpenFixedDatabase(5, 94), 0);
  ASSERT_EQ(api->SetDatabaseLimit(5, logvane::LIMIT_SEGMENT_EVENTS, 3, 0), 0);
  uint64_t id = 0;
  for (uint8_t i = 0; i < 5; ++i) ASSERT_EQ(api->AddEvent(5, Record(i).data(), 94, &id), 0);

  li::SegmentReader reader(Folder05(), 94);
  std::vector<li::SegmentInfo> list;
  std::string error;
  ASSERT_EQ(reader.List(&list, &error), 0) << error;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, 1u);
  EXPECT_EQ(list[0].count, 3u);
  EXPECT_EQ(list[1].id, 2u);
  EXPECT_EQ(list[1].count, 2u);

  // Positions: [i, i + n) of one segment, cut at its end.
  EXPECT_EQ(ReadAt(&reader, 1, 0, 3), Seeds({0, 1, 2}));
  EXPECT_EQ(ReadAt(&reader, 1, 2, 5), Seeds({2}));
  EXPECT_EQ(ReadAt(&reader, 2, 1, 5), Seeds({4}));
  EXPECT_TRUE(ReadAt(&reader, 2, 2, 5).empty());

  // The segment read stays open and sees what lands in it.
  ASSERT_EQ(api->AddEvent(5, Record(5).data(), 94, &id), 0);
  EXPECT_EQ(ReadAt(&reader, 2, 2, 5), Seeds({5}));
  li::SegmentInfo next;
  EXPECT_EQ(reader.Examine(3, &next, &error), logvane::LGV_E_NOT_FOUND);
  ASSERT_EQ(api->AddEvent(5, Record(6).data(), 94, &id), 0);  // rotates
  ASSERT_EQ(reader.Examine(3, &next, &error), 0) << error;
  EXPECT_EQ(next.id, 3u);
  EXPECT_EQ(next.count, 1u);
  EXPECT_EQ(ReadAt(&reader, 3, 0, 10), Seeds({6}));

  // Held open on segment 1, the reader must give the new segment 1 after a
  // purge, never the deleted file it still holds.
  EXPECT_EQ(ReadAt(&reader, 1, 0, 1), Seeds({0}));
  li::SegmentInfo old1;
  ASSERT_EQ(reader.Examine(1, &old1, &error), 0);
  li::SegmentInfo old3;
  ASSERT_EQ(reader.Examine(3, &old3, &error), 0);
  ASSERT_EQ(api->PurgeDatabase(5), 0);
  EXPECT_EQ(reader.Examine(3, &next, &error), logvane::LGV_E_NOT_FOUND);
  ASSERT_EQ(api->AddEvent(5, Record(0x70).data(), 94, &id), 0);
  ASSERT_EQ(api->AddEvent(5, Record(0x71).data(), 94, &id), 0);
  EXPECT_EQ(ReadAt(&reader, 1, 0, 10), Seeds({0x70, 0x71}));
  ASSERT_EQ(reader.List(&list, &error), 0);
  const li::Successor after = li::SegmentAfter(list, 3, old3.created);
  ASSERT_NE(after.segment, nullptr);
  EXPECT_EQ(after.segment->id, 1u);
  if (old1.created != 0) {
    EXPECT_TRUE(after.restarted);
  }

  // Reading changes nothing.
  const auto before = lgvtest::Snapshot(dir_.path());
  EXPECT_EQ(ReadAt(&reader, 1, 0, 10).size(), 2u);
  ASSERT_EQ(reader.List(&list, &error), 0);
  EXPECT_EQ(lgvtest::Snapshot(dir_.path()), before);
}

TEST_F(SegmentReaderTest, ADamagedHeaderReadsAsNoRecordsSaidOnceAndASetAsideSegmentLeavesTheList) {
  logvane::iLogvane* api = Open(dir_.str());
  ASSERT_EQ(api->OpenFixedDatabase(5, 94), 0);
  ASSERT_EQ(api->SetDatabaseLimit(5, logvane::LIMIT_SEGMENT_EVENTS, 2, 0), 0);
  uint64_t id = 0;
  for (uint8_t i = 0; i < 6; ++i) ASSERT_EQ(api->AddEvent(5, Record(i).data(), 94, &id), 0);
  const std::filesystem::path first = dir_.path() / "05" / "00000001_events.dat";
  {
    std::fstream f(first, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0);
    f.put('X');  // the magic
    f.seekp(4);
    f.put('X');  // the header size
    f.seekp(0, std::ios::end);
    f.put('Y');  // and a partial record: nothing vouches for the file
  }
  // A damaged header over whole records is metadata: the engine repairs it,
  // and the reader reads the records as the engine will.
  const std::filesystem::path third = dir_.path() / "05" / "00000003_events.dat";
  {
    std::fstream f(third, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0);
    f.write("\0\0\0\0\0\0\0\0\0\0\0\0", 12);
  }

  std::vector<std::string> reported;
  li::SegmentReader reader(Folder05(), 94);
  reader.OnDamagedHeader([&](const std::string& path) { reported.push_back(path); });
  EXPECT_TRUE(ReadAt(&reader, 1, 0, 2).empty());
  EXPECT_TRUE(ReadAt(&reader, 1, 0, 2).empty());
  EXPECT_EQ(ReadAt(&reader, 2, 0, 2), Seeds({2, 3}));  // the others still read
  EXPECT_EQ(ReadAt(&reader, 3, 0, 2), Seeds({4, 5}));
  EXPECT_TRUE(ReadAt(&reader, 1, 1, 1).empty());
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], first.string());

  // Another record size is no record file of this database either.
  li::SegmentReader wrongSize(Folder05(), 47);
  EXPECT_TRUE(ReadAt(&wrongSize, 2, 0, 1).empty());

  // Set aside, the segment keeps its id as a gap: it holds no records, and
  // what follows it is still found.
  std::filesystem::rename(first, first.string() + ".damaged");
  EXPECT_EQ(Ids(reader), (std::vector<uint32_t>{2, 3}));
  li::SegmentInfo next;
  std::string error;
  ASSERT_EQ(reader.Examine(2, &next, &error), 0);
  EXPECT_EQ(next.id, 2u);
  EXPECT_EQ(reader.Examine(1, &next, &error), logvane::LGV_E_NOT_FOUND);
  EXPECT_TRUE(error.empty());
}

// A tool opens an existing database with DatabaseRecordSize: the service
// must accept that size (and refuse the other one the folder shows), or the
// tool fails on a database it could read.
TEST_F(SegmentReaderTest, DatabaseRecordSizeIsTheOneTheServiceAccepts) {
  auto le32 = [](uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  auto header = [&](uint32_t first, uint32_t size) { return cat({{'S', 'D', 'B', 'H'}, le32(first), le32(size)}); };
  auto events = [&](uint32_t size) { return cat({{'P', 'L', 'D', 'B'}, le32(12), le32(size), Bytes(size, 0xA5)}); };
  struct Case {
    const char* what;
    std::optional<Bytes> segments;     // none: no segments.dat
    std::vector<uint32_t> eventSizes;  // segments 1, 2, ...
    uint32_t expected;
    uint32_t refused;  // another size the folder shows, which the service refuses
  };
  const Case cases[] = {
      {"header and files agree", header(1, 94), {94, 94}, 94, 50},
      {"header damaged into another plausible size", header(1, 50), {94, 94, 94}, 94, 50},
      {"newest file disagrees, most agree with the header", header(1, 94), {94, 94, 50}, 94, 50},
      {"header too short", Bytes{'S', 'D', 'B', 'H', 1, 0}, {94}, 94, 50},
      {"header of another magic", cat({{'X', 'D', 'B', 'H'}, le32(1), le32(50)}), {94, 94}, 94, 50},
      {"no segments.dat", std::nullopt, {94}, 94, 50},
  };
  {
    // The global dictionary, so that the folder is a report folder.
    logvane::Service* svc = NewService(dir_.str());
    ASSERT_EQ(svc->Initialize(), 0);
    ASSERT_EQ(svc->Close(), 0);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path db = dir_.path() / "05";
    std::filesystem::remove_all(db);
    std::filesystem::create_directory(db);
    if (c.segments) {
      std::ofstream(db / "segments.dat", std::ios::binary)
          .write(reinterpret_cast<const char*>(c.segments->data()), std::streamsize(c.segments->size()));
    }
    for (size_t k = 0; k < c.eventSizes.size(); ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "%08X_events.dat", unsigned(k + 1));
      const Bytes bytes = events(c.eventSizes[k]);
      std::ofstream(db / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const li::SegmentsHeader h = li::ReadSegmentsHeader(db.string());
    const uint32_t size = h.state == li::SegmentsHeader::State::kMissing ? li::RecordSizeOfSegmentFiles(db.string())
                                                                         : li::DatabaseRecordSize(db.string(), h);
    EXPECT_EQ(size, c.expected);
    const auto before = lgvtest::Snapshot(dir_.path());
    for (uint32_t asked : {size, c.refused}) {
      logvane::Service* svc = NewService(dir_.str(), true);
      ASSERT_EQ(svc->Initialize(), 0);
      if (asked == size) {
        EXPECT_EQ(svc->api()->OpenFixedDatabase(5, asked), 0);
      } else {
        EXPECT_NE(svc->api()->OpenFixedDatabase(5, asked), 0) << "record size " << asked;
      }
      ASSERT_EQ(svc->Close(), 0);
    }
    EXPECT_EQ(lgvtest::Snapshot(dir_.path()), before);
  }
}

}  // namespace
