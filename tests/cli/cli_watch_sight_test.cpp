// What logvane watch says of what it could not see, and whom it names: a
// path longer than PATH_MAX is recorded whole; a watched folder removed and
// made again is watched again, and that is said; a folder the watcher may
// not read is named once and counted; a relative path is recorded as an
// absolute one; with fanotify, a process that gave up root is never
// recorded as root, and a read of many events names each one's process
// however few descriptors the watcher may have.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "cli/own_tmpfs.h"
#include "support/file_contents.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using clitest::RunCli;

constexpr uint32_t kNobody = 65534;
constexpr uint32_t kUnknownUid = 0xFFFFFFFFu;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool FanotifyUsable() {
  int fd = ::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME, O_RDONLY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

struct Event {
  uint16_t kind;
  uint32_t uid;
  std::string name;
};

class CliWatchSight : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (fanotify() && !FanotifyUsable()) GTEST_SKIP() << "fanotify needs root (CAP_SYS_ADMIN)";
    // fanotify sees names on the tree's whole file system (with either
    // marks): the test's folder gets one of its own (own_tmpfs.h), so that
    // the machine's other activity never reaches the watcher's queue.
    std::string why;
    if (fanotify() && !tmpfs_.Mount(dir_.str(), "size=256m,mode=0700", &why)) GTEST_SKIP() << why;
    fs::create_directories(tree());
  }
  bool fanotify() const { return GetParam() != "inotify"; }
  // fanotify_folders: fanotify with --marks folders.
  std::vector<std::string> Backend() const {
    if (GetParam() == "fanotify_folders") return {"--backend", "fanotify", "--marks", "folders"};
    return {"--backend", GetParam()};
  }
  std::string folder() const { return (dir_.path() / "report").string(); }
  std::string tree() const { return (dir_.path() / "tree").string(); }
  std::string errFile() const { return (dir_.path() / "watch.err").string(); }

  std::unique_ptr<clitest::CliProcess> Start(const std::string& path) {
    std::vector<std::string> args{"--folder", folder(), "watch", path, "--for", "60s"};
    for (const std::string& a : Backend()) args.push_back(a);
    auto p = std::make_unique<clitest::CliProcess>(args, errFile());
    EXPECT_TRUE(p->WaitForLines(1)) << lgvtest::ReadFile(errFile());
    return p;
  }
  void Stop(clitest::CliProcess* p) {
    ::usleep(100000);
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Finish(false), 130) << lgvtest::ReadFile(errFile());
  }
  std::vector<Event> Events() {
    auto r = RunCli({"--folder", folder(), "events", "watch", "-o", "json", "-n", "all"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "") << "nothing traced at the default level";
    std::vector<Event> out;
    for (const std::string& line : r.lines) {
      auto j = nlohmann::json::parse(line)["fields"];
      // Kinds print by name and an unknown uid as null (the watch layout's
      // named values and none); the checks below compare the raw values.
      static const std::map<std::string, uint16_t> kKinds{{"create", 1},  {"delete", 2}, {"move-from", 3},
                                                          {"move-to", 4}, {"modify", 5}, {"close-write", 6},
                                                          {"attrib", 7},  {"exec", 8},   {"overflow", 9}};
      const uint16_t kind = j["kind"].is_string() ? kKinds.at(j["kind"].get<std::string>()) : j["kind"].get<uint16_t>();
      const uint32_t uid = j["uid"].is_null() ? kUnknownUid : j["uid"].get<uint32_t>();
      Event e{kind, uid, ""};
      if (j["file"].is_object()) e.name = j["file"]["name"].get<std::string>();
      out.push_back(e);
    }
    return out;
  }
  static const Event* Named(const std::vector<Event>& events, uint16_t kind, const std::string& name) {
    for (const Event& e : events) {
      if (e.kind == kind && e.name == name) return &e;
    }
    return nullptr;
  }

  lgvtest::TempDir dir_;
  clitest::OwnTmpfs tmpfs_;  // on dir_, for fanotify; gone before dir_
};

