// logvane events, update, stats, databases and purge on a small rotated database.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>

#include "cli/cli_runner.h"
#include "support/test_env.h"

namespace {

using clitest::RecordHex;
using clitest::RunCli;
using Lines = std::vector<std::string>;

class CliEvents : public ::testing::Test {
 protected:
  std::string folder() const { return dir_.str(); }
  clitest::CliResult Cli(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), {"--folder", folder()});
    return RunCli(args, input);
  }
  // Twelve records 0..11 into database 5 with segment-events 4 and
  // total-events 10: segment 1 (0..3) is dropped, segments 2 and 3 stay full.
  void AddTwelve() {
    std::vector<std::string> args = {
        "add", "5", "--record-size", "94", "--limit", "segment-events=4", "--limit", "total-events=10"};
    for (uint32_t i = 0; i < 12; ++i) {
      args.push_back("--hex");
      args.push_back(RecordHex(i));
    }
    auto r = Cli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 12u);
    EXPECT_EQ(r.lines[11], "0500000300000003");
  }
  static std::string Line(const char* id, uint32_t record) { return std::string(id) + " " + RecordHex(record); }
  // The eight records kept after AddTwelve, in order.
  static Lines All() {
    Lines all;
    for (uint32_t i = 4; i < 12; ++i) {
      all.push_back(IdOf(i < 8 ? 2 : 3, i % 4) + " " + RecordHex(i));
    }
    return all;
  }
  static std::string IdOf(uint32_t segment, uint32_t index) {
    char id[17];
    snprintf(id, sizeof id, "05%06X%08X", segment, index);
    return id;
  }
  lgvtest::TempDir dir_;
};

// No damaged field of segments.dat costs a record: a read-only and a plain
// `events` print all of them, the read-only one changes no byte, and no
// segment file changes. A record size of 0xFFFFFFFF is damage, not a size
// to allocate.
TEST_F(CliEvents, DamagedSegmentsFileNeverCostsRecords) {
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;  // written at `at`; at 12: the file is cut to 11 bytes
  };
  const Case cases[] = {
      {"record size 0xFFFFFFFF", 8, 0xFF}, {"record size bit", 9, 0x01}, {"first id high", 6, 0x40}, {"magic", 0, 'X'},
      {"cut to 11 bytes", 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder());
    AddTwelve();
    const std::string path = folder() + "/05/segments.dat";
    if (c.at == 12) {
      std::filesystem::resize_file(path, 11);
    } else {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      for (size_t i = c.at; i < (c.at == 8 ? 12 : c.at + 1); ++i) {
        f.seekp(std::streamoff(i));
        f.put(char(c.value));
      }
    }
    auto before = clitest::SnapshotFolder(folder());
    auto r = Cli({"--read-only", "events", "5", "-n", "all"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.lines, All());
    EXPECT_EQ(clitest::SnapshotFolder(folder()), before);
    r = Cli({"events", "5", "-n", "all"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.lines, All());
    auto after = clitest::SnapshotFolder(folder());
    for (auto& snapshot : {&before, &after}) {
      for (auto it = snapshot->begin(); it != snapshot->end();) {
        it = it->first.find("segments.dat") != std::string::npos ? snapshot->erase(it) : std::next(it);
      }
    }
    EXPECT_EQ(after, before);
  }
}

// A read takes the list from the segment files and writes nothing; the
// next writer rebuilds segments.dat.
TEST_F(CliEvents, DeletedSegmentsFileIsReadFromTheFilesAndRebuiltByAWriter) {
  AddTwelve();
  std::filesystem::remove(folder() + "/05/segments.dat");
  const auto before = clitest::SnapshotFolder(folder());
  auto r = Cli({"events", "5", "-n", "all"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.lines, All());
  EXPECT_EQ(clitest::SnapshotFolder(folder()), before);
  auto w = Cli({"update", "0500000200000000", "--hex", RecordHex(4)});
  EXPECT_EQ(w.exitCode, 0) << w.err;
  EXPECT_EQ(std::filesystem::file_size(folder() + "/05/segments.dat"), 12u);
  r = Cli({"events", "5", "-n", "all"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.lines, All());
}

// A segment without its events.dat is left out; the segments after it read.
TEST_F(CliEvents, MissingSegmentIsSkippedAndLaterSegmentsRead) {
  AddTwelve();
  std::filesystem::remove(folder() + "/05/00000002_events.dat");
  auto r = Cli({"events", "5", "-n", "all"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  Lines all = All();
  EXPECT_EQ(r.lines, Lines(all.begin() + 4, all.end()));
  r = Cli({"events", "5", "--from", "end", "-n", "6"});
  EXPECT_EQ(r.lines, Lines(all.begin() + 4, all.end()));
}

// A segment whose events.dat header is damaged gives no records, is named
// once on stderr, and the segments after it read; the reader changes nothing.
TEST_F(CliEvents, DamagedEventsHeaderIsSkippedSaidOnceAndLeftAsItIs) {
  AddTwelve();
  const std::string damaged = folder() + "/05/00000002_events.dat";
  {
    std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
    f.put('X');  // the magic
    f.seekp(4);
    f.put('X');  // the header size
    f.seekp(0, std::ios::end);
    f.put('Y');  // a partial record: nothing vouches for the file
  }
  std::ifstream before(damaged, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(before)), {});
  const Lines all = All();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"events", "5", "-n", "all"},
                                               std::vector<std::string>{"events", "5", "--from", "end", "-n", "all"}}) {
    auto r = Cli(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.lines, Lines(all.begin() + 4, all.end()));
    const std::string said = damaged + ": not a record file of 94-byte records; its records are skipped";
    const size_t at = r.err.find(said);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << r.err;
  }
  std::ifstream after(damaged, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), bytes);

  // The same damaged magic over whole records is metadata: the records are
  // printed as the engine reads them, and nothing is said or written.
  const std::string whole = bytes.substr(0, bytes.size() - 1);
  {
    std::ofstream f(damaged, std::ios::binary | std::ios::trunc);
    f.write(whole.data(), std::streamsize(whole.size()));
  }
  auto r = Cli({"--read-only", "events", "5", "-n", "all"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.lines, all);
  EXPECT_EQ(r.err.find("its records are skipped"), std::string::npos) << r.err;
  std::ifstream unchanged(damaged, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(unchanged)), {}), whole);
}

