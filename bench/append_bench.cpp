// Appending 94-byte event records: AddEvent through iLogvane beside the
// physical limit of the record-file format (one pwrite per record at a
// known offset), AddEvents beside one pwrite per batch, the naive append (fstat for the size, then pwrite), and
// the embedded stores a user would pick instead; rotation beside a small C
// program making the same four files; the creep of a 3,000,000-append run.
//
// Each iteration appends N records to a fresh, empty store; the per_event
// column is the time per record, which should stay flat from 1e3 to 1e6.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "bench_support.h"

#ifdef HAVE_LEVELDB
#include <leveldb/db.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>
#endif
#ifdef HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using lgvbench::kRecordSize;
using lgvbench::Record;

constexpr uint32_t kDatabase = 1;
constexpr off_t kHeader = 12;  // the record file's header; records follow it

void AddEvent(benchmark::State& state) {
  const uint64_t n = uint64_t(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    {
      lgvbench::Folder folder;
      lgvbench::Embedded lgv(folder.str());
      lgvbench::Embedded::Check(lgv.api()->OpenFixedDatabase(kDatabase, kRecordSize), "OpenFixedDatabase");
      state.ResumeTiming();
      for (uint64_t i = 0; i < n; ++i) {
        uint64_t id;
        if (logvane::Failed(lgv.api()->AddEvent(kDatabase, Record(i), kRecordSize, &id))) {
          state.SkipWithError("AddEvent failed");
          break;
        }
        benchmark::DoNotOptimize(id);
      }
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  lgvbench::SetPerEvent(state, double(n));
}

// The records of batch k of b records (b divides the 4,096 of the pool).
const uint8_t* Batch(uint64_t k, uint64_t b) { return Record((k * b) % 4096); }

// AddEvents: range(0) records per iteration in calls of range(1) records
// each; its peer is RawPwriteBatch, one pwrite per call's records.
void AddEvents(benchmark::State& state) {
  const uint64_t n = uint64_t(state.range(0));
  const uint64_t b = uint64_t(state.range(1));
  for (auto _ : state) {
    state.PauseTiming();
    {
      lgvbench::Folder folder;
      lgvbench::Embedded lgv(folder.str());
      lgvbench::Embedded::Check(lgv.api()->OpenFixedDatabase(kDatabase, kRecordSize), "OpenFixedDatabase");
      std::vector<uint64_t> ids(b);
      state.ResumeTiming();
      for (uint64_t k = 0; k * b < n; ++k) {
        uint32_t added = 0;
        if (logvane::Failed(
                lgv.batch()->AddEvents(kDatabase, Batch(k, b), kRecordSize, uint32_t(b), ids.data(), &added))) {
          state.SkipWithError("AddEvents failed");
          break;
        }
        benchmark::DoNotOptimize(ids.data());
      }
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  lgvbench::SetPerEvent(state, double(n));
}

int OpenFresh(const lgvbench::Folder& folder) {
  std::string path = folder.str() + "/events.dat";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  char header[kHeader] = {'P', 'L', 'D', 'B'};
  if (::pwrite(fd, header, sizeof header, 0) != kHeader) std::abort();
  return fd;
}

// Appends n records per iteration to a fresh events.dat, record i through
// append(fd, i); the first append that returns false ends the run with
// failure.
template <typename Append>
void FileAppend(benchmark::State& state, const char* failure, Append&& append) {
  const uint64_t n = uint64_t(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    {
      lgvbench::Folder folder;
      int fd = OpenFresh(folder);
      state.ResumeTiming();
      for (uint64_t i = 0; i < n; ++i) {
        if (!append(fd, i)) {
          state.SkipWithError(failure);
          break;
        }
      }
      state.PauseTiming();
      ::close(fd);
    }
    state.ResumeTiming();
  }
  lgvbench::SetPerEvent(state, double(n));
}

void RawPwrite(benchmark::State& state) {
  FileAppend(state, "pwrite failed", [](int fd, uint64_t i) {
    return ::pwrite(fd, Record(i), kRecordSize, kHeader + off_t(i * kRecordSize)) == kRecordSize;
  });
}

// range(1) records per pwrite, appended to a fresh events.dat.
void RawPwriteBatch(benchmark::State& state) {
  const uint64_t b = uint64_t(state.range(1));
  FileAppend(state, "pwrite failed", [b](int fd, uint64_t i) {
    if (i % b != 0) return true;  // written with the first of its batch
    const ssize_t bytes = ssize_t(b * kRecordSize);
    return ::pwrite(fd, Batch(i / b, b), size_t(bytes), kHeader + off_t(i * kRecordSize)) == bytes;
  });
}

void NaiveFstatPwrite(benchmark::State& state) {
  FileAppend(state, "fstat/pwrite failed", [](int fd, uint64_t i) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && ::pwrite(fd, Record(i), kRecordSize, st.st_size) == kRecordSize;
  });
}

#ifdef HAVE_LEVELDB
void LevelDbPut(benchmark::State& state) {
  const uint64_t n = uint64_t(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    {
      lgvbench::Folder folder;
      leveldb::Options options;
      options.create_if_missing = true;
      leveldb::DB* raw = nullptr;
      if (!leveldb::DB::Open(options, folder.str() + "/ldb", &raw).ok()) std::abort();
      std::unique_ptr<leveldb::DB> db(raw);
      leveldb::WriteOptions write;
      write.sync = false;
      state.ResumeTiming();
      for (uint64_t i = 0; i < n; ++i) {
        char key[8];
        for (int b = 0; b < 8; ++b) key[b] = char(i >> (56 - 8 * b));  // big-endian: keys arrive in order
        leveldb::Slice value(reinterpret_cast<const char*>(Record(i)), kRecordSize);
        if (!db->Put(write, leveldb::Slice(key, 8), value).ok()) {
          state.SkipWithError("Put failed");
          break;
        }
      }
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  lgvbench::SetPerEvent(state, double(n));
}
#endif

#ifdef HAVE_SQLITE
void SqliteInsert(benchmark::State& state) {
  const uint64_t n = uint64_t(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    {
      lgvbench::Folder folder;
      sqlite3* db = nullptr;
      if (sqlite3_open((folder.str() + "/events.sqlite").c_str(), &db) != SQLITE_OK) std::abort();
      sqlite3_exec(db,
                   "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"
                   "CREATE TABLE events(id INTEGER PRIMARY KEY, record BLOB NOT NULL);",
                   nullptr, nullptr, nullptr);
      sqlite3_stmt* insert = nullptr;
      sqlite3_prepare_v2(db, "INSERT INTO events(record) VALUES(?1)", -1, &insert, nullptr);
      state.ResumeTiming();
      for (uint64_t i = 0; i < n; ++i) {
        sqlite3_bind_blob(insert, 1, Record(i), int(kRecordSize), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) {
          state.SkipWithError("INSERT failed");
          break;
        }
        sqlite3_reset(insert);
      }
      state.PauseTiming();
      sqlite3_finalize(insert);
      sqlite3_close(db);
    }
    state.ResumeTiming();
  }
  lgvbench::SetPerEvent(state, double(n));
}
#endif

// AddEvent with segment-events=100 on a database that already holds
// `segments` segments: every 100th append rotates. Should cost the same at
// 10 and at 10,000 segments.
void AddEventRotating(benchmark::State& state) {
  const uint32_t segments = uint32_t(state.range(0));
  constexpr uint32_t kPerIteration = 1000;  // ten rotations
  lgvbench::SegmentsFolder folder(segments, 100);
  lgvbench::Embedded lgv(folder.path());
  lgvbench::Embedded::Check(lgv.api()->OpenFixedDatabase(kDatabase, kRecordSize), "OpenFixedDatabase");
  lgvbench::Embedded::Check(lgv.api()->SetDatabaseLimit(kDatabase, logvane::LIMIT_SEGMENT_EVENTS, 100, 0),
                            "SetDatabaseLimit");
  uint64_t i = 0;
  for (auto _ : state) {
    for (uint32_t k = 0; k < kPerIteration; ++k, ++i) {
      uint64_t id;
      if (logvane::Failed(lgv.api()->AddEvent(kDatabase, Record(i), kRecordSize, &id))) {
        state.SkipWithError("AddEvent failed");
        return;
      }
    }
  }
  lgvbench::SetPerEvent(state, kPerIteration);
}

// Creating n one-record segments (segment-events=1) in a fresh database;
// 10,000 should take at most 12x the time of 1,000.
void CreateSegments(benchmark::State& state) {
  const uint64_t n = uint64_t(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    {
      lgvbench::Folder folder;
      lgvbench::Embedded lgv(folder.str());
      lgvbench::Embedded::Check(lgv.api()->OpenFixedDatabase(kDatabase, kRecordSize), "OpenFixedDatabase");
      lgvbench::Embedded::Check(lgv.api()->SetDatabaseLimit(kDatabase, logvane::LIMIT_SEGMENT_EVENTS, 1, 0),
                                "SetDatabaseLimit");
      state.ResumeTiming();
      for (uint64_t i = 0; i < n; ++i) {
        uint64_t id;
        if (logvane::Failed(lgv.api()->AddEvent(kDatabase, Record(i), kRecordSize, &id))) {
          state.SkipWithError("AddEvent failed");
          break;
        }
      }
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  lgvbench::SetPerEvent(state, double(n));
}

// The bytes of a new segment's four files as the engine makes them (read
// once from segment 1 of a fresh database), so that the C peer below
// writes what the engine writes without knowing the formats.
struct NewSegmentFiles {
  std::vector<std::string> names;           // "events.dat", ... (after the "%08X_" prefix)
  std::vector<std::vector<uint8_t>> bytes;  // each file's content
};
const NewSegmentFiles& NewSegment() {
  static const NewSegmentFiles files = [] {
    NewSegmentFiles f;
    lgvbench::Folder folder;
    {
      lgvbench::Embedded lgv(folder.str());
      lgvbench::Embedded::Check(lgv.api()->OpenFixedDatabase(kDatabase, kRecordSize), "OpenFixedDatabase");
    }
    for (const char* name : {"events.dat", "objbt.dat", "objid.dat", "objdt.dat"}) {
      const std::string path = folder.str() + "/01/" + lgvbench::SegmentFile(1, name);
      std::vector<uint8_t> bytes(1 << 16);
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      const ssize_t got = fd < 0 ? -1 : ::read(fd, bytes.data(), bytes.size());
      if (got < 0) std::abort();
      ::close(fd);
      bytes.resize(size_t(got));
      f.names.push_back(name);
      f.bytes.push_back(bytes);
    }
    return f;
  }();
  return files;
}

// The C limit of a rotation: segment id's four files made in the folder dir
// as a small C program would, each with one openat (created exclusively)
// and one pwrite of its bytes; the descriptors go to fds (events.dat first).
bool MakeSegmentFilesC(int dir, uint32_t id, int* fds) {
  const NewSegmentFiles& files = NewSegment();
  for (size_t k = 0; k < files.names.size(); ++k) {
    fds[k] = ::openat(dir, lgvbench::SegmentFile(id, files.names[k]).c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const auto& b = files.bytes[k];
    if (fds[k] < 0 || (!b.empty() && ::pwrite(fds[k], b.data(), b.size(), 0) != ssize_t(b.size()))) return false;
  }
  return true;
}

// The descriptors of the newest 32 segments stay open as the engine keeps
// them; the oldest one's four are closed when one more is made.
class cOpenSegmentsC {
 public:
  ~cOpenSegmentsC() {
    for (int fd : fds_) ::close(fd);
  }
  // Makes segment id; the events.dat descriptor for its appends, -1 on failure.
  int Make(int dir, uint32_t id) {
    int fds[4];
    if (!MakeSegmentFilesC(dir, id, fds)) return -1;
    if (fds_.size() >= 32 * 4) {
      for (int k = 0; k < 4; ++k) ::close(fds_[size_t(k)]);
      fds_.erase(fds_.begin(), fds_.begin() + 4);
    }
    fds_.insert(fds_.end(), fds, fds + 4);
    return fds[0];
  }

 private:
  std::vector<int> fds_;
};

// A database folder for the C peer, open as a descriptor.
int PeerDatabaseFolder(const lgvbench::Folder& folder) {
  const std::string db = folder.str() + "/01";
  if (::mkdir(db.c_str(), 0700) != 0) std::abort();
  const int dir = ::open(db.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) std::abort();
  return dir;
}

// The peer of CreateSegments: n one-record segments made by the C program
// above (four openat, five pwrite and, past 32 segments, four close each).
void CreateSegmentsC(benchmark::State& state) {
  const uint64_t n = uint64_t(state.range(0));
  (void)NewSegment();
  for (auto _ : state) {
    state.PauseTiming();
    {
      lgvbench::Folder folder;
      const int dir = PeerDatabaseFolder(folder);
      cOpenSegmentsC open;
      state.ResumeTiming();
      for (uint64_t i = 0; i < n; ++i) {
        const int events = open.Make(dir, uint32_t(i + 1));
        if (events < 0 || ::pwrite(events, Record(i), kRecordSize, kHeader) != kRecordSize) {
          state.SkipWithError("the C peer could not make a segment");
          break;
        }
      }
      state.PauseTiming();
      ::close(dir);
    }
    state.ResumeTiming();
  }
  lgvbench::SetPerEvent(state, double(n));
}

// Creep over a long run: 3,000,000 appends timed in windows of 10,000,
// with segment-events at range(0) (0: one segment), beside the C peer of
// the same files and appends (range(1) = 1). first10_us and last10_us are
// the mean time per append over the first and the last ten windows; creep
// is their ratio (1.0: none). LGV_WINDOWS=1 prints every window.
void AppendWindows(benchmark::State& state) {
  constexpr uint64_t kAppends = 3000000;
  constexpr uint64_t kWindow = 10000;
  const uint64_t perSegment = uint64_t(state.range(0));
  const bool peer = state.range(1) != 0;
  (void)NewSegment();
  for (auto _ : state) {
    std::vector<double> windows;
    lgvbench::Folder folder;
    std::unique_ptr<lgvbench::Embedded> lgv;
    int dir = -1;
    int events = -1;
    uint32_t segment = 1;
    uint64_t inSegment = 0;
    cOpenSegmentsC open;
    if (peer) {
      dir = PeerDatabaseFolder(folder);
      events = open.Make(dir, segment);
    } else {
      lgv = std::make_unique<lgvbench::Embedded>(folder.str());
      lgvbench::Embedded::Check(lgv->api()->OpenFixedDatabase(kDatabase, kRecordSize), "OpenFixedDatabase");
      if (perSegment != 0)
        lgvbench::Embedded::Check(lgv->api()->SetDatabaseLimit(kDatabase, logvane::LIMIT_SEGMENT_EVENTS, perSegment, 0),
                                  "limit");
    }
    auto t0 = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < kAppends; ++i) {
      bool ok;
      if (peer) {
        if (perSegment != 0 && inSegment == perSegment) {
          events = open.Make(dir, ++segment);
          inSegment = 0;
        }
        ok = events >= 0 &&
             ::pwrite(events, Record(i), kRecordSize, kHeader + off_t(inSegment * kRecordSize)) == kRecordSize;
        ++inSegment;
      } else {
        uint64_t id;
        ok = logvane::Succeeded(lgv->api()->AddEvent(kDatabase, Record(i), kRecordSize, &id));
      }
      if (!ok) {
        state.SkipWithError("an append failed");
        return;
      }
      if ((i + 1) % kWindow == 0) {
        const auto t1 = std::chrono::steady_clock::now();
        windows.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / double(kWindow));
        if (getenv("LGV_WINDOWS")) std::fprintf(stderr, "window %zu %.3f us\n", windows.size(), windows.back());
        t0 = t1;
      }
    }
    if (dir >= 0) ::close(dir);
    double first = 0, last = 0;
    for (size_t k = 0; k < 10; ++k) {
      first += windows[k] / 10;
      last += windows[windows.size() - 1 - k] / 10;
    }
    state.counters["first10_us"] = first;
    state.counters["last10_us"] = last;
    state.counters["creep"] = last / first;
  }
  lgvbench::SetPerEvent(state, double(kAppends));
}

// Retention drops of 9.4 MB segments on the append path: segment-events
// 100,000 and total-events 200,000, so every 100,000 appends one rotates
// into a new segment, and from the third segment on one (the rotating
// append or the next) drops the oldest. What each append around a
// boundary did is read from the files after it (untimed): the oldest
// segment's events.dat gone is a drop, a new segment's there a rotation.
// Reports the slowest append that dropped (drop_worst_us), the slowest
// that only rotated (rotation_worst_us), the drops seen, the slowest of
// all (worst_us) and how many took longer than 1 ms; RawPwriteStall gives
// the same for plain pwrites, which on a busy disk stall now and then too.
// LGV_STALLS=1 prints every append above 0.5 ms with its number.
void AddEventDropStall(benchmark::State& state) {
  constexpr uint64_t kAppends = 1000000;
  constexpr uint64_t kPerSegment = 100000;
  bool noDrop = false;
  for (auto _ : state) {
    state.PauseTiming();
    {
      lgvbench::Folder folder;
      lgvbench::Embedded lgv(folder.str());
      lgvbench::Embedded::Check(lgv.api()->OpenFixedDatabase(kDatabase, kRecordSize), "OpenFixedDatabase");
      lgvbench::Embedded::Check(lgv.api()->SetDatabaseLimit(kDatabase, logvane::LIMIT_SEGMENT_EVENTS, kPerSegment, 0),
                                "SetDatabaseLimit");
      lgvbench::Embedded::Check(lgv.api()->SetDatabaseLimit(kDatabase, logvane::LIMIT_TOTAL_EVENTS, 2 * kPerSegment, 0),
                                "SetDatabaseLimit");
      char sub[8];
      std::snprintf(sub, sizeof sub, "/%02X/", kDatabase);
      const std::string db = folder.str() + sub;
      auto exists = [&](uint32_t segment) {
        struct stat st;
        return ::stat((db + lgvbench::SegmentFile(segment, "events.dat")).c_str(), &st) == 0;
      };
      uint32_t oldest = 1, newest = 1;
      state.ResumeTiming();
      double worst = 0, dropWorst = 0, rotationWorst = 0;
      uint64_t stalls = 0, drops = 0;
      for (uint64_t i = 0; i < kAppends; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        uint64_t id;
        if (logvane::Failed(lgv.api()->AddEvent(kDatabase, Record(i), kRecordSize, &id))) {
          state.SkipWithError("AddEvent failed");
          break;
        }
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        if (us > worst) worst = us;
        if (us > 1000) ++stalls;
        if (us > 500 && getenv("LGV_STALLS")) std::fprintf(stderr, "stall %llu %.0f\n", (unsigned long long)i, us);
        if (i % kPerSegment > 2 || i < kPerSegment) continue;
        bool dropped = false, rotated = false;
        while (oldest < newest && !exists(oldest)) ++oldest, dropped = true;
        while (exists(newest + 1)) ++newest, rotated = true;
        if (dropped) {
          ++drops;
          dropWorst = std::max(dropWorst, us);
        } else if (rotated) {
          rotationWorst = std::max(rotationWorst, us);
        }
      }
      state.counters["worst_us"] = worst;
      state.counters["drop_worst_us"] = dropWorst;
      state.counters["rotation_worst_us"] = rotationWorst;
      state.counters["drops"] = double(drops);
      state.counters["over_1ms"] = double(stalls);
      noDrop = drops == 0;
      state.PauseTiming();
    }
    state.ResumeTiming();
    if (noDrop) state.SkipWithError("no drop seen: the figures would be of rotations alone");
  }
  lgvbench::SetPerEvent(state, double(kAppends));
}

void RawPwriteStall(benchmark::State& state) {
  constexpr uint64_t kAppends = 1000000;
  for (auto _ : state) {
    state.PauseTiming();
    {
      lgvbench::Folder folder;
      int fd = OpenFresh(folder);
      state.ResumeTiming();
      double worst = 0;
      uint64_t stalls = 0;
      for (uint64_t i = 0; i < kAppends; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (::pwrite(fd, Record(i), kRecordSize, kHeader + off_t(i * kRecordSize)) != kRecordSize) {
          state.SkipWithError("pwrite failed");
          break;
        }
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        if (us > worst) worst = us;
        if (us > 1000) ++stalls;
      }
      state.counters["worst_us"] = worst;
      state.counters["over_1ms"] = double(stalls);
      state.PauseTiming();
      ::close(fd);
    }
    state.ResumeTiming();
  }
  lgvbench::SetPerEvent(state, double(kAppends));
}

// The service's Close after n appends to one segment (n x 94 bytes).
void CloseAfterAppend(benchmark::State& state) {
  const uint64_t n = uint64_t(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    {
      // The folder goes inside the paused part: removing a 94 MB file
      // takes longer than the Close it follows.
      lgvbench::Folder folder;
      lgvbench::Embedded lgv(folder.str());
      lgvbench::Embedded::Check(lgv.api()->OpenFixedDatabase(kDatabase, kRecordSize), "OpenFixedDatabase");
      for (uint64_t i = 0; i < n; ++i) {
        uint64_t id;
        lgvbench::Embedded::Check(lgv.api()->AddEvent(kDatabase, Record(i), kRecordSize, &id), "AddEvent");
      }
      state.ResumeTiming();
      (void)lgv.service->Close();
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}

// 1e3 .. 1e6 records per iteration.
void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(AddEvent)->Apply(Sizes);
BENCHMARK(RawPwrite)->Apply(Sizes);
BENCHMARK(NaiveFstatPwrite)->Apply(Sizes);
// 1,000,000 records in calls of 16, 64 or 1,024 records.
void BatchSizes(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{1000000}, {16, 64, 1024}})->ArgNames({"n", "batch"})->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(AddEvents)->Apply(BatchSizes);
BENCHMARK(RawPwriteBatch)->Apply(BatchSizes);
BENCHMARK(AddEventRotating)->Arg(10)->Arg(10000)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CreateSegments)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CreateSegmentsC)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AppendWindows)
    ->ArgsProduct({{0, 1000}, {0, 1}})
    ->ArgNames({"segment_events", "c_peer"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(AddEventDropStall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawPwriteStall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CloseAfterAppend)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef HAVE_LEVELDB
BENCHMARK(LevelDbPut)->Apply(Sizes);
#endif
#ifdef HAVE_SQLITE
BENCHMARK(SqliteInsert)->Apply(Sizes);
#endif

}  // namespace

LGV_BENCHMARK_MAIN();
