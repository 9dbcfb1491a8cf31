// Object dictionary: find-or-create (cold) and lookup (warm) of real paths,
// beside an in-memory std::unordered_map keyed by (parent, upper-cased
// component), the limit any on-disk index can approach, and the embedded
// stores a user would pick instead, when their packages are present:
// LevelDB (key = parent id + upper-cased component, Put without sync, Get)
// and SQLite (a table with a unique index on parent and upper-cased
// component; autocommit, WAL, synchronous off; INSERT OR IGNORE + SELECT).
//
// The path list is the one of path_list.h (every file and folder under /usr
// and /etc, sorted; lookups in its shuffled order). Every peer splits a path
// on '/' the same way and upper-cases ASCII letters. Counters: time per
// path.

#include <benchmark/benchmark.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#ifdef HAVE_LEVELDB
#include <leveldb/db.h>
#include <leveldb/options.h>
#endif
#ifdef HAVE_SQLITE
#include <sqlite3.h>
#endif

#include "bench_support.h"
#include "dictionary/object_dictionary.h"
#include "events/event_database.h"
#include "events/find_object.h"
#include "host/host_facade.h"
#include "path_list.h"
#include "storage/logvane_helper.h"
#include "storage/upper_case.h"
#include "tessel/host.h"

namespace {

namespace fs = std::filesystem;

using lgvbench::Paths;
using lgvbench::SetPerPath;

// The paths in the shuffled order of path_list.h, copied out once so that a
// lookup pass reads them in sequence.
const std::vector<std::u16string>& Shuffled() {
  static const std::vector<std::u16string> shuffled = [] {
    std::vector<std::u16string> s;
    s.reserve(Paths().size());
    for (size_t i : lgvbench::ShuffledOrder()) s.push_back(Paths()[i]);
    return s;
  }();
  return shuffled;
}

// A bound host, a helper on a fresh folder, and a dictionary with a segment
// that uses it.
class cDictionaryRig {
 public:
  cDictionaryRig() {
    root_ = tessel::host::CreateRoot(tessel::host::RootOptions{});
    (void)lgv::host::Bind(root_->root());
    char tmpl[] = "/tmp/lgvbench-XXXXXX";
    folder_ = ::mkdtemp(tmpl);
    std::u16string wide(folder_.begin(), folder_.end());
    helper_ = std::make_unique<lgv::cLogvaneHelperTessel>();
    ok_ = helper_->Init(lgv::host::RootObj(), wide.c_str(), 0) && Reopen();
    segment_.open = true;
    segment_.ownDictionary = dict_.get();
    segment_.lookupDictionary = dict_.get();
    segment_.helper = helper_.get();
  }
  ~cDictionaryRig() {
    dict_.reset();
    helper_.reset();
    lgv::host::Unbind();
    root_.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  bool ok() const { return ok_; }
  // Closes the dictionary and opens it again over the same files.
  bool Reopen() {
    if (dict_ != nullptr) {
      segment_.ownDictionary = nullptr;
      segment_.lookupDictionary = nullptr;
    }
    dict_.reset();
    lgv::cStoreFile* index = nullptr;
    lgv::cStoreFile* records = nullptr;
    lgv::cStoreFile* data = nullptr;
    bool ok = helper_->OpenFile(u"objbt.dat", 0, 1, 1, &index) >= 0 &&
              helper_->OpenFile(u"objid.dat", 0, 1, 1, &records) >= 0 &&
              helper_->OpenFile(u"objdt.dat", 0, 1, 1, &data) >= 0;
    dict_ = std::make_unique<lgv::cObjectDictionary>();
    ok = ok && dict_->Open(index, data, 0, records) >= 0;
    segment_.ownDictionary = dict_.get();
    segment_.lookupDictionary = dict_.get();
    return ok;
  }
  lgv::tResult Find(const std::u16string& path, bool create, uint64_t* id) {
    return lgv::FindObjectPath(&segment_, true, 1, 0, path.data(), int32_t(2 * path.size()), create, 0, id);
  }

 private:
  std::unique_ptr<tessel::host::Root> root_;
  std::string folder_;
  std::unique_ptr<lgv::cLogvaneHelperTessel> helper_;
  std::unique_ptr<lgv::cObjectDictionary> dict_;
  lgv::cSegment segment_;
  bool ok_ = false;
};

// The path walk of path_list.h with every component upper-cased into key:
// step(parent, key) gives the child's id, or 0 when it is absent. component
// and key are the caller's, so that their storage is reused.
template <typename Step>
uint64_t WalkPath(const std::u16string& path, std::u16string& component, std::u16string& key, Step&& step) {
  return lgvbench::WalkPath(path, component, [&](uint64_t parent, const std::u16string& c) -> uint64_t {
    lgvbench::UpperAscii(c, &key);
    return step(parent, key);
  });
}

// The in-memory peer: (parent id, upper-cased component) -> id.
struct KeyHash {
  size_t operator()(const std::pair<uint64_t, std::u16string>& k) const {
    return std::hash<std::u16string>()(k.second) ^ (k.first * 0x9E3779B97F4A7C15ull);
  }
};
using tMap = std::unordered_map<std::pair<uint64_t, std::u16string>, uint64_t, KeyHash>;

uint64_t MapFind(tMap& map, const std::u16string& path, bool create) {
  std::u16string component, key;
  return WalkPath(path, component, key, [&](uint64_t parent, const std::u16string& k) -> uint64_t {
    auto it = map.find({parent, k});
    if (it == map.end()) {
      if (!create) return 0;
      it = map.emplace(std::make_pair(parent, k), map.size() + 1).first;
    }
    return it->second;
  });
}

#ifdef HAVE_LEVELDB
// LevelDB peer: key = parent id (8 bytes, big-endian so that siblings sort
// together) + the component's UTF-16 units; value = the id (8 bytes).
class cLevelDbPeer {
 public:
  cLevelDbPeer() {
    leveldb::Options options;
    options.create_if_missing = true;
    leveldb::DB* raw = nullptr;
    ok_ = leveldb::DB::Open(options, folder_.str() + "/ldb", &raw).ok();
    db_.reset(raw);
  }
  bool ok() const { return ok_; }
  uint64_t Find(const std::u16string& path, bool create) {
    return WalkPath(path, component_, key_, [&](uint64_t parent, const std::u16string& k) -> uint64_t {
      bytes_.resize(8);
      for (int i = 0; i < 8; ++i) bytes_[i] = char(parent >> (56 - 8 * i));
      bytes_.append(reinterpret_cast<const char*>(k.data()), 2 * k.size());
      if (db_->Get(leveldb::ReadOptions(), bytes_, &value_).ok() && value_.size() == 8) {
        uint64_t id = 0;
        std::memcpy(&id, value_.data(), 8);
        return id;
      }
      if (!create) return 0;
      uint64_t id = ++count_;
      leveldb::WriteOptions write;
      write.sync = false;
      if (!db_->Put(write, bytes_, leveldb::Slice(reinterpret_cast<const char*>(&id), 8)).ok()) return 0;
      return id;
    });
  }

