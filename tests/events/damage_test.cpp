// Damage stays in the file that holds it. A database of four segments with
// events and objects in each has one file damaged; then it is opened
// read-only and for writing, read, appended to and reopened. What must stay
// true every time: every record and object that did not live in the damaged
// file reads back with the same bytes; no other file changes except by
// appends; the damaged file is kept (as it was, repaired in its header only,
// or set aside under "<name>.damaged"); new ids are above every earlier one.

#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "dictionary/object_dictionary.h"
#include "events/events_fixture.h"

namespace lgvtest {
namespace {

using lgv::cEventDatabase;

struct Event {
  uint32_t segment;
  uint32_t index;
  Bytes record;
};
struct Object {
  uint32_t segment;
  uint64_t id;
  std::string name;
};

class DamageTest : public EventsFixture {
 protected:
  static constexpr uint32_t kSegments = 4;

  // Segments 1..3 with three records each, segment 4 (current) with one;
  // one object in the segment's own dictionary per record.
  void Build() {
    events_.clear();
    objects_.clear();
    cEventDatabase db;
    ASSERT_EQ(lgv::OpenDatabase(helper_.get(), &db, 94, nullptr), 0);
    lgv::StoreLimit(&db, logvane::LIMIT_SEGMENT_EVENTS, 3);
    for (uint32_t k = 0; k < 10; ++k) {
      Bytes r = Record(94, 100 + k);
      uint64_t pos = 0;
      ASSERT_EQ(lgv::AppendEvent(&db, r.data(), 94, &pos), 0);
      events_.push_back(Event{uint32_t(pos >> 32), uint32_t(pos), r});
      lgv::cLockGuard g(db.lock);
      lgv::cSegment* s = db.segments.back().segment;
      ASSERT_EQ(lgv::OpenSegment(s), 0);
      const std::string name = "object-" + std::to_string(k);
      uint64_t id = 0;
      ASSERT_EQ(s->ownDictionary->FindOrInsert(0x5000 + k, 0, 1, 1, name.data(), uint32_t(name.size()), &id), 0);
      objects_.push_back(Object{s->id, id, name});
    }
    ASSERT_EQ(events_.back().segment, kSegments);
    (void)lgv::CloseDatabase(&db);
  }

  // Every event outside lostSegment and object outside lostObjects (by
  // default lostSegment) reads back the same.
  void ExpectIntact(cEventDatabase* db, uint32_t lostSegment, bool objectsToo, int64_t lostObjects = -1) {
    if (lostObjects < 0) lostObjects = lostSegment;
    for (const Event& e : events_) {
      if (e.segment == lostSegment) continue;
      SCOPED_TRACE(testing::Message() << "event " << e.segment << ":" << e.index);
      Bytes buffer(94);
      uint32_t count = 0;
      EXPECT_EQ(lgv::ReadEvents(db, e.index, e.segment, buffer.data(), 1, 94, &count), 0);
      EXPECT_EQ(buffer, e.record);
    }
    if (!objectsToo) return;
    lgv::cLockGuard g(db->lock);
    for (const Object& o : objects_) {
      if (o.segment == lostObjects) continue;
      SCOPED_TRACE(o.name);
      lgv::SegmentEntry* entry = lgv::FindSegment(db, o.segment);
      ASSERT_NE(entry, nullptr);
      ASSERT_EQ(lgv::OpenSegment(entry->segment), 0);
      char name[64] = {};
      uint32_t length = 0;
      ASSERT_EQ(entry->segment->ownDictionary->GetObjectInfo(o.id, name, sizeof name, &length, nullptr, nullptr,
                                                             nullptr, nullptr),
                0);
      EXPECT_EQ(std::string(name, length), o.name);
    }
  }