TEST_F(CliEvents, FromEndPrintsTheLastInOrderAfterRotationAndDrop) {
  AddTwelve();
  auto r = Cli({"events", "5", "--from", "end", "-n", "3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.lines, (Lines{Line("0500000300000001", 9), Line("0500000300000002", 10), Line("0500000300000003", 11)}));
}

TEST_F(CliEvents, StartPositions) {
  AddTwelve();
  struct Case {
    std::vector<std::string> args;
    Lines expected;
  } cases[] = {
      {{"--from", "start", "-n", "2"}, {Line("0500000200000000", 4), Line("0500000200000001", 5)}},
      // Ordinals count from the oldest record kept and cross segments.
      {{"--from", "3", "-n", "2"}, {Line("0500000200000003", 7), Line("0500000300000000", 8)}},
      {{"--from", "0500000200000003", "-n", "2"}, {Line("0500000200000003", 7), Line("0500000300000000", 8)}},
      {{"--from", "0x500000300000002"}, {Line("0500000300000002", 10), Line("0500000300000003", 11)}},
      // More than the database holds: what there is.
      {{"--from", "end", "-n", "20"}, All()},
      {{"--from", "8", "-n", "all"}, {}},
      {{"--from", "50"}, {}},
      {{"-n", "0"}, {}},
      // As journalctl: -n alone is the last N in order; no -n is everything.
      {{"-n", "2"}, {Line("0500000300000002", 10), Line("0500000300000003", 11)}},
      {{}, All()},
      {{"-n", "all"}, All()},
      {{"--from", "start"}, All()},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"events", "5"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    auto r = Cli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.lines, c.expected);
  }
}

TEST_F(CliEvents, MissingEventsAndDatabasesFail) {
  AddTwelve();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"events", "5", "--from", "0500000100000000"}, "no segment 1"},  // dropped
      {{"events", "5", "--from", "0500000300000004"}, "0x80000056"},
      {{"events", "9"}, "database 9 does not exist"},
      {{"events", "nosuch"}, "database nosuch does not exist"},
      {{"update", "0500000300000009", "--hex", RecordHex(0)},
       "database 5 has no record 0500000300000009 (UpdateEvent: 0x800000CB"},
      {{"update", "0500000300000000", "--hex", "AB"}, "94-byte records"},
      {{"purge", "9"}, "does not exist"},
  };
  for (const Case& c : cases) {
    auto r = Cli(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args[0] << " " << c.args[1];
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST_F(CliEvents, UpdateOverwritesInPlace) {
  AddTwelve();
  auto r = Cli({"update", "0500000200000001", "--hex", RecordHex(99)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Cli({"events", "5", "--from", "start", "-n", "3"});
  EXPECT_EQ(r.lines, (Lines{Line("0500000200000000", 4), Line("0500000200000001", 99), Line("0500000200000002", 6)}));
}

TEST_F(CliEvents, UpdateOfADynamicDatabaseNamesItWithDb) {
  ASSERT_EQ(Cli({"add", "other", "--record-size", "2", "--hex", "0000"}).exitCode, 0);
  auto r = Cli({"add", "alerts", "--record-size", "2", "--hex", "1111", "--hex", "2222"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Cli({"update", r.lines[1], "--db", "alerts", "--hex", "3333"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Cli({"events", "alerts"});
  EXPECT_EQ(r.lines, (Lines{"3000000100000000 1111", "3000000100000001 3333"}));
  r = Cli({"events", "other"});
  EXPECT_EQ(r.lines, (Lines{"3000000100000000 0000"}));
}

TEST_F(CliEvents, JsonOutputsParseWithTheirKeys) {
  AddTwelve();
  ASSERT_EQ(Cli({"add", "alerts", "--record-size", "2", "--hex", "ABCD"}).exitCode, 0);

  auto r = Cli({"events", "5", "--from", "end", "-n", "2", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 2u);
  auto e = nlohmann::json::parse(r.lines[1]);
  EXPECT_EQ(e["id"], "0500000300000003");
  EXPECT_EQ(e["database"], 5);
  EXPECT_EQ(e["segment"], 3);
  EXPECT_EQ(e["index"], 3);
  EXPECT_EQ(e["record"], RecordHex(11));

  r = Cli({"events", "alerts", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.lines.at(0))["database"], "alerts");

  r = Cli({"stats", "5", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto s = nlohmann::json::parse(r.lines.at(0));
  EXPECT_EQ(s["database"], 5);
  EXPECT_EQ(s["events"], 8);
  EXPECT_GT(s["bytes"].get<uint64_t>(), 8u * 94);
  EXPECT_TRUE(s["oldest"].is_string());          // a UTC time for one database
  const std::string oldestOfFive = s["oldest"];  // made before alerts

  r = Cli({"stats", "all", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  s = nlohmann::json::parse(r.lines.at(0));
  // "all" is no database number or name; oldest is a time here too, the
  // same (to the second it is computed in) as the oldest database's.
  EXPECT_TRUE(s["database"].is_null());
  EXPECT_EQ(s["events"], 9);  // 8 in database 5, 1 in alerts
  ASSERT_TRUE(s["oldest"].is_string());
  auto seconds = [](const std::string& iso) {
    std::tm tm{};
    std::istringstream in(iso);
    in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%SZ");
    return int64_t(timegm(&tm));
  };
  EXPECT_LE(std::llabs(seconds(s["oldest"]) - seconds(oldestOfFive)), 2) << s["oldest"] << " " << oldestOfFive;

  r = Cli({"databases", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, nlohmann::json> byName;
  for (const auto& line : r.lines) {
    auto d = nlohmann::json::parse(line);
    byName[d["database"].dump()] = d;
  }
  ASSERT_EQ(byName.count("5"), 1u);
  EXPECT_EQ(byName["5"]["record_size"], 94);
  EXPECT_EQ(byName["5"]["first_segment"], 2);
  EXPECT_EQ(byName["5"]["last_segment"], 3);
  EXPECT_EQ(byName["5"]["events"], 8);
  ASSERT_EQ(byName.count("\"alerts\""), 1u);
  EXPECT_EQ(byName["\"alerts\""]["record_size"], 2);
}

// The sanitizers reserve more address space than any limit leaves.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(CliEvents, LargeRecordsAreReadWithoutABufferOfAThousandRecords) {
  // One 4 MiB record. A read buffer sized for a whole batch of such records
  // (gigabytes) cannot be had under a 1 GiB address-space limit; one that
  // holds what is read can.
  constexpr uint32_t kSize = 1u << 22;
  const std::string records = (std::filesystem::path(folder()) / "records.bin").string();
  const std::string bytes = clitest::RecordBytes(7, kSize);
  { std::ofstream(records, std::ios::binary) << bytes; }
  auto added = Cli({"add", "7", "--record-size", std::to_string(kSize), "--input", records});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  const std::string command = "ulimit -v 1048576 && exec '" + std::string(LOGVANE_CLI_PATH) + "' --folder '" +
                              folder() + "' events 7 -n 1 > '" + records + ".out'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream out(records + ".out");
  std::string line;
  ASSERT_TRUE(std::getline(out, line));
  EXPECT_EQ(line, "0700000100000000 " + clitest::RecordHex(7, kSize));
}
#endif

TEST_F(CliEvents, PurgeAllEmptiesEveryDatabaseOfTheFolder) {
  AddTwelve();
  ASSERT_EQ(Cli({"add", "alerts", "--record-size", "2", "--hex", "ABCD"}).exitCode, 0);
  auto r = Cli({"purge", "all"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0].rfind("purged database 5: 8 events", 0), 0u) << r.lines[0];
  EXPECT_EQ(r.lines[1].rfind("purged database alerts: 1 events", 0), 0u) << r.lines[1];
  r = Cli({"stats", "all", "-o", "json"});
  EXPECT_EQ(nlohmann::json::parse(r.lines.at(0))["events"], 0);
  // The record size survives the purge.
  r = Cli({"add", "5", "--hex", RecordHex(1)});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.lines, (Lines{"0500000100000000"}));
}

}  // namespace
