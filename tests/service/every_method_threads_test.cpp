// Every method of iLogvane, and the flush message, from many threads at once
// on one service object whose databases rotate every few records and drop
// old segments. Run under ThreadSanitizer in CI (the concurrency label), and
// in every other build as well.
//
// What must stay true however the calls interleave:
// - every event AddEvent or AddEvents acknowledged reads back with its bytes (the last
//   ones UpdateEvent wrote), unless retention dropped its segment, and
//   retention drops only the oldest segments;
// - a record GetEvents delivers is always one that some thread wrote whole;
// - every object FindObject created reads back with its name, its property
//   with the value its thread set last, its structure with its fields;
// - racing opens of one database agree (one index, "already done");
// - all of it still holds after the service is closed and opened again.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/host_facade.h"
#include "object_test_support.h"

namespace lgvtest {
namespace {

using namespace logvane;

constexpr uint32_t kThreads = 8;
constexpr uint32_t kRounds = 48;
constexpr uint32_t kKept = 6;       // rotates, never drops: every acknowledged event stays
constexpr uint32_t kRetained = 5;   // rotates and drops old segments
constexpr uint32_t kRacedOpen = 7;  // opened by every thread at once
constexpr uint32_t kPurged = 8;     // purged while others append
constexpr uint32_t kRecord = 40;
constexpr char16_t kDynamicName[] = u"threaded";
constexpr uint32_t kOwnKey = 1, kSharedKey = 2, kStructKey = 3;

// A record that names its writer and checks itself: byte k holds a pattern
// of (database, thread, round) and k, so a torn or mixed record is seen.
std::vector<uint8_t> Record(uint32_t database, uint32_t thread, uint32_t round, uint32_t version = 0) {
  std::vector<uint8_t> r(kRecord);
  r[0] = uint8_t(database);
  r[1] = uint8_t(thread);
  r[2] = uint8_t(round);
  r[3] = uint8_t(version);
  for (uint32_t k = 4; k < kRecord; ++k) r[k] = uint8_t(r[0] * 7 + r[1] * 13 + r[2] * 17 + r[3] * 19 + k * 29);
  return r;
}
bool WellFormed(const uint8_t* r) {
  std::vector<uint8_t> expect = Record(r[0], r[1], r[2], r[3]);
  return std::memcmp(expect.data(), r, kRecord) == 0;
}

// Path components are upper-cased for their hash, not for their text; the
// names here are plain ASCII in any case.
std::u16string Name(const char* prefix, uint32_t thread, uint32_t round) {
  return U16(std::string(prefix) + "\\t" + std::to_string(thread) + "\\o" + std::to_string(round));
}

// A structure object of the host, closed at the end.
class Blob {
 public:
  explicit Blob(logvane::Host* host) {
    (void)tessel::host::CreateStruct(host->root().root()->Obj(), tessel::host::STRUCT_TEST_BLOB, &obj_);
  }
  ~Blob() {
    if (obj_ != nullptr) (void)obj_->Close();
  }
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;
  tessel::iObj* obj() const { return obj_; }
  tessel::host::TestBlobFields* fields() const {
    return static_cast<tessel::host::TestBlobFields*>(lgv::host::StructFace(obj_)->Fields());
  }

