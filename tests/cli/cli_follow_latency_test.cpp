// How soon a follower prints a record another process appended, through the
// real binary. The bound is generous for any machine (the median of 20
// records under 100 ms, where a woken follower takes well under a
// millisecond); it exists because a follower that is no longer woken by the
// writes falls back to polling, prints every record, and passes every other
// test while each record waits most of a poll interval.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>

#include "cli/cli_runner.h"
#include "support/test_env.h"

namespace {

using clitest::CliProcess;
using clitest::RunCli;

TEST(CliFollowLatency, AFollowerIsWokenByEachAppend) {
  lgvtest::TempDir dir;
  auto first = RunCli({"--folder", dir.str(), "add", "5", "--record-size", "94", "--hex", clitest::RecordHex(0), "-q"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  CliProcess follower({"--folder", dir.str(), "events", "5", "-f", "--from", "start"});
  CliProcess writer({"--folder", dir.str(), "add", "5", "--input", "-"});
  // Ready: the follower printed what was there, and the writer has its
  // database open and took one record (so its start-up is not timed).
  ASSERT_TRUE(follower.WaitForLines(1));
  ASSERT_EQ(clitest::RecordOfHexLine(follower.lines()[0]), 0);
  ASSERT_TRUE(writer.Write(clitest::RecordBytes(1)));
  ASSERT_TRUE(writer.WaitForLines(1));
  ASSERT_TRUE(follower.WaitForLines(2));
  ASSERT_EQ(clitest::RecordOfHexLine(follower.lines()[1]), 1);

  constexpr uint32_t kTimed = 20;
  std::vector<double> millis;
  for (uint32_t i = 2; i < 2 + kTimed; ++i) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(writer.Write(clitest::RecordBytes(i)));
    ASSERT_TRUE(follower.WaitForLines(i + 1));
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    ASSERT_EQ(follower.lines().size(), i + 1u);
    ASSERT_EQ(clitest::RecordOfHexLine(follower.lines()[i]), int(i)) << "the timed line is not the record written";
    ASSERT_TRUE(writer.WaitForLines(i));  // its id line: the next write starts on a writer at rest
  }
  EXPECT_EQ(writer.Finish(), 0);
  follower.Signal(SIGINT);
  EXPECT_EQ(follower.Finish(false), 0);
  ASSERT_EQ(millis.size(), kTimed);
  std::sort(millis.begin(), millis.end());
  EXPECT_LT(millis[kTimed / 2], 100.0) << "median of " << kTimed << " records, from the write to the follower's line";
}

}  // namespace
