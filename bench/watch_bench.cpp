// logvane watch under a generator that creates, writes and deletes files in
// a tree as fast as it can (or at --rate events/s), the real binary in a
// child process:
//   watch_bench [--backend inotify|fanotify] [--events N] [--rate N]
//               [--folders N] [--runs N] [--no-setup] [--no-peers]
// defaults: inotify, 1000000 events, as fast as it can, 100000 folders,
// 3 runs (each run measures the watcher, then its peers; medians at the end;
// --no-peers: the watcher alone).
//
// Per run: events generated (4 per file: create, modify, close-write,
// delete), events recorded (the watcher's summary), kernel overflows, events
// lost (generated less recorded, overflows not counted as recorded), events
// recorded per second (from the generator's start to the watcher's exit
// after SIGTERM: the watcher stores everything queued before it exits), the
// watcher's CPU time per event, and its resident memory sampled every tenth
// of the events, with its peak. Beside it, in the same run: a bare AddEvent
// plus FindObject of the same paths in this process (what each event costs
// the engine alone), and inotifywait -m -r writing the same events to a
// file when inotify-tools is installed; the ratios to them are taken within
// each run and their medians printed. Then the time watch takes to put its
// watches on a tree of --folders folders (inotify), beside inotifywait -r.
//
// The tree and the report folder are made under $LOGVANE_BENCH_DIR (else
// $TMPDIR) and removed after. Names and sizes come from a fixed seed.
// LOGVANE_CLI names another binary to measure (an older build).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "logvane/constants.h"
#include "text_file.h"

namespace {

#ifndef LOGVANE_CLI_PATH
#define LOGVANE_CLI_PATH "logvane"
#endif

namespace fs = std::filesystem;
using lgvbench::ReadAll;
using Clock = std::chrono::steady_clock;

constexpr int kEventsPerFile = 4;  // create, modify, close-write, delete
constexpr int kTreeFolders = 64;   // folders the generator spreads its files over
constexpr uint32_t kWatchRecordSize = 56;

struct Options {
  std::string backend = "inotify";
  uint64_t events = 1000000;
  uint64_t rate = 0;  // events/s; 0: as fast as the generator can
  uint64_t folders = 100000;
  int runs = 3;
  bool setup = true;
  bool peers = true;
};

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::string Cli() {
  const char* other = std::getenv("LOGVANE_CLI");
  return other != nullptr ? other : LOGVANE_CLI_PATH;
}

bool OnPath(const char* program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A child process with its stdout on a pipe we read and its stderr in a file.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& errPath) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) ::dup2(err, 2);
      int in = ::open("/dev/null", O_RDONLY);
      if (in >= 0) ::dup2(in, 0);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      _exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      (void)Wait();
    }
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads stdout until a line starting with prefix; false at its end first.
  bool WaitForLine(const std::string& prefix, std::string* found = nullptr) {
    for (;;) {
      size_t nl;
      while ((nl = pending_.find('\n')) != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        if (line.rfind(prefix, 0) == 0) {
          if (found != nullptr) *found = line;
          return true;
        }
      }
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      pending_.append(buf, size_t(n));
    }
  }
  pid_t pid() const { return pid_; }
  void Signal(int s) { ::kill(pid_, s); }
  // Waits for the exit; the child's resource use in *usage.
  int Wait(rusage* usage = nullptr) {
    int status = 0;
    rusage u{};
    while (::wait4(pid_, &status, 0, &u) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (usage != nullptr) *usage = u;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  std::string pending_;
};

// Resident memory of a process in KiB: all of it (VmRSS) and the part that
// is the process's own (RssAnon: heap and stacks, not the mapped pages of
// its files, which the kernel can drop); 0 when it cannot be read.
struct Rss {
  uint64_t all = 0;
  uint64_t anon = 0;
};
Rss RssKiB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  Rss r;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) r.all = std::strtoull(line.c_str() + 6, nullptr, 10);
    if (line.rfind("RssAnon:", 0) == 0) r.anon = std::strtoull(line.c_str() + 8, nullptr, 10);
  }
  return r;
}

