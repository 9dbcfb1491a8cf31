// logvane watch as a recorder left running: it keeps up with processes
// flooding in parallel wherever an independent reader of the kernel's queue
// keeps up, and it does not stop when its disk fills - the events it could
// not store are counted into one lost record once storing works again, and
// the folder verifies clean after - nor when a link is planted at the next
// segment's name, which costs a trace line per try, not per event.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_runner.h"
#include "cli/own_tmpfs.h"
#include "support/file_contents.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using clitest::RunCli;

constexpr uint16_t kOverflow = 9, kLost = 10;

uint64_t Le(const std::string& bytes, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t(uint8_t(bytes[at + i])) << (8 * i);
  return v;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The number just before `what` in the summary line, -1 when absent.
long long SummaryNumber(const std::string& err, const std::string& what) {
  size_t at = err.find(what);
  if (at == std::string::npos || at == 0) return -1;
  size_t from = err.rfind(' ', at - 1);
  return std::stoll(err.substr(from + 1, at - from - 1));
}

// Makes `files` files of one byte each in folder (create, modify,
// close-write: three events each) in a child process; returns its pid.
pid_t Flood(const std::string& folder, int files) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  for (int i = 0; i < files; ++i) {
    int fd = ::open((folder + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) ::_exit(1);
    if (::write(fd, "x", 1) != 1) ::_exit(1);
    ::close(fd);
  }
  ::_exit(0);
}

// An inotify reader as plain as can be, beside the watcher: the same events
// of the same folders, the system's queue size, counting what it reads.
class IndependentCounter {
 public:
  explicit IndependentCounter(const std::vector<std::string>& folders) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    for (const std::string& f : folders) ::inotify_add_watch(fd_, f.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE);
    thread_ = std::thread([this] { Run(); });
  }
  ~IndependentCounter() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint64_t overflows() const { return overflows_; }
  uint64_t events() const { return events_; }

 private:
  void Run() {
    std::vector<char> buf(256 * 1024);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf.data() + at);
        if (e->mask & IN_Q_OVERFLOW) ++overflows_;
        else ++events_;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> overflows_{0};
  std::atomic<uint64_t> events_{0};
  std::thread thread_;
};

