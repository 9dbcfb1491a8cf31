// `logvane events -f` latency: from the return of AddEvent in the writing
// process to the record's line arriving on the follower's standard output
// (a pipe). The follower sleeps in poll(2) on an inotify watch; this
// measures how soon a landing record wakes it and is printed.
//
// The follower counts as ready once it printed a record written after it
// started; every line timed is checked to be the record just written.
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
#include <cctype>
#include <chrono>
#include <string>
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

  // Prints only what lands after it started (-n 0): hex lines, or json
  // through the folder's layout.
  explicit Follower(const std::string& folder, bool json) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, p[1], 1);
    std::vector<std::string> args = {LOGVANE_CLI_PATH,     "--folder", folder, "events", "5", "-f", "-n", "0", "-o",
                                     json ? "json" : "hex"};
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
  // Blocks until one whole line arrived (into *line); false after
  // timeoutMs without one.
  bool Line(std::string* line, int timeoutMs = 5000) {
    for (;;) {
      size_t nl = pending.find('\n');
      if (nl != std::string::npos) {
        *line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return true;
      }
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) return false;
      char buf[4096];
      ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) return false;
      pending.append(buf, size_t(n));
    }
  }
};

// Record i: its sequence number at offset 0, the id of the object it names
// (0: none) at offset 8, the rest from the fixed seed.
std::vector<uint8_t> NamingRecord(uint64_t i, uint64_t id) {
  std::vector<uint8_t> r(lgvbench::Record(i), lgvbench::Record(i) + kRecordSize);
  for (int k = 0; k < 8; ++k) r[size_t(k)] = uint8_t(i >> (8 * k));
  for (int k = 0; k < 8; ++k) r[size_t(8 + k)] = uint8_t(id >> (8 * k));
  return r;
}

std::string LowerHex(const std::vector<uint8_t>& bytes) {
  static const char* d = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : bytes) hex += {d[b >> 4], d[b & 15]};
  return hex;
}

// Whether line is the follower's line of record i: its bytes in hex, or
// the sequence number as the json's "seq".
bool IsLineOf(const std::string& line, uint64_t i, const std::vector<uint8_t>& record, bool json) {
  if (json) {
    const std::string seq = "\"seq\":" + std::to_string(i);
    const size_t at = line.find(seq);
    return at != std::string::npos && at + seq.size() < line.size() &&
           !std::isdigit(static_cast<unsigned char>(line[at + seq.size()]));
  }
  std::string lower = line;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  const std::string hex = LowerHex(record);
  return lower.size() >= hex.size() && lower.compare(lower.size() - hex.size(), hex.size(), hex) == 0;
}

// Appends record i (with a file object made for it when names).
std::vector<uint8_t> Append(lgvbench::Embedded& lgv, uint64_t i, bool names) {
  uint64_t object = 0;
  if (names) {
    const std::u16string path =
        u"/bench/tree/file" + std::u16string(std::to_string(i).begin(), std::to_string(i).end());
    lgvbench::Embedded::Check(
        lgv.api()->FindObjectByPath(kDatabase, 1, path.data(), int32_t(path.size() * 2), 1, 0, &object),
        "FindObjectByPath");
  }
  const std::vector<uint8_t> record = NamingRecord(i, object);
  uint64_t id;
  lgvbench::Embedded::Check(lgv.api()->AddEvent(kDatabase, record.data(), kRecordSize, &id), "AddEvent");
  return record;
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
    (void)Append(lgv, 0, false);
    std::string error;
    lgvbench::Embedded::Check(logvane::WriteRecordLayout(folder.str(), "05", "seq:u64@0,file:objid@8", &error),
                              "WriteRecordLayout");
    Follower follower(folder.str(), names);
    // Ready once it printed a record written after its start: untimed
    // records go in every 20 ms until one shows, then its lines are read up
    // to the last one written. Its watch is in place and it caught up.
    std::string line;
    uint64_t next = 1;
    bool ready = false;
    std::vector<uint8_t> written;
    while (!ready && next < 500) {
      written = Append(lgv, next++, names);
      ready = follower.Line(&line, 20);
    }
    while (ready && !IsLineOf(line, next - 1, written, names)) ready = follower.Line(&line, 1000);
    if (!ready) {
      state.SkipWithError("the follower did not print the records written after its start");
      break;
    }
    double total = 0;
    for (uint64_t i = next; i < next + 500; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const std::vector<uint8_t> record = Append(lgv, i, names);
      auto t0 = Clock::now();
      if (!follower.Line(&line)) {
        state.SkipWithError("the follower printed nothing for 5 s");
        break;
      }
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      if (!IsLineOf(line, i, record, names)) {
        state.SkipWithError(("the line timed is not record " + std::to_string(i) + ": " + line).c_str());
        break;
      }
      micros.push_back(us);
      total += us / 1e6;
    }
    state.SetIterationTime(total);
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["max_us"] = micros.back();
    state.counters["records"] = double(micros.size());
  }
  state.SetLabel(names    ? "AddEvent return to json line, a new file object named by each record"
                 : rotate ? "AddEvent return to hex line, a new segment every 100 records"
                          : "AddEvent return to hex line, one segment");
}
BENCHMARK(FollowLatency)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

LGV_BENCHMARK_MAIN();
