// events -f and cursors through the real binary, with the writer in another
// process: what a follower prints is every record, once, in order, across
// rotation and purge; a cursor resumes after the record it names and knows a
// segment that a purge made again under an old id.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "cli/cli_runner.h"
#include "support/test_env.h"

namespace {

using clitest::CliProcess;
using clitest::RecordHex;
using clitest::RunCli;

class CliFollow : public ::testing::Test {
 protected:
  std::vector<std::string> Args(std::vector<std::string> args) {
    args.insert(args.begin(), {"--folder", dir_.str()});
    return args;
  }
  clitest::CliResult Cli(std::vector<std::string> args) { return RunCli(Args(std::move(args))); }
  // Appends records first..last-1 in one process (one run of the service).
  void AddRange(uint32_t first, uint32_t last, std::vector<std::string> extra = {}) {
    std::string input;
    for (uint32_t i = first; i < last; ++i) input += clitest::RecordBytes(i);
    std::vector<std::string> args = {"add", "5", "--record-size", "94", "--input", "-"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = RunCli(Args(args), input);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(r.lines.size(), last - first);
  }
  std::string CursorFile() const {
    return (dir_.path().parent_path() / (dir_.path().filename().string() + ".cursor")).string();
  }
  lgvtest::TempDir dir_;
};

TEST_F(CliFollow, FollowsAWriterAcrossRotationAndPurge) {
  AddRange(0, 1);
  CliProcess follower(Args({"events", "5", "-f", "--from", "start"}));
  ASSERT_TRUE(follower.WaitForLines(1));
  // A writer in another process that rotates every three records.
  {
    CliProcess writer(Args({"add", "5", "--input", "-", "--limit", "segment-events=3"}));
    for (uint32_t i = 1; i < 8; ++i) {
      ASSERT_TRUE(writer.Write(clitest::RecordBytes(i)));
      ASSERT_TRUE(writer.WaitForLines(i));
    }
    ASSERT_TRUE(follower.WaitForLines(8));
    EXPECT_EQ(writer.Finish(), 0);
  }
  auto purged = Cli({"purge", "5"});
  ASSERT_EQ(purged.exitCode, 0) << purged.err;
  AddRange(8, 10);  // the ids start again at segment 1
  ASSERT_TRUE(follower.WaitForLines(10));
  follower.Signal(SIGINT);
  EXPECT_EQ(follower.Finish(), 0);

  const std::vector<std::string> ids = {"0500000100000000", "0500000100000001", "0500000100000002", "0500000200000000",
                                        "0500000200000001", "0500000200000002", "0500000300000000", "0500000300000001",
                                        "0500000100000000", "0500000100000001"};
  std::string shown;
  for (const auto& line : follower.lines()) shown += line.substr(0, 16) + "\n";
  ASSERT_EQ(follower.lines().size(), ids.size()) << shown;
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(follower.lines()[i].substr(0, 16), ids[i]) << i;
    EXPECT_EQ(clitest::RecordOfHexLine(follower.lines()[i]), int(i)) << follower.lines()[i];
  }
}

TEST_F(CliFollow, CursorFileSurvivesAKillWithNoGap) {
  AddRange(0, 5);
  const std::string file = CursorFile();
  std::vector<std::string> seen;
  {
    CliProcess follower(Args({"events", "5", "-f", "--cursor-file", file}));
    ASSERT_TRUE(follower.WaitForLines(5));
    AddRange(5, 8);
    ASSERT_TRUE(follower.WaitForLines(8));
    follower.Signal(SIGKILL);  // no chance to write anything more
    (void)follower.Finish();
    seen = follower.lines();
  }
  AddRange(8, 12);
  auto resumed = Cli({"events", "5", "--cursor-file", file});
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  ASSERT_FALSE(resumed.lines.empty());
  // At least once, no gap: the resumed run starts at or before the first
  // record the killed one never printed, and goes on to the end in order.
  const int first = clitest::RecordOfHexLine(resumed.lines.front());
  EXPECT_GE(first, 1);
  EXPECT_LE(first, int(seen.size()));
  for (size_t k = 0; k < resumed.lines.size(); ++k)
    EXPECT_EQ(clitest::RecordOfHexLine(resumed.lines[k]), first + int(k));
  EXPECT_EQ(clitest::RecordOfHexLine(resumed.lines.back()), 11);
  // The file now names the last record, so a third run prints nothing.
  auto again = Cli({"events", "5", "--cursor-file", file});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_TRUE(again.lines.empty()) << again.out;
  std::filesystem::remove(file);
}

TEST_F(CliFollow, CursorKnowsASegmentThatAPurgeMadeAgain) {
  AddRange(0, 3);
  auto shown = Cli({"events", "5", "--from", "start", "-n", "2", "--show-cursor"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  ASSERT_EQ(shown.lines.size(), 3u);
  ASSERT_EQ(shown.lines[2].rfind("-- cursor: 05:00000001:00000001:", 0), 0u) << shown.lines[2];
  const std::string cursor = shown.lines[2].substr(11);

  auto rest = Cli({"events", "5", "--after-cursor", cursor});
  ASSERT_EQ(rest.exitCode, 0) << rest.err;
  ASSERT_EQ(rest.lines.size(), 1u);
  EXPECT_EQ(clitest::RecordOfHexLine(rest.lines[0]), 2);

  ASSERT_EQ(Cli({"purge", "5"}).exitCode, 0);
  AddRange(10, 13);
  // Segment 1 again, but a new one: all of it comes after the cursor.
  auto after = Cli({"events", "5", "--after-cursor", cursor, "-o", "json"});
  ASSERT_EQ(after.exitCode, 0) << after.err;
  ASSERT_EQ(after.lines.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    auto j = nlohmann::json::parse(after.lines[k]);
    EXPECT_EQ(j["id"], "050000010000000" + std::to_string(k));
    EXPECT_EQ(j["record"], RecordHex(10 + uint32_t(k)));
    EXPECT_NE(j["cursor"].get<std::string>().substr(21), cursor.substr(21)) << "creation time";
  }
}

TEST_F(CliFollow, PositionsReverseAndAfterId) {
  AddRange(0, 4, {"--limit", "segment-events=2"});
  struct Case {
    std::vector<std::string> args;
    std::vector<int> records;
  } cases[] = {
      {{"-r"}, {3, 2, 1, 0}},
      {{"-r", "-n", "3"}, {3, 2, 1}},
      {{"-r", "--from", "0500000200000000"}, {2, 1, 0}},
      {{"--from", "after:0500000100000001"}, {2, 3}},
      {{"--from", "after:0500000200000001"}, {}},  // after the last: nothing yet
      {{"-r", "--from", "after:0500000200000000"}, {1, 0}},
      {{"--since", "2000-01-01", "--until", "2999-01-01T00:00:00Z"}, {0, 1, 2, 3}},
      {{"--until", "2000-01-01"}, {}},      // every segment was made later
      {{"--since", "2999-01-01"}, {2, 3}},  // segment 2 may hold records of any later time
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"events", "5"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Cli(args);
    ASSERT_EQ(r.exitCode, 0) << args.back() << " " << r.err;
    std::vector<int> got;
    for (const auto& line : r.lines) got.push_back(clitest::RecordOfHexLine(line));
    EXPECT_EQ(got, c.records) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
  }
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"events", "5", "-f", "-r"},
           {"events", "5", "--since", "the day before"},
           {"events", "5", "--after-cursor", "05:1:2:3"},
           {"events", "5", "--after-cursor", "06:00000001:00000000:0000000000000000"},
           {"events", "5", "--from", "start", "--after-cursor", "05:00000001:00000000:0000000000000000"},
           {"events", "5", "--from", "after:zz"},
       }) {
    clitest::ExpectUsageError(bad, Cli(bad));
  }
}

}  // namespace