uint64_t NumberBefore(const std::string& text, const std::string& word) {
  size_t at = text.find(word);
  if (at == std::string::npos || at == 0) return 0;
  size_t start = text.rfind(' ', at - 2);
  start = start == std::string::npos ? 0 : start + 1;
  return std::strtoull(text.c_str() + start, nullptr, 10);
}

// The files of the generator: fixed folders, names of a fixed seed.
struct Generator {
  std::string root;
  std::vector<std::string> folders;
  std::mt19937_64 rng{lgvbench::kSeed};

  explicit Generator(const std::string& r) : root(r) {
    for (int i = 0; i < kTreeFolders; ++i) {
      folders.push_back(root + "/d" + std::to_string(i / 8) + "/s" + std::to_string(i % 8));
      fs::create_directories(folders.back());
    }
  }
  // The i-th file's path: the same sequence in every run and in the bare
  // measure.
  std::string Path(uint64_t i) {
    const std::string& folder = folders[rng() % folders.size()];
    return folder + "/file-" + std::to_string(i) + "-" + std::to_string(rng() % 100000) + ".tmp";
  }
  // One file's life: 4 events. False when the file system refused.
  static bool Churn(const std::string& path, const char* bytes, size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes, size) == ssize_t(size);
    ::close(fd);
    return ::unlink(path.c_str()) == 0 && ok;
  }
};

struct RunResult {
  uint64_t generated = 0;
  uint64_t recorded = 0;
  uint64_t overflows = 0;
  double seconds = 0;     // generator start to the watcher's exit
  double genSeconds = 0;  // the generator alone
  double cpuSeconds = 0;  // the watcher's user + system time
  uint64_t peakKiB = 0;
  std::vector<Rss> rssKiB;  // at each tenth of the events
};

// Generates `events` events under the tree, pacing to rate when set, and
// samples sample() at each tenth.
double Generate(Generator& gen, uint64_t events, uint64_t rate, const std::function<void()>& sample,
                uint64_t* generated) {
  static const char bytes[64] = "a small write, as a log line or a temp file gets";
  const auto start = Clock::now();
  const uint64_t tenth = std::max<uint64_t>(events / 10, 1);
  uint64_t done = 0;
  for (uint64_t i = 0; done < events; ++i) {
    if (!Generator::Churn(gen.Path(i), bytes, sizeof bytes)) {
      std::perror("generator");
      std::exit(1);
    }
    const uint64_t before = done;
    done += kEventsPerFile;
    if (done / tenth != before / tenth) sample();
    if (rate != 0) {
      auto due = start + std::chrono::nanoseconds(uint64_t(double(done) * 1e9 / double(rate)));
      while (Clock::now() < due) {
      }
    }
  }
  *generated = done;
  return Seconds(start, Clock::now());
}

RunResult RunWatcher(const Options& o) {
  lgvbench::Folder scratch;
  const std::string tree = scratch.str() + "/tree";
  const std::string report = scratch.str() + "/report";
  Generator gen(tree);
  const std::string errPath = scratch.str() + "/watch.err";
  Child watcher({Cli(), "--folder", report, "watch", tree, "--backend", o.backend}, errPath);
  RunResult r;
  if (!watcher.WaitForLine("watching ")) {
    std::fprintf(stderr, "watch did not start:\n%s\n", ReadAll(errPath).c_str());
    std::exit(1);
  }
  const auto start = Clock::now();
  r.genSeconds = Generate(
      gen, o.events, o.rate, [&] { r.rssKiB.push_back(RssKiB(watcher.pid())); }, &r.generated);
  watcher.Signal(SIGTERM);
  rusage usage{};
  int code = watcher.Wait(&usage);
  r.seconds = Seconds(start, Clock::now());
  const std::string summary = ReadAll(errPath);
  if (code != 130 && code != 0) {
    std::fprintf(stderr, "watch exited %d:\n%s\n", code, summary.c_str());
    std::exit(1);
  }
  r.recorded = NumberBefore(summary, "events recorded");
  r.overflows = NumberBefore(summary, "kernel overflows");
  r.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  r.peakKiB = uint64_t(usage.ru_maxrss);
  return r;
}