 private:
  lgvbench::Folder folder_;
  std::unique_ptr<leveldb::DB> db_;
  std::u16string component_, key_;
  std::string bytes_;
  std::string value_;
  uint64_t count_ = 0;
  bool ok_ = false;
};
#endif

#ifdef HAVE_SQLITE
// SQLite peer: one row per object, a unique index on (parent, upper-cased
// component); every statement its own transaction.
class cSqlitePeer {
 public:
  cSqlitePeer() {
    ok_ = sqlite3_open((folder_.str() + "/objects.sqlite").c_str(), &db_) == SQLITE_OK &&
          sqlite3_exec(db_,
                       "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"
                       "CREATE TABLE objects(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL);"
                       "CREATE UNIQUE INDEX objects_by_name ON objects(parent, name);",
                       nullptr, nullptr, nullptr) == SQLITE_OK &&
          sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO objects(parent, name) VALUES(?1, ?2)", -1, &insert_,
                             nullptr) == SQLITE_OK &&
          sqlite3_prepare_v2(db_, "SELECT id FROM objects WHERE parent = ?1 AND name = ?2", -1, &select_, nullptr) ==
              SQLITE_OK;
  }
  ~cSqlitePeer() {
    sqlite3_finalize(insert_);
    sqlite3_finalize(select_);
    sqlite3_close(db_);
  }
  cSqlitePeer(const cSqlitePeer&) = delete;
  cSqlitePeer& operator=(const cSqlitePeer&) = delete;
  bool ok() const { return ok_; }
  uint64_t Find(const std::u16string& path, bool create) {
    return WalkPath(path, component_, key_, [&](uint64_t parent, const std::u16string& k) -> uint64_t {
      int bytes = int(2 * k.size());
      if (create) {
        sqlite3_bind_int64(insert_, 1, int64_t(parent));
        sqlite3_bind_text16(insert_, 2, k.data(), bytes, SQLITE_STATIC);
        int rc = sqlite3_step(insert_);
        sqlite3_reset(insert_);
        if (rc != SQLITE_DONE) return 0;
      }
      sqlite3_bind_int64(select_, 1, int64_t(parent));
      sqlite3_bind_text16(select_, 2, k.data(), bytes, SQLITE_STATIC);
      uint64_t id = sqlite3_step(select_) == SQLITE_ROW ? uint64_t(sqlite3_column_int64(select_, 0)) : 0;
      sqlite3_reset(select_);
      return id;
    });
  }

