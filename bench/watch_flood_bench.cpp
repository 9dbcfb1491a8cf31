// logvane watch against processes flooding in parallel, beside a minimal
// reader of the same kernel interface, in the same run:
//   watch_flood_bench [--backend inotify|fanotify] [--flooders N] [--events N] [--core N] [--rounds N]
//                     [--before PATH]
// defaults: inotify, 4 flooders, 400000 events each, not pinned, 3 rounds.
// --core N pins every process (flooders, reader) to CPU N: one core.
// --before PATH measures another logvane binary (an earlier build) as one
// more reader of the same rounds, so that before and after are compared in
// the same run, under the same load.
//
// Each flooder is a process of its own that creates, writes and closes
// files in a folder of its own (3 events a file: create, modify,
// close-write). Each round floods once per reader, one reader watching at
// a time, the order alternating from round to round (subject first in odd
// rounds, peer first in even ones; with more readers the order rotates): the watcher (the real binary, a child
// process), a minimal reader (a child process that reads the kernel's
// queue into a 256 KiB buffer and counts, nothing else; inotify: one watch
// per flood folder, with the queue the system gives a new instance;
// fanotify: the file system marked, as the watcher marks it, without the
// pidfd per event the watcher asks for) and, for inotify where installed,
// inotifywait -m -r on the tree. Printed per reader and round: events
// seen, kernel overflows, events/s (events seen over the time from the
// flood's start until the reader has everything: for the watcher, until it
// exits after SIGTERM, having stored all it read), CPU s per 100,000
// events, peak RSS, and read/write system calls per event (/proc/PID/io
// syscr, syscw) beside the times; then the medians and the watcher's
// events/s over the minimal reader's (ratio of medians).
//
// The tree and the report folder are made under $LOGVANE_BENCH_DIR (else
// $TMPDIR) and removed after; with fanotify the tree is a tmpfs of its own
// (root), so that only the flood is on the marked file system. LOGVANE_CLI
// names another binary to measure.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "median.h"
#include "pin.h"
#include "scratch_tmpfs.h"
#include "shared_page.h"
#include "spawn_logged.h"
#include "text_file.h"
#include "wait_for.h"

namespace {

#ifndef LOGVANE_CLI_PATH
#define LOGVANE_CLI_PATH "logvane"
#endif

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lgvbench::Field;
using lgvbench::MedianOf;
using lgvbench::NowNs;
using lgvbench::Pin;
using lgvbench::ReadAll;
using lgvbench::SpawnLogged;

struct Options {
  std::string backend = "inotify";
  int flooders = 4;
  uint64_t events = 400000;  // per flooder
  int core = -1;             // every process on this CPU; -1: not pinned
  int rounds = 3;
  std::string before;  // an earlier logvane binary, measured beside
};

struct Usage {
  double cpuSeconds = 0;
  long peakKiB = 0;
  uint64_t reads = 0, writes = 0;  // system calls, from /proc/PID/io before the end
};

// One reader's run against one flood.
struct Result {
  uint64_t events = 0, overflows = 0;
  double seconds = 0;  // from the flood's start until the reader had everything
  Usage usage;
  double rate() const { return seconds > 0 ? double(events) / seconds : 0.0; }
  double cpuPer100k() const { return events ? usage.cpuSeconds * 1e5 / double(events) : 0.0; }
};

// The number before word in text (the watcher's summary).
uint64_t NumberBefore(const std::string& text, const std::string& word) {
  size_t at = text.find(word);
  if (at == std::string::npos || at == 0) return 0;
  size_t from = text.rfind(' ', at - 1);
  return std::strtoull(text.c_str() + from + 1, nullptr, 10);
}

Usage Reap(pid_t pid, const std::string& io) {
  Usage u;
  u.reads = Field(io, "syscr: ");
  u.writes = Field(io, "syscw: ");
  int status = 0;
  rusage ru{};
  (void)::wait4(pid, &status, 0, &ru);
  u.cpuSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  u.peakKiB = ru.ru_maxrss;
  return u;
}

// What the minimal reader tells the parent, in memory both share.
struct Shared {
  std::atomic<uint64_t> events{0};
  std::atomic<uint64_t> overflows{0};
  std::atomic<int64_t> lastReadNs{0};  // steady clock, the last read that gave events
  std::atomic<bool> ready{false};
  std::atomic<bool> stop{false};
};

// The minimal reader, in a child process: counts until told to stop.
pid_t StartMinimalReader(const Options& o, const std::string& tree, const std::vector<std::string>& folders,
                         Shared* shared) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  Pin(o.core);
  const bool fan = o.backend == "fanotify";
  int fd = -1;
  if (fan) {
    fd = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME, O_RDONLY);
    if (fd < 0 || ::fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM,
                                  FAN_CREATE | FAN_MODIFY | FAN_CLOSE_WRITE | FAN_ONDIR, AT_FDCWD, tree.c_str()) != 0) {
      ::_exit(2);
    }
  } else {
    fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    for (const std::string& f : folders) ::inotify_add_watch(fd, f.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE);
  }
  shared->ready = true;
  std::vector<char> buf(256 * 1024);
  while (!shared->stop) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) continue;
    uint64_t events = 0, overflows = 0;
    for (ssize_t at = 0; at < n;) {
      if (fan) {
        fanotify_event_metadata m;
        std::memcpy(&m, buf.data() + at, sizeof m);
        if (m.mask & FAN_Q_OVERFLOW) ++overflows;
        else events += uint64_t(__builtin_popcountll(m.mask & (FAN_CREATE | FAN_MODIFY | FAN_CLOSE_WRITE)));
        at += m.event_len;
      } else {
        const auto* e = reinterpret_cast<const inotify_event*>(buf.data() + at);
        if (e->mask & IN_Q_OVERFLOW) ++overflows;
        else ++events;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    shared->events += events;
    shared->overflows += overflows;
    shared->lastReadNs = NowNs();
  }
  ::_exit(0);
}