// inotifywait -m -r on the same generator: its lines in a file.
RunResult RunInotifywait(const Options& o) {
  lgvbench::Folder scratch;
  const std::string tree = scratch.str() + "/tree";
  Generator gen(tree);
  const std::string outPath = scratch.str() + "/events.txt";
  const std::string errPath = scratch.str() + "/inotifywait.err";
  // Its own events: the four the generator makes, with the same full path.
  Child peer({"inotifywait", "-m", "-r", "-q", "-e", "create,modify,close_write,delete", "--format", "%e %w%f", "-o",
              outPath, tree},
             errPath);
  // -q hides "Watches established"; wait until a probe file is seen.
  const std::string probe = tree + "/probe";
  for (int i = 0; i < 2000; ++i) {
    { std::ofstream(probe) << i; }
    fs::remove(probe);
    if (ReadAll(outPath).find("probe") != std::string::npos) break;
    ::usleep(5000);
  }
  RunResult r;
  const auto start = Clock::now();
  r.genSeconds = Generate(
      gen, o.events, o.rate, [&] { r.rssKiB.push_back(RssKiB(peer.pid())); }, &r.generated);
  // It has no stop that drains its queue: wait until its file stops growing.
  uintmax_t last = 0;
  auto lastChange = Clock::now();
  for (;;) {
    std::error_code ec;
    uintmax_t size = fs::file_size(outPath, ec);
    if (size != last) {
      last = size;
      lastChange = Clock::now();
    } else if (Seconds(lastChange, Clock::now()) > 0.5) {
      break;
    }
    ::usleep(20000);
  }
  r.seconds = Seconds(start, lastChange);
  peer.Signal(SIGTERM);
  rusage usage{};
  (void)peer.Wait(&usage);
  // Its lines, less those of the probe and the overflows.
  std::ifstream text(outPath);
  std::string line;
  while (std::getline(text, line)) {
    if (line.find("Q_OVERFLOW") != std::string::npos) {
      ++r.overflows;
    } else if (line.find(probe) == std::string::npos) {
      ++r.recorded;
    }
  }
  r.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  r.peakKiB = uint64_t(usage.ru_maxrss);
  return r;
}

void PrintRun(const char* who, const RunResult& r) {
  const uint64_t lost = r.generated > r.recorded ? r.generated - r.recorded : 0;
  std::printf(
      "%-12s generated %9llu in %6.3f s (%9.0f/s)  recorded %9llu  lost %8llu  overflows %4llu  "
      "recorded/s %9.0f  cpu %5.2f us/event  peak rss %6llu KiB\n",
      who, (unsigned long long)r.generated, r.genSeconds, double(r.generated) / r.genSeconds,
      (unsigned long long)r.recorded, (unsigned long long)lost, (unsigned long long)r.overflows,
      double(r.recorded) / r.seconds, r.recorded ? r.cpuSeconds * 1e6 / double(r.recorded) : 0.0,
      (unsigned long long)r.peakKiB);
}

void PrintRss(const RunResult& r, uint64_t events) {
  std::printf("  rss KiB at each tenth of %llu events, all:", (unsigned long long)events);
  for (const Rss& k : r.rssKiB) std::printf(" %llu", (unsigned long long)k.all);
  std::printf("\n  rss KiB, its own (RssAnon, without mapped file pages):");
  for (const Rss& k : r.rssKiB) std::printf(" %llu", (unsigned long long)k.anon);
  std::printf("\n");
}

