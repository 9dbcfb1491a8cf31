// Reading events: GetEvents of 1,000-record batches across segment
// boundaries beside a raw pread loop over the same bytes of the same files,
// and OpenFixedDatabase on databases of 500 and of 10,000 segments (whose
// cost should grow linearly with the segment count).
//
// The folders are built once, before the timed loops.

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "bench_support.h"

namespace {

using lgvbench::kRecordSize;

constexpr uint32_t kDatabase = 1;
constexpr uint32_t kBatch = 1000;
// Not a multiple of the batch, so batches straddle segment boundaries.
constexpr uint32_t kSegmentEvents = 9973;
constexpr uint32_t kTotalEvents = 200000;
constexpr off_t kHeader = 12;

// "%08X_" + name: a segment's file.
std::string SegmentFile(uint32_t segment, const std::string& name) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%08X_", segment);
  return prefix + name;
}

// A database of kTotalEvents records in segments of kSegmentEvents.
class ReadFolder {
 public:
  static ReadFolder& Get() {
    static ReadFolder folder;
    return folder;
  }
  const std::string& path() const { return folder_.str(); }
  std::string Database() const { return folder_.str() + "/01"; }

 private:
  ReadFolder() {
    lgvbench::Embedded lgv(folder_.str());
    lgvbench::Embedded::Check(lgv.api()->OpenFixedDatabase(kDatabase, kRecordSize), "OpenFixedDatabase");
    lgvbench::Embedded::Check(lgv.api()->SetDatabaseLimit(kDatabase, logvane::LIMIT_SEGMENT_EVENTS, kSegmentEvents, 0),
                              "SetDatabaseLimit");
    for (uint32_t i = 0; i < kTotalEvents; ++i) {
      uint64_t id;
      lgvbench::Embedded::Check(lgv.api()->AddEvent(kDatabase, lgvbench::Record(i), kRecordSize, &id), "AddEvent");
    }
  }
  lgvbench::Folder folder_;
};

void GetEvents(benchmark::State& state) {
  ReadFolder& folder = ReadFolder::Get();
  lgvbench::Embedded lgv(folder.path());
  lgvbench::Embedded::Check(lgv.api()->OpenFixedDatabase(kDatabase, kRecordSize), "OpenFixedDatabase");
  std::vector<uint8_t> buffer(size_t(kBatch) * kRecordSize);
  uint32_t ordinal = 0;
  for (auto _ : state) {
    uint32_t got = 0;
    logvane::tResult r = lgv.api()->GetEvents(kDatabase, ordinal, 0, buffer.data(), uint32_t(buffer.size()), kBatch,
                                              &got, nullptr);
    if (r != logvane::LGV_OK || got != kBatch) {
      state.SkipWithError("GetEvents delivered less");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
    ordinal = (ordinal + kBatch) % (kTotalEvents - kBatch);
  }
  lgvbench::SetPerEvent(state, kBatch);
}

void RawPread(benchmark::State& state) {
  ReadFolder& folder = ReadFolder::Get();
  std::vector<int> fds;
  for (uint32_t s = 1;; ++s) {
    int fd = ::open((folder.Database() + "/" + SegmentFile(s, "events.dat")).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    fds.push_back(fd);
  }
  std::vector<uint8_t> buffer(size_t(kBatch) * kRecordSize);
  uint32_t ordinal = 0;
  for (auto _ : state) {
    // The same walk GetEvents makes: segment, offset, as many as it holds.
    uint32_t segment = ordinal / kSegmentEvents;
    uint32_t offset = ordinal % kSegmentEvents;
    uint32_t done = 0;
    while (done < kBatch) {
      uint32_t n = std::min(kBatch - done, kSegmentEvents - offset);
      ssize_t got = ::pread(fds[segment], buffer.data() + size_t(done) * kRecordSize, size_t(n) * kRecordSize,
                            kHeader + off_t(offset) * kRecordSize);
      if (got != ssize_t(n) * kRecordSize) {
        state.SkipWithError("pread short");
        break;
      }
      done += n;
      ++segment;
      offset = 0;
    }
    benchmark::DoNotOptimize(buffer.data());
    ordinal = (ordinal + kBatch) % (kTotalEvents - kBatch);
  }
  for (int fd : fds) ::close(fd);
  lgvbench::SetPerEvent(state, kBatch);
}

// A database of `segments` segments of one record each: one real segment
// made through the service, its files then copied under the ids 2..N.
class SegmentsFolder {
 public:
  explicit SegmentsFolder(uint32_t segments) {
    {
      lgvbench::Embedded lgv(folder_.str());
      lgvbench::Embedded::Check(lgv.api()->OpenFixedDatabase(kDatabase, kRecordSize), "OpenFixedDatabase");
      uint64_t id;
      lgvbench::Embedded::Check(lgv.api()->AddEvent(kDatabase, lgvbench::Record(0), kRecordSize, &id), "AddEvent");
    }
    namespace fs = std::filesystem;
    const fs::path db = folder_.str() + "/01";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(db)) {
      std::string name = e.path().filename().string();
      if (name.rfind("00000001_", 0) == 0) names.push_back(name.substr(9));
    }
    for (uint32_t s = 2; s <= segments; ++s) {
      for (const std::string& name : names) {
        fs::copy_file(db / ("00000001_" + name), db / SegmentFile(s, name));
      }
    }
  }
  const std::string& path() const { return folder_.str(); }

 private:
  lgvbench::Folder folder_;
};

void OpenFixedDatabase(benchmark::State& state) {
  const uint32_t segments = uint32_t(state.range(0));
  SegmentsFolder folder(segments);
  for (auto _ : state) {
    state.PauseTiming();
    {
      lgvbench::Embedded lgv(folder.path());
      state.ResumeTiming();
      logvane::tResult r = lgv.api()->OpenFixedDatabase(kDatabase, kRecordSize);
      state.PauseTiming();
      uint32_t events = 0;
      (void)lgv.api()->GetDatabaseStats(kDatabase, &events, nullptr, nullptr);
      if (r != logvane::LGV_OK || events != segments) {
        state.SkipWithError("the database did not open with every segment");
        break;
      }
    }
    state.ResumeTiming();
  }
  state.counters["per_segment"] = benchmark::Counter(
      double(segments), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(GetEvents)->UseRealTime();
BENCHMARK(RawPread)->UseRealTime();
BENCHMARK(OpenFixedDatabase)->Arg(500)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

LGV_BENCHMARK_MAIN();