 private:
  tessel::iObj* obj_ = nullptr;
};

struct Acked {
  uint64_t id;
  std::vector<uint8_t> bytes;
};

struct CreatedObject {
  uint32_t database;
  uint64_t id;
  std::u16string name;
  uint32_t property = 0;  // the last value of kOwnKey its thread set; 0 = none
  uint32_t number = 0;    // the struct's number; 0 = none
};

// What one thread did and saw; the main thread checks it after the join.
struct ThreadLog {
  std::vector<Acked> kept, retained, dynamic;
  std::vector<CreatedObject> objects;
  std::vector<std::string> faults;  // breaches seen while running
  void Fault(const std::string& what) { faults.push_back(what); }
};

class EveryMethodThreadsTest : public ObjectServiceTest {
 protected:
  void SetUp() override {
    ObjectServiceTest::SetUp();
    svc_ = NewService(dir_.str());
    ASSERT_NE(svc_, nullptr);
    ASSERT_EQ(svc_->Initialize(), 0);
    api_ = svc_->api();
    for (uint32_t db : {kKept, kRetained, kPurged}) ASSERT_EQ(api_->OpenFixedDatabase(db, kRecord), 0);
    ASSERT_EQ(api_->OpenNamedDatabase(kDynamicName, kRecord, &dynamic_), 0);
    ASSERT_EQ(api_->SetDatabaseLimit(kKept, LIMIT_SEGMENT_EVENTS, 5, 0), 0);
    ASSERT_EQ(api_->SetDatabaseLimit(kRetained, LIMIT_SEGMENT_EVENTS, 4, 0), 0);
    ASSERT_EQ(api_->SetDatabaseLimit(kRetained, LIMIT_TOTAL_EVENTS, 24, 0), 0);
    ASSERT_EQ(api_->SetDatabaseLimit(dynamic_, LIMIT_SEGMENT_EVENTS, 6, 0), 0);
    ASSERT_EQ(api_->SetDatabaseLimit(dynamic_, LIMIT_TOTAL_EVENTS, 30, 0), 0);
    ASSERT_EQ(Find(api_, 0, 7, u"shared", true, &shared_), 0);
  }