// The engine alone: FindObject of each event's path in the segment
// dictionary (case kept, created when missing) and AddEvent of a 56-byte
// record, as the watcher does per event, in this process.
double BareCostPerEvent(uint64_t events) {
  lgvbench::Folder scratch;
  Generator gen(scratch.str() + "/tree");
  std::vector<std::u16string> paths;
  for (uint64_t i = 0; uint64_t(paths.size()) * kEventsPerFile < events; ++i) {
    std::string p = gen.Path(i);
    paths.emplace_back(p.begin(), p.end());  // ASCII names
  }
  lgvbench::Embedded lgv(scratch.str() + "/report");
  uint32_t index = 0;
  lgvbench::Embedded::Check(lgv.api()->OpenNamedDatabase(u"watch", kWatchRecordSize, &index), "OpenNamedDatabase");
  uint8_t record[kWatchRecordSize] = {};
  constexpr uint32_t kClearFoldCase = 0x100u << 16;
  const auto start = Clock::now();
  uint64_t done = 0;
  for (const std::u16string& p : paths) {
    for (int k = 0; k < kEventsPerFile; ++k) {
      uint64_t object = 0;
      lgvbench::Embedded::Check(
          lgv.api()->FindObject(index, 1, p.data(), int32_t(p.size() * 2), 1, kClearFoldCase, 0, 0, &object),
          "FindObject");
      std::memcpy(record + 24, &object, 8);
      uint64_t id = 0;
      lgvbench::Embedded::Check(lgv.api()->AddEvent(index, record, kWatchRecordSize, &id), "AddEvent");
      ++done;
    }
  }
  return Seconds(start, Clock::now()) * 1e6 / double(done);
}

// Makes about `folders` folders (100 per level-1 folder), then times watch
// until it prints "watching N folders", beside inotifywait -r.
void SetupTime(const Options& o) {
  uint64_t limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_user_watches") >> limit;
  if (limit != 0 && limit < o.folders + 16) {
    std::printf("setup: skipped, fs.inotify.max_user_watches is %llu, below %llu folders\n", (unsigned long long)limit,
                (unsigned long long)o.folders);
    return;
  }
  lgvbench::Folder scratch;
  const std::string tree = scratch.str() + "/tree";
  const auto makeStart = Clock::now();
  const uint64_t top = std::max<uint64_t>(o.folders / 100, 1);
  uint64_t made = 0;
  for (uint64_t i = 0; i < top && made < o.folders; ++i) {
    const std::string a = tree + "/t" + std::to_string(i);
    fs::create_directories(a);
    ++made;
    for (uint64_t j = 0; j < 100 && made < o.folders; ++j, ++made)
      ::mkdir((a + "/f" + std::to_string(j)).c_str(), 0755);
  }
  const double makeSeconds = Seconds(makeStart, Clock::now());
  const std::string errPath = scratch.str() + "/watch.err";
  const auto start = Clock::now();
  Child watcher({Cli(), "--folder", scratch.str() + "/report", "watch", tree, "--backend", "inotify"}, errPath);
  std::string ready;
  if (!watcher.WaitForLine("watching ", &ready)) {
    std::fprintf(stderr, "watch did not start:\n%s\n", ReadAll(errPath).c_str());
    return;
  }
  const double watchSeconds = Seconds(start, Clock::now());
  const uint64_t rss = RssKiB(watcher.pid()).all;
  watcher.Signal(SIGTERM);
  (void)watcher.Wait();
  std::printf("setup: %llu folders below the root (made in %.2f s): watch ready in %.3f s (\"%s\"), rss %llu KiB\n",
              (unsigned long long)made, makeSeconds, watchSeconds, ready.c_str(), (unsigned long long)rss);
  if (o.peers && OnPath("inotifywait")) {
    const auto peerStart = Clock::now();
    Child peer({"inotifywait", "-m", "-r", tree}, scratch.str() + "/peer.err");
    // It says "Watches established." on stderr when they are in place.
    for (;;) {
      if (ReadAll(scratch.str() + "/peer.err").find("established") != std::string::npos) break;
      ::usleep(1000);
    }
    const double peerSeconds = Seconds(peerStart, Clock::now());
    peer.Signal(SIGTERM);
    (void)peer.Wait();
    std::printf("setup: inotifywait -r ready in %.3f s\n", peerSeconds);
  }
}

