// Objects through the service: FindObject and GetObjectName of iLogvane on
// real paths (the global dictionary of database 0), beside the stores a user
// would pick instead, all in this one binary:
//   - std::unordered_map, twice: "Map" keeps (parent id, upper-cased
//     component) -> id and id -> (parent id, component), and walks parents
//     for a name like the others; "PathMap" keeps whole paths, upper-cased
//     path -> id and id -> path, the least any store can do for a name;
//   - LevelDB (when present): key "K" + parent + upper-cased component -> id,
//     key "N" + id -> parent + component; Put without sync;
//   - SQLite (when present): the dictionary benchmark's table (unique index
//     on parent and upper-cased component) with the component as written
//     beside it; autocommit, WAL, synchronous off.
// A name is rebuilt by walking parents: one lookup (one Get, one SELECT)
// per component, as GetObjectName does.
//
// Per store: find-or-create of every path into a fresh store (cold), lookup
// of every path in shuffled order (warm), names of every object right after
// the store was reopened (cold: nothing cached in the process; the OS page
// cache still holds the files) and again (warm). Before the warm names every
// name is checked against its path: name(find(path)) must give the path
// back, case kept as first created (paths that differ only in case share
// their objects). Counter per_path: time per path.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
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
#include "path_list.h"

namespace {

using lgvbench::Paths;
using lgvbench::SetPerPath;
using lgvbench::ShuffledOrder;
using lgvbench::UpperAscii;
using lgvbench::WalkPath;

// Appends the components of a parent walk, collected child first, as
// "/c1/c2/...".
template <typename Component>
void JoinReversed(const std::vector<Component>& chain, std::u16string* out) {
  out->clear();
  for (size_t i = chain.size(); i-- > 0;) {
    out->push_back(u'/');
    out->append(chain[i]);
  }
}

// ---- Logvane through iLogvane ----------------------------------------------

class cServicePeer {
 public:
  cServicePeer() : service_(std::make_unique<lgvbench::Embedded>(folder_.str())), buffer_(4096) {}
  bool ok() const { return true; }  // Embedded aborts when the service does not start
  uint64_t Find(const std::u16string& path, bool create) {
    uint64_t id = 0;
    logvane::tResult r =
        service_->api()->FindObject(0, 1, path.data(), int32_t(2 * path.size()), create ? 1 : 0, 0, 0, 0, &id);
    return logvane::Failed(r) ? 0 : id;
  }
  bool Name(uint64_t id, std::u16string* out) {
    uint32_t length = 0;
    logvane::tResult r = service_->api()->GetObjectName(logvane::IdLow(id), logvane::IdHigh(id), buffer_.data(),
                                                        uint32_t(2 * buffer_.size()), &length, 0, nullptr);
    if (logvane::Failed(r)) return false;
    out->assign(buffer_.data(), length / 2);
    return true;
  }
  // Closes the service (its last user closes the global dictionary's files)
  // and starts a new one on the same folder.
  bool Reopen() {
    service_.reset();
    service_ = std::make_unique<lgvbench::Embedded>(folder_.str());
    return true;
  }

 private:
  lgvbench::Folder folder_;
  std::unique_ptr<lgvbench::Embedded> service_;
  std::vector<char16_t> buffer_;
};

// ---- std::unordered_map ----------------------------------------------------

struct KeyHash {
  size_t operator()(const std::pair<uint64_t, std::u16string>& k) const {
    return std::hash<std::u16string>()(k.second) ^ (k.first * 0x9E3779B97F4A7C15ull);
  }
};

class cMapPeer {
 public:
  bool ok() const { return true; }
  uint64_t Find(const std::u16string& path, bool create) {
    return WalkPath(path, component_, [&](uint64_t parent, const std::u16string& c) -> uint64_t {
      UpperAscii(c, &upper_);
      auto it = byName_.find({parent, upper_});
      if (it == byName_.end()) {
        if (!create) return 0;
        uint64_t id = byName_.size() + 1;
        it = byName_.emplace(std::make_pair(parent, upper_), id).first;
        byId_.emplace(id, Node{parent, c});
      }
      return it->second;
    });
  }
  bool Name(uint64_t id, std::u16string* out) {
    chain_.clear();
    while (id != 0) {
      auto it = byId_.find(id);
      if (it == byId_.end()) return false;
      chain_.push_back(&it->second.name);
      id = it->second.parent;
    }
    out->clear();
    for (size_t i = chain_.size(); i-- > 0;) {
      out->push_back(u'/');
      out->append(*chain_[i]);
    }
    return true;
  }
  bool Reopen() { return true; }  // nothing to reopen: cold and warm are the same here