  void Work(uint32_t t, ThreadLog* log) {
    iLogvane* api = api_;
    std::vector<uint8_t> buffer(kRecord * 16);
    for (uint32_t i = 0; i < kRounds; ++i) {
      const std::string at = " (thread " + std::to_string(t) + ", round " + std::to_string(i) + ")";
      // Appends to every kind of database.
      const struct {
        uint32_t db;
        std::vector<Acked>* acked;
      } appends[] = {{kKept, &log->kept}, {kRetained, &log->retained}, {dynamic_, &log->dynamic}};
      for (const auto& a : appends) {
        // Every other round, three records in one AddEvents (the databases
        // whose records are never rewritten, so versions 0..2 stay apart).
        if (a.db != kKept && i % 2 == 1) {
          std::vector<uint8_t> batch;
          for (uint32_t v = 0; v < 3; ++v) {
            const std::vector<uint8_t> r = Record(a.db, t, i, v);
            batch.insert(batch.end(), r.begin(), r.end());
          }
          uint64_t ids[3] = {};
          uint32_t added = 0;
          const tResult result = svc_->batch()->AddEvents(a.db, batch.data(), kRecord, 3, ids, &added);
          for (uint32_t v = 0; v < added; ++v) a.acked->push_back({ids[v], Record(a.db, t, i, v)});
          if (result != LGV_OK || added != 3) log->Fault("AddEvents " + std::to_string(a.db) + " failed" + at);
          continue;
        }
        std::vector<uint8_t> r = Record(a.db, t, i);
        uint64_t id = 0;
        const tResult result = api->AddEvent(a.db, r.data(), kRecord, &id);
        if (result == LGV_OK) {
          a.acked->push_back({id, r});
        } else {
          log->Fault("AddEvent " + std::to_string(a.db) + " failed" + at);
        }
      }
      // Rewrites one of its own kept events.
      if (i % 4 == 3 && !log->kept.empty()) {
        Acked& e = log->kept[i / 2 % log->kept.size()];
        std::vector<uint8_t> r = Record(kKept, t, e.bytes[2], e.bytes[3] + 1);
        if (api->UpdateEvent(IdLow(e.id), IdHigh(e.id), r.data(), kRecord) == LGV_OK) {
          e.bytes = r;
        } else {
          log->Fault("UpdateEvent failed" + at);
        }
      }
      // Reads from the start of the retained database while it drops.
      uint32_t count = 0;
      const tResult read = api->GetEvents(kRetained, 0, 0, buffer.data(), uint32_t(buffer.size()), 16, &count, nullptr);
      if (Failed(read)) log->Fault("GetEvents failed" + at);
      for (uint32_t k = 0; k < count; ++k) {
        if (!WellFormed(&buffer[k * kRecord])) log->Fault("GetEvents delivered a record no one wrote" + at);
      }
      // Objects: a path in the global dictionary, a child under it, a path
      // in a segment dictionary of the kept database.
      CreatedObject path{0, 0, Name("C:", t, i)};
      if (Find(api, 0, 1, path.name, true, &path.id) == LGV_OK) {
        CreatedObject child{0, 0, u"child"};
        if (Find(api, 0, 7, child.name, true, &child.id, path.id) == LGV_OK) {
          child.name = path.name + u"\\child";
          log->objects.push_back(child);
        } else {
          log->Fault("FindObject with a parent failed" + at);
        }
        log->objects.push_back(path);
      } else {
        log->Fault("FindObject in database 0 failed" + at);
      }
      CreatedObject segmentPath{kKept, 0, Name("D:", t, i)};
      if (api->FindObjectByPath(kKept, 1, segmentPath.name.c_str(), -2, 1, 0, &segmentPath.id) == LGV_OK) {
        log->objects.push_back(segmentPath);
      } else {
        log->Fault("FindObjectByPath failed" + at);
      }
      // Names and own properties read back at once.
      CreatedObject& mine = log->objects[i * 7 % log->objects.size()];
      if (NameOf(api, mine.id) != mine.name) log->Fault("GetObjectName gave another name" + at);
      const uint32_t value = t << 16 | i;
      if (api->SetObjectProperty(IdLow(mine.id), IdHigh(mine.id), &value, 4, kOwnKey) == LGV_OK) {
        mine.property = value;
      } else {
        log->Fault("SetObjectProperty failed" + at);
      }
      uint32_t back = 0, length = 0;
      if (api->GetObjectProperty(IdLow(mine.id), IdHigh(mine.id), &back, 4, &length, kOwnKey) != LGV_OK ||
          length != 4 || back != mine.property) {
        log->Fault("GetObjectProperty gave another value" + at);
      }
      // The shared object's property: every thread writes, a read gives one
      // whole value.
      std::vector<uint8_t> sharedValue = Record(0, t, i);
      (void)api->SetObjectProperty(IdLow(shared_), IdHigh(shared_), sharedValue.data(), kRecord, kSharedKey);
      if (api->GetObjectProperty(IdLow(shared_), IdHigh(shared_), buffer.data(), kRecord, &length, kSharedKey) !=
              LGV_OK ||
          length != kRecord || !WellFormed(buffer.data())) {
        log->Fault("the shared property read back torn" + at);
      }
      // Structures.
      if (i % 3 == 0) {
        Blob source(host_.get());
        source.fields()->number = value;
        source.fields()->wide = value * 0x100000001ull;
        if (api->SetObjectStruct(IdLow(mine.id), IdHigh(mine.id), source.obj(), kStructKey) == LGV_OK) {
          mine.number = value;
        } else {
          log->Fault("SetObjectStruct failed" + at);
        }
        Blob target(host_.get());
        if (api->GetObjectStruct(IdLow(mine.id), IdHigh(mine.id), target.obj(), kStructKey) != LGV_OK ||
            target.fields()->number != mine.number) {
          log->Fault("GetObjectStruct gave another structure" + at);
        }
      }
      // Statistics and limits change while others append.
      uint32_t events = 0;
      uint64_t bytes = 0, oldest = 0;
      if (Failed(api->GetDatabaseStats(kRetained, &events, &bytes, &oldest)) ||
          Failed(api->GetDatabaseStats(ALL_DATABASES, &events, &bytes, &oldest))) {
        log->Fault("GetDatabaseStats failed" + at);
      }
      if (api->SetDatabaseLimit(kRetained, LIMIT_SEGMENT_EVENTS, 3 + (t + i) % 4, 0) != LGV_OK) {
        log->Fault("SetDatabaseLimit failed" + at);
      }
      // Racing opens agree.
      if (i == 0 || i == kRounds / 2) {
        const tResult opened = api->OpenFixedDatabase(kRacedOpen, kRecord);
        if (opened != LGV_OK && opened != LGV_E_ALREADY_DONE) log->Fault("a raced OpenFixedDatabase failed" + at);
        uint32_t index = 0;
        if (api->OpenNamedDatabase(kDynamicName, kRecord, &index) != LGV_OK || index != dynamic_) {
          log->Fault("OpenNamedDatabase gave another index" + at);
        }
      }
      // Purges beside appends: either may come first; neither may fail.
      std::vector<uint8_t> r = Record(kPurged, t, i);
      uint64_t id = 0;
      if (api->AddEvent(kPurged, r.data(), kRecord, &id) != LGV_OK) log->Fault("AddEvent beside purge failed" + at);
      if (i % 8 == t % 8 && api->PurgeDatabase(kPurged) != LGV_OK) log->Fault("PurgeDatabase failed" + at);
      // A walk over a database whose segments grow, and the flush message.
      if (i % 6 == t % 6) {
        uint64_t walked = 0;
        tResult w = api->GetFirstObjectId(kKept, &walked);
        for (uint32_t steps = 0; w == LGV_OK && steps < 100000; ++steps) {
          tResult nr = LGV_OK;
          (void)NameOf(api, walked, &nr);
          if (nr != LGV_OK) log->Fault("a walked object has no name" + at);
          w = api->GetNextObjectId(IdLow(walked), IdHigh(walked), &walked);
        }
        if (w != LGV_E_OBJECT_NOT_FOUND) log->Fault("the walk ended with " + std::to_string(w) + at);
      }
      if (i % 5 == 0 && svc_->Flush() != LGV_OK) log->Fault("Flush failed" + at);
    }
  }

