// logvane watch against processes flooding in parallel, beside a minimal
// reader of the same kernel interface in the same run:
//   watch_flood_bench [--backend inotify|fanotify] [--flooders N] [--events N] [--one-core]
// defaults: inotify, 4 flooders, 400000 events each. --one-core pins every
// process (flooders, watcher, minimal reader) to CPU 0.
//
// Each flooder is a process of its own that creates, writes and closes
// files in a folder of its own (3 events a file: create, modify,
// close-write). Watching at once: the watcher (the real binary, a child
// process) and a minimal reader (a child process that reads the kernel's
// queue into a 256 KiB buffer and counts, nothing else; inotify: one watch
// per flood folder, with the queue the system gives a new instance;
// fanotify: the file system marked, as the watcher marks it). Printed per
// reader: events seen, kernel overflows, events/s (events seen over the
// time from the flood's start until the reader has everything: for the
// watcher, until it exits after SIGTERM, having stored all it read), CPU s
// per 100,000 events, peak RSS, and read/write system calls per event
// (/proc/PID/io syscr, syscw) beside the times. inotifywait -m -r on the
// tree, when installed, is a third reader (inotify only).
//
// The tree and the report folder are made under $LOGVANE_BENCH_DIR (else
// $TMPDIR) and removed after; with fanotify the tree is a tmpfs of its own
// (root), so that only the flood is on the marked file system. LOGVANE_CLI names another binary to measure.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {

#ifndef LOGVANE_CLI_PATH
#define LOGVANE_CLI_PATH "logvane"
#endif

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string backend = "inotify";
  int flooders = 4;
  uint64_t events = 400000;  // per flooder
  bool oneCore = false;
};

struct Usage {
  double cpuSeconds = 0;
  long peakKiB = 0;
  uint64_t reads = 0, writes = 0;  // system calls, from /proc/PID/io before the end
};

void PinToFirstCore() {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(0, &set);
  (void)::sched_setaffinity(0, sizeof set, &set);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

uint64_t Field(const std::string& text, const std::string& name) {
  size_t at = text.find(name);
  return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + name.size(), nullptr, 10);
}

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

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The minimal reader, in a child process: counts until told to stop.
pid_t StartMinimalReader(const Options& o, const std::string& tree, const std::vector<std::string>& folders,
                         Shared* shared) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (o.oneCore) PinToFirstCore();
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

pid_t Spawn(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath, bool pin) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (pin) PinToFirstCore();
  int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(out, 1);
  ::dup2(err, 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

pid_t StartFlooder(const std::string& folder, uint64_t events, bool pin) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (pin) PinToFirstCore();
  for (uint64_t i = 0; i < events / 3; ++i) {
    int fd = ::open((folder + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) ::_exit(1);
    (void)!::write(fd, "x", 1);
    ::close(fd);
  }
  ::_exit(0);
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (done()) return true;
    ::usleep(10000);
  }
  return false;
}

void Print(const char* who, uint64_t events, uint64_t overflows, double seconds, const Usage& u) {
  std::printf(
      "%-14s %10llu events %6llu overflows %10.0f events/s %7.3f CPU s/100k %8ld KiB peak %6.3f reads/event "
      "%6.3f writes/event\n",
      who, static_cast<unsigned long long>(events), static_cast<unsigned long long>(overflows),
      seconds > 0 ? double(events) / seconds : 0.0, events ? u.cpuSeconds * 1e5 / double(events) : 0.0, u.peakKiB,
      events ? double(u.reads) / double(events) : 0.0, events ? double(u.writes) / double(events) : 0.0);
}

