// A database whose segment ids reach the last one (0xFFFFFF) goes on at the
// lowest id no file uses, through the real binary: appends across the wrap,
// every reader in ring order (forward, backward, the last N, a follower
// started before the wrap, cursors on both sides of it, databases' first
// and last segment), reopening, retention taking the old top run first, and
// verify finding nothing wrong.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cli/cli_runner.h"
#include "support/database_near_the_top.h"
#include "support/test_env.h"

namespace {

using clitest::CliProcess;
using clitest::RunCli;

class CliSegmentWrap : public ::testing::Test {
 protected:
  void SetUp() override {
    lgvtest::StartDatabaseNearTheTop(dir_.path() / "05", 94);  // its next segment is 0xFFFFFD
  }
  std::vector<std::string> Args(std::vector<std::string> args) {
    args.insert(args.begin(), {"--folder", dir_.str()});
    return args;
  }
  void Add(uint32_t first, uint32_t last, std::vector<std::string> extra = {}) {
    std::string input;
    for (uint32_t i = first; i < last; ++i) input += clitest::RecordBytes(i);
    std::vector<std::string> args = {"add", "5", "--record-size", "94", "--input", "-", "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = RunCli(Args(args), input);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // The record numbers of the hex lines.
  static std::vector<int> Records(const std::vector<std::string>& lines) {
    std::vector<int> out;
    for (const std::string& l : lines) out.push_back(clitest::RecordOfHexLine(l));
    return out;
  }
  static std::vector<int> Range(int first, int last) {
    std::vector<int> out;
    for (int i = first; i < last; ++i) out.push_back(i);
    return out;
  }
  lgvtest::TempDir dir_;
};

TEST_F(CliSegmentWrap, EveryReaderFollowsTheRingAcrossTheLastId) {
  Add(0, 8, {"--limit", "segment-events=4"});  // 0xFFFFFD and 0xFFFFFE
  CliProcess follower(Args({"events", "5", "-f", "--from", "start"}));
  ASSERT_TRUE(follower.WaitForLines(8));
  Add(8, 20, {"--limit", "segment-events=4"});  // 0xFFFFFF, then 1 and 2
  ASSERT_TRUE(follower.WaitForLines(20));

  auto all = RunCli(Args({"events", "5", "-n", "all"}));
  ASSERT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(Records(all.lines), Range(0, 20));
  ASSERT_EQ(all.lines.size(), 20u);
  // Ids tell the segments: the top run, then the low run.
  EXPECT_EQ(all.lines[11].substr(0, 16), "05FFFFFF00000003");
  EXPECT_EQ(all.lines[12].substr(0, 16), "0500000100000000");
  EXPECT_EQ(all.lines[19].substr(0, 16), "0500000200000003");

  auto backward = RunCli(Args({"events", "5", "-r", "-n", "all"}));
  ASSERT_EQ(backward.exitCode, 0) << backward.err;
  std::vector<int> down = Range(0, 20);
  std::reverse(down.begin(), down.end());
  EXPECT_EQ(Records(backward.lines), down);
  auto last = RunCli(Args({"events", "5", "--from", "end", "-n", "6"}));
  EXPECT_EQ(Records(last.lines), Range(14, 20)) << last.err;

  // Cursors on both sides of the wrap go on at the next record.
  auto json = RunCli(Args({"events", "5", "-n", "all", "-o", "json"}));
  ASSERT_EQ(json.lines.size(), 20u) << json.err;
  for (int at : {5, 11, 12, 19}) {
    SCOPED_TRACE(at);
    const std::string cursor = nlohmann::json::parse(json.lines[size_t(at)])["cursor"].get<std::string>();
    auto after = RunCli(Args({"events", "5", "--after-cursor", cursor}));
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_TRUE(after.err.empty()) << after.err;
    EXPECT_EQ(Records(after.lines), Range(at + 1, 20));
  }

  auto dbs = RunCli(Args({"databases", "-o", "json"}));
  ASSERT_EQ(dbs.exitCode, 0) << dbs.err;
  ASSERT_EQ(dbs.lines.size(), 2u) << dbs.out;  // 0, the global dictionary's, and 5
  const auto d = nlohmann::json::parse(dbs.lines[1]);
  EXPECT_EQ(d["database"], 5);
  EXPECT_EQ(d["first_segment"], 0xFFFFFD);
  EXPECT_EQ(d["last_segment"], 2);
  EXPECT_EQ(d["events"], 20);

  // Retention takes the old top run first; the follower goes on.
  Add(20, 24, {"--limit", "segment-events=4", "--limit", "total-events=8"});
  ASSERT_TRUE(follower.WaitForLines(24));
  follower.Signal(SIGINT);
  EXPECT_EQ(follower.Finish(false), 0);
  EXPECT_EQ(Records(follower.lines()), Range(0, 24));
  for (const char* gone : {"00FFFFFD_events.dat", "00FFFFFE_events.dat", "00FFFFFF_events.dat"}) {
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "05" / gone)) << gone;
  }
  all = RunCli(Args({"events", "5", "-n", "all"}));
  EXPECT_EQ(Records(all.lines), Range(16, 24)) << all.err;
  // A cursor in the top run that retention took goes on after a gap.
  const std::string dropped = nlohmann::json::parse(json.lines[5])["cursor"].get<std::string>();
  auto after = RunCli(Args({"events", "5", "--after-cursor", dropped}));
  EXPECT_EQ(after.exitCode, 0) << after.err;
  EXPECT_EQ(Records(after.lines), Range(16, 24));
  EXPECT_NE(after.err.find("could not be read"), std::string::npos) << after.err;
  auto verify = RunCli(Args({"verify", "5", "-o", "json"}));
  EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
  ASSERT_FALSE(verify.lines.empty());
  EXPECT_EQ(nlohmann::json::parse(verify.lines.back())["problems"], 0) << verify.out;
}

// Reopened before retention, the writer goes on after the newest id of the
// low run, and a read-only reader sees the ring as the writer does.
TEST_F(CliSegmentWrap, AReopenGoesOnAfterTheNewestOfTheLowRun) {
  Add(0, 14, {"--limit", "segment-events=4"});  // 0xFFFFFD..0xFFFFFF, then 1 (2 records)
  Add(14, 16, {"--limit", "segment-events=4"});
  Add(16, 17, {"--limit", "segment-events=4"});
  auto all = RunCli(Args({"events", "5", "-n", "all"}));
  ASSERT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(Records(all.lines), Range(0, 17));
  ASSERT_EQ(all.lines.size(), 17u);
  EXPECT_EQ(all.lines[16].substr(0, 16), "0500000200000000");
  auto verify = RunCli(Args({"verify", "5"}));
  EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
  auto stats = RunCli(Args({"stats", "5", "-o", "json"}));
  ASSERT_EQ(stats.lines.size(), 1u) << stats.err;
  EXPECT_EQ(nlohmann::json::parse(stats.lines[0])["events"], 17);

  // A follower started on the wrapped folder reads it in ring order and
  // goes on with what lands.
  CliProcess follower(Args({"events", "5", "-f", "--from", "start"}));
  ASSERT_TRUE(follower.WaitForLines(17));
  Add(17, 22, {"--limit", "segment-events=4"});
  ASSERT_TRUE(follower.WaitForLines(22));
  follower.Signal(SIGINT);
  EXPECT_EQ(follower.Finish(false), 0);
  EXPECT_EQ(Records(follower.lines()), Range(0, 22));
}

}  // namespace
