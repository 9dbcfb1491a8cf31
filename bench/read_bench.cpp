// Reading events: GetEvents of 1,000-record batches across segment
// boundaries beside a raw pread loop over the same bytes of the same files,
// and OpenFixedDatabase on databases of 500 and of 10,000 segments (whose
// cost should grow linearly with the segment count).
//
// The folders are built once, before the timed loops.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>

#include "bench_support.h"

namespace {

using lgvbench::kRecordSize;

constexpr uint32_t kDatabase = 1;
constexpr uint32_t kBatch = 1000;
// Not a multiple of the batch, so batches straddle segment boundaries.
constexpr uint32_t kSegmentEvents = 9973;
constexpr uint32_t kTotalEvents = 200000;
constexpr off_t kHeader = 12;

using lgvbench::SegmentFile;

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
    logvane::tResult r =
        lgv.api()->GetEvents(kDatabase, ordinal, 0, buffer.data(), uint32_t(buffer.size()), kBatch, &got, nullptr);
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

void OpenFixedDatabase(benchmark::State& state) {
  const uint32_t segments = uint32_t(state.range(0));
  lgvbench::SegmentsFolder folder(segments, 1);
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
  state.counters["per_segment"] =
      benchmark::Counter(double(segments), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Databases of 500 and 10,000 segments of 100 records each, and of one
// segment of 10,000 records; built once per size and kept for the run.
lgvbench::SegmentsFolder& HundredsFolder(uint32_t segments) {
  static std::map<uint32_t, std::unique_ptr<lgvbench::SegmentsFolder>> folders;
  auto& f = folders[segments];
  if (!f) f = std::make_unique<lgvbench::SegmentsFolder>(segments, segments == 1 ? 10000 : 100);
  return *f;
}

// GetEvents relative to the end: the last record (range 1) or the last
// 1,000 (range 1000). The cost should not grow with the segment count.
void ReadFromEnd(benchmark::State& state) {
  const uint32_t segments = uint32_t(state.range(0));
  const uint32_t count = uint32_t(state.range(1));
  lgvbench::Embedded lgv(HundredsFolder(segments).path());
  lgvbench::Embedded::Check(lgv.api()->OpenFixedDatabase(kDatabase, kRecordSize), "OpenFixedDatabase");
  std::vector<uint8_t> buffer(size_t(count) * kRecordSize);
  const uint32_t back = uint32_t(-int32_t(count));
  for (auto _ : state) {
    uint32_t got = 0;
    logvane::tResult r =
        lgv.api()->GetEvents(kDatabase, back, 0xFFFFFFFF, buffer.data(), uint32_t(buffer.size()), count, &got, nullptr);
    if (logvane::Failed(r) || got == 0) {
      state.SkipWithError("GetEvents from the end delivered nothing");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  lgvbench::SetPerEvent(state, count);
}

// One record by (segment id, index), the segment drawn at random out of
// 10,000. With visited:1 every segment was read once before the timed loop
// (its events.dat judged once per open of the database), as in a database
// in use; with visited:0 the first reads of a segment are among those
// timed. read_only:1 reads through an inspection (pread, nothing mapped),
// read_only:0 through the folder's writer.
void ReadById(benchmark::State& state) {
  const uint32_t segments = uint32_t(state.range(0));
  lgvbench::Embedded lgv(HundredsFolder(segments).path(), state.range(2) != 0);
  lgvbench::Embedded::Check(lgv.api()->OpenFixedDatabase(kDatabase, kRecordSize), "OpenFixedDatabase");
  std::mt19937 rng{uint32_t(lgvbench::kSeed)};
  uint8_t record[kRecordSize];
  if (state.range(1) != 0) {
    for (uint32_t segment = 1; segment <= segments; ++segment) {
      uint32_t got = 0;
      (void)lgv.api()->GetEvents(kDatabase, 0, segment, record, kRecordSize, 1, &got, nullptr);
    }
  }
  for (auto _ : state) {
    const uint32_t segment = 1 + rng() % segments;
    const uint32_t index = rng() % 100;
    uint32_t got = 0;
    logvane::tResult r = lgv.api()->GetEvents(kDatabase, index, segment, record, kRecordSize, 1, &got, nullptr);
    if (r != logvane::LGV_OK || got != 1) {
      state.SkipWithError("GetEvents by id delivered less");
      break;
    }
    benchmark::DoNotOptimize(record);
  }
}

// ReadById with locality: the segment drawn at random from a window of
// `window` neighbouring segments of the 10,000 (all visited once before),
// the window moving on by one segment every 1,000 reads, as a reader
// working through a stretch of history does. Segments read recently keep
// their events.dat open, so a window that fits costs a pread.
void ReadByIdNearby(benchmark::State& state) {
  const uint32_t segments = uint32_t(state.range(0));
  const uint32_t window = uint32_t(state.range(1));
  lgvbench::Embedded lgv(HundredsFolder(segments).path());
  lgvbench::Embedded::Check(lgv.api()->OpenFixedDatabase(kDatabase, kRecordSize), "OpenFixedDatabase");
  std::mt19937 rng{uint32_t(lgvbench::kSeed)};
  uint8_t record[kRecordSize];
  for (uint32_t segment = 1; segment <= segments; ++segment) {
    uint32_t got = 0;
    (void)lgv.api()->GetEvents(kDatabase, 0, segment, record, kRecordSize, 1, &got, nullptr);
  }
  uint64_t reads = 0;
  for (auto _ : state) {
    const uint32_t start = uint32_t(reads++ / 1000) % (segments - window);
    const uint32_t segment = 1 + start + rng() % window;
    const uint32_t index = rng() % 100;
    uint32_t got = 0;
    logvane::tResult r = lgv.api()->GetEvents(kDatabase, index, segment, record, kRecordSize, 1, &got, nullptr);
    if (r != logvane::LGV_OK || got != 1) {
      state.SkipWithError("GetEvents by id delivered less");
      break;
    }
    benchmark::DoNotOptimize(record);
  }
}

// The peers of ReadById: a pread of the same bytes from a descriptor held
// open (over every segment, or as many as half the descriptor limit
// allows), and an open, pread and close of the segment's events.dat per
// read.
void RawPreadById(benchmark::State& state) {
  const uint32_t segments = uint32_t(state.range(0));
  rlimit limit{};
  (void)::getrlimit(RLIMIT_NOFILE, &limit);
  const uint32_t held = uint32_t(std::min<uint64_t>(segments, limit.rlim_cur / 2));
  const std::string db = HundredsFolder(segments).Database();
  std::vector<int> fds;
  for (uint32_t s = 1; s <= held; ++s)
    fds.push_back(::open((db + "/" + SegmentFile(s, "events.dat")).c_str(), O_RDONLY | O_CLOEXEC));
  std::mt19937 rng{uint32_t(lgvbench::kSeed)};
  uint8_t record[kRecordSize];
  for (auto _ : state) {
    const uint32_t segment = rng() % held;
    const uint32_t index = rng() % 100;
    if (::pread(fds[segment], record, kRecordSize, kHeader + off_t(index) * kRecordSize) != kRecordSize) {
      state.SkipWithError("pread short");
      break;
    }
    benchmark::DoNotOptimize(record);
  }
  for (int fd : fds) ::close(fd);
}

void RawOpenPreadClose(benchmark::State& state) {
  const uint32_t segments = uint32_t(state.range(0));
  const std::string db = HundredsFolder(segments).Database();
  const int dir = ::open(db.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::mt19937 rng{uint32_t(lgvbench::kSeed)};
  uint8_t record[kRecordSize];
  for (auto _ : state) {
    const uint32_t segment = 1 + rng() % segments;
    const uint32_t index = rng() % 100;
    const int fd = ::openat(dir, SegmentFile(segment, "events.dat").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::pread(fd, record, kRecordSize, kHeader + off_t(index) * kRecordSize) != kRecordSize) {
      state.SkipWithError("open or pread failed");
      break;
    }
    ::close(fd);
    benchmark::DoNotOptimize(record);
  }
  ::close(dir);
}

// Batches of 1,000 records from random ordinals of a 10,000-segment
// database: each batch crosses ten or eleven segments, never opened whole.
// read_only as for ReadById.
void ColdBatches(benchmark::State& state) {
  const uint32_t segments = uint32_t(state.range(0));
  lgvbench::Embedded lgv(HundredsFolder(segments).path(), state.range(1) != 0);
  lgvbench::Embedded::Check(lgv.api()->OpenFixedDatabase(kDatabase, kRecordSize), "OpenFixedDatabase");
  std::vector<uint8_t> buffer(size_t(kBatch) * kRecordSize);
  std::mt19937 rng{uint32_t(lgvbench::kSeed)};
  for (auto _ : state) {
    const uint32_t ordinal = rng() % (segments * 100 - kBatch);
    uint32_t got = 0;
    logvane::tResult r =
        lgv.api()->GetEvents(kDatabase, ordinal, 0, buffer.data(), uint32_t(buffer.size()), kBatch, &got, nullptr);
    if (r != logvane::LGV_OK || got != kBatch) {
      state.SkipWithError("GetEvents delivered less");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  lgvbench::SetPerEvent(state, kBatch);
}

// The peer of ColdBatches: the same batches as preads of the same bytes,
// from descriptors of every segment's events.dat held open (as many as
// half the descriptor limit allows; the rest opened, read and closed).
void RawColdBatches(benchmark::State& state) {
  const uint32_t segments = uint32_t(state.range(0));
  const std::string db = HundredsFolder(segments).Database();
  rlimit limit{};
  (void)::getrlimit(RLIMIT_NOFILE, &limit);
  const uint32_t held = uint32_t(std::min<uint64_t>(segments, limit.rlim_cur / 2));
  std::vector<int> fds;
  for (uint32_t s = 1; s <= held; ++s)
    fds.push_back(::open((db + "/" + SegmentFile(s, "events.dat")).c_str(), O_RDONLY | O_CLOEXEC));
  std::vector<uint8_t> buffer(size_t(kBatch) * kRecordSize);
  std::mt19937 rng{uint32_t(lgvbench::kSeed)};
  for (auto _ : state) {
    const uint32_t ordinal = rng() % (segments * 100 - kBatch);
    uint32_t segment = ordinal / 100;
    uint32_t offset = ordinal % 100;
    for (uint32_t done = 0; done < kBatch; ++segment, offset = 0) {
      const uint32_t n = std::min(kBatch - done, 100 - offset);
      int fd = segment < held
                   ? fds[segment]
                   : ::open((db + "/" + SegmentFile(segment + 1, "events.dat")).c_str(), O_RDONLY | O_CLOEXEC);
      const ssize_t got = ::pread(fd, buffer.data() + size_t(done) * kRecordSize, size_t(n) * kRecordSize,
                                  kHeader + off_t(offset) * kRecordSize);
      if (segment >= held) ::close(fd);
      if (got != ssize_t(n) * kRecordSize) {
        state.SkipWithError("pread short");
        return;
      }
      done += n;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  for (int fd : fds) ::close(fd);
  lgvbench::SetPerEvent(state, kBatch);
}

BENCHMARK(GetEvents)->UseRealTime();
BENCHMARK(RawPread)->UseRealTime();
BENCHMARK(ReadFromEnd)->ArgsProduct({{1, 500, 10000}, {1, 1000}})->UseRealTime();
BENCHMARK(ReadById)
    ->ArgsProduct({{10000}, {0, 1}, {0, 1}})
    ->ArgNames({"segments", "visited", "read_only"})
    ->UseRealTime();
BENCHMARK(ReadByIdNearby)->ArgsProduct({{10000}, {16, 64, 128}})->ArgNames({"segments", "window"})->UseRealTime();
BENCHMARK(RawPreadById)->Arg(10000)->UseRealTime();
BENCHMARK(RawOpenPreadClose)->Arg(10000)->UseRealTime();
BENCHMARK(ColdBatches)->ArgsProduct({{10000}, {0, 1}})->ArgNames({"segments", "read_only"})->UseRealTime();
BENCHMARK(RawColdBatches)->Arg(10000)->UseRealTime();
BENCHMARK(OpenFixedDatabase)->Arg(500)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

LGV_BENCHMARK_MAIN();