 private:
  struct Node {
    uint64_t parent;
    std::u16string name;
  };
  std::unordered_map<std::pair<uint64_t, std::u16string>, uint64_t, KeyHash> byName_;
  std::unordered_map<uint64_t, Node> byId_;
  std::u16string component_, upper_;
  std::vector<const std::u16string*> chain_;
};

// Whole paths: one lookup per find, one per name.
class cPathMapPeer {
 public:
  bool ok() const { return true; }
  uint64_t Find(const std::u16string& path, bool create) {
    UpperAscii(path, &upper_);
    auto it = byPath_.find(upper_);
    if (it == byPath_.end()) {
      if (!create) return 0;
      uint64_t id = byPath_.size() + 1;
      it = byPath_.emplace(upper_, id).first;
      byId_.emplace(id, path);
    }
    return it->second;
  }
  bool Name(uint64_t id, std::u16string* out) {
    auto it = byId_.find(id);
    if (it == byId_.end()) return false;
    out->assign(it->second);
    return true;
  }
  bool Reopen() { return true; }

 private:
  std::unordered_map<std::u16string, uint64_t> byPath_;
  std::unordered_map<uint64_t, std::u16string> byId_;
  std::u16string upper_;
};

#ifdef HAVE_LEVELDB
// ---- LevelDB ---------------------------------------------------------------

class cLevelDbPeer {
 public:
  cLevelDbPeer() { ok_ = Open(); }
  bool ok() const { return ok_; }
  uint64_t Find(const std::u16string& path, bool create) {
    return WalkPath(path, component_, [&](uint64_t parent, const std::u16string& c) -> uint64_t {
      UpperAscii(c, &upper_);
      key_.assign(1, 'K');
      AppendBigEndian(&key_, parent);
      key_.append(reinterpret_cast<const char*>(upper_.data()), 2 * upper_.size());
      if (db_->Get(leveldb::ReadOptions(), key_, &value_).ok() && value_.size() == 8) {
        uint64_t id = 0;
        std::memcpy(&id, value_.data(), 8);
        return id;
      }
      if (!create) return 0;
      uint64_t id = ++count_;
      leveldb::WriteOptions write;
      write.sync = false;
      if (!db_->Put(write, key_, leveldb::Slice(reinterpret_cast<const char*>(&id), 8)).ok()) return 0;
      nameKey_.assign(1, 'N');
      AppendBigEndian(&nameKey_, id);
      value_.assign(reinterpret_cast<const char*>(&parent), 8);
      value_.append(reinterpret_cast<const char*>(c.data()), 2 * c.size());
      if (!db_->Put(write, nameKey_, value_).ok()) return 0;
      return id;
    });
  }
  bool Name(uint64_t id, std::u16string* out) {
    chain_.clear();
    while (id != 0) {
      nameKey_.assign(1, 'N');
      AppendBigEndian(&nameKey_, id);
      if (!db_->Get(leveldb::ReadOptions(), nameKey_, &value_).ok() || value_.size() < 8) return false;
      std::memcpy(&id, value_.data(), 8);
      chain_.emplace_back(reinterpret_cast<const char16_t*>(value_.data() + 8), (value_.size() - 8) / 2);
    }
    JoinReversed(chain_, out);
    return true;
  }
  bool Reopen() {
    db_.reset();
    return ok_ = Open();
  }

