// Appending 94-byte event records: AddEvent through iLogvane beside the
// physical limit of the record-file format (one pwrite per record at a
// known offset), the naive append (fstat for the size, then pwrite), and
// the embedded stores a user would pick instead.
//
// Each iteration appends N records to a fresh, empty store; the per_event
// column is the time per record, which should stay flat from 1e3 to 1e6.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
      sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"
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

// 1e3 .. 1e6 records per iteration.
void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(AddEvent)->Apply(Sizes);
BENCHMARK(RawPwrite)->Apply(Sizes);
BENCHMARK(NaiveFstatPwrite)->Apply(Sizes);
#ifdef HAVE_LEVELDB
BENCHMARK(LevelDbPut)->Apply(Sizes);
#endif
#ifdef HAVE_SQLITE
BENCHMARK(SqliteInsert)->Apply(Sizes);
#endif

}  // namespace

LGV_BENCHMARK_MAIN();