  // Reads one event: its bytes, or empty when its segment is gone.
  std::vector<uint8_t> ReadEvent(iLogvane* api, uint64_t id, tResult* r) {
    std::vector<uint8_t> back(kRecord);
    uint32_t count = 0;
    *r = api->GetEvents(0, IdLow(id), IdHigh(id), back.data(), kRecord, 1, &count, nullptr);
    if (*r != LGV_OK || count != 1) return {};
    return back;
  }

  // Every record of a database, from the start.
  std::vector<std::vector<uint8_t>> ReadAll(iLogvane* api, uint32_t database) {
    std::vector<std::vector<uint8_t>> all;
    std::vector<uint8_t> buffer(kRecord * 64);
    for (;;) {
      uint32_t count = 0;
      const tResult r = api->GetEvents(database, uint32_t(all.size()), 0, buffer.data(), uint32_t(buffer.size()), 64,
                                       &count, nullptr);
      for (uint32_t k = 0; k < count; ++k) {
        all.emplace_back(buffer.begin() + k * kRecord, buffer.begin() + (k + 1) * kRecord);
      }
      if (r != LGV_OK || count == 0) return all;
    }
  }

  // Every acknowledged event and created object, as the logs say.
  void CheckEverything(iLogvane* api, const std::vector<ThreadLog>& logs) {
    for (const ThreadLog& log : logs) {
      for (const Acked& e : log.kept) {
        tResult r = 0;
        EXPECT_EQ(ReadEvent(api, e.id, &r), e.bytes) << std::hex << e.id << " result " << r;
      }
    }
    // Retention drops whole segments from the oldest on. The database's
    // first record names the oldest segment kept; every acknowledged event
    // from that segment on reads back by its id, and the database holds
    // exactly those. (An id of a dropped segment is not asked for: such a
    // position reads from the first segment kept.)
    for (uint32_t db : {kRetained, dynamic_}) {
      // By thread, round and version (the records of one AddEvents differ in it).
      std::map<std::tuple<uint8_t, uint8_t, uint8_t>, const Acked*> byWriter;
      for (const ThreadLog& log : logs) {
        for (const Acked& e : db == kRetained ? log.retained : log.dynamic)
          byWriter[{e.bytes[1], e.bytes[2], e.bytes[3]}] = &e;
      }
      std::vector<std::vector<uint8_t>> all = ReadAll(api, db);
      ASSERT_FALSE(all.empty()) << "database " << db;
      auto first = byWriter.find({all[0][1], all[0][2], all[0][3]});
      ASSERT_NE(first, byWriter.end()) << "database " << db << " starts with a record no one wrote";
      const uint32_t oldestKept = IdLocalHigh(IdHigh(first->second->id));
      size_t kept = 0;
      for (const auto& [writer, e] : byWriter) {
        if (IdLocalHigh(IdHigh(e->id)) < oldestKept) continue;
        ++kept;
        tResult r = 0;
        EXPECT_EQ(ReadEvent(api, e->id, &r), e->bytes) << std::hex << e->id << " result " << r;
      }
      EXPECT_EQ(all.size(), kept) << "database " << db;
      for (const auto& record : all) {
        auto it = byWriter.find({record[1], record[2], record[3]});
        EXPECT_TRUE(it != byWriter.end() && it->second->bytes == record) << "database " << db;
      }
    }
    for (const ThreadLog& log : logs) {
      for (const CreatedObject& o : log.objects) {
        EXPECT_EQ(U8(NameOf(api, o.id)), U8(o.name)) << std::hex << o.id;
        if (o.property != 0) {
          uint32_t back = 0, length = 0;
          EXPECT_EQ(api->GetObjectProperty(IdLow(o.id), IdHigh(o.id), &back, 4, &length, kOwnKey), 0);
          EXPECT_EQ(back, o.property) << U8(o.name);
        }
        if (o.number != 0) {
          Blob target(host_.get());
          EXPECT_EQ(api->GetObjectStruct(IdLow(o.id), IdHigh(o.id), target.obj(), kStructKey), 0);
          EXPECT_EQ(target.fields()->number, o.number) << U8(o.name);
        }
      }
    }
  }

