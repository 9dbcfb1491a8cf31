// A segment whose last record was torn by a crash (the header, n whole
// records, then k stray bytes) through the real binary: stats counts the
// whole records only, `events --from end -n 2` prints the last two whole
// ones, a cursor naming the torn record goes on at the segment's end, and a
// follower prints the n records, none of the stray bytes, and the next
// record the writer appends over them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cli/cli_runner.h"
#include "support/test_env.h"

namespace {

using clitest::CliProcess;
using clitest::RunCli;

struct TornTail {
  uint32_t records;  // whole records before the tail
  uint32_t stray;    // bytes of a torn record after them (less than 94)
};

class CliTornTail : public ::testing::TestWithParam<TornTail> {
 protected:
  std::vector<std::string> Args(std::vector<std::string> args) {
    args.insert(args.begin(), {"--folder", dir_.str()});
    return args;
  }
  void Add(uint32_t first, uint32_t last) {
    std::string input;
    for (uint32_t i = first; i < last; ++i) input += clitest::RecordBytes(i);
    auto r = RunCli(Args({"add", "5", "--record-size", "94", "--input", "-", "-q"}), input);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // Appends the first k bytes of record `records` (what a crash mid-append
  // leaves) to the segment's events file.
  void Tear(uint32_t records, uint32_t k) {
    const auto file = dir_.path() / "05" / "00000001_events.dat";
    ASSERT_EQ(std::filesystem::file_size(file), 12u + 94u * records) << "the fixture is one segment";
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << clitest::RecordBytes(records).substr(0, k);
    ASSERT_TRUE(out.good());
  }
  lgvtest::TempDir dir_;
};

TEST_P(CliTornTail, CountsReadsAndFollowsTheWholeRecordsOnly) {
  const TornTail c = GetParam();
  Add(0, c.records);
  Tear(c.records, c.stray);

  auto stats = RunCli(Args({"stats", "5", "-o", "json"}));
  ASSERT_EQ(stats.exitCode, 0) << stats.err;
  ASSERT_EQ(stats.lines.size(), 1u) << stats.out;
  EXPECT_EQ(nlohmann::json::parse(stats.lines[0])["events"], c.records) << stats.out;

  auto last = RunCli(Args({"events", "5", "--from", "end", "-n", "2"}));
  ASSERT_EQ(last.exitCode, 0) << last.err;
  ASSERT_EQ(last.lines.size(), 2u) << last.out;
  EXPECT_EQ(clitest::RecordOfHexLine(last.lines[0]), int(c.records) - 2) << last.lines[0];
  EXPECT_EQ(clitest::RecordOfHexLine(last.lines[1]), int(c.records) - 1) << last.lines[1];

  // A cursor may name any whole record, never the torn one.
  auto shown = RunCli(Args({"events", "5", "--from", "start", "-n", "1", "--show-cursor"}));
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  ASSERT_EQ(shown.lines.size(), 2u) << shown.out;
  ASSERT_EQ(shown.lines[1].rfind("-- cursor: 05:00000001:00000000:", 0), 0u) << shown.lines[1];
  auto cursorAt = [&](uint32_t index) {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", index);
    std::string cursor = shown.lines[1].substr(11);
    return cursor.replace(12, 8, digits);
  };
  auto lastWhole = RunCli(Args({"events", "5", "--after-cursor", cursorAt(c.records - 1)}));
  EXPECT_EQ(lastWhole.exitCode, 0) << lastWhole.err;
  EXPECT_TRUE(lastWhole.lines.empty()) << lastWhole.out;
  // One naming the torn record (taken before a crash cut it) goes on at
  // the first record the segment does not hold: nothing to print yet.
  auto torn = RunCli(Args({"events", "5", "--after-cursor", cursorAt(c.records)}));
  EXPECT_EQ(torn.exitCode, 0) << torn.err;
  EXPECT_TRUE(torn.lines.empty()) << torn.out;
  EXPECT_NE(torn.err.find("which holds " + std::to_string(c.records) + " records; going on at record " +
                          std::to_string(c.records)),
            std::string::npos)
      << torn.err;

  CliProcess follower(Args({"events", "5", "-f", "--from", "start"}));
  ASSERT_TRUE(follower.WaitForLines(c.records));
  // The writer appends over the stray bytes; the follower's next line is
  // that record, whole, never the torn one.
  Add(c.records, c.records + 1);
  ASSERT_TRUE(follower.WaitForLines(c.records + 1));
  follower.Signal(SIGINT);
  EXPECT_EQ(follower.Finish(false), 0);
  ASSERT_EQ(follower.lines().size(), c.records + 1u);
  for (uint32_t i = 0; i <= c.records; ++i)
    EXPECT_EQ(clitest::RecordOfHexLine(follower.lines()[i]), int(i)) << follower.lines()[i];
  EXPECT_EQ(std::filesystem::file_size(dir_.path() / "05" / "00000001_events.dat"), 12u + 94u * (c.records + 1));
}

INSTANTIATE_TEST_SUITE_P(Tails, CliTornTail,
                         ::testing::Values(TornTail{2, 1}, TornTail{5, 1}, TornTail{5, 47}, TornTail{5, 50},
                                           TornTail{5, 93}, TornTail{3, 0}),
                         [](const ::testing::TestParamInfo<TornTail>& info) {
                           return std::to_string(info.param.records) + "Records" + std::to_string(info.param.stray) +
                                  "StrayBytes";
                         });

}  // namespace
