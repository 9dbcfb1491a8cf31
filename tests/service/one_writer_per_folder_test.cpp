// Service objects of one process side by side: one writer per report folder
// (whatever the spelling of its path), readers beside it, and one global
// dictionary per folder.

#include <atomic>
#include <set>
#include <thread>

#include "object_test_support.h"
#include "service/global_dictionary.h"

namespace lgvtest {
namespace {

namespace fs = std::filesystem;
using namespace logvane;

// Reads every event of database 5 of a service: position -> record bytes.
std::vector<std::vector<uint8_t>> ReadAll(iLogvane* api, uint32_t database = 5) {
  std::vector<std::vector<uint8_t>> out;
  uint32_t events = 0;
  if (api->GetDatabaseStats(database, &events, nullptr, nullptr) != 0 || events == 0) return out;
  std::vector<uint8_t> buffer(size_t(events) * kRecordSize);
  uint32_t count = 0;
  if (api->GetEvents(database, 0, 0, buffer.data(), uint32_t(buffer.size()), events, &count, nullptr) != 0) return out;
  for (uint32_t i = 0; i < count; ++i)
    out.emplace_back(buffer.begin() + i * kRecordSize, buffer.begin() + (i + 1) * kRecordSize);
  return out;
}

uint64_t Add(iLogvane* api, uint8_t seed, tResult* r = nullptr) {
  auto rec = Record(seed);
  uint64_t id = 0;
  tResult result = api->AddEvent(5, rec.data(), kRecordSize, &id);
  if (r != nullptr) *r = result;
  return id;
}

// The position an event id of database 5 names among its events: these
// tests never rotate, so every event is in segment 1 and the low word counts.
uint64_t Position(uint64_t id) {
  EXPECT_EQ(IdLocalHigh(IdHigh(id)), 1u) << id;
  return IdLow(id);
}

// An object name "<prefix><thread>-<i>".
std::u16string Name(char prefix, int thread, int i) {
  std::string text(1, prefix);
  text += std::to_string(thread);
  text += '-';
  text += std::to_string(i);
  return U16(text);
}

class OneWriterTest : public ObjectServiceTest {
 protected:
  // A folder with database 5 holding one event (seed 1), no service left on it.
  void Populate(const fs::path& folder) {
    iLogvane* api = Open(folder.string());
    ASSERT_NE(api, nullptr);
    ASSERT_EQ(api->OpenFixedDatabase(5, kRecordSize), 0);
    tResult r = 0;
    (void)Add(api, 1, &r);
    ASSERT_EQ(r, 0);
    services_.clear();
  }
};

// Every way of naming one folder is that folder.
struct Spelling {
  const char* name;
  std::string (*path)(const fs::path& report, const fs::path& link);
};
const Spelling kSpellings[] = {
    {"same text", [](const fs::path& r, const fs::path&) { return r.string(); }},
    {"trailing slash", [](const fs::path& r, const fs::path&) { return r.string() + "/"; }},
    {"doubled slash", [](const fs::path& r, const fs::path&) { return r.parent_path().string() + "//report//"; }},
    {"dot", [](const fs::path& r, const fs::path&) { return r.string() + "/./"; }},
    {"dot-dot", [](const fs::path& r, const fs::path&) { return r.string() + "/../report"; }},
    {"relative", [](const fs::path& r, const fs::path&) { return fs::relative(r, fs::current_path()).string(); }},
    {"symbolic link", [](const fs::path&, const fs::path& l) { return l.string(); }},
    {"symbolic link, slash", [](const fs::path&, const fs::path& l) { return l.string() + "/"; }},
};

TEST_F(OneWriterTest, TwoServiceObjectsOnOneFolder) {
  struct Mode {
    const char* name;
    bool firstReadOnly;
    bool secondReadOnly;
    tResult second;  // the second object's Initialize
  };
  const Mode modes[] = {
      {"writer, writer", false, false, LGV_E_LOCKED},
      {"writer, reader", false, true, 0},
      {"reader, writer", true, false, 0},
      {"reader, reader", true, true, 0},
  };
  for (const Spelling& spelling : kSpellings) {
    for (const Mode& mode : modes) {
      SCOPED_TRACE(std::string(spelling.name) + ": " + mode.name);
      TempDir root;
      const fs::path report = root.path() / "report";
      const fs::path link = root.path() / "link";
      ASSERT_NO_FATAL_FAILURE(Populate(report));
      fs::create_directory_symlink(report, link);
      const int32_t users = lgv::GlobalDictionaryUsers();

      Service* first = NewService(report.string(), mode.firstReadOnly);
      ASSERT_EQ(first->Initialize(), 0);
      ASSERT_EQ(first->api()->OpenFixedDatabase(5, kRecordSize), 0);
      const auto before = Snapshot(root.path());
      Service* second = NewService(spelling.path(report, link), mode.secondReadOnly);
      ASSERT_EQ(second->Initialize(), mode.second);
      lgv::cLogvaneImpl* a = Impl(first->api());
      lgv::cLogvaneImpl* b = Impl(second->api());

      if (Failed(mode.second)) {
        // Refused: holds nothing, changed nothing, serves nothing.
        EXPECT_FALSE(b->HoldsFolderLock());
        EXPECT_EQ(b->GlobalDictionary(), nullptr);
        EXPECT_EQ(lgv::GlobalDictionaryUsers(), users + 1);
        EXPECT_EQ(Snapshot(root.path()), before);
        EXPECT_EQ(second->api()->OpenFixedDatabase(5, kRecordSize), LGV_E_INVALID_STATE);
        uint64_t id = 0;
        EXPECT_LT(Find(second->api(), 0, 7, u"never", true, &id), 0);
        // The first goes on alone; once it is closed the second may write,
        // and nothing acknowledged is handed out again or overwritten.
        tResult r = 0;
        const uint64_t fromFirst = Add(first->api(), 2, &r);
        ASSERT_EQ(r, 0);
        uint64_t made = 0;
        ASSERT_EQ(Find(first->api(), 0, 7, u"by-first", true, &made), 0);
        EXPECT_EQ(second->Close(), 0);
        EXPECT_EQ(first->Close(), 0);
        ASSERT_EQ(second->Initialize(), 0);
        EXPECT_TRUE(b->HoldsFolderLock());
        ASSERT_EQ(second->api()->OpenFixedDatabase(5, kRecordSize), 0);
        const uint64_t fromSecond = Add(second->api(), 3, &r);
        ASSERT_EQ(r, 0);
        EXPECT_NE(Position(fromSecond), Position(fromFirst));
        uint64_t other = 0;
        ASSERT_EQ(Find(second->api(), 0, 7, u"by-second", true, &other), 0);
        EXPECT_NE(other, made);
        EXPECT_EQ(NameOf(second->api(), made), u"by-first");
        const auto events = ReadAll(second->api());
        ASSERT_EQ(events.size(), 3u);
        for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(events[i], Record(uint8_t(i + 1))) << int(i);
        services_.clear();
        continue;
      }

      // Side by side: a writer holds the lock, a reader none; readers share
      // one read-only dictionary, a writer has its own.
      EXPECT_EQ(a->HoldsFolderLock(), !mode.firstReadOnly);
      EXPECT_EQ(b->HoldsFolderLock(), !mode.secondReadOnly);
      EXPECT_EQ(a->GlobalDictionary() == b->GlobalDictionary(), mode.firstReadOnly && mode.secondReadOnly);
      EXPECT_EQ(lgv::GlobalDictionaryUsers(), users + 2);
      ASSERT_EQ(second->api()->OpenFixedDatabase(5, kRecordSize), 0);
      EXPECT_EQ(ReadAll(second->api()), std::vector<std::vector<uint8_t>>{Record(1)});
      Service* writer = mode.firstReadOnly ? (mode.secondReadOnly ? nullptr : second) : first;
      Service* reader = writer == first ? second : first;
      tResult refused = 0;
      (void)Add(reader->api(), 9, &refused);
      EXPECT_EQ(refused, LGV_E_PROHIBITED);
      if (writer != nullptr) {
        tResult r = 0;
        (void)Add(writer->api(), 2, &r);
        EXPECT_EQ(r, 0);
        // A third object that would write is refused while the writer lives.
        Service* third = NewService(report.string());
        EXPECT_EQ(third->Initialize(), LGV_E_LOCKED);
      } else {
        EXPECT_EQ(Snapshot(root.path()), before);
      }
      // Closing one leaves the other working.
      EXPECT_EQ(first->Close(), 0);
      EXPECT_EQ(ReadAll(second->api()).front(), Record(1));
      EXPECT_EQ(NameOf(second->api(), MakeId(2, 0)), U16(kHostName));
      services_.clear();
      EXPECT_EQ(lgv::GlobalDictionaryUsers(), users);
    }
  }
}

TEST_F(OneWriterTest, EachFolderHasItsOwnGlobalDictionary) {
  const fs::path folders[2] = {dir_.path() / "a", dir_.path() / "b"};
  const int32_t dictionaries = lgv::GlobalDictionaryCount();
  Service* svc[2] = {NewService(folders[0].string()), NewService(folders[1].string())};
  ASSERT_EQ(svc[0]->Initialize(), 0);
  ASSERT_EQ(svc[1]->Initialize(), 0);
  EXPECT_EQ(lgv::GlobalDictionaryCount(), dictionaries + 2);
  EXPECT_NE(Impl(svc[0]->api())->GlobalDictionary(), Impl(svc[1]->api())->GlobalDictionary());

  // Interleaved creations: each folder's objects land in its own files.
  const int kObjects = 20;
  std::vector<uint64_t> ids[2];
  for (int i = 0; i < kObjects; ++i) {
    for (int f = 0; f < 2; ++f) {
      uint64_t id = 0;
      ASSERT_EQ(Find(svc[f]->api(), 0, 7, U16(std::string(1, char('a' + f)) + std::to_string(i)), true, &id), 0);
      ids[f].push_back(id);
    }
  }
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE(f);
    const fs::path file = folders[f] / "g_objid.dat";
    // Start-up objects, then only this folder's objects, numbered from 4.
    EXPECT_EQ(fs::file_size(file), 12u + (3 + kObjects) * 29);
    // These names are stored in UTF-16LE.
    const std::string data = ReadFile(folders[f] / "g_objdt.dat");
    EXPECT_NE(data.find(std::string({char('a' + f), 0, '1', 0, '9', 0})), std::string::npos);
    EXPECT_EQ(data.find(std::string({char('b' - f), 0, '1', 0, '9', 0})), std::string::npos);
    std::set<uint64_t> distinct(ids[f].begin(), ids[f].end());
    EXPECT_EQ(distinct.size(), size_t(kObjects));
    EXPECT_EQ(ids[f].front(), MakeId(4, 0));
    uint64_t found = 0;
    EXPECT_LT(Find(svc[f]->api(), 0, 7, U16(std::string(1, char('b' - f)) + "0"), false, &found), 0);
  }

