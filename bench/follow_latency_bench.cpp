// `logvane events -f` latency: from the return of AddEvent in the writing
// process to the record's line arriving on the follower's standard output
// (a pipe). The follower sleeps in poll(2) on an inotify watch; this
// measures how soon a landing record wakes it and is printed.
//
// Reported: p50 and p99 of the per-record latency in microseconds, over
// records appended one at a time with a pause between them (the follower
// has gone back to sleep each time), and once with a rotation every 100
// records. Target: p99 under 10 ms.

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

extern char** environ;

namespace {

using lgvbench::kRecordSize;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kDatabase = 5;

struct Follower {
  pid_t pid = -1;
  int out = -1;
  std::string pending;

  explicit Follower(const std::string& folder) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, p[1], 1);
    std::vector<std::string> args = {LOGVANE_CLI_PATH, "--folder", folder, "events", "5", "-f", "-n", "0"};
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

void FollowLatency(benchmark::State& state) {
  const bool rotate = state.range(0) != 0;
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
    Follower follower(folder.str());
    // Let it start and print nothing (-n 0), then measure.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double total = 0;
    for (uint64_t i = 1; i <= 500; ++i) {
      lgvbench::Embedded::Check(lgv.api()->AddEvent(kDatabase, lgvbench::Record(i), kRecordSize, &id), "AddEvent");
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
BENCHMARK(FollowLatency)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

LGV_BENCHMARK_MAIN();
