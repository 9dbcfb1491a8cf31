// What fanotify's marks cost the rest of the file system: writes made
// OUTSIDE the watched tree, on the same file system, with each way of
// marking, in the same run:
//   fanotify_marks_bench [--ops N] [--core N] [--rounds N] [--probe]
// defaults: 1,000,000 operations per workload, not pinned, 5 rounds.
// --core N pins the writer and the reader to CPU N (one core: the reader's
// time is taken from the writer's). Needs root (CAP_SYS_ADMIN).
//
// First a table of which marks the kernel takes: for each kind of mark
// (the folder's inode with FAN_EVENT_ON_CHILD, its mount, its file
// system), under the group the watcher opens (FAN_REPORT_DFID_NAME_TARGET
// and FAN_REPORT_PIDFD), each event bit alone: "ok" or the errno.
// --probe prints it and stops.
//
// Then the ways, alternated every round (the order rotates), medians:
//   none        no fanotify group at all (the writer's own cost);
//   filesystem  the watcher's mask on the whole file system;
//   ignored     the whole file system, and an ignore mark on the folder
//               written for all but renames and program starts (the
//               steady state of `watch`, which gives each folder outside
//               the watched paths such a mark once an event of it is read);
//   mount       the mount of the tree, with the events the kernel takes
//               on a mount (the tree and the writes share one mount here,
//               as a folder of / does);
//   folders     as `watch --marks folders` marks: creates, deletes, renames
//               and program starts on the file system, the other events
//               on the tree's folder (inode mark, FAN_EVENT_ON_CHILD);
//   inodes      every event on the tree's folder, as inotify's watches,
//               and program starts alone on the file system (the way that
//               would need a scan of each new folder, and lose the process
//               of what was made in it before its mark);
//   watch-fs, watch-folders   the real binary, `logvane watch TREE
//               --marks filesystem|folders`;
//   watch-before  with LOGVANE_CLI_BEFORE=PATH, an earlier binary's
//               `logvane watch TREE` (no --marks), in the same rounds.
// The minimal reader is a child process that reads the queue into a
// 256 KiB buffer and closes the pidfds the kernel gave, nothing else.
// Workloads, each outside the tree: "write" (a 64-byte pwrite of one open
// file) and "create" (open O_CREAT, 64-byte write, close, unlink).
// Printed per way and workload: the writer's CPU per operation (its
// thread CPU time: what the kernel's event making costs it) and its wall
// time per operation (on one core the reader's time shows here too), the
// slowdown of both against "none", the reader's CPU s per 100,000
// operations (schedstat of all its threads, from before the writes until
// it has read them all), events it read per operation, and its read
// system calls per operation (/proc/PID/io syscr; the minimal reader also
// closes one pidfd per event).
//
// The tree and the outside folder are on a tmpfs of their own under
// $LOGVANE_BENCH_DIR (else $TMPDIR, else /tmp), so that nothing else of
// the machine is on the marked file system. LOGVANE_CLI names another
// binary to measure.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
using lgvbench::Field;
using lgvbench::MedianOf;
using lgvbench::NowNs;
using lgvbench::Pin;
using lgvbench::ReadAll;
using lgvbench::SpawnLogged;

// The watcher's group and mask (tools/logvane/watch/fanotify_source.cpp).
constexpr unsigned kInit =
    FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME_TARGET | FAN_REPORT_PIDFD;
constexpr uint64_t kMask =
    FAN_CREATE | FAN_DELETE | FAN_RENAME | FAN_MODIFY | FAN_CLOSE_WRITE | FAN_ATTRIB | FAN_OPEN_EXEC | FAN_ONDIR;
// Names made, removed and moved, and program starts: what --marks folders
// asks of the whole file system.
constexpr uint64_t kNameEvents = FAN_CREATE | FAN_DELETE | FAN_RENAME | FAN_OPEN_EXEC | FAN_ONDIR;
constexpr uint64_t kPathEvents = FAN_MODIFY | FAN_CLOSE_WRITE | FAN_OPEN_EXEC;  // what a mount mark takes