int Run(const Options& o) {
  const char* base = std::getenv("LOGVANE_BENCH_DIR");
  if (base == nullptr) base = std::getenv("TMPDIR");
  const fs::path dir = fs::path(base != nullptr ? base : "/tmp") / ("watch-flood-" + std::to_string(::getpid()));
  const std::string tree = (dir / "tree").string();
  // fanotify marks a whole file system: the tree gets a tmpfs of its own,
  // so that neither reader counts what the rest of the machine does.
  fs::create_directories(tree);
  const bool mounted =
      o.backend == "fanotify" && ::mount("tmpfs", tree.c_str(), "tmpfs", 0, "size=2g,nr_inodes=8m,mode=0700") == 0;
  if (o.backend == "fanotify" && !mounted) {
    std::fprintf(stderr, "fanotify needs a tmpfs of its own for the tree (root): %s\n", std::strerror(errno));
    return 1;
  }
  std::vector<std::string> folders;
  for (int k = 0; k < o.flooders; ++k) {
    folders.push_back(tree + "/flood" + std::to_string(k));
    fs::create_directories(folders.back());
  }
  if (o.oneCore) PinToFirstCore();
  auto* shared =
      static_cast<Shared*>(::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  new (shared) Shared;
  const pid_t minimal = StartMinimalReader(o, tree, folders, shared);
  const char* cli = std::getenv("LOGVANE_CLI");
  const std::string err = (dir / "watch.err").string(), out = (dir / "watch.out").string();
  const pid_t watcher = Spawn({cli != nullptr ? cli : LOGVANE_CLI_PATH, "--folder", (dir / "report").string(), "watch",
                               tree, "--backend", o.backend},
                              out, err, o.oneCore);
  const bool peer = o.backend == "inotify" && ::access("/usr/bin/inotifywait", X_OK) == 0;
  const std::string peerOut = (dir / "inotifywait.out").string();
  pid_t waiter = peer ? Spawn({"inotifywait", "-m", "-r", "-q", "-e", "create,modify,close_write", tree}, peerOut,
                              (dir / "inotifywait.err").string(), o.oneCore)
                      : -1;
  if (!WaitFor([&] { return shared->ready.load() && ReadAll(out).find("watching") != std::string::npos; }, 60)) {
    std::fprintf(stderr, "the readers did not start: %s\n", ReadAll(err).c_str());
    return 1;
  }
  if (peer) ::sleep(1);  // inotifywait sets its watches
  const auto start = Clock::now();
  std::vector<pid_t> flooders;
  for (const std::string& f : folders) flooders.push_back(StartFlooder(f, o.events, o.oneCore));
  for (pid_t f : flooders) (void)::waitpid(f, nullptr, 0);
  const double floodSeconds = std::chrono::duration<double>(Clock::now() - start).count();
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
  const double minimalSeconds =
      double(shared->lastReadNs -
             std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count()) /
      1e9;
  const std::string watcherIo = ReadAll("/proc/" + std::to_string(watcher) + "/io");
  ::kill(watcher, SIGTERM);
  const Usage wu = Reap(watcher, watcherIo);
  const double watcherSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::string minimalIo = ReadAll("/proc/" + std::to_string(minimal) + "/io");
  shared->stop = true;
  const Usage mu = Reap(minimal, minimalIo);
  const std::string summary = ReadAll(err);
  std::printf("%s, %d flooders x %llu events%s: flood %.2f s\n", o.backend.c_str(), o.flooders,
              static_cast<unsigned long long>(o.events), o.oneCore ? ", one core" : "", floodSeconds);
  Print("minimal reader", shared->events, shared->overflows, minimalSeconds, mu);
  Print("logvane watch", NumberBefore(summary, " events recorded"), NumberBefore(summary, " kernel overflows"),
        watcherSeconds, wu);
  if (peer) {
    const std::string peerIo = ReadAll("/proc/" + std::to_string(waiter) + "/io");
    ::kill(waiter, SIGTERM);
    const Usage pu = Reap(waiter, peerIo);
    std::ifstream lines(peerOut);
    uint64_t count = 0;
    for (std::string line; std::getline(lines, line);) ++count;
    Print("inotifywait", count, 0, 0, pu);
  }
  const size_t at = summary.rfind("logvane: watch");
  std::printf("watcher: %s", at == std::string::npos ? summary.c_str() : summary.c_str() + at);
  if (mounted) (void)::umount2(tree.c_str(), MNT_DETACH);
  std::error_code ec;
  fs::remove_all(dir, ec);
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
    else if (a == "--one-core") o.oneCore = true;
    else {
      std::fprintf(stderr,
                   "usage: watch_flood_bench [--backend inotify|fanotify] [--flooders N] [--events N] [--one-core]\n");
      return 2;
    }
  }
  return Run(o);
}
