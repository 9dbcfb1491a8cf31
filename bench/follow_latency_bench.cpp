// `logvane events -f` latency: from the return of AddEvent in the writing
// process to the record's line arriving on the follower's standard output
// (a pipe). The follower sleeps in poll(2) on an inotify watch; this
// measures how soon a landing record wakes it and is printed.
//
// Reported: p50 and p99 of the per-record latency in microseconds, over
// records appended one at a time with a pause between them (the follower
// has gone back to sleep each time), once with a rotation every 100
// records, and once with a live dictionary growing: every record names a
// file object made for it just before (FindObject with create), printed
// with -o json by a layout, so each line costs the follower a read of the
// new object's record and name from the segment dictionary on disk.
// Target: p99 under 10 ms.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "bench_support.h"
#include "logvane/record_layout_file.h"

extern char** environ;

namespace {

using lgvbench::kRecordSize;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kDatabase = 5;

struct Follower {
  pid_t pid = -1;
  int out = -1;
  std::string pending;

  explicit Follower(const std::string& folder, bool json) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, p[1], 1);
    std::vector<std::string> args = {LOGVANE_CLI_PATH, "--folder", folder, "events", "5", "-f", "-n", "0"};
    if (json) args.insert(args.end(), {"-o", "json"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, LOGVANE_CLI_PATH, &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(p[1]);
    out = p[0];
  }
  ~Follower() {
    kill(pid, SIGINT);
    int status;
    waitpid(pid, &status, 0);
    close(out);
  }
  // Blocks until one whole line arrived; false after 5 s without one.
  bool Line() {
    for (;;) {
      size_t nl = pending.find('\n');
      if (nl != std::string::npos) {
        pending.erase(0, nl + 1);
        return true;
      }
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return false;
      char buf[4096];
      ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) return false;
      pending.append(buf, size_t(n));
    }
  }
};

// A record naming object id at offset 8, its sequence number at 0.
std::vector<uint8_t> NamingRecord(uint64_t i, uint64_t id) {
  std::vector<uint8_t> r(lgvbench::Record(i), lgvbench::Record(i) + kRecordSize);
  for (int k = 0; k < 8; ++k) r[size_t(k)] = uint8_t(i >> (8 * k));
  for (int k = 0; k < 8; ++k) r[size_t(8 + k)] = uint8_t(id >> (8 * k));
  return r;
}

void FollowLatency(benchmark::State& state) {
  const bool rotate = state.range(0) == 1;
  const bool names = state.range(0) == 2;
  std::vector<double> micros;
  for (auto _ : state) {
    lgvbench::Folder folder;
    lgvbench::Embedded lgv(folder.str());
    lgvbench::Embedded::Check(lgv.api()->OpenFixedDatabase(kDatabase, kRecordSize), "OpenFixedDatabase");
    if (rotate) {
      lgvbench::Embedded::Check(lgv.api()->SetDatabaseLimit(kDatabase, logvane::LIMIT_SEGMENT_EVENTS, 100, 0),
                                "SetDatabaseLimit");
    }
    uint64_t id;
    lgvbench::Embedded::Check(lgv.api()->AddEvent(kDatabase, lgvbench::Record(0), kRecordSize, &id), "AddEvent");
    if (names) {
      std::string error;
      lgvbench::Embedded::Check(logvane::WriteRecordLayout(folder.str(), "05", "seq:u64@0,file:objid@8", &error),
                                "WriteRecordLayout");
    }
    Follower follower(folder.str(), names);
    // Let it start and print nothing (-n 0), then measure.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double total = 0;
    for (uint64_t i = 1; i <= 500; ++i) {
      if (names) {
        const std::u16string path =
            u"/bench/tree/file" + std::u16string(std::to_string(i).begin(), std::to_string(i).end());
        uint64_t object = 0;
        lgvbench::Embedded::Check(
            lgv.api()->FindObjectByPath(kDatabase, 1, path.data(), int32_t(path.size() * 2), 1, 0, &object),
            "FindObjectByPath");
        const std::vector<uint8_t> record = NamingRecord(i, object);
        lgvbench::Embedded::Check(lgv.api()->AddEvent(kDatabase, record.data(), kRecordSize, &id), "AddEvent");
      } else {
        lgvbench::Embedded::Check(lgv.api()->AddEvent(kDatabase, lgvbench::Record(i), kRecordSize, &id), "AddEvent");
      }
      auto t0 = Clock::now();
      if (!follower.Line()) {
        state.SkipWithError("the follower printed nothing for 5 s");
        break;
      }
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      total += micros.back() / 1e6;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    state.SetIterationTime(total);
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["max_us"] = micros.back();
  }
}
BENCHMARK(FollowLatency)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

LGV_BENCHMARK_MAIN();