struct Options {
  uint64_t ops = 1000000;
  int core = -1;
  int rounds = 5;
  bool probeOnly = false;
};

// CPU time of every thread of pid so far, in ns (schedstat's first field).
uint64_t ProcessCpuNs(pid_t pid) {
  uint64_t total = 0;
  std::error_code ec;
  for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    total += std::strtoull(ReadAll((t.path() / "schedstat").string()).c_str(), nullptr, 10);
  }
  return total;
}

uint64_t ReadCalls(pid_t pid) { return Field(ReadAll("/proc/" + std::to_string(pid) + "/io"), "syscr: "); }

uint64_t ThreadCpuNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// --- which marks the kernel takes -------------------------------------

struct Bit {
  uint64_t bit;
  const char* name;
};
constexpr Bit kBits[] = {
    {FAN_CREATE, "CREATE"},         {FAN_DELETE, "DELETE"},       {FAN_RENAME, "RENAME"},
    {FAN_MOVED_FROM, "MOVED_FROM"}, {FAN_MODIFY, "MODIFY"},       {FAN_CLOSE_WRITE, "CLOSE_WRITE"},
    {FAN_ATTRIB, "ATTRIB"},         {FAN_OPEN_EXEC, "OPEN_EXEC"}, {FAN_DELETE_SELF, "DELETE_SELF"},
    {FAN_MOVE_SELF, "MOVE_SELF"},
};

void Probe(const std::string& folder) {
  struct Kind {
    const char* name;
    unsigned flags;
    uint64_t extra;
  } kinds[] = {
      {"inode+ON_CHILD", 0, FAN_EVENT_ON_CHILD | FAN_ONDIR},
      {"mount", FAN_MARK_MOUNT, FAN_ONDIR},
      {"filesystem", FAN_MARK_FILESYSTEM, FAN_ONDIR},
  };
  struct Group {
    const char* name;
    unsigned init;
  } groups[] = {
      {"FAN_REPORT_DFID_NAME_TARGET | FAN_REPORT_PIDFD (the watcher's)", kInit},
      {"FAN_REPORT_FID", FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_FID},
      {"no file handles (descriptors)", FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK},
  };
  for (const Group& g : groups) {
    std::printf("marks the kernel takes, group %s:\n%-15s", g.name, "");
    for (const Bit& b : kBits) std::printf(" %-11s", b.name);
    std::printf("\n");
    for (const Kind& k : kinds) {
      std::printf("%-15s", k.name);
      for (const Bit& b : kBits) {
        const int fd = ::fanotify_init(g.init, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
        const int rc =
            fd < 0 ? -1 : ::fanotify_mark(fd, FAN_MARK_ADD | k.flags, b.bit | k.extra, AT_FDCWD, folder.c_str());
        const int e = errno;
        std::printf(" %-11s", rc == 0 ? "ok" : strerrorname_np(e));
        if (fd >= 0) ::close(fd);
      }
      std::printf("\n");
    }
  }
}

// --- the ways -----------------------------------------------------------

enum class Way {
  kNone,
  kFilesystem,
  kIgnored,
  kMount,
  kFolders,
  kInodes,
  kWatchFilesystem,
  kWatchFolders,
  kWatchBefore
};
constexpr Way kWays[] = {Way::kNone,   Way::kFilesystem,      Way::kIgnored,      Way::kMount,      Way::kFolders,
                         Way::kInodes, Way::kWatchFilesystem, Way::kWatchFolders, Way::kWatchBefore};
const char* WayName(Way w) {
  switch (w) {
    case Way::kNone: return "none";
    case Way::kFilesystem: return "filesystem";
    case Way::kIgnored: return "ignored";
    case Way::kMount: return "mount";
    case Way::kFolders: return "folders";
    case Way::kInodes: return "inodes";
    case Way::kWatchFilesystem: return "watch-fs";
    case Way::kWatchFolders: return "watch-folders";
    case Way::kWatchBefore: return "watch-before";
  }
  return "?";
}

// What the minimal reader tells the parent, in memory both share.
struct Shared {
  std::atomic<uint64_t> events{0};
  std::atomic<int64_t> lastReadNs{0};
  std::atomic<int> ready{0};  // 1 marked, -errno failed
  std::atomic<bool> stop{false};
};

bool MarkFor(Way w, int fd, const std::string& tree, const std::string& outside) {
  switch (w) {
    case Way::kFilesystem:
      return ::fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kMask, AT_FDCWD, tree.c_str()) == 0;
    case Way::kIgnored:
      return ::fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kMask, AT_FDCWD, tree.c_str()) == 0 &&
             ::fanotify_mark(
                 fd, FAN_MARK_ADD | FAN_MARK_IGNORE_SURV | FAN_MARK_ONLYDIR | FAN_MARK_EVICTABLE,
                 FAN_CREATE | FAN_DELETE | FAN_MODIFY | FAN_CLOSE_WRITE | FAN_ATTRIB | FAN_ONDIR | FAN_EVENT_ON_CHILD,
                 AT_FDCWD, outside.c_str()) == 0;
    case Way::kMount:
      return ::fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_MOUNT, kPathEvents | FAN_ONDIR, AT_FDCWD, tree.c_str()) == 0;
    case Way::kFolders:
      return ::fanotify_mark(fd, FAN_MARK_ADD, (kMask & ~kNameEvents) | FAN_ONDIR | FAN_EVENT_ON_CHILD, AT_FDCWD,
                             tree.c_str()) == 0 &&
             ::fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kNameEvents, AT_FDCWD, tree.c_str()) == 0;
    case Way::kInodes:
      return ::fanotify_mark(fd, FAN_MARK_ADD, kMask | FAN_EVENT_ON_CHILD, AT_FDCWD, tree.c_str()) == 0 &&
             ::fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_OPEN_EXEC, AT_FDCWD, tree.c_str()) == 0;
    default: return true;
  }
}

