// verify's throughput over a folder of about 1 GB (LOGVANE_VERIFY_BENCH_MB,
// default 1024) and a large global dictionary (LOGVANE_VERIFY_BENCH_OBJECTS
// paths /srv/dN/fM.log, default 400000), beside reading the same files the
// way `cat` does (128 KiB read() calls into one buffer). Both read from the
// page cache once the first iteration has warmed it, so the ratio is what
// verify's checks cost over plain reading. The target: verify at least half
// of cat's MB/s. VerifyBesideCat alternates the two in each round and
// reports the medians (verify_s, cat_s) and cat_s / verify_s.
//
// The folder (4 KiB records in 64 MiB segments, a few thousand objects in
// the segment dictionaries, the global dictionary above) is built once,
// before the timed loops.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "child_process.h"
#include "logvane/survey.h"

namespace {

constexpr uint32_t kDatabase = 1;
constexpr uint32_t kRecordSize = 4096;

uint64_t GlobalObjects() {
  const char* env = std::getenv("LOGVANE_VERIFY_BENCH_OBJECTS");
  return env != nullptr && std::atoll(env) >= 0 ? uint64_t(std::atoll(env)) : 400000;
}

uint64_t FolderMegabytes() {
  const char* env = std::getenv("LOGVANE_VERIFY_BENCH_MB");
  return env != nullptr && std::atoll(env) > 0 ? uint64_t(std::atoll(env)) : 1024;
}

class VerifyFolder {
 public:
  static VerifyFolder& Get() {
    static VerifyFolder folder;
    return folder;
  }
  const std::string& path() const { return folder_.str(); }
  const std::vector<std::string>& files() const { return files_; }

 private:
  VerifyFolder() {
    lgvbench::Embedded lgv(folder_.str());
    auto* api = lgv.api();
    lgvbench::Embedded::Check(api->OpenFixedDatabase(kDatabase, kRecordSize), "OpenFixedDatabase");
    lgvbench::Embedded::Check(api->SetDatabaseLimit(kDatabase, logvane::LIMIT_SEGMENT_BYTES, 64u << 20, 0),
                              "SetDatabaseLimit");
    std::vector<uint8_t> record(kRecordSize);
    const uint64_t events = (FolderMegabytes() << 20) / kRecordSize;
    for (uint64_t i = 0; i < events; ++i) {
      for (size_t k = 0; k < record.size(); k += 8) record[k] = uint8_t(i + k);
      uint64_t id;
      lgvbench::Embedded::Check(api->AddEvent(kDatabase, record.data(), kRecordSize, &id), "AddEvent");
      if (i % 64 == 0) {
        const std::u16string name = u"C:\\bench\\file" + std::u16string(1, char16_t(u'a' + i % 26)) +
                                    std::u16string(std::to_string(i).begin(), std::to_string(i).end()) + u".txt";
        uint64_t object;
        lgvbench::Embedded::Check(api->FindObjectByPath(i % 128 == 0 ? 0 : kDatabase, 1, name.data(),
                                                        int32_t(name.size() * 2), 1, 0, &object),
                                  "FindObjectByPath");
      }
    }
    // The global dictionary's bulk: a thousand files per folder.
    for (uint64_t n = 0; n < GlobalObjects(); ++n) {
      const std::string path = "/srv/d" + std::to_string(n / 1000) + "/f" + std::to_string(n % 1000) + ".log";
      const std::u16string name(path.begin(), path.end());
      uint64_t object;
      lgvbench::Embedded::Check(api->FindObjectByPath(0, 1, name.data(), int32_t(name.size() * 2), 1, 0, &object),
                                "FindObjectByPath");
    }
    Collect(folder_.str());
  }
  void Collect(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = dir + "/" + name;
      if (e->d_type == DT_DIR) {
        Collect(path);
      } else {
        files_.push_back(path);
      }
    }
    if (d) closedir(d);
  }
  lgvbench::Folder folder_;
  std::vector<std::string> files_;
};

// One verify of the folder; false when it finds damage in what the engine
// wrote. bytes: what it checked.
bool VerifyOnce(const std::string& folder, uint64_t* bytes) {
  logvane::survey::VerifyReport report;
  logvane::survey::VerifyOptions options;
  lgvbench::Embedded::Check(logvane::survey::Verify(folder, options, &report), "Verify");
  *bytes = report.bytesChecked;
  return report.problems.empty();
}

// Every file read through once, as cat does; the bytes read.
uint64_t CatOnce(const std::vector<std::string>& files, std::vector<char>* buffer) {
  uint64_t bytes = 0;
  for (const std::string& path : files) {
    int fd = ::open(path.c_str(), O_RDONLY);
    ssize_t n;
    while ((n = ::read(fd, buffer->data(), buffer->size())) > 0) bytes += uint64_t(n);
    ::close(fd);
  }
  benchmark::DoNotOptimize(buffer->data());
  return bytes;
}

void Verify(benchmark::State& state) {
  VerifyFolder& folder = VerifyFolder::Get();
  uint64_t bytes = 0;
  for (auto _ : state) {
    if (!VerifyOnce(folder.path(), &bytes)) {
      state.SkipWithError("verify found damage in a folder the engine wrote");
      return;
    }
  }
  state.SetBytesProcessed(int64_t(bytes * state.iterations()));
}
BENCHMARK(Verify)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void CatFiles(benchmark::State& state) {
  VerifyFolder& folder = VerifyFolder::Get();
  std::vector<char> buffer(128 << 10);
  uint64_t bytes = 0;
  for (auto _ : state) bytes = CatOnce(folder.files(), &buffer);
  state.SetBytesProcessed(int64_t(bytes * state.iterations()));
}
BENCHMARK(CatFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Verify and cat alternated in each round, so both see the same load.
void VerifyBesideCat(benchmark::State& state) {
  VerifyFolder& folder = VerifyFolder::Get();
  std::vector<char> buffer(128 << 10);
  std::vector<double> verify, cat;
  uint64_t bytes = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (!VerifyOnce(folder.path(), &bytes)) {
      state.SkipWithError("verify found damage in a folder the engine wrote");
      return;
    }
    auto t1 = std::chrono::steady_clock::now();
    CatOnce(folder.files(), &buffer);
    auto t2 = std::chrono::steady_clock::now();
    verify.push_back(std::chrono::duration<double>(t1 - t0).count());
    cat.push_back(std::chrono::duration<double>(t2 - t1).count());
  }
  const double v = lgvbench::Median(verify), c = lgvbench::Median(cat);
  state.counters["verify_s"] = v;
  state.counters["cat_s"] = c;
  state.counters["cat_over_verify"] = c / v;  // verify's speed as a share of cat's
  state.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(VerifyBesideCat)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

LGV_BENCHMARK_MAIN()
