// Failures of the real binary on a full disk and in folders it may not
// write: stderr names the file and the system's reason beside the result
// code, the code reads as a description, and what was acknowledged before
// the failure reads back the same.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "support/file_contents.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr int kSkip = 77;

struct Isolation {
  std::string tmpfsAt;        // mount a small file system here (empty: none)
  std::string tmpfsSize;      // e.g. "128k"
  bool dropToNobody = false;  // run the commands as user 65534
};

struct Ran {
  bool skipped = false;
  std::string why;  // of a skip
  std::vector<clitest::CliResult> results;
};

void WriteFd(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

bool WriteProcFile(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  ::close(fd);
  return ok;
}

// Runs each command in a child that first sets up the isolation: a mount
// namespace of its own with a small tmpfs (as root, or in a user namespace
// of its own otherwise), and/or the user 65534. The results go through files
// opened before the child gives up anything. A child that cannot set up
// reports why, and the case is skipped.
Ran RunIsolated(const Isolation& iso, const std::vector<std::vector<std::string>>& commands, const fs::path& scratch) {
  Ran ran;
  std::vector<int> outs, errs;
  for (size_t i = 0; i < commands.size(); ++i) {
    outs.push_back(
        ::open((scratch / ("out." + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    errs.push_back(
        ::open((scratch / ("err." + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  }
  const fs::path codesPath = scratch / "codes", whyPath = scratch / "why";
  int codes = ::open(codesPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int why = ::open(whyPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<std::vector<std::string>> argvs;
  for (const auto& c : commands) {
    std::vector<std::string> a = {LOGVANE_CLI_PATH};
    a.insert(a.end(), c.begin(), c.end());
    argvs.push_back(a);
  }
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();

  pid_t child = ::fork();
  if (child == 0) {
    auto fail = [&](const std::string& what) {
      WriteFd(why, what + ": " + std::strerror(errno));
      ::_exit(kSkip);
    };
    if (!iso.tmpfsAt.empty()) {
      if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0) fail("unshare(CLONE_NEWNS)");
      } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) fail("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
        if (!WriteProcFile("/proc/self/setgroups", "deny") ||
            !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
          fail("mapping the user namespace");
        }
      }
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("making mounts private");
      const std::string options = "size=" + iso.tmpfsSize + ",mode=0755";
      if (::mount("tmpfs", iso.tmpfsAt.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        fail("mounting a tmpfs");
      }
    }
    if (iso.dropToNobody) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) fail("becoming 65534");
      if (::access(scratch.c_str(), X_OK) != 0) fail("user 65534 cannot reach " + scratch.string());
    }
    for (size_t i = 0; i < argvs.size(); ++i) {
      pid_t cmd = ::fork();
      if (cmd == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(outs[i], 1);
        ::dup2(errs[i], 2);
        std::vector<char*> argv;
        for (auto& a : argvs[i]) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
      }
      int status = 0;
      while (::waitpid(cmd, &status, 0) < 0 && errno == EINTR) {
      }
      WriteFd(codes, std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "\n");
    }
    ::_exit(0);
  }
  for (int fd : outs) ::close(fd);
  for (int fd : errs) ::close(fd);
  ::close(codes);
  ::close(why);
  int status = 0;
  while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ran.skipped = true;
    ran.why = child < 0 ? "fork failed" : lgvtest::ReadFile(whyPath);
    if (ran.why.empty()) ran.why = "the isolated child failed";
    return ran;
  }
  std::istringstream codeLines(lgvtest::ReadFile(codesPath));
  for (size_t i = 0; i < commands.size(); ++i) {
    clitest::CliResult r;
    codeLines >> r.exitCode;
    r.out = lgvtest::ReadFile(scratch / ("out." + std::to_string(i)));
    r.err = lgvtest::ReadFile(scratch / ("err." + std::to_string(i)));
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) r.lines.push_back(line);
    ran.results.push_back(r);
  }
  return ran;
}

// True when err holds a line that starts with start, holds every one of parts
// in that order, and ends with end.
bool HasLine(const std::string& err, const std::string& start, const std::vector<std::string>& parts,
             const std::string& end) {
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(start, 0) != 0 || line.size() < end.size() ||
        line.compare(line.size() - end.size(), end.size(), end) != 0) {
      continue;
    }
    size_t at = start.size();
    bool all = true;
    for (const auto& p : parts) {
      at = line.find(p, at);
      if (at == std::string::npos) {
        all = false;
        break;
      }
      at += p.size();
    }
    if (all) return true;
  }
  return false;
}

TEST(CliFailureReason, FullDiskNamesTheFileAndTheReasonAndKeepsWhatWasAcknowledged) {
  lgvtest::TempDir dir;
  const fs::path mount = dir.path() / "fs", scratch = dir.path() / "scratch";
  fs::create_directories(mount);
  fs::create_directories(scratch);
  const std::string folder = (mount / "r").string();
  // Far more records than the file system holds.
  const fs::path input = scratch / "records.bin";
  {
    std::ofstream f(input, std::ios::binary);
    for (uint32_t i = 0; i < 3000; ++i) f << clitest::RecordBytes(i);
  }
  Ran ran = RunIsolated({mount.string(), "128k", false},
                        {{"--folder", folder, "add", "5", "--record-size", "94", "--input", input.string()},
                         {"--folder", folder, "--read-only", "events", "5", "-n", "all"}},
                        scratch);
  if (ran.skipped) GTEST_SKIP() << "no small file system to fill: " << ran.why;
  const auto& add = ran.results.at(0);
  EXPECT_EQ(add.exitCode, 1) << add.err;
  EXPECT_GT(add.lines.size(), 100u) << "the disk filled before anything was written";
  EXPECT_LT(add.lines.size(), 3000u);
  EXPECT_TRUE(
      HasLine(add.err, "lgv\tcannot write ", {" to ", folder + "/05/00000001_events.dat"}, ": No space left on device"))
      << add.err;
  EXPECT_TRUE(HasLine(add.err, "logvane: AddEvent(5): ", {}, "0x800000CB file write failed or short")) << add.err;
  EXPECT_EQ(add.err.find("Unknown result code"), std::string::npos) << add.err;

  // Every record acknowledged reads back, with its id and its bytes.
  const auto& events = ran.results.at(1);
  ASSERT_EQ(events.exitCode, 0) << events.err;
  ASSERT_GE(events.lines.size(), add.lines.size());
  for (size_t i = 0; i < add.lines.size(); ++i) {
    EXPECT_EQ(events.lines[i], add.lines[i] + " " + clitest::RecordHex(uint32_t(i))) << "record " << i;
  }
}

TEST(CliFailureReason, FolderWeMayNotWriteNamesTheFileAndTheReason) {
  const bool root = ::geteuid() == 0;
  lgvtest::TempDir dir;
  const fs::path scratch = dir.path() / "scratch";
  fs::create_directories(scratch);
  const std::string folder = (dir.path() / "r").string(), fresh = (dir.path() / "q").string();
  auto made = clitest::RunCli({"--folder", folder, "add", "5", "--record-size", "94", "--hex", clitest::RecordHex(0)});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  fs::create_directories(fresh);
  if (root) {
    // Root passes every permission: the commands run as user 65534, who
    // owns the folders, as an unprivileged service would.
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
      ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(dir.str().c_str(), kNobody, kNobody), 0);
  }
  for (const std::string& d : {folder + "/05", folder, fresh}) ASSERT_EQ(::chmod(d.c_str(), 0500), 0);

  Ran ran = RunIsolated({"", "", root},
                        {{"--folder", folder, "add", "5", "--record-size", "94", "--limit", "segment-events=1", "--hex",
                          clitest::RecordHex(1), "--hex", clitest::RecordHex(2)},
                         {"--folder", folder, "purge", "5"},
                         {"--folder", folder, "add", "7", "--record-size", "94", "--hex", clitest::RecordHex(3)},
                         {"--folder", fresh, "add", "5", "--record-size", "94", "--hex", clitest::RecordHex(4)}},
                        scratch);
  for (const std::string& d : {folder + "/05", folder, fresh}) (void)::chmod(d.c_str(), 0700);
  if (ran.skipped) GTEST_SKIP() << ran.why;
  ASSERT_EQ(ran.results.size(), 4u);

  // A new segment cannot be made in the database's folder.
  EXPECT_TRUE(HasLine(ran.results[0].err, "lgv\tcannot open ", {folder + "/05/00000002_events.dat", " for writing"},
                      ": Permission denied"))
      << ran.results[0].err;
  // Purge cannot delete the files it names, and says so: it purged nothing.
  EXPECT_TRUE(HasLine(ran.results[1].err, "lgv\tcannot delete ", {folder + "/05/"}, ": Permission denied"))
      << ran.results[1].err;
  EXPECT_EQ(ran.results[1].exitCode, 1) << ran.results[1].err;
  EXPECT_TRUE(
      HasLine(ran.results[1].err, "logvane: PurgeDatabase(5): ", {}, "0x800000D5 a matching file could not be deleted"))
      << ran.results[1].err;
  // A new database's folder cannot be made inside the report folder.
  const auto& add7 = ran.results[2];
  EXPECT_EQ(add7.exitCode, 1);
  EXPECT_TRUE(HasLine(add7.err, "lgv\tcannot open or create folder ", {folder + "/07"}, ": Permission denied"))
      << add7.err;
  // A report folder that cannot take the global dictionary.
  const auto& init = ran.results[3];
  EXPECT_EQ(init.exitCode, 1);
  EXPECT_TRUE(HasLine(init.err, "lgv\tcannot open ", {fresh + "/g_objbt.dat", " for writing"}, ": Permission denied"))
      << init.err;
  EXPECT_TRUE(HasLine(init.err, "logvane: Initialize ", {fresh}, ": 0x800000C3 segment or dictionary cannot be opened"))
      << init.err;
  for (const auto& r : ran.results) EXPECT_EQ(r.err.find("Unknown result code"), std::string::npos) << r.err;

  // The record written before still reads back.
  auto events = clitest::RunCli({"--folder", folder, "--read-only", "events", "5", "--from", "start", "-n", "1"});
  ASSERT_EQ(events.exitCode, 0) << events.err;
  ASSERT_EQ(events.lines.size(), 1u);
  EXPECT_EQ(events.lines[0], "0500000100000000 " + clitest::RecordHex(0));
}

// Codes the runtime's table does not name read as a description.
TEST(CliFailureReason, CodesWithoutANameAreDescribed) {
  lgvtest::TempDir dir;
  auto made =
      clitest::RunCli({"--folder", dir.str(), "add", "5", "--record-size", "94", "--hex", clitest::RecordHex(0)});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  auto past = clitest::RunCli({"--folder", dir.str(), "events", "5", "--from", "0500000100000005"});
  EXPECT_EQ(past.exitCode, 1);
  EXPECT_NE(past.err.find("0x80000056 read past the end of a segment"), std::string::npos) << past.err;
  auto missing = clitest::RunCli({"--folder", dir.str(), "find", "0", "file", "/nowhere"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("0x800000C5 object or segment not found"), std::string::npos) << missing.err;
}

}  // namespace
