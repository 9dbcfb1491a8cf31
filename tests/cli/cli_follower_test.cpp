// The follower under events and ship, through the real binary: what reading
// many segments costs in system calls, cursors that name what a database
// never held, cursor files that could not be written, and names of objects
// made after a reader started.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "cli/cli_runner.h"
#include "support/test_env.h"

namespace {

using clitest::RunCli;

class CliFollower : public ::testing::Test {
 protected:
  std::string folder() const { return (dir_.path() / "report").string(); }
  clitest::CliResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--folder", folder()});
    return RunCli(args);
  }
  // count records 0.. into database db, segmentEvents to a segment.
  void Add(const std::string& db, uint32_t count, uint32_t segmentEvents, std::vector<std::string> extra = {}) {
    std::string input;
    for (uint32_t i = 0; i < count; ++i) input += clitest::RecordBytes(i);
    std::vector<std::string> args = {"--folder",
                                     folder(),
                                     "add",
                                     db,
                                     "--record-size",
                                     "94",
                                     "--input",
                                     "-",
                                     "-q",
                                     "--limit",
                                     "segment-events=" + std::to_string(segmentEvents)};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = RunCli(args, input);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // System calls of `events DB -n all` by name, as strace -c counts them;
  // empty when strace cannot run here.
  std::map<std::string, long long> SyscallsOfReadingAll(const std::string& db) {
    const std::string out = (dir_.path() / ("strace." + db)).string();
    // LeakSanitizer cannot run under ptrace: a sanitizer build counts without it.
    const std::string command = "ASAN_OPTIONS=detect_leaks=0 timeout 120 strace -f -c -o " + out + " " +
                                LOGVANE_CLI_PATH + " --folder " + folder() + " events " + db +
                                " -n all > /dev/null 2>&1";
    std::map<std::string, long long> calls;
    if (std::system(command.c_str()) != 0) return calls;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string percent, seconds, usecs, count, errors, name;
      fields >> percent >> seconds >> usecs >> count >> errors >> name;
      if (name.empty()) name = errors;  // no error column
      if (count.empty() || !std::isdigit(static_cast<unsigned char>(count[0]))) continue;
      calls[name] += std::stoll(count);
    }
    return calls;
  }
  lgvtest::TempDir dir_;
};

// Reading N segments costs O(N) system calls, at most 4 per segment visited
// (open, statx, one read, close), counted by the difference of two run
// lengths so that start-up costs cancel out.
TEST_F(CliFollower, ReadingOneRecordSegmentsCostsAtMostFourSystemCallsEach) {
  if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace is missing";
  Add("5", 1500, 1);
  Add("6", 3000, 1);
  auto shorter = SyscallsOfReadingAll("5");
  auto longer = SyscallsOfReadingAll("6");
  ASSERT_FALSE(shorter.empty());
  ASSERT_FALSE(longer.empty());
  // The writes of the output follow the records; the folder's listing
  // follows its names (a getdents64 per few hundred), and is done once; the
  // memory allocator's calls follow the allocator (a sanitizer's maps more).
  auto visits = [](std::map<std::string, long long> calls) {
    return calls["total"] - calls["write"] - calls["getdents64"] - calls["mmap"] - calls["munmap"] - calls["brk"] -
           calls["madvise"];
  };
  // Four per segment, give or take a few.
  EXPECT_LE(visits(longer) - visits(shorter), 4 * 1500 + 8)
      << visits(shorter) << " system calls for 1,500 segments, " << visits(longer) << " for 3,000";
  EXPECT_LE(longer["getdents64"] - shorter["getdents64"], 1500 / 50)
      << "the folder is listed once or twice, not per segment";
  // Every record was read all the same.
  EXPECT_EQ(Cli({"events", "6", "-n", "all"}).lines.size(), 3000u);
}