class CliWatchEndurance : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { fs::create_directories(tree()); }
  std::string tree() const { return (dir_.path() / "tree").string(); }
  std::string errFile() const { return (dir_.path() / "watch.err").string(); }

  std::unique_ptr<clitest::CliProcess> Start(const std::string& backend, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"--folder", folder_, "watch", tree(), "--backend", backend, "--for", "120s"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto p = std::make_unique<clitest::CliProcess>(args, errFile());
    EXPECT_TRUE(p->WaitForLines(1)) << lgvtest::ReadFile(errFile());
    return p;
  }
  // Waits (bounded) until the watcher's stderr holds text.
  bool WaitForStderr(const std::string& text, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
      if (lgvtest::ReadFile(errFile()).find(text) != std::string::npos) return true;
      ::usleep(10000);
    }
    return false;
  }
  std::vector<std::string> Records() {
    auto r = RunCli({"--folder", folder_, "events", "watch", "-n", "all", "-o", "hex"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> out;
    for (const std::string& line : r.lines) out.push_back(Unhex(line.substr(line.find(' ') + 1)));
    return out;
  }
  // What stats says of the last watch of the database ("watch" of its json).
  nlohmann::json WatchState() {
    auto r = RunCli({"--folder", folder_, "stats", "watch", "-o", "json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.lines.size(), 1u) << r.out;
    if (r.lines.size() != 1) return nullptr;
    return nlohmann::json::parse(r.lines[0]).value("watch", nlohmann::json(nullptr));
  }
  bool MountSmall(uint64_t bytes) {
    mount_ = (dir_.path() / "small").string();
    fs::create_directories(mount_);
    std::string why;
    if (!tmpfs_.Mount(mount_, "size=" + std::to_string(bytes) + ",mode=0700", &why)) return false;
    folder_ = mount_ + "/report";
    return true;
  }

  lgvtest::TempDir dir_;
  std::string folder_ = (dir_.path() / "report").string();
  std::string mount_;
  clitest::OwnTmpfs tmpfs_;  // on mount_; gone before dir_
};

INSTANTIATE_TEST_SUITE_P(Backends, CliWatchEndurance, ::testing::Values("inotify", "fanotify"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

// Four processes flood at once. Wherever a minimal reader of the kernel's
// queue lost nothing, the watcher lost nothing either: its reading does not
// wait for its storing.
TEST_P(CliWatchEndurance, ParallelFloodersOverflowNothingWhereAMinimalReaderDoesNot) {
  if (GetParam() == "fanotify" && ::geteuid() != 0) GTEST_SKIP() << "fanotify needs root (CAP_SYS_ADMIN)";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Whether the watcher keeps up with the kernel is a question of speed; a
  // sanitizer slows the watcher several times over and not the kernel.
  GTEST_SKIP() << "keeping up is judged without sanitizers";
#endif
  constexpr int kFlooders = 4, kFiles = 4000;  // 48,000 events: three kernel queues' worth
  // fanotify marks the whole file system: the tree gets one of its own, so
  // that the watcher's queue holds the flood and nothing else the machine
  // does, as the minimal reader's does.
  if (GetParam() == "fanotify") {
    std::string why;
    if (!tmpfs_.Mount(tree(), "size=64m,mode=0700", &why)) GTEST_SKIP() << "no tmpfs mount here for the tree: " << why;
    mount_ = tree();
  }
  std::vector<std::string> folders;
  for (int k = 0; k < kFlooders; ++k) {
    folders.push_back(tree() + "/flood" + std::to_string(k));
    fs::create_directories(folders.back());
  }
  auto p = Start(GetParam());
  std::vector<pid_t> children;
  {
    IndependentCounter counter(folders);
    for (const std::string& f : folders) children.push_back(Flood(f, kFiles));
    for (pid_t c : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(c, &status, 0), c);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ::usleep(300000);  // the counter drains what is queued
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Finish(false), 130);
    const std::string err = lgvtest::ReadFile(errFile());
    const long long recorded = SummaryNumber(err, " events recorded");
    const long long overflows = SummaryNumber(err, " kernel overflows");
    ASSERT_GE(recorded, 0) << err;
    if (counter.overflows() == 0) {
      EXPECT_EQ(overflows, 0) << "a minimal reader kept up; " << err;
      EXPECT_GE(uint64_t(recorded), counter.events()) << err;
    } else {
      std::fprintf(stderr, "the minimal reader overflowed too (%llu): this machine is too busy to judge\n",
                   static_cast<unsigned long long>(counter.overflows()));
    }
    auto recs = Records();
    EXPECT_EQ(static_cast<long long>(recs.size()), recorded);
    if (overflows == 0) {
      for (const std::string& r : recs) EXPECT_NE(Le(r, 8, 2), kOverflow);
    }
  }
}

// Another process fills the report folder's file system while the watcher
// runs: the watcher keeps running, says so once, counts what it could not
// store, and once space is back stores one lost record with that count;
// the folder verifies clean.
TEST_P(CliWatchEndurance, DiskFilledByAnotherProcessIsSurvivedWithOneLostRecord) {
  if (GetParam() == "fanotify") GTEST_SKIP() << "the store does not depend on the backend: inotify alone";
  if (!MountSmall(4 << 20)) GTEST_SKIP() << "no tmpfs mount here (needs root)";
  auto p = Start("inotify");
  for (int i = 0; i < 20; ++i) std::ofstream(tree() + "/before" + std::to_string(i)) << i;
  // The filler: writes until the file system is full, then exits.
  const std::string fill = mount_ + "/fill";
  pid_t filler = ::fork();
  if (filler == 0) {
    int fd = ::open(fill.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    std::vector<char> block(65536, 'f');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(filler, &status, 0), filler);
  // Enough names that the dictionary and the segment need room.
  for (int i = 0; i < 2000; ++i) std::ofstream(tree() + "/during" + std::to_string(i)) << i;
  ASSERT_TRUE(WaitForStderr("storing failed", 20)) << lgvtest::ReadFile(errFile());
  fs::remove(fill);
  for (int i = 0; i < 20; ++i) std::ofstream(tree() + "/after" + std::to_string(i)) << i;
  ASSERT_TRUE(WaitForStderr("storing works again", 60)) << lgvtest::ReadFile(errFile());
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Finish(false), 130) << "the watcher kept running until told to stop";

  const std::string err = lgvtest::ReadFile(errFile());
  const long long notStored = SummaryNumber(err, " events not stored while storing failed");
  EXPECT_GT(notStored, 0) << err;
  size_t lostRecords = 0;
  for (const std::string& r : Records()) {
    if (Le(r, 8, 2) != kLost) continue;
    ++lostRecords;
    EXPECT_EQ(static_cast<long long>(Le(r, 48, 8)), notStored) << "the lost record counts what was not stored";
    EXPECT_EQ(Le(r, 24, 8), 0u) << "a lost record names no object";
  }
  EXPECT_EQ(lostRecords, 1u) << err;
  // stats tells the same of the run: the events not stored, one failure,
  // over, and the run's end.
  const nlohmann::json watch = WatchState();
  EXPECT_EQ(watch["lost_events"].get<long long>(), notStored) << watch.dump();
  EXPECT_EQ(watch["lost_times"].get<int>(), 1) << watch.dump();
  EXPECT_TRUE(watch["failing_since"].is_null()) << watch.dump();
  EXPECT_FALSE(watch["ended"].is_null()) << watch.dump();
  EXPECT_EQ(watch["recorded"].get<long long>(), SummaryNumber(err, " events recorded")) << watch.dump();
  auto v = RunCli({"--folder", folder_, "verify"});
  EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
}

// An in-memory queue of one byte is full whenever storing has not taken
// the batch before: the watcher says so on stderr once each time it fills,
// stats counts the same times, and nothing is lost for it (the kernel's
// queue takes what waits). Storing is made slow (a segment per event), and
// a run in which it still kept up is tried again (each run's counts still
// have to agree), a few times at most.
TEST_P(CliWatchEndurance, InMemoryQueueFullIsSaidAndCountedByStats) {
  if (GetParam() == "fanotify") GTEST_SKIP() << "the queue does not depend on the backend: inotify alone";
  constexpr int kFlooders = 4, kFiles = 1000, kRuns = 5;
  size_t said = 0;
  for (int run = 0; run < kRuns && said == 0; ++run) {
    std::vector<std::string> folders;
    for (int k = 0; k < kFlooders; ++k) {
      folders.push_back(tree() + "/run" + std::to_string(run) + "/flood" + std::to_string(k));
      fs::create_directories(folders.back());
    }
    // A segment per event, and retention dropping the oldest: storing
    // makes and deletes files for every event, far slower than a flood.
    auto p = Start("inotify", {"--queue", "1", "--limit", "segment-events=1", "--limit", "total-events=64"});
    IndependentCounter counter(folders);
    std::vector<pid_t> children;
    for (const std::string& f : folders) children.push_back(Flood(f, kFiles));
    for (pid_t c : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(c, &status, 0), c);
    }
    ::usleep(300000);
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Finish(false), 130);
    const std::string err = lgvtest::ReadFile(errFile());
    for (size_t at = err.find("in-memory queue is full"); at != std::string::npos;
         at = err.find("in-memory queue is full", at + 1)) {
      ++said;
    }
    const nlohmann::json watch = WatchState();
    EXPECT_EQ(watch["queue_full_times"].get<size_t>(), said) << watch.dump();
    EXPECT_GT(watch["queue_peak_bytes"].get<uint64_t>(), 0u) << watch.dump();
    if (counter.overflows() == 0) {
      EXPECT_EQ(watch["kernel_overflows"].get<int>(), 0) << err;
      EXPECT_GE(watch["recorded"].get<uint64_t>(), counter.events()) << err;
    }
  }
  EXPECT_GE(said, 1u) << "storing kept up with the floods of " << kRuns << " runs";
}

// A link planted at the next segment's name, pointing out of the report
// folder: the rotation is refused, recording goes on in the current segment
// with nothing lost, the refusal is traced once per try (tries wait 1 s,
// doubling) rather than once per event, nothing is made outside, and once
// the link is gone the database rotates again. The folder verifies clean.
TEST_P(CliWatchEndurance, LinkPlantedAtTheNextSegmentsNameCostsATraceLinePerTryNotPerEvent) {
  if (GetParam() == "fanotify") GTEST_SKIP() << "the store does not depend on the backend: inotify alone";
  auto p = Start("inotify", {"--limit", "segment-events=50"});
  const fs::path database = fs::path(folder_) / "watch";
  const fs::path link = database / "00000002_events.dat";
  const fs::path outside = dir_.path() / "outside";
  ASSERT_TRUE(fs::exists(database / "00000001_events.dat"));
  fs::create_symlink(outside, link);
  constexpr int kFiles = 400;  // 1,200 events: 23 rotations' worth
  for (int i = 0; i < kFiles; ++i) std::ofstream(tree() + "/f" + std::to_string(i)) << i;
  // The files are made in well under the first wait; a slow machine may
  // see a second try.
  for (int i = 0; i < 500 && fs::file_size(database / "00000001_events.dat") < 1000 * 56; ++i) ::usleep(10000);
  fs::remove(link);
  // Each write brings an append, which tries again once the wait is over.
  for (int i = 0; i < 100 && !fs::exists(database / "00000002_objbt.dat"); ++i) {
    std::ofstream(tree() + "/after" + std::to_string(i)) << i;
    ::usleep(100000);
  }
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Finish(false), 130) << "the watcher kept running until told to stop";
  const std::string err = lgvtest::ReadFile(errFile());
  size_t refusals = 0;
  for (size_t at = err.find("00000002_events.dat"); at != std::string::npos;
       at = err.find("00000002_events.dat", at + 1)) {
    ++refusals;
  }
  EXPECT_GE(refusals, 1u) << err;
  EXPECT_LE(refusals, 4u) << "a trace line per try, not per event; " << err;
  EXPECT_TRUE(fs::exists(database / "00000002_objbt.dat")) << "rotates again once the link is gone; " << err;
  EXPECT_FALSE(fs::exists(outside));
  const long long recorded = SummaryNumber(err, " events recorded");
  EXPECT_GE(recorded, 3 * kFiles) << err;
  EXPECT_EQ(static_cast<long long>(Records().size()), recorded);
  auto v = RunCli({"--folder", folder_, "verify"});
  EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
}

}  // namespace
