// logvane add: ids, rotation by a limit, record sizes, names, streaming input.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cli/cli_runner.h"
#include "support/test_env.h"

namespace {

using clitest::RecordHex;
using clitest::RunCli;

class CliAdd : public ::testing::Test {
 protected:
  std::string folder() const { return (dir_.path() / "report").string(); }
  clitest::CliResult Cli(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), {"--folder", folder()});
    return RunCli(args, input);
  }
  lgvtest::TempDir dir_;
};

TEST_F(CliAdd, ThreeEventsGetConsecutiveIdsInSegmentOne) {
  for (const char* expected : {"0500000100000000", "0500000100000001", "0500000100000002"}) {
    auto r = Cli({"add", "5", "--record-size", "94", "--hex", RecordHex(1)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.lines, std::vector<std::string>{expected});
  }
}

TEST_F(CliAdd, SegmentEventsLimitRotatesTheThirdIntoSegmentTwo) {
  ASSERT_EQ(Cli({"add", "5", "--record-size", "94", "--hex", RecordHex(1)}).exitCode, 0);
  ASSERT_EQ(Cli({"add", "5", "--hex", RecordHex(2)}).exitCode, 0);
  auto r = Cli({"add", "5", "--limit", "segment-events=2", "--hex", RecordHex(3)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.lines, std::vector<std::string>{"0500000200000000"});
}

TEST_F(CliAdd, DifferentRecordSizeIsRefusedAndChangesNothing) {
  ASSERT_EQ(Cli({"add", "5", "--record-size", "94", "--hex", RecordHex(1)}).exitCode, 0);
  auto before = clitest::SnapshotFolder(folder());
  auto r = Cli({"add", "5", "--record-size", "100", "--hex", RecordHex(1, 100)});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("94-byte records"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(clitest::SnapshotFolder(folder()), before);
}

// A damaged segments.dat is set aside and rebuilt from the segment files:
// the database goes on, nothing it held is lost.
TEST_F(CliAdd, DamagedSegmentsFileIsRebuiltNotStartedAfresh) {
  ASSERT_EQ(Cli({"add", "5", "--record-size", "94", "--hex", RecordHex(1)}).exitCode, 0);
  std::filesystem::resize_file(folder() + "/05/segments.dat", 11);
  auto r = Cli({"add", "5", "--record-size", "94", "--hex", RecordHex(2)});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.lines, (std::vector<std::string>{"0500000100000001"}));
  EXPECT_EQ(std::filesystem::file_size(folder() + "/05/segments.dat.damaged"), 11u);
  r = Cli({"events", "5", "-n", "all"});
  EXPECT_EQ(r.lines,
            (std::vector<std::string>{"0500000100000000 " + RecordHex(1), "0500000100000001 " + RecordHex(2)}));
}

TEST_F(CliAdd, FailuresThatChangeNothing) {
  ASSERT_EQ(Cli({"add", "5", "--record-size", "94", "--hex", RecordHex(1)}).exitCode, 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"add", "6", "--hex", RecordHex(1)}, "does not exist"},                         // creating needs --record-size
      {{"add", "5", "--hex", "ABCD"}, "94-byte records"},                              // wrong length
      {{"add", "5", "--hex", RecordHex(1), "--hex", "AB"}, "94-byte records"},         // none added when one is wrong
      {{"add", "6", "--record-size", "94", "--hex", "ABCD"}, "not --record-size 94"},  // no database made for it
      {{"add", "5", "--input", "/nonexistent/records"}, "opening /nonexistent/records"},
      {{"add", "6", "--record-size", "94", "--input", "/nonexistent/records"}, "opening /nonexistent/records"},
  };
  auto before = clitest::SnapshotFolder(folder());
  for (const Case& c : cases) {
    auto r = Cli(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args[1] << " " << c.args[2];
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_EQ(clitest::SnapshotFolder(folder()), before);
}

TEST_F(CliAdd, UsageErrorsExitTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},                                                   // no command
      {"frobnicate"},                                       // unknown command
      {"add"},                                              // no database
      {"add", "5"},                                         // nothing to add
      {"add", "48", "--record-size", "94", "--hex", "00"},  // not a fixed index
      {"add", "5", "--record-size", "0", "--hex", "00"},
      {"add", "5", "--record-size", "x", "--hex", "00"},
      {"add", "5", "--record-size", "1", "--hex", "0G"},
      {"add", "5", "--record-size", "1", "--hex", "ABC"},
      {"add", "5", "--record-size", "1", "--hex", "00", "--limit", "segment-events"},
      {"add", "5", "--record-size", "1", "--hex", "00", "--limit", "no-such-limit=1"},
      {"add", "5", "--record-size", "1", "--hex", "00", "--limit", "segment-bytes=10X"},
      {"add", "5", "--record-size", "1", "--hex", "00", "--limit", "oldest-age=5w"},
      {"events", "5", "--from", "middle"},
      {"events", "5", "-n", "some"},
      {"events", "5", "-o", "xml"},
      {"events", "5", "--from", "0600000100000000"},  // an id of another database
      {"update", "0500000100000000"},                 // no --hex
      {"update", "zz", "--hex", "00"},
      {"update", "3000000100000000", "--hex", "00"},  // dynamic id without --db
      {"stats", "5", "-o", "yaml"},
      {"--trace", "loud", "stats"},
  };
  for (const auto& args : cases) clitest::ExpectUsageError(args, Cli(args));
  // A usage error touches nothing: the folder was never created.
  EXPECT_FALSE(std::filesystem::exists(folder()));
  // An unknown command is named as such, not reported as a missing one.
  EXPECT_NE(Cli({"frobnicate"}).err.find("unknown command 'frobnicate'"), std::string::npos);
}