 private:
  lgvbench::Folder folder_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  std::u16string component_, key_;
  bool ok_ = false;
};
#endif

// Find-or-create of every path in a fresh store (its setup untimed), and
// lookup of every path, shuffled, in a store that holds them all.
template <typename Peer>
void PeerCreateCold(benchmark::State& state) {
  const auto& paths = Paths();
  for (auto _ : state) {
    state.PauseTiming();
    auto peer = std::make_unique<Peer>();
    if (!peer->ok()) {
      state.SkipWithError("store did not open");
      return;
    }
    state.ResumeTiming();
    for (const auto& p : paths) {
      if (peer->Find(p, true) == 0) {
        state.SkipWithError("find-or-create failed");
        return;
      }
    }
    state.PauseTiming();
    peer.reset();
    state.ResumeTiming();
  }
  SetPerPath(state, paths.size());
}

template <typename Peer>
void PeerLookupWarm(benchmark::State& state) {
  Peer peer;
  if (!peer.ok()) {
    state.SkipWithError("store did not open");
    return;
  }
  for (const auto& p : Paths()) (void)peer.Find(p, true);
  const auto& shuffled = Shuffled();
  for (auto _ : state) {
    for (const auto& p : shuffled) {
      uint64_t id = peer.Find(p, false);
      if (id == 0) {
        state.SkipWithError("lookup failed");
        return;
      }
      benchmark::DoNotOptimize(id);
    }
  }
  SetPerPath(state, shuffled.size());
}

void BM_DictionaryCreateCold(benchmark::State& state) {
  const auto& paths = Paths();
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<cDictionaryRig>();
    if (!rig->ok()) {
      state.SkipWithError("dictionary did not open");
      return;
    }
    state.ResumeTiming();
    for (const auto& p : paths) {
      uint64_t id = 0;
      if (rig->Find(p, true, &id) < 0) {
        state.SkipWithError("find-or-create failed");
        return;
      }
      benchmark::DoNotOptimize(id);
    }
    state.PauseTiming();
    rig.reset();
    state.ResumeTiming();
  }
  SetPerPath(state, paths.size());
}

void BM_DictionaryLookupWarm(benchmark::State& state) {
  cDictionaryRig rig;
  if (!rig.ok()) {
    state.SkipWithError("dictionary did not open");
    return;
  }
  uint64_t id = 0;
  for (const auto& p : Paths()) (void)rig.Find(p, true, &id);
  const auto& shuffled = Shuffled();
  for (auto _ : state) {
    for (const auto& p : shuffled) {
      if (rig.Find(p, false, &id) < 0) {
        state.SkipWithError("lookup failed");
        return;
      }
      benchmark::DoNotOptimize(id);
    }
  }
  SetPerPath(state, shuffled.size());
}