 private:
  static void AppendBigEndian(std::string* s, uint64_t v) {
    for (int i = 0; i < 8; ++i) s->push_back(char(v >> (56 - 8 * i)));
  }
  bool Open() {
    leveldb::Options options;
    options.create_if_missing = true;
    leveldb::DB* raw = nullptr;
    bool opened = leveldb::DB::Open(options, folder_.str() + "/ldb", &raw).ok();
    db_.reset(raw);
    return opened;
  }
  lgvbench::Folder folder_;
  std::unique_ptr<leveldb::DB> db_;
  std::u16string component_, upper_;
  std::string key_, nameKey_, value_;
  std::vector<std::u16string> chain_;
  uint64_t count_ = 0;
  bool ok_ = false;
};
#endif

#ifdef HAVE_SQLITE
// ---- SQLite ----------------------------------------------------------------

class cSqlitePeer {
 public:
  cSqlitePeer() {
    ok_ = Open() &&
          sqlite3_exec(db_,
                       "CREATE TABLE objects(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
                       " name TEXT NOT NULL, display TEXT NOT NULL);"
                       "CREATE UNIQUE INDEX objects_by_name ON objects(parent, name);",
                       nullptr, nullptr, nullptr) == SQLITE_OK &&
          Prepare();
  }
  ~cSqlitePeer() { Close(); }
  cSqlitePeer(const cSqlitePeer&) = delete;
  cSqlitePeer& operator=(const cSqlitePeer&) = delete;
  bool ok() const { return ok_; }
  uint64_t Find(const std::u16string& path, bool create) {
    return WalkPath(path, component_, [&](uint64_t parent, const std::u16string& c) -> uint64_t {
      UpperAscii(c, &upper_);
      int bytes = int(2 * c.size());
      if (create) {
        sqlite3_bind_int64(insert_, 1, int64_t(parent));
        sqlite3_bind_text16(insert_, 2, upper_.data(), bytes, SQLITE_STATIC);
        sqlite3_bind_text16(insert_, 3, c.data(), bytes, SQLITE_STATIC);
        int rc = sqlite3_step(insert_);
        sqlite3_reset(insert_);
        if (rc != SQLITE_DONE) return 0;
      }
      sqlite3_bind_int64(select_, 1, int64_t(parent));
      sqlite3_bind_text16(select_, 2, upper_.data(), bytes, SQLITE_STATIC);
      uint64_t id = sqlite3_step(select_) == SQLITE_ROW ? uint64_t(sqlite3_column_int64(select_, 0)) : 0;
      sqlite3_reset(select_);
      return id;
    });
  }
  bool Name(uint64_t id, std::u16string* out) {
    chain_.clear();
    while (id != 0) {
      sqlite3_bind_int64(byId_, 1, int64_t(id));
      if (sqlite3_step(byId_) != SQLITE_ROW) {
        sqlite3_reset(byId_);
        return false;
      }
      id = uint64_t(sqlite3_column_int64(byId_, 0));
      const void* text = sqlite3_column_text16(byId_, 1);
      int bytes = sqlite3_column_bytes16(byId_, 1);
      chain_.emplace_back(static_cast<const char16_t*>(text), size_t(bytes) / 2);
      sqlite3_reset(byId_);
    }
    JoinReversed(chain_, out);
    return true;
  }
  bool Reopen() {
    Close();
    return ok_ = Open() && Prepare();
  }

 private:
  bool Open() {
    return sqlite3_open((folder_.str() + "/objects.sqlite").c_str(), &db_) == SQLITE_OK &&
           sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr) ==
               SQLITE_OK;
  }
  bool Prepare() {
    return sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO objects(parent, name, display) VALUES(?1, ?2, ?3)", -1,
                              &insert_, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(db_, "SELECT id FROM objects WHERE parent = ?1 AND name = ?2", -1, &select_, nullptr) ==
               SQLITE_OK &&
           sqlite3_prepare_v2(db_, "SELECT parent, display FROM objects WHERE id = ?1", -1, &byId_, nullptr) ==
               SQLITE_OK;
  }
  void Close() {
    sqlite3_finalize(insert_);
    sqlite3_finalize(select_);
    sqlite3_finalize(byId_);
    sqlite3_close(db_);
    insert_ = select_ = byId_ = nullptr;
    db_ = nullptr;
  }
  lgvbench::Folder folder_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* byId_ = nullptr;
  std::u16string component_, upper_;
  std::vector<std::u16string> chain_;
  bool ok_ = false;
};
#endif

// ---- the benchmarks ----------------------------------------------------------

// A store holding every path, with each path's id, kept from the cold
// find-or-create for the benchmarks that follow it.
template <typename Peer>
struct Filled {
  std::unique_ptr<Peer> peer;
  std::vector<uint64_t> ids;  // ids[i] is the object of Paths()[i]
};

template <typename Peer>
Filled<Peer>& Kept() {
  static Filled<Peer> kept;
  return kept;
}

template <typename Peer>
bool Fill(Filled<Peer>* f) {
  const auto& paths = Paths();
  f->ids.assign(paths.size(), 0);
  for (size_t i = 0; i < paths.size(); ++i) {
    f->ids[i] = f->peer->Find(paths[i], true);
    if (f->ids[i] == 0) return false;
  }
  return true;
}

// Kept() filled, building it (untimed) when the cold benchmark did not run.
template <typename Peer>
Filled<Peer>* Ready(benchmark::State& state) {
  Filled<Peer>& kept = Kept<Peer>();
  if (kept.peer) return &kept;
  kept.peer = std::make_unique<Peer>();
  if (!kept.peer->ok() || !Fill(&kept)) {
    kept.peer.reset();
    state.SkipWithError("store did not fill");
    return nullptr;
  }
  return &kept;
}

// Equal, ignoring the case of ASCII letters, and taking any two units at or
// above 0x80 as a match (the service folds those too; the peers do not).
bool SameButCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x == y || (x >= 0x80 && y >= 0x80)) continue;
    if (x >= u'a' && x <= u'z') x = char16_t(x - 0x20);
    if (y >= u'a' && y <= u'z') y = char16_t(y - 0x20);
    if (x != y) return false;
  }
  return true;
}