TEST_F(CliAdd, LimitValuesTakeTheirUnits) {
  // Every unit form is accepted; what each limit then rotates or drops is
  // the event store's business and tested there.
  for (const char* limit : {"segment-bytes=1K", "total-bytes=2M", "service-bytes=1G", "segment-age=1d",
                            "oldest-age=90m", "segment-age=12h", "oldest-age=30s", "total-events=1000"}) {
    auto r = Cli({"add", "7", "--record-size", "4", "--limit", limit, "--hex", "01020304"});
    EXPECT_EQ(r.exitCode, 0) << limit << ": " << r.err;
  }
}

TEST_F(CliAdd, UnsafeDynamicNamesAreRefusedAndNothingAppearsOutside) {
  for (const char* name : {"../x", "a/b", "..", ".", "a\\b", "0A", "2F"}) {
    auto r = Cli({"add", name, "--record-size", "4", "--hex", "01020304"});
    EXPECT_EQ(r.exitCode, 1) << name;
    EXPECT_NE(r.err.find("0x80000046"), std::string::npos) << r.err;
  }
  // The temp folder holds the report folder alone (or nothing), and the
  // report folder no dynamic database.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(e.path().filename(), "report");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "x"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder()) / "a"));
}

TEST_F(CliAdd, DynamicDatabaseIsCreatedByNameAndKeepsItsRecordSize) {
  auto r = Cli({"add", "alerts", "--record-size", "4", "--hex", "01020304"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.lines, std::vector<std::string>{"3000000100000000"});
  EXPECT_TRUE(std::filesystem::exists(folder() + "/alerts/segments.dat"));
  r = Cli({"add", "alerts", "--hex", "05060708"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.lines, std::vector<std::string>{"3000000100000001"});
  EXPECT_EQ(Cli({"add", "alerts", "--record-size", "8", "--hex", "0102030405060708"}).exitCode, 1);
}

TEST_F(CliAdd, InputStreamsWholeRecordsAndRefusesATrailingPart) {
  std::string input;
  for (uint32_t i = 0; i < 5; ++i) input += clitest::RecordBytes(i);
  auto r = Cli({"add", "5", "--record-size", "94", "--input", "-"}, input + "xyz");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("3 of 94 bytes"), std::string::npos) << r.err;
  ASSERT_EQ(r.lines.size(), 5u);
  EXPECT_EQ(r.lines[4], "0500000100000004");

  std::string path = (dir_.path() / "records.bin").string();
  std::ofstream(path, std::ios::binary) << input;
  r = Cli({"add", "5", "--input", path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 5u);
  EXPECT_EQ(r.lines[0], "0500000100000005");

  auto events = Cli({"events", "5", "-n", "all"});
  ASSERT_EQ(events.exitCode, 0) << events.err;
  ASSERT_EQ(events.lines.size(), 10u);
  EXPECT_EQ(events.lines[7], "0500000100000007 " + RecordHex(2));
}

// Input read in blocks: records that straddle two reads (a pipe hands out
// what was written so far; 94 divides no block) are stored whole and in
// order, from a pipe and from a file alike; --ids puts the ids in a file
// and nothing on stdout. The read-back crosses many output buffers.
TEST_F(CliAdd, BulkInputStoresEveryRecordInOrderAndIdsFileHoldsTheirIds) {
  constexpr uint32_t kCount = 6000;  // about 560 KB in, 1.1 MB of lines out
  std::string input;
  for (uint32_t i = 0; i < kCount; ++i) input += clitest::RecordBytes(i);
  const std::string path = (dir_.path() / "records.bin").string();
  std::ofstream(path, std::ios::binary) << input;
  const std::string ids = (dir_.path() / "ids.txt").string();
  struct Source {
    const char* what;
    std::vector<std::string> args;
    std::string input;
  };
  const Source sources[] = {{"pipe", {"add", "5", "--record-size", "94", "--input", "-", "--ids", ids}, input},
                            {"file", {"add", "5", "--input", path, "--ids", ids}, {}}};
  uint32_t base = 0;
  for (const Source& source : sources) {
    SCOPED_TRACE(source.what);
    auto r = Cli(source.args, source.input);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out.substr(0, 200);
    std::ifstream in(ids);
    std::string line;
    uint32_t n = 0;
    while (std::getline(in, line)) {
      char want[17];
      std::snprintf(want, sizeof want, "05000001%08X", base + n);
      ASSERT_EQ(line, want) << "line " << n;
      ++n;
    }
    EXPECT_EQ(n, kCount);
    base += kCount;
  }
  auto events = Cli({"events", "5", "-n", "all"});
  ASSERT_EQ(events.exitCode, 0) << events.err;
  ASSERT_EQ(events.lines.size(), 2 * kCount);
  for (uint32_t i = 0; i < 2 * kCount; ++i) {
    char id[17];
    std::snprintf(id, sizeof id, "05000001%08X", i);
    ASSERT_EQ(events.lines[i], std::string(id) + " " + RecordHex(i % kCount)) << "record " << i;
  }
}

// An ids file that cannot be opened stops add before anything is made; one
// that cannot be written fails the run, and the records it took are kept.
TEST_F(CliAdd, IdsFileFailures) {
  auto r = Cli({"add", "5", "--record-size", "94", "--hex", RecordHex(0), "--ids", "/nonexistent/ids"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("opening /nonexistent/ids"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(folder()));

  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  r = Cli({"add", "5", "--record-size", "94", "--hex", RecordHex(0), "--hex", RecordHex(1), "--ids", "/dev/full"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("writing /dev/full"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
  auto events = Cli({"events", "5", "-n", "all"});
  EXPECT_EQ(events.lines.size(), 2u) << events.out;
}

}  // namespace