template <typename T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
#if !defined(__OPTIMIZE__)
  std::fprintf(stderr,
               "warning: this benchmark was built without optimisation; its figures say little. "
               "Build with -DCMAKE_BUILD_TYPE=Release.\n");
#endif
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--backend") o.backend = next();
    else if (a == "--events") o.events = std::strtoull(next().c_str(), nullptr, 10);
    else if (a == "--rate") o.rate = std::strtoull(next().c_str(), nullptr, 10);
    else if (a == "--folders") o.folders = std::strtoull(next().c_str(), nullptr, 10);
    else if (a == "--runs") o.runs = std::max(1, std::atoi(next().c_str()));
    else if (a == "--no-setup") o.setup = false;
    else if (a == "--no-peers") o.peers = false;
    else {
      std::fprintf(stderr,
                   "usage: watch_bench [--backend inotify|fanotify] [--events N] [--rate N] [--folders N] "
                   "[--runs N] [--no-setup] [--no-peers]\n");
      return 2;
    }
  }
  std::printf("watch_bench: backend %s, %llu events per run, %s, %d runs, binary %s\n", o.backend.c_str(),
              (unsigned long long)o.events,
              o.rate != 0 ? ("paced at " + std::to_string(o.rate) + " events/s").c_str() : "as fast as it can", o.runs,
              Cli().c_str());

  // Each run measures the watcher, then the bare engine cost of the same
  // paths, then inotifywait on the same generator: the peers see the same
  // stretch of the machine's load, and each ratio is taken within a run.
  const bool inotifywait = o.peers && OnPath("inotifywait");
  if (o.peers && !inotifywait) std::printf("inotifywait: not installed (Debian package inotify-tools), not measured\n");
  std::vector<double> rates, costs, bares, bareRatios, peerRates, rateRatios, peerCosts, costRatios;
  std::vector<uint64_t> losts;
  for (int run = 0; run < o.runs; ++run) {
    RunResult r = RunWatcher(o);
    PrintRun(("watch " + o.backend).c_str(), r);
    if (run == 0) PrintRss(r, o.events);
    rates.push_back(double(r.recorded) / r.seconds);
    costs.push_back(r.cpuSeconds * 1e6 / double(std::max<uint64_t>(r.recorded, 1)));
    losts.push_back(r.generated > r.recorded ? r.generated - r.recorded : 0);
    if (!o.peers) continue;
    bares.push_back(BareCostPerEvent(o.events));
    bareRatios.push_back(costs.back() / bares.back());
    std::printf("%-12s FindObject+AddEvent in this process: %.2f us/event (watcher cpu / bare: %.2fx)\n", "bare",
                bares.back(), bareRatios.back());
    if (!inotifywait) continue;
    RunResult p = RunInotifywait(o);
    PrintRun("inotifywait", p);
    peerRates.push_back(double(p.recorded) / p.seconds);
    peerCosts.push_back(p.cpuSeconds * 1e6 / double(std::max<uint64_t>(p.recorded, 1)));
    rateRatios.push_back(rates.back() / peerRates.back());
    costRatios.push_back(costs.back() / peerCosts.back());
  }
  std::printf("median of %d runs: watch recorded/s %.0f, lost %llu, watcher cpu %.2f us/event\n", o.runs, Median(rates),
              (unsigned long long)Median(losts), Median(costs));
  if (!bares.empty()) {
    std::printf("median of %d runs: bare FindObject+AddEvent %.2f us/event; watcher cpu / bare, per run: %.2fx\n",
                o.runs, Median(bares), Median(bareRatios));
  }
  if (!peerRates.empty()) {
    std::printf(
        "median of %d runs: inotifywait recorded/s %.0f, cpu %.2f us/event; per run, watch / inotifywait: "
        "recorded/s %.2fx, cpu per event %.2fx\n",
        o.runs, Median(peerRates), Median(peerCosts), Median(rateRatios), Median(costRatios));
  }
  if (o.setup) SetupTime(o);
  return 0;
}