INSTANTIATE_TEST_SUITE_P(Backends, CliWatchSight, ::testing::Values("inotify", "fanotify", "fanotify_folders"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

constexpr uint16_t kCreate = 1;

TEST_P(CliWatchSight, PathPastPathMaxIsRecordedWhole) {
  auto p = Start(tree());
  // 21 levels of 200 bytes: past PATH_MAX (4096) from the fourth file on.
  std::string path = tree();
  int dir = ::open(tree().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  const std::string level(200, 'd');
  std::vector<std::string> files;
  for (int i = 0; i < 21; ++i) {
    ASSERT_EQ(::mkdirat(dir, level.c_str(), 0700), 0);
    int next = ::openat(dir, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    ASSERT_GE(next, 0);
    dir = next;
    path += "/" + level;
    int f = ::openat(dir, "f", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(f, 0);
    ::close(f);
    files.push_back(path + "/f");
  }
  ::close(dir);
  ASSERT_GT(files.back().size(), size_t(PATH_MAX));
  Stop(p.get());
  auto events = Events();
  for (const std::string& f : files) EXPECT_NE(Named(events, kCreate, f), nullptr) << f.size() << " bytes";
}

// A tree already past PATH_MAX when the watch starts is watched whole by
// either backend (both walk it through folder descriptors): a file made at
// its bottom is recorded by its whole path, and nothing is said to be left
// unwalked.
TEST_P(CliWatchSight, TreePastPathMaxAtTheStartIsWatchedWhole) {
  int dir = ::open(tree().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  const std::string level(200, 'e');
  std::string path = tree();
  for (int i = 0; i < 22; ++i) {
    ASSERT_EQ(::mkdirat(dir, level.c_str(), 0700), 0);
    int next = ::openat(dir, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    ASSERT_GE(next, 0);
    dir = next;
    path += "/" + level;
  }
  ASSERT_GT(path.size(), size_t(PATH_MAX));
  auto p = Start(tree());
  int f = ::openat(dir, "late", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(f, 0);
  ::close(f);
  ::close(dir);
  Stop(p.get());
  const std::string err = lgvtest::ReadFile(errFile());
  EXPECT_NE(Named(Events(), kCreate, path + "/late"), nullptr) << err;
  EXPECT_EQ(err.find("not walked"), std::string::npos) << err;
}

TEST_P(CliWatchSight, WatchedFolderRemovedAndMadeAgainIsWatchedAgain) {
  const std::string watched = tree() + "/w";
  fs::create_directories(watched + "/sub");
  auto p = Start(watched);
  fs::remove_all(watched);
  ::usleep(200000);  // the removal is read before the folder is back
  fs::create_directories(watched);
  ::usleep(200000);
  std::ofstream(watched + "/after") << "x";
  Stop(p.get());
  auto events = Events();
  EXPECT_NE(Named(events, kCreate, watched + "/after"), nullptr) << lgvtest::ReadFile(errFile());
  if (GetParam() == "inotify") {
    const std::string err = lgvtest::ReadFile(errFile());
    EXPECT_EQ(Count(err, watched + " was made again and is watched again"), 1u) << err;
    EXPECT_NE(Named(events, kCreate, watched), nullptr) << "its return is recorded";
  }
}

// A relative path is recorded as an absolute one, with either backend.
TEST_P(CliWatchSight, RelativePathIsRecordedAbsolute) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_.path());
  auto p = Start("tree");
  fs::current_path(before);
  std::ofstream(tree() + "/rel") << "x";
  Stop(p.get());
  EXPECT_NE(Named(Events(), kCreate, tree() + "/rel"), nullptr);
}

// A folder the watcher may not read is named once, counted in the summary
// and in stats, and the rest is recorded. inotify: the watcher runs as
// nobody; fanotify (which needs root): as root without the capabilities that
// pass over file modes (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so that a
// folder of nobody's with mode 0 is closed to it too.
TEST_P(CliWatchSight, UnreadableFolderIsNamedOnceAndCounted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the watcher as another user or with fewer capabilities";
  const bool fanotify = this->fanotify();
  constexpr char kSetpriv[] = "/usr/bin/setpriv";
  if (fanotify && ::access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "no setpriv to drop capabilities with";
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string locked = tree() + "/locked";
  fs::create_directories(locked + "/inside");
  for (const std::string& f : {tree(), locked, locked + "/inside"}) ASSERT_EQ(::chown(f.c_str(), kNobody, kNobody), 0);
  const std::string report = (dir_.path() / "watcher-report").string();
  fs::create_directories(report);
  if (!fanotify) {
    ASSERT_EQ(::chown(report.c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  const std::string err = errFile();
  const bool folderMarks = GetParam() == "fanotify_folders";
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    if (fanotify) {
      ::execl(kSetpriv, kSetpriv, "--bounding-set=-dac_override,-dac_read_search", LOGVANE_CLI_PATH, "--folder",
              report.c_str(), "watch", tree().c_str(), "--backend", "fanotify", "--marks",
              folderMarks ? "folders" : "filesystem", "--for", "1s", static_cast<char*>(nullptr));
      ::_exit(97);
    }
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(99);
    }
    ::execl(LOGVANE_CLI_PATH, LOGVANE_CLI_PATH, "--folder", report.c_str(), "watch", tree().c_str(), "--backend",
            "inotify", "--for", "1s", static_cast<char*>(nullptr));
    ::_exit(98);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string text = lgvtest::ReadFile(err);
  ::chmod(locked.c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_EQ(Count(text, "cannot read " + locked), 1u) << text;
  // A folder it may not read cannot be marked either: its file system is
  // marked whole instead, said once, so that nothing in it goes unseen.
  EXPECT_EQ(Count(text, "cannot mark " + locked + " (Permission denied); its whole file system is marked instead"),
            folderMarks ? 1u : 0u)
      << text;
  EXPECT_NE(text.find(", 1 folders could not be read"), std::string::npos) << text;
  auto stats = RunCli({"--folder", report, "stats", "watch", "-o", "json"});
  ASSERT_EQ(stats.exitCode, 0) << stats.err;
  ASSERT_EQ(stats.lines.size(), 1u) << stats.out;
  EXPECT_EQ(nlohmann::json::parse(stats.lines[0])["watch"]["unreadable_folders"], 1) << stats.out;
}

// The uid is the real uid the acting process has when the event is read:
// a process that gave up root before it wrote is never recorded as root,
// whether it changed its user itself or through setpriv before an exec.
TEST_P(CliWatchSight, ProcessThatDroppedRootIsNeverRecordedAsRoot) {
  if (!fanotify()) GTEST_SKIP() << "inotify names no process";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change user";
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  ASSERT_EQ(::chown(tree().c_str(), kNobody, kNobody), 0);
  auto p = Start(tree());
  const std::string byRoot = tree() + "/by-root";
  const std::string bySetuid = tree() + "/by-setuid";
  const std::string bySetpriv = tree() + "/by-setpriv";
  // One process: writes as root, gives up root, writes again, then waits
  // until the watcher has stopped, so it is alive when its events are read.
  int hold[2];
  ASSERT_EQ(::pipe(hold), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(hold[1]);
    std::ofstream(byRoot) << "r";
    if (::setresuid(kNobody, kNobody, kNobody) != 0) ::_exit(99);
    std::ofstream(bySetuid) << "n";
    char c;
    (void)!::read(hold[0], &c, 1);
    ::_exit(0);
  }
  ::close(hold[0]);
  // setpriv, then the shell it runs writes and lives on until released.
  int hold2[2];
  ASSERT_EQ(::pipe(hold2), 0);
  pid_t priv = ::fork();
  if (priv == 0) {
    ::close(hold2[1]);
    ::dup2(hold2[0], 0);
    const std::string script = ": > '" + bySetpriv + "'; read x";
    ::execlp("setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c", script.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(98);
  }
  ::close(hold2[0]);
  for (int i = 0; i < 300 && !(fs::exists(bySetuid) && fs::exists(bySetpriv)); ++i) ::usleep(10000);
  Stop(p.get());
  ::close(hold[1]);
  ::close(hold2[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(::waitpid(priv, &status, 0), priv);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 98) GTEST_SKIP() << "no setpriv here";
  auto events = Events();
  for (const std::string& f : {bySetuid, bySetpriv}) {
    const Event* e = Named(events, kCreate, f);
    ASSERT_NE(e, nullptr) << f;
    EXPECT_EQ(e->uid, kNobody) << f << ": alive when read, so its uid is known";
  }
  const Event* root = Named(events, kCreate, byRoot);
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->uid == 0 || root->uid == kNobody || root->uid == kUnknownUid) << root->uid;
}

// fanotify gives a pidfd with every event of a read; a watcher started
// with few descriptors (256) still names the process of every event of a
// read of thousands (stopped while a live process makes 3,000 files): it
// raises its soft limit where the hard one allows, and else reads fewer
// events at a time. Its process is this test, alive throughout.
TEST_P(CliWatchSight, EveryEventOfALargeReadNamesItsProcessWithFewDescriptors) {
  if (GetParam() != "fanotify") GTEST_SKIP() << "inotify names no process";
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max <= 256) GTEST_SKIP() << "the hard descriptor limit here is too low to start with";
  // The tree on a tmpfs of its own, as in the flood benchmark: there every
  // event of a file (create, write, close) comes in one, and a read holds
  // thousands.
  if (::mount("tmpfs", tree().c_str(), "tmpfs", 0, "size=64m,mode=0700") != 0) GTEST_SKIP() << "no tmpfs mount here";
  struct Unmount {
    std::string path;
    ~Unmount() { (void)::umount2(path.c_str(), MNT_DETACH); }
  } unmount{tree()};
  struct Case {
    rlim_t soft, hard;
  } const cases[] = {{256, 256}, {256, own.rlim_max}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.soft) + ":" + std::to_string(c.hard));
    const std::string sub = tree() + "/" + (c.hard == c.soft ? "bounded" : "raised");
    fs::create_directories(sub);
    const std::string out = (dir_.path() / "watch.out").string();
    const std::string cli = LOGVANE_CLI_PATH;
    const std::vector<std::string> args{cli,         "--folder", folder(), "watch", tree(),
                                        "--backend", "fanotify", "--for",  "60s"};
    fs::remove(out);
    // Started with these limits, which this process keeps as they are.
    pid_t watcher = ::fork();
    if (watcher == 0) {
      const rlimit few{c.soft, c.hard};
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const int e = ::open(errFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (::setrlimit(RLIMIT_NOFILE, &few) != 0 || o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(97);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(cli.c_str(), argv.data());
      ::_exit(96);
    }
    ASSERT_GT(watcher, 0);
    for (int i = 0; i < 1000 && lgvtest::ReadFile(out).find("watching") == std::string::npos; ++i) ::usleep(10000);
    ASSERT_NE(lgvtest::ReadFile(out).find("watching"), std::string::npos) << lgvtest::ReadFile(errFile());
    ::kill(watcher, SIGSTOP);
    constexpr int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i) std::ofstream(sub + "/f" + std::to_string(i)) << "x";
    ::kill(watcher, SIGCONT);
    ::usleep(100000);
    ::kill(watcher, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(watcher, &status, 0), watcher);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << lgvtest::ReadFile(errFile());
    size_t creates = 0, named = 0;
    std::string unnamed;
    for (const Event& e : Events()) {
      if (e.kind != kCreate || e.name.rfind(sub + "/", 0) != 0) continue;
      ++creates;
      if (e.uid == ::geteuid()) ++named;
      else if (unnamed.empty()) unnamed = e.name + " (uid " + std::to_string(e.uid) + ")";
    }
    EXPECT_EQ(creates, size_t(kFiles));
    EXPECT_EQ(named, creates) << "its process was alive when read, yet not named, e.g. " << unnamed;
  }
}

}  // namespace