pid_t StartMinimalReader(Way w, int core, const std::string& tree, const std::string& outside, Shared* shared) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  Pin(core);
  const int fd = ::fanotify_init(kInit, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
  if (fd < 0 || !MarkFor(w, fd, tree, outside)) {
    shared->ready = -errno;
    ::_exit(2);
  }
  shared->ready = 1;
  std::vector<char> buf(256 * 1024);
  while (!shared->stop) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) continue;
    uint64_t events = 0;
    for (ssize_t at = 0; at + ssize_t(sizeof(fanotify_event_metadata)) <= n;) {
      fanotify_event_metadata m;
      std::memcpy(&m, buf.data() + at, sizeof m);
      for (size_t i = m.metadata_len; i + sizeof(fanotify_event_info_header) <= m.event_len;) {
        fanotify_event_info_header h;
        std::memcpy(&h, buf.data() + at + ssize_t(i), sizeof h);
        if (h.len == 0) break;
        if (h.info_type == FAN_EVENT_INFO_TYPE_PIDFD) {
          fanotify_event_info_pidfd pi;
          std::memcpy(&pi, buf.data() + at + ssize_t(i), sizeof pi);
          if (pi.pidfd >= 0) ::close(pi.pidfd);
        }
        i += h.len;
      }
      ++events;
      at += m.event_len;
    }
    shared->events += events;
    shared->lastReadNs = NowNs();
  }
  ::_exit(0);
}

pid_t SpawnWatcher(Way w, int core, const fs::path& dir, const std::string& tree) {
  const char* cli = std::getenv("LOGVANE_CLI");
  const char* before = std::getenv("LOGVANE_CLI_BEFORE");
  std::vector<std::string> args{w == Way::kWatchBefore ? before
                                : cli != nullptr       ? cli
                                                       : LOGVANE_CLI_PATH,
                                "--folder",
                                (dir / "report").string(),
                                "watch",
                                tree,
                                "--backend",
                                "fanotify"};
  if (w != Way::kWatchBefore) args.insert(args.end(), {"--marks", w == Way::kWatchFolders ? "folders" : "filesystem"});
  return SpawnLogged(args, (dir / "watch.out").string(), (dir / "watch.err").string(), core);
}