pid_t StartFlooder(const std::string& folder, uint64_t events, int core) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  Pin(core);
  for (uint64_t i = 0; i < events / 3; ++i) {
    int fd = ::open((folder + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) ::_exit(1);
    (void)!::write(fd, "x", 1);
    ::close(fd);
  }
  ::_exit(0);
}

// Polls every 10 ms.
bool WaitFor(const std::function<bool()>& done, int seconds) { return lgvbench::WaitFor(done, seconds, 10); }

void Print(const char* who, const Result& r) {
  std::printf(
      "%-14s %10llu events %6llu overflows %10.0f events/s %7.3f CPU s/100k %8ld KiB peak %6.3f reads/event "
      "%6.3f writes/event\n",
      who, static_cast<unsigned long long>(r.events), static_cast<unsigned long long>(r.overflows), r.rate(),
      r.cpuPer100k(), r.usage.peakKiB, r.events ? double(r.usage.reads) / double(r.events) : 0.0,
      r.events ? double(r.usage.writes) / double(r.events) : 0.0);
}

enum class Reader { kMinimal, kWatcher, kInotifywait, kWatcherBefore };
const char* ReaderName(Reader r) {
  switch (r) {
    case Reader::kMinimal: return "minimal reader";
    case Reader::kWatcher: return "logvane watch";
    case Reader::kWatcherBefore: return "watch, before";
    case Reader::kInotifywait: break;
  }
  return "inotifywait";
}

// A fresh tree (a tmpfs of its own for fanotify, which marks the whole
// file system: neither reader counts what the rest of the machine does).
// The tmpfs, when mounted, is on root.
struct Tree : lgvbench::ScratchTmpfs {
  std::string root;
  std::vector<std::string> folders;
};

bool MakeTree(const Options& o, int round, Tree* t) {
  t->dir = lgvbench::ScratchBase() / ("watch-flood-" + std::to_string(::getpid()) + "-" + std::to_string(round));
  t->root = (t->dir / "tree").string();
  t->mountPoint = t->root;
  fs::create_directories(t->root);
  if (o.backend == "fanotify") {
    t->mounted = ::mount("tmpfs", t->root.c_str(), "tmpfs", 0, "size=2g,nr_inodes=8m,mode=0700") == 0;
    if (!t->mounted) {
      std::fprintf(stderr, "fanotify needs a tmpfs of its own for the tree (root): %s\n", std::strerror(errno));
      return false;
    }
  }
  for (int k = 0; k < o.flooders; ++k) {
    t->folders.push_back(t->root + "/flood" + std::to_string(k));
    fs::create_directories(t->folders.back());
  }
  return true;
}