template <typename Peer>
void FindCreateCold(benchmark::State& state) {
  const auto& paths = Paths();
  for (auto _ : state) {
    state.PauseTiming();
    // One store at a time: the service's global dictionary is one per process.
    Kept<Peer>().peer.reset();
    Filled<Peer> fresh;
    fresh.peer = std::make_unique<Peer>();
    if (!fresh.peer->ok()) {
      state.SkipWithError("store did not open");
      return;
    }
    state.ResumeTiming();
    if (!Fill(&fresh)) {
      state.SkipWithError("find-or-create failed");
      return;
    }
    state.PauseTiming();
    Kept<Peer>() = std::move(fresh);
    state.ResumeTiming();
  }
  SetPerPath(state, paths.size());
}

template <typename Peer>
void FindWarm(benchmark::State& state) {
  Filled<Peer>* f = Ready<Peer>(state);
  if (f == nullptr) return;
  const auto& paths = Paths();
  const auto& order = ShuffledOrder();
  for (auto _ : state) {
    for (size_t i : order) {
      uint64_t id = f->peer->Find(paths[i], false);
      if (id != f->ids[i]) {
        state.SkipWithError("lookup failed or found another object");
        return;
      }
      benchmark::DoNotOptimize(id);
    }
  }
  SetPerPath(state, order.size());
}

// The name of every kept object, in order; false (the benchmark stopped
// with an error) when one fails.
template <typename Peer>
bool NameAll(benchmark::State& state, Filled<Peer>* f, const std::vector<size_t>& order, std::u16string* name) {
  for (size_t i : order) {
    if (!f->peer->Name(f->ids[i], name)) {
      state.SkipWithError("name failed");
      return false;
    }
    benchmark::DoNotOptimize(name->data());
  }
  return true;
}

template <typename Peer>
void NameCold(benchmark::State& state) {
  Filled<Peer>* f = Ready<Peer>(state);
  if (f == nullptr) return;
  const auto& order = ShuffledOrder();
  std::u16string name;
  for (auto _ : state) {
    state.PauseTiming();
    if (!f->peer->Reopen()) {
      state.SkipWithError("store did not reopen");
      return;
    }
    state.ResumeTiming();
    if (!NameAll(state, f, order, &name)) return;
  }
  SetPerPath(state, order.size());
}

template <typename Peer>
void NameWarm(benchmark::State& state) {
  Filled<Peer>* f = Ready<Peer>(state);
  if (f == nullptr) return;
  const auto& paths = Paths();
  const auto& order = ShuffledOrder();
  std::u16string name;
  // name(find(path)) gives every path back; a path that differs only in case
  // from one created before it gets that one's case.
  double caseMerged = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!f->peer->Name(f->ids[i], &name) || !SameButCase(name, paths[i])) {
      state.SkipWithError("a name does not give its path back");
      return;
    }
    if (name != paths[i]) ++caseMerged;
  }
  for (auto _ : state)
    if (!NameAll(state, f, order, &name)) return;
  SetPerPath(state, order.size());
  state.counters["case_merged"] = caseMerged;
}

template <typename Peer>
void Register(const char* store, int warmIterations) {
  const std::string s = store;
  benchmark::RegisterBenchmark(("BM_" + s + "FindCreateCold").c_str(), FindCreateCold<Peer>)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark(("BM_" + s + "FindWarm").c_str(), FindWarm<Peer>)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(warmIterations);
  benchmark::RegisterBenchmark(("BM_" + s + "NameCold").c_str(), NameCold<Peer>)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark(("BM_" + s + "NameWarm").c_str(), NameWarm<Peer>)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(warmIterations);
}

}  // namespace

int main(int argc, char** argv) {
#if !defined(NDEBUG) || !defined(__OPTIMIZE__)
  std::fprintf(stderr,
               "warning: object_bench built without optimisation (or with assertions): figures are not "
               "representative; build with -DCMAKE_BUILD_TYPE=Release\n");
#endif
  std::fprintf(stderr, "paths: %zu\n", Paths().size());
  Register<cPathMapPeer>("PathMap", 3);
  Register<cMapPeer>("Map", 3);
  Register<cServicePeer>("Service", 10);
#ifdef HAVE_LEVELDB
  Register<cLevelDbPeer>("LevelDb", 1);
#endif
#ifdef HAVE_SQLITE
  Register<cSqlitePeer>("Sqlite", 1);
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Stores close before the process ends, each while the host it needs lives.
  Kept<cServicePeer>().peer.reset();
  return 0;
}