  // Files other than the damaged one changed only by appends; the damaged
  // one is as it was, repaired in its 12-byte header, or set aside whole.
  // A dictionary file the dictionary itself judged may change more than its
  // header (rebuilt or padded: its own tests hold it to that); strict clear
  // only checks that it is still there or set aside.
  void ExpectOnlyAppends(const std::map<std::string, Bytes>& before, const std::string& damaged, bool strict = true) {
    const auto now = Snapshot();
    for (const auto& [name, bytes] : before) {
      SCOPED_TRACE(name);
      if (name == "segments.dat") continue;  // rebuilt from the files when damaged
      auto it = now.find(name);
      if (name == damaged) {
        auto kept = now.find(name + ".damaged");
        const bool events = name.find("events.dat") != std::string::npos;
        if (it == now.end() || (events && kept != now.end())) {
          ASSERT_NE(kept, now.end()) << "damaged file neither kept nor set aside";
          EXPECT_EQ(kept->second, bytes);
          // A set-aside events.dat leaves a valid empty one in its place.
          if (events) {
            ASSERT_NE(it, now.end()) << "no events.dat in place of the set-aside one";
            EXPECT_EQ(it->second, lgvtest::PldbHeader(94));
          }
        } else if (strict) {
          // Its header may be repaired; the current segment's file also
          // grows, and an append overwrites a trailing partial record.
          const size_t recordSize = name.find("objid.dat") != std::string::npos ? 29 : 94;
          const size_t whole = bytes.size() < 12 ? 0 : 12 + (bytes.size() - 12) / recordSize * recordSize;
          ASSERT_GE(it->second.size(), whole);
          EXPECT_TRUE(std::equal(bytes.begin() + std::min<size_t>(12, whole), bytes.begin() + whole,
                                 it->second.begin() + std::min<size_t>(12, whole)))
              << "more than the header changed";
        }
        continue;
      }
      ASSERT_NE(it, now.end()) << "deleted or renamed";
      ASSERT_GE(it->second.size(), bytes.size());
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), it->second.begin())) << "rewritten";
    }
  }

  std::vector<Event> events_;
  std::vector<Object> objects_;
};