  // Closing one leaves the other's working; the closed one reopens with its
  // own objects, by the same ids.
  const auto bBefore = ReadFile(folders[1] / "g_objid.dat");
  EXPECT_EQ(svc[0]->Close(), 0);
  EXPECT_EQ(lgv::GlobalDictionaryCount(), dictionaries + 1);
  uint64_t later = 0;
  ASSERT_EQ(Find(svc[1]->api(), 0, 7, u"b-later", true, &later), 0);
  EXPECT_EQ(later, MakeId(4 + kObjects, 0));
  EXPECT_EQ(NameOf(svc[1]->api(), ids[1][5]), u"b5");
  EXPECT_EQ(ReadFile(folders[1] / "g_objid.dat").substr(0, bBefore.size()), bBefore);
  iLogvane* again = Open((folders[0] / ".").string());
  ASSERT_NE(again, nullptr);
  for (int i = 0; i < kObjects; ++i) EXPECT_EQ(NameOf(again, ids[0][i]), U16("a" + std::to_string(i))) << i;
  uint64_t found = 0;
  EXPECT_LT(Find(again, 0, 7, u"b-later", false, &found), 0);
  services_.clear();
  EXPECT_EQ(lgv::GlobalDictionaryCount(), dictionaries);
}

TEST_F(OneWriterTest, ADatabaseThatOutlivesItsServiceKeepsTheFolderLocked) {
  const std::string report = (dir_.path() / "report").string();
  iLogvane* api = Open(report);
  uint32_t index = 0;
  ASSERT_EQ(api->OpenNamedDatabase(u"dyn", kRecordSize, &index), 0);
  lgv::cDatabaseRef running;  // an operation that still runs when Close comes
  ASSERT_EQ(Impl(api)->LookupDatabase(index, &running), 0);
  ASSERT_EQ(services_.back()->Close(), 0);

  Service* next = NewService(report);
  EXPECT_EQ(next->Initialize(), LGV_E_LOCKED);
  // The running operation still works on its database and its dictionary.
  auto rec = Record(5);
  uint64_t position = 0;
  EXPECT_EQ(lgv::AppendEvent(running.db(), rec.data(), kRecordSize, &position), 0);
  running.Reset();
  ASSERT_EQ(next->Initialize(), 0);
  ASSERT_EQ(next->api()->OpenNamedDatabase(u"dyn", kRecordSize, &index), 0);
  EXPECT_EQ(ReadAll(next->api(), index), std::vector<std::vector<uint8_t>>{Record(5)});
}

// Many threads: two folders, each with a writer whose threads append and
// create objects, while other threads keep creating and closing service
// objects on both: would-be writers (refused while the writer lives, or the
// writer of a folder handed from thread to thread) and readers.
TEST_F(OneWriterTest, ServiceObjectsComeAndGoWhileOthersAppend) {
  const fs::path folders[2] = {dir_.path() / "steady", dir_.path() / "handed"};
  ASSERT_NO_FATAL_FAILURE(Populate(folders[0]));
  ASSERT_NO_FATAL_FAILURE(Populate(folders[1]));
  const int32_t users = lgv::GlobalDictionaryUsers();
  Service* steady = NewService(folders[0].string());
  ASSERT_EQ(steady->Initialize(), 0);
  ASSERT_EQ(steady->api()->OpenFixedDatabase(5, kRecordSize), 0);

  struct Acked {
    uint64_t id;
    uint8_t seed;
  };
  std::mutex ackedMutex;
  std::vector<Acked> acked[2];  // events acknowledged per folder
  std::vector<std::pair<uint64_t, std::u16string>> objects[2];
  std::atomic<int> writers[2] = {0, 0};  // live writers per folder: never above 1
  std::atomic<int> overlaps{0}, turns{0}, refusals{0}, readers{0}, failures{0};
  std::vector<std::string> failed;  // what failed, under ackedMutex
  auto fail = [&](const char* what, tResult r) {
    ++failures;
    std::lock_guard<std::mutex> guard(ackedMutex);
    failed.push_back(std::string(what) + " " + std::to_string(r));
  };
  auto record = [&](int f, uint64_t id, uint8_t seed) {
    std::lock_guard<std::mutex> guard(ackedMutex);
    acked[f].push_back({id, seed});
  };

  std::vector<std::thread> threads;
  // Appenders of the steady writer.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        const uint8_t seed = uint8_t(16 + t * 100 + i % 100);
        tResult r = 0;
        const uint64_t id = Add(steady->api(), seed, &r);
        if (r != 0) {
          fail("append by the steady writer", r);
          continue;
        }
        record(0, id, seed);
        if (i % 10 == 0) {
          std::u16string name = Name('s', t, i);
          uint64_t obj = 0;
          const tResult found = Find(steady->api(), 0, 7, name, true, &obj);
          if (found != 0) fail("find --create by the steady writer", found);
          std::lock_guard<std::mutex> guard(ackedMutex);
          objects[0].emplace_back(obj, name);
        }
      }
    });
  }
  // Would-be writers of both folders: on the steady one always refused; on
  // the handed one each takes turns as its writer.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const int f = (t + i) % 2;
        std::unique_ptr<Service> svc;
        if (host_->CreateService(&svc, true) != 0 || svc->SetReportFolder(folders[f].string()) != 0) {
          fail("a would-be writer's service", 0);
          continue;
        }
        const tResult init = svc->Initialize();
        if (init == LGV_E_LOCKED) {
          ++refusals;
          continue;
        }
        if (init != 0 || f == 0) {
          fail("a would-be writer's Initialize", init);  // the steady folder's writer lives throughout
          continue;
        }
        if (writers[f].fetch_add(1) != 0) ++overlaps;
        ++turns;
        const tResult opened = svc->api()->OpenFixedDatabase(5, kRecordSize);
        if (opened != 0) fail("the handed writer's OpenFixedDatabase", opened);
        for (int k = 0; k < 3; ++k) {
          const uint8_t seed = uint8_t(200 + t * 10 + k);
          tResult r = 0;
          const uint64_t id = Add(svc->api(), seed, &r);
          if (r == 0) record(1, id, seed);
          else fail("append by the handed writer", r);
        }
        std::u16string name = Name('h', t, i);
        uint64_t obj = 0;
        const tResult found = Find(svc->api(), 0, 7, name, true, &obj);
        if (found == 0) {
          std::lock_guard<std::mutex> guard(ackedMutex);
          objects[1].emplace_back(obj, name);
        } else {
          fail("find --create by the handed writer", found);
        }
        writers[f].fetch_sub(1);
        const tResult closed = svc->Close();
        if (closed != 0) fail("the handed writer's Close", closed);
      }
    });
  }
  // Readers of both folders, sharing read-only dictionaries among themselves.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        std::unique_ptr<Service> svc;
        uint32_t readOnly = 1;
        tessel::PropTransfer p{};
        p.position = reinterpret_cast<uint8_t*>(&readOnly);
        p.bufferSize = 4;
        p.request = tessel::PROP_REQ_SET;
        if (host_->CreateService(&svc, true) != 0 || svc->SetReportFolder(folders[(t + i) % 2].string()) != 0 ||
            svc->SetProperty(PROP_READ_ONLY, &p) != 0 || svc->Initialize() != 0) {
          fail("a reader's Initialize", 0);
          continue;
        }
        ++readers;
        const tResult opened = svc->api()->OpenFixedDatabase(5, kRecordSize);
        if (opened != 0) fail("a reader's OpenFixedDatabase", opened);
        const auto events = ReadAll(svc->api());
        if (events.empty() || events.front() != Record(1)) fail("a reader's first record", 0);
        tResult named = 0;
        const std::u16string root = NameOf(svc->api(), MakeId(1, 0), &named);
        if (root != u"System")
          fail(("a reader's name of the root (" + std::to_string(root.size()) + " units)").c_str(), named);
        const tResult closed = svc->Close();
        if (closed != 0) fail("a reader's Close", closed);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0) << ::testing::PrintToString(failed);
  EXPECT_EQ(overlaps.load(), 0) << "two writers of one folder at once";
  EXPECT_GT(turns.load(), 0);
  EXPECT_GT(refusals.load(), 0);
  EXPECT_EQ(readers.load(), 80);
  services_.clear();
  EXPECT_EQ(lgv::GlobalDictionaryUsers(), users);

  // Every acknowledged event reads back with its bytes at its own position,
  // and every object by its name, in its own folder only.
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE(folders[f].string());
    iLogvane* api = Open(folders[f].string(), true);
    ASSERT_NE(api, nullptr);
    ASSERT_EQ(api->OpenFixedDatabase(5, kRecordSize), 0);
    const auto events = ReadAll(api);
    ASSERT_EQ(events.size(), acked[f].size() + 1);
    std::set<uint64_t> positions;
    for (const Acked& a : acked[f]) {
      ASSERT_TRUE(positions.insert(a.id).second) << "id handed out twice: " << a.id;
      ASSERT_LT(Position(a.id), events.size());
      EXPECT_EQ(events[Position(a.id)], Record(a.seed)) << a.id;
    }
    std::set<uint64_t> ids;
    for (const auto& [id, name] : objects[f]) {
      EXPECT_TRUE(ids.insert(id).second) << U8(name);
      EXPECT_EQ(NameOf(api, id), name);
      uint64_t found = 0;
      EXPECT_EQ(Find(api, 0, 7, name, false, &found), 0);
      EXPECT_EQ(found, id);
    }
    for (const auto& [id, name] : objects[1 - f]) {
      uint64_t found = 0;
      EXPECT_LT(Find(api, 0, 7, name, false, &found), 0) << U8(name);
    }
  }
}

}  // namespace
}  // namespace lgvtest