// Floods once with the one reader watching, and measures it.
bool RunOnce(const Options& o, Reader which, int round, Result* out) {
  Tree t;
  if (!MakeTree(o, round, &t)) return false;
  lgvbench::cSharedPage<Shared> page;
  Shared* shared = page.get();
  const std::string err = (t.dir / "reader.err").string(), out1 = (t.dir / "reader.out").string();
  pid_t pid = -1;
  if (which == Reader::kMinimal) {
    pid = StartMinimalReader(o, t.root, t.folders, shared);
  } else if (which == Reader::kWatcher || which == Reader::kWatcherBefore) {
    const char* cli = std::getenv("LOGVANE_CLI");
    if (which == Reader::kWatcherBefore) cli = o.before.c_str();
    pid = SpawnLogged({cli != nullptr ? cli : LOGVANE_CLI_PATH, "--folder", (t.dir / "report").string(), "watch",
                       t.root, "--backend", o.backend},
                      out1, err, o.core);
  } else {
    pid = SpawnLogged({"inotifywait", "-m", "-r", "-q", "-e", "create,modify,close_write", t.root}, out1, err, o.core);
  }
  const bool started = WaitFor(
      [&] {
        if (which == Reader::kMinimal) return shared->ready.load();
        if (which == Reader::kWatcher || which == Reader::kWatcherBefore) {
          return ReadAll(out1).find("watching") != std::string::npos;
        }
        return true;  // waited for below
      },
      60);
  if (!started) {
    std::fprintf(stderr, "%s did not start: %s\n", ReaderName(which), ReadAll(err).c_str());
    return false;
  }
  if (which == Reader::kInotifywait) ::sleep(1);  // it sets its watches
  const auto start = Clock::now();
  std::vector<pid_t> flooders;
  for (const std::string& f : t.folders) flooders.push_back(StartFlooder(f, o.events, o.core));
  for (pid_t f : flooders) (void)::waitpid(f, nullptr, 0);
  if (which == Reader::kMinimal) {
    // Drained: nothing new for half a second.
    uint64_t seen = 0;
    (void)WaitFor(
        [&] {
          uint64_t now = shared->events;
          bool quiet = now == seen && NowNs() - shared->lastReadNs > 500000000;
          seen = now;
          return quiet;
        },
        120);
    out->seconds = double(shared->lastReadNs -
                          std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count()) /
                   1e9;
    const std::string io = ReadAll("/proc/" + std::to_string(pid) + "/io");
    shared->stop = true;
    out->usage = Reap(pid, io);
    out->events = shared->events;
    out->overflows = shared->overflows;
  } else if (which == Reader::kWatcher || which == Reader::kWatcherBefore) {
    // It stores everything it read before it exits.
    const std::string io = ReadAll("/proc/" + std::to_string(pid) + "/io");
    ::kill(pid, SIGTERM);
    out->usage = Reap(pid, io);
    out->seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string summary = ReadAll(err);
    out->events = NumberBefore(summary, " events recorded");
    out->overflows = NumberBefore(summary, " kernel overflows");
  } else {
    // Its count only; killed, it may not have flushed its last lines.
    ::sleep(1);
    const std::string io = ReadAll("/proc/" + std::to_string(pid) + "/io");
    ::kill(pid, SIGTERM);
    out->usage = Reap(pid, io);
    std::ifstream lines(out1);
    for (std::string line; std::getline(lines, line);) ++out->events;
  }
  return true;
}

int Run(const Options& o) {
#ifndef NDEBUG
  std::fprintf(stderr, "warning: built without optimisation (NDEBUG unset); the figures are not the product's\n");
#endif
  Pin(o.core);
  std::vector<Reader> readers{Reader::kMinimal, Reader::kWatcher};
  if (!o.before.empty()) readers.push_back(Reader::kWatcherBefore);
  const bool peer = o.backend == "inotify" && ::access("/usr/bin/inotifywait", X_OK) == 0;
  if (peer) readers.push_back(Reader::kInotifywait);
  std::vector<std::vector<Result>> results(readers.size());
  std::printf("%s, %d flooders x %llu events%s, %d rounds (one reader at a time, order alternating)\n",
              o.backend.c_str(), o.flooders, static_cast<unsigned long long>(o.events),
              o.core >= 0 ? (", all on CPU " + std::to_string(o.core)).c_str() : "", o.rounds);
  for (int round = 0; round < o.rounds; ++round) {
    for (size_t k = 0; k < readers.size(); ++k) {
      // Subject and peer swap places every round; more readers rotate.
      const size_t n = readers.size();
      const size_t i = n == 2 ? (round % 2 == 0 ? k : 1 - k) : (k + size_t(round)) % n;
      Result r;
      if (!RunOnce(o, readers[i], round, &r)) return 1;
      std::printf("round %d ", round + 1);
      Print(ReaderName(readers[i]), r);
      results[i].push_back(r);
    }
  }
  std::vector<double> medianRate(readers.size());
  for (size_t i = 0; i < readers.size(); ++i) {
    std::vector<double> rates, cpu, peak, overflows;
    for (const Result& r : results[i]) {
      rates.push_back(r.rate());
      cpu.push_back(r.cpuPer100k());
      peak.push_back(double(r.usage.peakKiB));
      overflows.push_back(double(r.overflows));
    }
    medianRate[i] = MedianOf(rates);
    std::printf("median %-14s %10.0f events/s %7.3f CPU s/100k %8.0f KiB peak %6.0f overflows\n",
                ReaderName(readers[i]), medianRate[i], MedianOf(cpu), MedianOf(peak), MedianOf(overflows));
  }
  std::printf("watcher / minimal reader: %.2fx events/s (medians)\n",
              medianRate[0] > 0 ? medianRate[1] / medianRate[0] : 0.0);
  if (!o.before.empty()) {
    std::printf("before / minimal reader: %.2fx events/s (medians)\n",
                medianRate[0] > 0 ? medianRate[2] / medianRate[0] : 0.0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--backend") o.backend = next();
    else if (a == "--flooders") o.flooders = std::atoi(next().c_str());
    else if (a == "--events") o.events = std::strtoull(next().c_str(), nullptr, 10);
    else if (a == "--core") o.core = std::atoi(next().c_str());
    else if (a == "--rounds") o.rounds = std::max(1, std::atoi(next().c_str()));
    else if (a == "--before") o.before = next();
    else {
      std::fprintf(stderr,
                   "usage: watch_flood_bench [--backend inotify|fanotify] [--flooders N] [--events N] [--core N] "
                   "[--rounds N] [--before PATH]\n");
      return 2;
    }
  }
  return Run(o);
}
