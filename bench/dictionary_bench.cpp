// Object dictionary: find-or-create (cold) and lookup (warm) of real paths,
// beside an in-memory std::unordered_map keyed by (parent, upper-cased
// component), the limit any on-disk index can approach.
//
// The path list is every file and folder under /usr and /etc (at most
// LGV_BENCH_PATHS paths, default 200000), sorted, then shuffled with a fixed
// seed for the lookups. Counters: time per path.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "dictionary/find_object.h"
#include "dictionary/object_dictionary.h"
#include "events/event_database.h"
#include "host/host_facade.h"
#include "storage/logvane_helper.h"
#include "tessel/host.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::u16string> LoadPaths() {
  size_t limit = 200000;
  if (const char* env = std::getenv("LGV_BENCH_PATHS")) limit = std::strtoull(env, nullptr, 10);
  std::vector<std::u16string> paths;
  for (const char* top : {"/usr", "/etc"}) {
    std::error_code ec;
    fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end && paths.size() < limit; it.increment(ec)) {
      std::string p = it->path().string();
      // Paths here are mostly ASCII; other bytes are widened one by one,
      // which keeps them distinct.
      paths.emplace_back(p.begin(), p.end());
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

const std::vector<std::u16string>& Paths() {
  static const std::vector<std::u16string> paths = LoadPaths();
  return paths;
}

const std::vector<std::u16string>& Shuffled() {
  static const std::vector<std::u16string> shuffled = [] {
    std::vector<std::u16string> s = Paths();
    std::shuffle(s.begin(), s.end(), std::mt19937(20240611));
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
    ok_ = helper_->Init(lgv::host::RootObj(), wide.c_str(), 0);
    lgv::cStoreFile* index = nullptr;
    lgv::cStoreFile* records = nullptr;
    lgv::cStoreFile* data = nullptr;
    ok_ = ok_ && helper_->OpenFile(u"objbt.dat", 0, 1, 1, &index) >= 0 &&
          helper_->OpenFile(u"objid.dat", 0, 1, 1, &records) >= 0 &&
          helper_->OpenFile(u"objdt.dat", 0, 1, 1, &data) >= 0;
    dict_ = std::make_unique<lgv::cObjectDictionary>();
    ok_ = ok_ && dict_->Open(index, data, 0, records) >= 0;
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

// The in-memory peer: (parent id, upper-cased component) -> id, split on
// '/' the same way.
struct KeyHash {
  size_t operator()(const std::pair<uint64_t, std::u16string>& k) const {
    return std::hash<std::u16string>()(k.second) ^ (k.first * 0x9E3779B97F4A7C15ull);
  }
};
using tMap = std::unordered_map<std::pair<uint64_t, std::u16string>, uint64_t, KeyHash>;

uint64_t MapFind(tMap& map, const std::u16string& path, bool create) {
  uint64_t parent = 0;
  size_t pos = 0;
  std::u16string key;
  while (pos < path.size()) {
    while (pos < path.size() && path[pos] == u'/') ++pos;
    if (pos == path.size()) break;
    size_t end = path.find(u'/', pos);
    if (end == std::u16string::npos) end = path.size();
    key.assign(path, pos, end - pos);
    for (char16_t& c : key)
      if (c >= u'a' && c <= u'z') c = char16_t(c - 0x20);
    auto it = map.find({parent, key});
    if (it == map.end()) {
      if (!create) return 0;
      it = map.emplace(std::make_pair(parent, key), map.size() + 1).first;
    }
    parent = it->second;
    pos = end;
  }
  return parent;
}

void SetPerPath(benchmark::State& state, size_t paths) {
  // Seconds per path, shown with an SI prefix (u = microseconds).
  state.counters["per_path"] = benchmark::Counter(double(paths) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["paths"] = double(paths);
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

BENCHMARK(BM_MapCreateCold)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MapLookupWarm)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DictionaryCreateCold)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DictionaryLookupWarm)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
#if !defined(NDEBUG) || !defined(__OPTIMIZE__)
  std::fprintf(stderr, "warning: dictionary_bench built without optimisation (or with assertions): figures are not representative\n");
#endif
  std::fprintf(stderr, "paths: %zu\n", Paths().size());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