  Service* svc_ = nullptr;
  iLogvane* api_ = nullptr;
  uint32_t dynamic_ = 0;
  uint64_t shared_ = 0;
};

TEST_F(EveryMethodThreadsTest, EveryMethodFromManyThreadsKeepsWhatItAcknowledged) {
  std::vector<ThreadLog> logs(kThreads);
  {
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) threads.emplace_back([this, t, &logs] { Work(t, &logs[t]); });
    for (auto& th : threads) th.join();
  }
  for (uint32_t t = 0; t < kThreads; ++t) {
    for (const std::string& f : logs[t].faults) ADD_FAILURE() << f;
    EXPECT_EQ(logs[t].kept.size(), kRounds) << "thread " << t;
  }
  // Ids are handed out once.
  std::vector<uint64_t> ids;
  for (const ThreadLog& log : logs) {
    for (const auto* list : {&log.kept, &log.retained, &log.dynamic}) {
      for (const Acked& e : *list) ids.push_back(e.id);
    }
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "an event id was handed out twice";

  ASSERT_NO_FATAL_FAILURE(CheckEverything(api_, logs));
  // Once more after a close and a fresh open of the folder.
  ASSERT_EQ(svc_->Close(), 0);
  Service* again = NewService(dir_.str());
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(again->Initialize(), 0);
  for (uint32_t db : {kKept, kRetained}) ASSERT_EQ(again->api()->OpenFixedDatabase(db, kRecord), 0);
  uint32_t index = 0;
  ASSERT_EQ(again->api()->OpenNamedDatabase(kDynamicName, kRecord, &index), 0);
  ASSERT_EQ(index, dynamic_);
  CheckEverything(again->api(), logs);
}

}  // namespace
}  // namespace lgvtest