TEST_F(DamageTest, EveryIntactRecordAndObjectSurvivesOneDamagedFile) {
  using Mutate = std::function<void(Bytes&)>;
  auto flip = [](size_t at, uint8_t mask) { return Mutate([=](Bytes& b) { b.at(at) ^= mask; }); };
  auto flip2 = [](size_t a, size_t b) {
    return Mutate([=](Bytes& bytes) {
      bytes.at(a) ^= 1;
      bytes.at(b) ^= 1;
    });
  };
  struct Case {
    const char* what;
    uint32_t segment;  // 0: segments.dat
    const char* file;
    Mutate mutate;     // null: the file is deleted
    uint32_t lost;     // the segment whose events are lost, 0: none
    bool objectsLost;  // its objects too (the segment is left out)
    // What a writer makes of the segment whose dictionary file it sets aside
    // or misses: kIndex rebuilds the index from the records (nothing lost),
    // kRecords opens it over a fresh record file (its events stay readable,
    // the objects of the set-aside file are lost). A read-only open leaves
    // the segment out either way.
    enum Rebuild { kNone, kIndex, kRecords } rebuilt = kNone;
  };
  const Case cases[] = {
      {"events.dat magic bit", 2, "events.dat", flip(1, 0x04), 0, false},
      {"events.dat header size bit", 2, "events.dat", flip(4, 0x01), 0, false},
      {"events.dat record size bit", 2, "events.dat", flip(10, 0x20), 0, false},
      // A header is metadata: whole records behind it vouch for the file.
      {"events.dat two header fields", 2, "events.dat", flip2(0, 8), 0, false},
      {"events.dat header zeroed", 2, "events.dat", [](Bytes& b) { std::fill(b.begin(), b.begin() + 12, 0); }, 0,
       false},
      {"events.dat two header fields over a partial record", 2, "events.dat",
       [](Bytes& b) {
         b.at(0) ^= 1;
         b.at(8) ^= 1;
         b.resize(b.size() + 7, 0xEE);
       },
       2, true},
      {"events.dat partial record appended", 2, "events.dat", [](Bytes& b) { b.resize(b.size() + 7, 0xEE); }, 0, false},
      {"events.dat deleted", 2, "events.dat", nullptr, 2, true},
      {"objbt.dat deleted", 2, "objbt.dat", nullptr, 2, true, Case::kIndex},
      {"objid.dat deleted", 2, "objid.dat", nullptr, 2, true},
      {"objdt.dat deleted", 2, "objdt.dat", nullptr, 2, true},
      {"objid.dat header zeroed", 2, "objid.dat", [](Bytes& b) { std::fill(b.begin(), b.begin() + 12, 0); }, 0, false},
      {"objid.dat header zeroed over a partial record", 2, "objid.dat",
       [](Bytes& b) {
         std::fill(b.begin(), b.begin() + 12, 0);
         b.resize(b.size() + 5, 0xEE);
       },
       2, true, Case::kRecords},
      {"objid.dat record size bit", 2, "objid.dat", flip(8, 0x40), 0, false},
      {"oldest events.dat two header fields", 1, "events.dat", flip2(4, 9), 0, false},
      {"newest events.dat two header fields", 4, "events.dat", flip2(1, 9), 0, false},
      {"newest objid.dat deleted", 4, "objid.dat", nullptr, 4, true},
      {"segments.dat deleted", 0, "segments.dat", nullptr, 0, false},
      {"segments.dat magic", 0, "segments.dat", flip(0, 0x01), 0, false},
      {"segments.dat first id high bit", 0, "segments.dat", flip(6, 0x01), 0, false},
      {"segments.dat first id 0", 0, "segments.dat", [](Bytes& b) { b[4] = 0; }, 0, false},
      {"segments.dat first id lowered into the list", 0, "segments.dat", flip(4, 0x02), 0, false},
      {"segments.dat record size high", 0, "segments.dat", [](Bytes& b) { b[8] = b[9] = b[10] = b[11] = 0xFF; }, 0,
       false},
      {"segments.dat record size bit", 0, "segments.dat", flip(9, 0x01), 0, false},
      {"segments.dat truncated", 0, "segments.dat", [](Bytes& b) { b.resize(5); }, 0, false},
      {"segments.dat junk appended", 0, "segments.dat", [](Bytes& b) { b.resize(40, 0x77); }, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wipe();
    Build();
    const std::string file = c.segment == 0 ? std::string(c.file) : SegmentFile(c.segment, c.file);
    if (c.mutate) {
      Bytes bytes = ReadFile(file);
      c.mutate(bytes);
      WriteFile(file, bytes);
    } else {
      std::filesystem::remove(Path(file));
    }
    const auto before = Snapshot();

    // An inspection reads what is intact and changes nothing.
    cEventDatabase* reader = nullptr;
    if (c.file != std::string("segments.dat") || c.mutate) {
      ASSERT_EQ(OpenReader(94, &reader), 0);
      ExpectIntact(reader, c.lost, false);
      (void)lgv::CloseDatabase(reader);
      EXPECT_EQ(Snapshot(), before);
    }

    // A plain open and read: nothing intact is lost, no file is rewritten.
    const uint32_t writerLost = c.rebuilt == Case::kNone ? c.lost : 0;
    const uint32_t writerObjectsLost = c.rebuilt == Case::kIndex ? 0 : c.lost;
    cEventDatabase* db = OpenDb(94);
    ExpectIntact(db, writerLost, true, writerObjectsLost);
    if (c.rebuilt == Case::kRecords) {
      // Reads of its events judge events.dat alone; the first object work
      // judges the dictionary and sets the damaged file aside.
      {
        lgv::cLockGuard g(db->lock);
        ASSERT_EQ(lgv::OpenSegment(lgv::FindSegment(db, c.segment)->segment), 0);
      }
      EXPECT_TRUE(Exists(file + ".damaged"));
    }
    if (writerLost != 0) {
      // The damaged segment reads as holding nothing.
      Bytes buffer(94);
      EXPECT_EQ(lgv::ReadEvents(db, 0, c.lost, buffer.data(), 1, 94, nullptr), logvane::LGV_E_INDEX_BEYOND_RECORDS);
      // A file damaged beyond repair is kept under its set-aside name.
      if (c.mutate) {
        EXPECT_TRUE(Exists(file + ".damaged"));
      }
    }
    ExpectOnlyAppends(before, file, c.rebuilt == Case::kNone);

    // Appends go on above every earlier id.
    Bytes r = Record(94, 999);
    uint64_t pos = 0;
    ASSERT_EQ(lgv::AppendEvent(db, r.data(), 94, &pos), 0);
    const uint32_t segment = uint32_t(pos >> 32);
    const bool above = segment > kSegments || (segment == kSegments && uint32_t(pos) > events_.back().index);
    EXPECT_TRUE(above) << std::hex << pos;
    EXPECT_EQ(segment > kSegments, writerLost == kSegments) << std::hex << pos;
    ExpectOnlyAppends(before, file, c.rebuilt == Case::kNone);

    // And all of it again after a restart.
    (void)lgv::CloseDatabase(db);
    ASSERT_EQ(lgv::OpenDatabase(helper_.get(), db, 94, nullptr), 0);
    ExpectIntact(db, writerLost, true, writerObjectsLost);
    Bytes buffer(94);
    EXPECT_EQ(lgv::ReadEvents(db, uint32_t(pos), segment, buffer.data(), 1, 94, nullptr), 0);
    EXPECT_EQ(buffer, r);
    (void)lgv::CloseDatabase(db);
  }
}

// A kill while rotation made the newest segment can leave its events.dat
// without (some of) its dictionary files. The next append completes that
// segment and lands in it; nothing else changes.
TEST_F(DamageTest, CrashLeftNewestSegmentIsCompletedByTheNextAppend) {
  const char* const kLeft[][3] = {
      {"objbt.dat", "objid.dat", "objdt.dat"},  // killed right after events.dat
      {"objid.dat", "objdt.dat", nullptr},      // after objbt.dat
      {"objdt.dat", nullptr, nullptr},          // after objid.dat
  };
  for (const auto& missing : kLeft) {
    SCOPED_TRACE(missing[0]);
    Wipe();
    Build();
    cEventDatabase* db = OpenDb(94);
    {
      lgv::cLockGuard g(db->lock);
      ASSERT_EQ(lgv::CreateSegment(db), 0);  // segment 5, empty
    }
    (void)lgv::CloseDatabase(db);
    for (const char* f : missing) {
      if (f != nullptr) std::filesystem::remove(Path(SegmentFile(5, f)));
    }
    if (missing[0] == std::string("objbt.dat")) {
      WriteFile(SegmentFile(5, "events.dat"), {});  // its header not written yet either
    }
    const auto before = Snapshot();
    ASSERT_EQ(lgv::OpenDatabase(helper_.get(), db, 94, nullptr), 0);
    Bytes r = Record(94, 555);
    uint64_t pos = 0;
    ASSERT_EQ(lgv::AppendEvent(db, r.data(), 94, &pos), 0);
    EXPECT_EQ(pos, uint64_t(5) << 32);
    for (const char* f : {"objbt.dat", "objid.dat", "objdt.dat"}) EXPECT_TRUE(Exists(SegmentFile(5, f))) << f;
    ExpectIntact(db, 0, true);
    ExpectOnlyAppends(before, "");
    (void)lgv::CloseDatabase(db);
  }
}

// Seeded mutations (bit flips, overwritten bytes, truncations, appended
// junk) of one file: segments.dat, the events.dat of the oldest, a middle
// or the current segment, or a dictionary file of a middle or the current
// segment. LOGVANE_DAMAGE_TRIALS sets the number of trials (48 by default, a
// short run), LOGVANE_DAMAGE_SEED the seed.
//
// The folder grows by a few MiB at most: whatever a damaged field names,
// a dictionary is padded only as far as its other files account for, and
// a segment measures the bytes its files hold (retention and the byte
// limits act on that figure).
TEST_F(DamageTest, SeededMutationsLoseNothingOutsideTheDamagedFile) {
  const char* env = std::getenv("LOGVANE_DAMAGE_TRIALS");
  const int trials = env != nullptr ? std::atoi(env) : 48;
  struct Target {
    const char* name;
    uint32_t segment;
    bool dictionary;
  };
  // A damaged dictionary file may be padded or have its header repaired
  // (its own tests hold it to its bytes), so it is checked less strictly.
  const Target targets[] = {
      {"segments.dat", 0, false},        {"00000001_events.dat", 1, false}, {"00000002_events.dat", 2, false},
      {"00000004_events.dat", 4, false}, {"00000002_objbt.dat", 2, true},   {"00000002_objid.dat", 2, true},
      {"00000002_objdt.dat", 2, true},   {"00000004_objbt.dat", 4, true},   {"00000004_objid.dat", 4, true},
      {"00000004_objdt.dat", 4, true},
  };
  constexpr uint64_t kMaxGrowth = 4u << 20;
  auto totalBytes = [](const std::map<std::string, Bytes>& files) {
    uint64_t total = 0;
    for (const auto& [name, bytes] : files) total += bytes.size();
    return total;
  };
  const char* seed = std::getenv("LOGVANE_DAMAGE_SEED");
  std::mt19937 rng(seed != nullptr ? uint32_t(std::strtoul(seed, nullptr, 10)) : 20261224u);
  for (int trial = 0; trial < trials; ++trial) {
    const Target& t = targets[size_t(trial) % (sizeof targets / sizeof targets[0])];
    const int kind = int(rng() % 4);
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", " << t.name << ", kind " << kind);
    Wipe();
    Build();
    Bytes bytes = ReadFile(t.name);
    switch (kind) {
      case 0: {  // one bit, in the first 64 bytes half the time
        const size_t span = rng() % 2 == 0 ? std::min<size_t>(64, bytes.size()) : bytes.size();
        bytes.at(rng() % span) ^= uint8_t(1u << (rng() % 8));
        break;
      }
      case 1:  // four bytes overwritten
        for (int i = 0; i < 4; ++i) bytes.at(rng() % bytes.size()) = uint8_t(rng());
        break;
      case 2:  // cut short
        bytes.resize(rng() % bytes.size());
        break;
      default:  // junk appended
        for (uint32_t i = 1 + rng() % 40; i > 0; --i) bytes.push_back(uint8_t(rng()));
        break;
    }
    WriteFile(t.name, bytes);
    const auto before = Snapshot();

    cEventDatabase* reader = nullptr;
    ASSERT_EQ(OpenReader(94, &reader), 0);
    ExpectIntact(reader, t.segment, false);
    (void)lgv::CloseDatabase(reader);
    EXPECT_EQ(Snapshot(), before);

    cEventDatabase* db = OpenDb(94);
    ExpectIntact(db, t.segment, true);
    Bytes all = ReadAll(db);  // the damaged segment too, whatever it holds now
    ExpectOnlyAppends(before, t.name, !t.dictionary);
    Bytes r = Record(94, 999);
    uint64_t pos = 0;
    ASSERT_EQ(lgv::AppendEvent(db, r.data(), 94, &pos), 0);
    // Records cut from the current segment's end cannot be told from records
    // never written: the append may take their place, above every other id.
    const uint32_t segment = uint32_t(pos >> 32);
    const bool cutCurrent = t.segment == kSegments;
    EXPECT_TRUE(segment > kSegments || (segment == kSegments && (cutCurrent || uint32_t(pos) > events_.back().index)))
        << std::hex << pos;
    ExpectOnlyAppends(before, t.name, !t.dictionary);
    const auto after = Snapshot();
    EXPECT_LE(totalBytes(after), totalBytes(before) + kMaxGrowth);
    {
      // An open segment's figure: its records and its dictionary's files as
      // they are on disk (the events file's header and a cut-off record
      // aside), set-aside copies included.
      lgv::cLockGuard g(db->lock);
      for (const lgv::SegmentEntry& e : db->segments) {
        if (e.segment == nullptr || !e.segment->open) continue;
        uint64_t onDisk = 0;
        const std::string prefix = SegmentFile(e.id, "");
        for (const auto& [name, bytes] : after) {
          if (name.compare(0, prefix.size(), prefix) == 0) onDisk += bytes.size();
        }
        const uint64_t measured = lgv::SegmentBytes(e.segment);
        SCOPED_TRACE(testing::Message() << "segment " << e.id);
        EXPECT_LE(measured, onDisk);
        EXPECT_GE(measured + 12 + 94, onDisk);
      }
    }
    (void)lgv::CloseDatabase(db);
    ASSERT_EQ(lgv::OpenDatabase(helper_.get(), db, 94, nullptr), 0);
    ExpectIntact(db, t.segment, true);
    (void)lgv::CloseDatabase(db);
  }
}

}  // namespace
}  // namespace lgvtest
