// Shared pieces of the benchmark programs (header only: every .cpp in
// bench/ is a program of its own).
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "logvane/embed.h"

namespace lgvbench {

inline constexpr uint32_t kRecordSize = 94;
inline constexpr uint64_t kSeed = 0x10C5A9E;  // fixed: every run writes the same bytes

// Records drawn from a fixed seed, cycled through by the benchmarks.
inline const std::vector<uint8_t>& Records(size_t count = 4096) {
  static std::vector<uint8_t> bytes = [count] {
    std::mt19937_64 rng(kSeed);
    std::vector<uint8_t> b(count * kRecordSize);
    for (auto& x : b) x = uint8_t(rng());
    return b;
  }();
  return bytes;
}
inline const uint8_t* Record(uint64_t i) {
  const auto& r = Records();
  return r.data() + (i % (r.size() / kRecordSize)) * kRecordSize;
}

// A fresh folder under $TMPDIR (or LOGVANE_BENCH_DIR), removed at the end.
class Folder {
 public:
  Folder() {
    const char* base = getenv("LOGVANE_BENCH_DIR");
    std::string tmpl =
        (base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) / "lgvbench-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::string& str() const { return path_; }

 private:
  std::string path_;
};

// A service on a report folder, through the embedding API as a host uses it;
// with readOnly, an inspection (PROP_READ_ONLY) beside whatever writes it.
struct Embedded {
  std::unique_ptr<logvane::Host> host;
  std::unique_ptr<logvane::Service> service;

  explicit Embedded(const std::string& folder, bool readOnly = false) {
    Check(logvane::Host::Open(logvane::LinkedPlugin(), &host), "Host::Open");
    Check(host->CreateService(&service, true), "CreateService");
    Check(service->SetReportFolder(folder), "SetReportFolder");
    if (readOnly) {
      uint32_t on = 1;
      tessel::PropTransfer p{};
      p.position = reinterpret_cast<uint8_t*>(&on);
      p.bufferSize = sizeof on;
      p.request = tessel::PROP_REQ_SET;
      Check(service->SetProperty(logvane::PROP_READ_ONLY, &p), "SetProperty");
    }
    Check(service->Initialize(), "Initialize");
  }
  ~Embedded() {
    if (service) (void)service->Close();
    service.reset();
    host.reset();
  }
  logvane::iLogvane* api() { return service->api(); }
  logvane::iLogvaneBatch* batch() { return service->batch(); }

  static void Check(logvane::tResult r, const char* what) {
    if (logvane::Failed(r)) {
      std::fprintf(stderr, "%s failed: 0x%08X %s\n", what, uint32_t(r), logvane::ResultName(r));
      std::abort();
    }
  }
};

// "%08X_" + name: a segment's file.
inline std::string SegmentFile(uint32_t segment, const std::string& name) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%08X_", segment);
  return prefix + name;
}

// A report folder whose database 1 holds `segments` segments of
// `perSegment` records each: one real segment made through the service, its
// files then copied under the ids 2..N (copying is far quicker than making
// them, and the same whatever the engine's own cost of rotation).
class SegmentsFolder {
 public:
  SegmentsFolder(uint32_t segments, uint32_t perSegment, uint32_t recordSize = kRecordSize) {
    {
      Embedded lgv(folder_.str());
      Embedded::Check(lgv.api()->OpenFixedDatabase(1, recordSize), "OpenFixedDatabase");
      std::vector<uint8_t> record(recordSize);
      for (uint32_t i = 0; i < perSegment; ++i) {
        for (uint32_t b = 0; b < recordSize; ++b) record[b] = Record(i)[b % kRecordSize];
        uint64_t id;
        Embedded::Check(lgv.api()->AddEvent(1, record.data(), recordSize, &id), "AddEvent");
      }
    }
    namespace fs = std::filesystem;
    const fs::path db = folder_.str() + "/01";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(db)) {
      std::string name = e.path().filename().string();
      if (name.rfind("00000001_", 0) == 0) names.push_back(name.substr(9));
    }
    for (uint32_t s = 2; s <= segments; ++s) {
      for (const std::string& name : names) fs::copy_file(db / ("00000001_" + name), db / SegmentFile(s, name));
    }
  }
  const std::string& path() const { return folder_.str(); }
  std::string Database() const { return folder_.str() + "/01"; }

 private:
  Folder folder_;
};

// Time per event, shown as ns/event beside the benchmark's own columns.
inline void SetPerEvent(benchmark::State& state, double eventsPerIteration) {
  state.counters["per_event"] = benchmark::Counter(
      eventsPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(int64_t(eventsPerIteration * double(state.iterations())));
}

// Seconds per path of the object benchmarks, shown with an SI prefix
// (u = microseconds), beside the number of paths one iteration visits.
inline void SetPerPath(benchmark::State& state, size_t paths) {
  state.counters["per_path"] = benchmark::Counter(double(paths) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["paths"] = double(paths);
}

inline int Main(int argc, char** argv) {
#if !defined(__OPTIMIZE__)
  std::fprintf(stderr,
               "warning: this benchmark was built without optimisation; its figures say little. "
               "Build with -DCMAKE_BUILD_TYPE=Release.\n");
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace lgvbench

#define LGV_BENCHMARK_MAIN() \
  int main(int argc, char** argv) { return lgvbench::Main(argc, argv); }
