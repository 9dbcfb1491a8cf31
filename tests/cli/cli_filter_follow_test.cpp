// events -f with --where and --grep beside a live `logvane watch`: while a
// writer makes files in a watched tree, followers that select by file name
// (--where, on the names' marks of a dictionary that grows as they read)
// and by the printed line (--grep) print exactly the records of the whole
// database that pass, once each and in order. Every wait is bounded.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_runner.h"
#include "support/file_contents.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using clitest::CliProcess;
using clitest::RunCli;

constexpr int kFiles = 300;  // half in keep/, half in other/

class FilterFollow : public ::testing::Test {
 protected:
  std::string folder() const { return (dir_.path() / "report").string(); }
  std::string tree() const { return (dir_.path() / "tree").string(); }
  std::string err(const std::string& who) const { return (dir_.path() / (who + ".err")).string(); }
  std::vector<std::string> Events(const std::vector<std::string>& more) {
    std::vector<std::string> args = {"--folder", folder(), "events", "watch", "-n", "all"};
    args.insert(args.end(), more.begin(), more.end());
    auto r = RunCli(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.lines;
  }
  lgvtest::TempDir dir_;
};

TEST_F(FilterFollow, WhereAndGrepFollowersPrintWhatPassesOfALiveWatch) {
  fs::create_directories(fs::path(tree()) / "keep");
  fs::create_directories(fs::path(tree()) / "other");
  CliProcess watcher({"--folder", folder(), "watch", tree(), "--backend", "inotify", "--for", "120s"}, err("watch"));
  ASSERT_TRUE(watcher.WaitForLines(1)) << lgvtest::ReadFile(err("watch"));  // "watching N folders"
  const std::string keep = (fs::path(tree()) / "keep").string() + "/";
  // The database exists once the watcher has stored a record: the first file.
  { std::ofstream(fs::path(tree()) / "other" / "first.txt") << "first\n"; }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (RunCli({"--folder", folder(), "events", "watch", "-n", "1"}).lines.empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << lgvtest::ReadFile(err("watch"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  CliProcess where(
      {"--folder", folder(), "events", "watch", "-f", "--from", "start", "-o", "json", "--where", "file=" + keep + "*"},
      err("where"));
  CliProcess grep(
      {"--folder", folder(), "events", "watch", "-f", "--from", "start", "-o", "short-utc", "--grep", "/keep/f"},
      err("grep"));
  for (int i = 0; i < kFiles; ++i) {
    const fs::path file = fs::path(tree()) / (i % 2 == 0 ? "keep" : "other") / ("f" + std::to_string(i) + ".txt");
    { std::ofstream(file) << "line " << i << "\n"; }
    if (i % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::string last = (fs::path(tree()) / "other" / "last.txt").string();
  { std::ofstream(last) << "end\n"; }
  // Once the last file is recorded, the watcher is stopped and the database
  // holds everything the followers must have passed over or printed.
  for (;;) {
    const std::vector<std::string> lines = Events({"-o", "short-utc", "--grep", last});
    if (!lines.empty()) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline + std::chrono::seconds(60)) << lgvtest::ReadFile(err("watch"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  watcher.Signal(SIGTERM);
  EXPECT_EQ(watcher.Finish(false), 130) << lgvtest::ReadFile(err("watch"));

  std::vector<std::string> passing;  // json lines of records under keep/
  for (const std::string& line : Events({"-o", "json"})) {
    const nlohmann::json file = nlohmann::json::parse(line)["fields"]["file"];
    if (file.is_object() && file["name"].is_string() && file["name"].get<std::string>().rfind(keep, 0) == 0) {
      passing.push_back(line);
    }
  }
  std::vector<std::string> holding;  // short lines that hold the text
  for (const std::string& line : Events({"-o", "short-utc"})) {
    if (line.find("/keep/f") != std::string::npos) holding.push_back(line);
  }
  ASSERT_GE(passing.size(), size_t(kFiles / 2));  // a create at least per file made there
  ASSERT_EQ(holding.size(), passing.size());
  for (CliProcess* p : {&where, &grep}) {
    const size_t n = p == &where ? passing.size() : holding.size();
    EXPECT_TRUE(p->WaitForLines(n)) << "printed " << p->lines().size() << " of " << n;
    p->Signal(SIGINT);
    EXPECT_FALSE(p->WaitForLines(n + 1)) << "printed more than passes";
    EXPECT_EQ(p->Finish(false), 0) << lgvtest::ReadFile(err(p == &where ? "where" : "grep"));
  }
  EXPECT_EQ(where.lines(), passing);
  EXPECT_EQ(grep.lines(), holding);
}

}  // namespace