// A cursor that names a segment the database never held is refused before
// anything is printed, and nothing in the folder changes; a cursor whose
// segment retention dropped goes on after a gap.
TEST_F(CliFollower, CursorsNamingWhatTheDatabaseNeverHeldAreRefused) {
  Add("5", 12, 4);  // segments 1..3 of 4 records
  auto shown = Cli({"events", "5", "--from", "start", "-n", "2", "--show-cursor", "-o", "json"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  const std::string created =
      nlohmann::json::parse(shown.lines.back())["cursor"].get<std::string>().substr(3 + 9 + 9);  // segment 1's time
  struct Case {
    const char* name;
    std::string cursor;
    const char* said;  // in the refusal
  };
  const Case cases[] = {
      {"a segment past the last", "05:00000009:00000000:" + created, "names segment 9"},
      {"a segment past the last, past its end too", "05:0000000A:000000FF:" + created, "names segment 10"},
  };
  const auto before = clitest::SnapshotFolder(dir_.str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Cli({"events", "5", "--after-cursor", c.cursor});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;

    const std::string file = (dir_.path() / "c.cursor").string();
    std::ofstream(file) << c.cursor << "\n";
    const auto withFile = clitest::SnapshotFolder(dir_.str());
    r = Cli({"events", "5", "--cursor-file", file});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_TRUE(clitest::SnapshotFolder(dir_.str()) == withFile) << "the folder changed";
    std::filesystem::remove(file);
  }
  EXPECT_TRUE(clitest::SnapshotFolder(dir_.str()) == before) << "the folder changed";

  // Retention drops segment 1: the cursor in it is explained, and reading
  // goes on with segment 2 after a gap said on stderr.
  Add("5", 4, 4, {"--limit", "total-events=12"});
  auto r = Cli({"events", "5", "--after-cursor", "05:00000001:00000001:" + created});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 12u) << r.out;
  EXPECT_EQ(r.lines.front().substr(0, 16), "0500000200000000");
  EXPECT_NE(r.err.find("segment 1 could not be read"), std::string::npos) << r.err;
}

// A cursor past the end of the segment that is there (its tail was cut
// back after the cursor was taken, or the cursor was made by hand) goes on
// at the segment's end, said once on stderr: a finished segment goes on at
// the next one, the current one at the first record it does not hold yet,
// so that nothing is printed twice and nothing written later is passed
// over. Nothing in the folder changes.
TEST_F(CliFollower, CursorsPastTheEndOfTheirSegmentGoOnAtTheNextRecord) {
  Add("5", 12, 4);  // segments 1..3 of 4 records, 3 the current one
  auto shown = Cli({"events", "5", "--from", "start", "-n", "1", "--show-cursor", "-o", "json"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  const std::string cursor = nlohmann::json::parse(shown.lines.back())["cursor"].get<std::string>();
  auto at = [&cursor](const char* segment, const char* index) {
    return cursor.substr(0, 3) + segment + ":" + index + cursor.substr(3 + 9 + 8);
  };
  // Segment 2's and 3's creation times, from their own cursors.
  auto all = Cli({"events", "5", "-n", "all", "-o", "json"});
  ASSERT_EQ(all.lines.size(), 12u) << all.out;
  const std::string second = nlohmann::json::parse(all.lines[4])["cursor"].get<std::string>();
  const std::string third = nlohmann::json::parse(all.lines[8])["cursor"].get<std::string>();
  struct Case {
    const char* name;
    std::string cursor;
    size_t lines;       // printed
    const char* first;  // the first line's id, when any
    const char* said;   // on stderr
  };
  const Case cases[] = {
      {"one past the last record of a finished segment", at("00000001", "00000004"), 8, "0500000200000000",
       "which holds 4 records; going on at the next segment"},
      {"far past it", at("00000001", "7FFFFFFF"), 8, "0500000200000000", "going on at the next segment"},
      {"the largest index", at("00000001", "FFFFFFFF"), 8, "0500000200000000", "going on at the next segment"},
      {"a middle segment", second.substr(0, 12) + "00000063" + second.substr(20), 4, "0500000300000000",
       "names record 99 of segment 2"},
      {"the current segment", third.substr(0, 12) + "00000009" + third.substr(20), 0, "",
       "which holds 4 records; going on at record 4"},
  };
  const auto before = clitest::SnapshotFolder(folder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Cli({"events", "5", "--after-cursor", c.cursor});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(r.lines.size(), c.lines) << r.out;
    if (c.lines > 0) {
      EXPECT_EQ(r.lines.front().substr(0, 16), c.first);
    }
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("going on at"), r.err.rfind("going on at")) << "said once: " << r.err;
  }
  EXPECT_TRUE(clitest::SnapshotFolder(folder()) == before) << "the folder changed";

  // The current segment, not full: a cursor past its end prints nothing
  // and stays; the records written at the indexes below the cursor's are
  // then the next ones printed, none passed over.
  Add("6", 2, 4);
  auto six = Cli({"events", "6", "--from", "start", "-n", "1", "--show-cursor", "-o", "json"});
  ASSERT_EQ(six.exitCode, 0) << six.err;
  const std::string sixCursor = nlohmann::json::parse(six.lines.back())["cursor"].get<std::string>();
  const std::string file = (dir_.path() / "six.cursor").string();
  std::ofstream(file) << sixCursor.substr(0, 12) << "00000009" << sixCursor.substr(20) << "\n";
  auto r = Cli({"events", "6", "--cursor-file", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.lines.empty()) << r.out;
  EXPECT_NE(r.err.find("which holds 2 records; going on at record 2"), std::string::npos) << r.err;
  // The file names the last record held from then on, not the one past it.
  std::string held;
  std::ifstream(file) >> held;
  EXPECT_EQ(held, sixCursor.substr(0, 12) + "00000001" + sixCursor.substr(20));
  Add("6", 3, 4);  // records 2 and 3 of segment 1, then segment 2
  r = Cli({"events", "6", "--cursor-file", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 3u) << r.out;
  EXPECT_EQ(r.lines[0].substr(0, 16), "0600000100000002");
  EXPECT_EQ(r.lines[1].substr(0, 16), "0600000100000003");
  EXPECT_EQ(r.lines[2].substr(0, 16), "0600000200000000");
  // The cursor file moved on to the last record printed, and says nothing more.
  r = Cli({"events", "6", "--cursor-file", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.lines.empty()) << r.out;
  EXPECT_TRUE(r.err.empty()) << r.err;
}

// A cursor file whose folder is missing or not writable is refused before
// the first record is printed.
TEST_F(CliFollower, CursorFileThatCouldNotBeWrittenIsRefusedFirst) {
  Add("5", 3, 10);
  auto r = Cli({"events", "5", "--cursor-file", (dir_.path() / "no" / "such" / "c").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_NE(r.err.find("its folder"), std::string::npos) << r.err;
  if (::geteuid() == 0) return;  // root writes every folder
  const auto locked = dir_.path() / "locked";
  std::filesystem::create_directory(locked);
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  r = Cli({"events", "5", "--cursor-file", (locked / "c").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_NE(r.err.find("not writable"), std::string::npos) << r.err;
}

// Beside a live watcher, a follower started before the files were made
// names every one of them, across a rotation every 1,000 records.
TEST_F(CliFollower, FilesMadeAfterTheFollowerStartedAreNamed) {
  const std::string tree = (dir_.path() / "tree").string();
  std::filesystem::create_directories(tree);
  const std::string watchErr = (dir_.path() / "watch.err").string();
  clitest::CliProcess watcher(
      {"--folder", folder(), "watch", tree, "--backend", "inotify", "--limit", "segment-events=1000", "--for", "120s"},
      watchErr);
  ASSERT_TRUE(watcher.WaitForLines(1));
  const std::string followErr = (dir_.path() / "follow.err").string();
  clitest::CliProcess follower({"--folder", folder(), "events", "watch", "-f", "-o", "json", "-n", "0"}, followErr);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  constexpr int kFiles = 20000;
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream(tree + "/f" + std::to_string(i)) << "x";
  }
  // Every file's records reach the follower, each with its name.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  std::vector<bool> named(kFiles, false);
  int namedCount = 0, nulls = 0;
  size_t seen = 0;
  while (namedCount < kFiles && std::chrono::steady_clock::now() < deadline) {
    if (!follower.WaitForLines(seen + 1)) break;
    for (; seen < follower.lines().size(); ++seen) {
      const auto j = nlohmann::json::parse(follower.lines()[seen]);
      const auto& file = j["fields"]["file"];
      if (file["id"] == "0000000000000000") continue;
      if (file["name"].is_null()) {
        ++nulls;
        continue;
      }
      const std::string name = file["name"];
      const std::string prefix = tree + "/f";
      if (name.rfind(prefix, 0) != 0) continue;
      const int n = std::stoi(name.substr(prefix.size()));
      if (n >= 0 && n < kFiles && !named[size_t(n)]) {
        named[size_t(n)] = true;
        ++namedCount;
      }
    }
  }
  follower.Signal(SIGINT);
  EXPECT_EQ(follower.Finish(false), 0);
  watcher.Signal(SIGTERM);
  (void)watcher.Finish(false);
  EXPECT_EQ(nulls, 0);
  EXPECT_EQ(namedCount, kFiles);
  // It went across rotations.
  EXPECT_TRUE(std::filesystem::exists(folder() + "/watch/00000005_events.dat"));
  std::ifstream err(followErr);
  std::stringstream said;
  said << err.rdbuf();
  EXPECT_EQ(said.str().find("without a name"), std::string::npos) << said.str();
}

}  // namespace
