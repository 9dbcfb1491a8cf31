// A reader that follows the formats walks a database whose segment ids went
// on at 1 after the last one, 0xFFFFFF, from the first id round the ring:
// it finds every record the engine reads, on both sides of the wrap, and
// after retention took the top run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "damage/intact_check.h"
#include "support/test_env.h"

namespace lgvdamage {
namespace {

namespace fs = std::filesystem;
using lgvtest::TempDir;

std::string Le32(uint32_t v) {
  return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

TEST(SegmentWrapWalk, TheFormatsWalkGoesOnFromTheLastIdToOne) {
  TempDir dir;
  const fs::path db = dir.path() / "05";
  fs::create_directories(db);
  // The next segment 0xFFFFFD: its header and a newest events.dat there.
  std::ofstream(db / "segments.dat", std::ios::binary) << "SDBH" << Le32(0xFFFFFD) << Le32(94);
  std::ofstream(db / "00FFFFFD_events.dat", std::ios::binary) << "PLDB" << Le32(12) << Le32(94);
  fs::permissions(db, fs::perms::owner_all);
  auto add = [&](uint32_t first, uint32_t last, const std::string& total) {
    std::string input;
    for (uint32_t i = first; i < last; ++i) input += clitest::RecordBytes(i);
    std::vector<std::string> args = {"--folder", dir.str(), "add", "5",       "--record-size",   "94",
                                     "--input",  "-",       "-q",  "--limit", "segment-events=4"};
    if (!total.empty()) args.insert(args.end(), {"--limit", total});
    auto r = clitest::RunCli(args, input);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  };
  struct Step {
    uint32_t first, last;
    const char* total;  // a total-events limit, or ""
    size_t records;     // what the engine reads after it (0: some, as retention left them)
  };
  for (const Step& step : {Step{0, 22, "", 22}, Step{22, 26, "total-events=9", 0}}) {
    SCOPED_TRACE(step.last);
    add(step.first, step.last, step.total);
    auto r = clitest::RunCli({"--folder", dir.str(), "events", "5", "-n", "all"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    if (step.records != 0) {
      ASSERT_EQ(r.lines.size(), step.records) << r.out;
    }
    ASSERT_FALSE(r.lines.empty());
    std::string problem;
    const auto walked = WalkByFormats(db.string(), 5, 94, &problem);
    EXPECT_TRUE(problem.empty()) << problem;
    const CheckTally t = CheckIndependentReader(r.out, walked, "independent reader");
    EXPECT_EQ(t.checked, r.lines.size());
    EXPECT_EQ(t.lost, 0u);
    EXPECT_EQ(walked.size(), r.lines.size());
  }
}

}  // namespace
}  // namespace lgvdamage
