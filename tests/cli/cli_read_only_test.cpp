// --read-only inspection of a folder that another logvane process is
// appending to: no byte changes, and every record printed is whole.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cli/cli_runner.h"
#include "support/test_env.h"

namespace {

using clitest::RunCli;

class CliReadOnly : public ::testing::Test {
 protected:
  std::vector<std::string> Args(std::vector<std::string> args) {
    args.insert(args.begin(), {"--folder", dir_.str()});
    return args;
  }
  lgvtest::TempDir dir_;
};

TEST_F(CliReadOnly, InspectsALiveWriterWithoutChangingAByte) {
  // The writer holds the folder for the whole test: it is blocked reading
  // its standard input between the records the test feeds it.
  clitest::CliProcess writer(Args({"add", "5", "--record-size", "94", "--limit", "segment-events=50", "--input", "-"}));
  uint32_t fed = 0;
  auto feed = [&](uint32_t n) {
    std::string bytes;
    for (uint32_t k = 0; k < n; ++k) bytes += clitest::RecordBytes(fed++);
    return writer.Write(bytes);
  };
  ASSERT_TRUE(feed(120));
  ASSERT_TRUE(writer.WaitForLines(120));

  // A second writer is locked out; the inspection is not.
  auto locked = RunCli(Args({"add", "5", "--hex", clitest::RecordHex(0)}));
  EXPECT_EQ(locked.exitCode, 1);
  EXPECT_NE(locked.err.find("0x8000004F Locked"), std::string::npos) << locked.err;

  // Quiet writer: the inspections change nothing at all.
  auto before = clitest::SnapshotFolder(dir_.str());
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--read-only", "events", "5", "-n", "all"},
                                             {"--read-only", "events", "5", "--from", "end", "-n", "3", "-o", "json"},
                                             {"--read-only", "stats", "5"},
                                             {"--read-only", "stats", "all", "-o", "json"},
                                             {"--read-only", "databases"}}) {
    auto r = RunCli(Args(args));
    EXPECT_EQ(r.exitCode, 0) << args[1] << ": " << r.err;
    EXPECT_FALSE(r.out.empty());
  }
  EXPECT_EQ(clitest::SnapshotFolder(dir_.str()), before);

  auto last = RunCli(Args({"--read-only", "events", "5", "--from", "end", "-n", "1", "-o", "json"}));
  ASSERT_EQ(last.exitCode, 0) << last.err;
  auto e = nlohmann::json::parse(last.lines.at(0));
  EXPECT_EQ(e["id"], "0500000300000013");  // record 119: segment 3, index 19
  EXPECT_EQ(e["record"], clitest::RecordHex(119));

  // Busy writer: records keep arriving while inspections run. Every line
  // printed is a whole record, in order, and stats stay readable.
  std::atomic<bool> stop{false};
  std::atomic<bool> fedOk{true};
  // The producer also reads the writer's ids: a writer whose output pipe
  // is full stops reading its input.
  std::thread producer([&] {
    while (!stop && fed < 20000) {
      if (!feed(7) || !writer.WaitForLines(fed)) {
        fedOk = false;
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (int round = 0; round < 10; ++round) {
    auto r = RunCli(Args({"--read-only", "events", "5", "--from", "end", "-n", "200"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    uint32_t previous = 0;
    for (size_t i = 0; i < r.lines.size(); ++i) {
      const std::string& line = r.lines[i];
      ASSERT_EQ(line.size(), 16 + 1 + 188u) << line;
      std::string hex = line.substr(17);
      ASSERT_TRUE(clitest::IsWholeRecord(hex)) << line;
      uint32_t n = uint32_t(std::stoul(hex.substr(2, 2), nullptr, 16)) << 8 |
                   uint32_t(std::stoul(hex.substr(0, 2), nullptr, 16));
      if (i > 0) {
        EXPECT_EQ(n, (previous + 1) & 0xFFFF) << "records out of order";
      }
      previous = n;
    }
    auto s = RunCli(Args({"--read-only", "stats", "5", "-o", "json"}));
    ASSERT_EQ(s.exitCode, 0) << s.err;
    EXPECT_GE(nlohmann::json::parse(s.lines.at(0))["events"].get<uint32_t>(), 120u);
  }
  stop = true;
  producer.join();
  EXPECT_TRUE(fedOk);
  EXPECT_EQ(writer.Finish(), 0);
}

TEST_F(CliReadOnly, WritingCommandsAreProhibitedAndCreateNothing) {
  ASSERT_EQ(RunCli(Args({"add", "5", "--record-size", "4", "--hex", "01020304"})).exitCode, 0);
  auto before = clitest::SnapshotFolder(dir_.str());
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{"--read-only", "add", "5", "--hex", "01020304"}},
      {{"--read-only", "add", "6", "--record-size", "4", "--hex", "01020304"}},
      {{"--read-only", "add", "fresh", "--record-size", "4", "--hex", "01020304"}},
      {{"--read-only", "update", "0500000100000000", "--hex", "AABBCCDD"}},
      {{"--read-only", "purge", "5"}},
  };
  for (const Case& c : cases) {
    auto r = RunCli(Args(c.args));
    EXPECT_EQ(r.exitCode, 1) << c.args[1] << " " << c.args[2];
    EXPECT_NE(r.err.find("0x80000066 Prohibited"), std::string::npos) << r.err;
  }
  EXPECT_EQ(clitest::SnapshotFolder(dir_.str()), before);
}

// An inspection reads what the files hold: a database whose segments.dat is
// gone is found and read from its segment files, and a global dictionary
// that cannot be opened hides only the global objects. Nothing changes.
TEST_F(CliReadOnly, ReadsAroundAMissingSegmentsFileOrGlobalDictionary) {
  ASSERT_EQ(RunCli(Args({"add", "5", "--record-size", "4", "--hex", "01020304"})).exitCode, 0);
  for (const char* hex : {"05060708", "090A0B0C"}) ASSERT_EQ(RunCli(Args({"add", "5", "--hex", hex})).exitCode, 0);
  auto segment = RunCli(Args({"find", "5", "file", "/seg/obj", "--create"}));
  ASSERT_EQ(segment.exitCode, 0) << segment.err;
  auto global = RunCli(Args({"find", "0", "file", "/glob/obj", "--create"}));
  ASSERT_EQ(global.exitCode, 0) << global.err;
  const std::string segmentId = segment.lines.at(0), globalId = global.lines.at(0);
  const std::vector<std::string> events = {"0500000100000000 01020304", "0500000100000001 05060708",
                                           "0500000100000002 090A0B0C"};

  struct Case {
    const char* what;
    std::string removed;  // relative to the report folder
    bool globalReadable;
  } cases[] = {
      {"segments.dat deleted", "05/segments.dat", true},
      {"global records deleted", "g_objid.dat", false},
      {"global index deleted", "g_objbt.dat", false},
  };
  const auto original = clitest::SnapshotFolder(dir_.str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) std::filesystem::remove_all(e.path());
    for (const auto& [rel, bytes] : original) {
      if (bytes == "<dir>") {
        std::filesystem::create_directories(dir_.path() / rel);
      } else {
        std::filesystem::create_directories((dir_.path() / rel).parent_path());
        std::ofstream(dir_.path() / rel, std::ios::binary) << bytes;
      }
    }
    std::filesystem::remove(dir_.path() / c.removed);
    const auto before = clitest::SnapshotFolder(dir_.str());

    auto read = RunCli(Args({"--read-only", "events", "5", "-n", "all"}));
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.lines, events);
    auto listed = RunCli(Args({"--read-only", "databases"}));
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("\n5 "), std::string::npos) << listed.out;
    auto name = RunCli(Args({"--read-only", "name", segmentId}));
    EXPECT_EQ(name.exitCode, 0) << name.err;
    EXPECT_EQ(name.lines, std::vector<std::string>{"/seg/obj"});
    auto globalName = RunCli(Args({"--read-only", "name", globalId}));
    if (c.globalReadable) {
      EXPECT_EQ(globalName.lines, std::vector<std::string>{"/glob/obj"}) << globalName.err;
    } else {
      EXPECT_EQ(globalName.exitCode, 1);
      EXPECT_NE(globalName.err.find("0x800000C3"), std::string::npos) << globalName.err;
      EXPECT_NE(globalName.err.find(c.removed), std::string::npos) << globalName.err;
    }
    EXPECT_EQ(clitest::SnapshotFolder(dir_.str()), before);
  }
}

}  // namespace