// Polls every 5 ms.
bool WaitFor(const std::function<bool()>& done, int seconds) { return lgvbench::WaitFor(done, seconds, 5); }

enum class Load { kWrite, kCreate };
const char* LoadName(Load l) { return l == Load::kWrite ? "write" : "create"; }

// The writer, on this thread: ops operations outside the tree.
void Work(Load l, const std::string& outside, uint64_t ops) {
  char data[64];
  std::memset(data, 'x', sizeof data);
  if (l == Load::kWrite) {
    const int fd = ::open((outside + "/w").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    for (uint64_t i = 0; i < ops; ++i) (void)!::pwrite(fd, data, sizeof data, 0);
    ::close(fd);
    return;
  }
  const std::string name = outside + "/c";
  for (uint64_t i = 0; i < ops; ++i) {
    const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    (void)!::write(fd, data, sizeof data);
    ::close(fd);
    ::unlink(name.c_str());
  }
}

struct Result {
  double writerCpuNs = 0, writerWallNs = 0;  // per operation
  double readerCpuPer100k = -1;              // s per 100,000 operations; -1 without a reader
  double eventsPerOp = -1, readsPerOp = -1;
};

// A tmpfs of its own holding tree/ (watched) and outside/ (written).
using Scratch = lgvbench::ScratchTmpfs;

bool MakeScratch(Scratch* s) {
  s->dir = lgvbench::ScratchBase() / ("fanotify-marks-" + std::to_string(::getpid()));
  s->mountPoint = (s->dir / "fs").string();
  fs::create_directories(s->mountPoint);
  s->mounted = ::mount("tmpfs", s->mountPoint.c_str(), "tmpfs", 0, "size=256m,mode=0700") == 0;
  if (!s->mounted) {
    std::fprintf(stderr, "needs a tmpfs of its own (root): %s\n", std::strerror(errno));
    return false;
  }
  fs::create_directories(s->mountPoint + "/tree/sub");
  fs::create_directories(s->mountPoint + "/outside");
  return true;
}

bool RunOnce(const Options& o, const Scratch& s, Way w, Load l, Result* r) {
  const std::string tree = s.mountPoint + "/tree", outside = s.mountPoint + "/outside";
  lgvbench::cSharedPage<Shared> page;
  Shared* shared = page.get();
  const bool watcher = w == Way::kWatchFilesystem || w == Way::kWatchFolders || w == Way::kWatchBefore;
  if (w == Way::kWatchBefore && std::getenv("LOGVANE_CLI_BEFORE") == nullptr) {
    r->readerCpuPer100k = -1;  // no earlier binary named: the row stays empty
    return true;
  }
  pid_t pid = -1;
  if (watcher) {
    pid = SpawnWatcher(w, o.core, s.dir, tree);
    bool exited = false;
    const bool started = WaitFor(
        [&] {
          exited = ::waitpid(pid, nullptr, WNOHANG) == pid;
          return exited || ReadAll((s.dir / "watch.out").string()).find("watching") != std::string::npos;
        },
        30);
    if (!started || exited) {
      std::fprintf(stderr, "%s did not start: %s\n", WayName(w), ReadAll((s.dir / "watch.err").string()).c_str());
      if (!exited) {
        ::kill(pid, SIGKILL);
        (void)::waitpid(pid, nullptr, 0);
      }
      return false;
    }
  } else if (w != Way::kNone) {
    pid = StartMinimalReader(w, o.core, tree, outside, shared);
    if (!WaitFor([&] { return shared->ready.load() != 0; }, 30) || shared->ready < 0) {
      std::fprintf(stderr, "%s: cannot mark: %s\n", WayName(w), std::strerror(-shared->ready));
      (void)::waitpid(pid, nullptr, 0);
      return false;
    }
  }
  const uint64_t cpu0 = pid > 0 ? ProcessCpuNs(pid) : 0, reads0 = pid > 0 ? ReadCalls(pid) : 0;
  const uint64_t wcpu0 = ThreadCpuNs();
  const int64_t t0 = NowNs();
  Work(l, outside, o.ops);
  r->writerWallNs = double(NowNs() - t0) / double(o.ops);
  r->writerCpuNs = double(ThreadCpuNs() - wcpu0) / double(o.ops);
  if (pid > 0) {
    // Drained: the reader's CPU time stands still for 100 ms.
    uint64_t last = ProcessCpuNs(pid);
    (void)WaitFor(
        [&] {
          ::usleep(100000);
          const uint64_t now = ProcessCpuNs(pid);
          const bool still = now - last < 1000000;
          last = now;
          return still;
        },
        60);
    r->readerCpuPer100k = double(last - cpu0) / 1e9 * 1e5 / double(o.ops);
    r->readsPerOp = double(ReadCalls(pid) - reads0) / double(o.ops);
    if (!watcher) r->eventsPerOp = double(shared->events) / double(o.ops);
    shared->stop = true;
    if (watcher) ::kill(pid, SIGTERM);
    (void)::waitpid(pid, nullptr, 0);
  }
  return true;
}

int Run(const Options& o) {
#ifndef NDEBUG
  std::fprintf(stderr, "warning: built without optimisation (NDEBUG unset); the figures are not the product's\n");
#endif
  Pin(o.core);
  Scratch s;
  if (!MakeScratch(&s)) return 1;
  Probe(s.mountPoint + "/tree");
  if (o.probeOnly) return 0;
  constexpr size_t kWayCount = sizeof kWays / sizeof kWays[0];
  for (Load l : {Load::kWrite, Load::kCreate}) {
    std::printf("\n%s outside the tree, %llu operations%s, %d rounds (ways alternating):\n", LoadName(l),
                static_cast<unsigned long long>(o.ops),
                o.core >= 0 ? (", writer and reader on CPU " + std::to_string(o.core)).c_str() : "", o.rounds);
    std::vector<std::vector<Result>> results(kWayCount);
    for (int round = 0; round < o.rounds; ++round) {
      for (size_t k = 0; k < kWayCount; ++k) {
        const size_t i = (k + size_t(round)) % kWayCount;  // the order rotates
        Result r;
        if (!RunOnce(o, s, kWays[i], l, &r)) {
          r.readerCpuPer100k = -2;  // failed: said on stderr
        }
        results[i].push_back(r);
      }
    }
    std::printf("%-14s %12s %8s %12s %8s %14s %10s %10s\n", "way", "writer CPU", "x none", "writer wall", "x none",
                "reader CPU s", "events", "reads");
    std::printf("%-14s %12s %8s %12s %8s %14s %10s %10s\n", "", "ns/op", "", "ns/op", "", "/100k ops", "/op", "/op");
    double noneCpu = 0, noneWall = 0;
    for (size_t i = 0; i < kWayCount; ++i) {
      std::vector<double> cpu, wall, reader, events, reads;
      for (const Result& r : results[i]) {
        cpu.push_back(r.writerCpuNs);
        wall.push_back(r.writerWallNs);
        reader.push_back(r.readerCpuPer100k);
        events.push_back(r.eventsPerOp);
        reads.push_back(r.readsPerOp);
      }
      const double c = MedianOf(cpu), wl = MedianOf(wall);
      if (i == 0) noneCpu = c, noneWall = wl;
      std::printf("%-14s %12.0f %7.2fx %12.0f %7.2fx %14.4f %10.3f %10.4f\n", WayName(kWays[i]), c, c / noneCpu, wl,
                  wl / noneWall, MedianOf(reader), MedianOf(events), MedianOf(reads));
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--ops") o.ops = std::strtoull(next().c_str(), nullptr, 10);
    else if (a == "--core") o.core = std::atoi(next().c_str());
    else if (a == "--rounds") o.rounds = std::max(1, std::atoi(next().c_str()));
    else if (a == "--probe") o.probeOnly = true;
    else {
      std::fprintf(stderr, "usage: fanotify_marks_bench [--ops N] [--core N] [--rounds N] [--probe]\n");
      return 2;
    }
  }
  return Run(o);
}