// Opening a dictionary that holds every path: what a segment's first use and
// a service start pay, the passes over the index and record files that tell
// a whole file from a cut one included. Counter: objects in the dictionary.
void BM_DictionaryOpen(benchmark::State& state) {
  cDictionaryRig rig;
  if (!rig.ok()) {
    state.SkipWithError("dictionary did not open");
    return;
  }
  uint64_t id = 0;
  for (const auto& p : Paths()) (void)rig.Find(p, true, &id);
  for (auto _ : state) {
    if (!rig.Reopen()) {
      state.SkipWithError("reopen failed");
      return;
    }
  }
  state.counters["objects"] = double(Paths().size());
}

void BM_MapCreateCold(benchmark::State& state) {
  const auto& paths = Paths();
  for (auto _ : state) {
    tMap map;
    for (const auto& p : paths) benchmark::DoNotOptimize(MapFind(map, p, true));
  }
  SetPerPath(state, paths.size());
}

void BM_MapLookupWarm(benchmark::State& state) {
  tMap map;
  for (const auto& p : Paths()) MapFind(map, p, true);
  const auto& shuffled = Shuffled();
  for (auto _ : state)
    for (const auto& p : shuffled) benchmark::DoNotOptimize(MapFind(map, p, false));
  SetPerPath(state, shuffled.size());
}

// Upper-casing, the step every name hash starts with: the engine's table
// against the C library's towupper_l (C.UTF-8), which it replaced, over
// every unit of the BMP (state.range(0) = 0) or over ASCII letters only (1).
std::vector<char16_t> UpperCaseInput(bool ascii) {
  std::vector<char16_t> units(0x10000);
  for (uint32_t u = 0; u < units.size(); ++u) units[u] = char16_t(ascii ? u'a' + u % 26 : u);
  return units;
}

void BM_UpperCaseTable(benchmark::State& state) {
  const auto input = UpperCaseInput(state.range(0) != 0);
  auto work = input;
  for (auto _ : state) {
    work = input;
    benchmark::DoNotOptimize(lgv::UpperCaseUnits(work.data(), uint32_t(work.size())));
  }
  state.counters["ns_per_unit"] = benchmark::Counter(
      double(input.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_UpperCaseTowupperL(benchmark::State& state) {
  locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) {
    state.SkipWithError("no C.UTF-8 locale");
    return;
  }
  const auto input = UpperCaseInput(state.range(0) != 0);
  auto work = input;
  for (auto _ : state) {
    work = input;
    for (char16_t& u : work) {
      if (u < 0x80) {
        if (u >= u'a' && u <= u'z') u = char16_t(u - 0x20);
        continue;
      }
      if (u >= 0xD800 && u <= 0xDFFF) continue;
      wint_t up = ::towupper_l(static_cast<wint_t>(u), loc);
      if (up <= 0xFFFF && !(up >= 0xD800 && up <= 0xDFFF)) u = static_cast<char16_t>(up);
    }
    benchmark::DoNotOptimize(work.data());
  }
  ::freelocale(loc);
  state.counters["ns_per_unit"] = benchmark::Counter(
      double(input.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_UpperCaseTable)->Arg(0)->Arg(1);
BENCHMARK(BM_UpperCaseTowupperL)->Arg(0)->Arg(1);
BENCHMARK(BM_MapCreateCold)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MapLookupWarm)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DictionaryCreateCold)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DictionaryLookupWarm)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DictionaryOpen)->Unit(benchmark::kMillisecond)->Iterations(20);
#ifdef HAVE_LEVELDB
BENCHMARK(PeerCreateCold<cLevelDbPeer>)->Name("BM_LevelDbCreateCold")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(PeerLookupWarm<cLevelDbPeer>)->Name("BM_LevelDbLookupWarm")->Unit(benchmark::kMillisecond)->Iterations(1);
#endif
#ifdef HAVE_SQLITE
BENCHMARK(PeerCreateCold<cSqlitePeer>)->Name("BM_SqliteCreateCold")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(PeerLookupWarm<cSqlitePeer>)->Name("BM_SqliteLookupWarm")->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

}  // namespace

int main(int argc, char** argv) {
#if !defined(NDEBUG) || !defined(__OPTIMIZE__)
  std::fprintf(
      stderr,
      "warning: dictionary_bench built without optimisation (or with assertions): figures are not representative\n");
#endif
  std::fprintf(stderr, "paths: %zu\n", Paths().size());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
