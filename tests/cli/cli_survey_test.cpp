// verify, disk-usage, vacuum, and the listing fixes of stats all and
// objects 0, through the real binary on small folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "cli/cli_runner.h"
#include "human_units.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using clitest::RunCli;

// A folder with four segments of database 5 (10, 10, 10 and 5 records of
// 94 bytes), objects in a segment dictionary with a property, and enough
// objects in the global dictionary that its index has split into nodes.
class CliInspect : public ::testing::Test {
 public:
  void SetUp() override {
    std::string records;
    for (uint32_t i = 0; i < 35; ++i) records += clitest::RecordBytes(i);
    Ok({"add", "5", "--record-size", "94", "--limit", "segment-events=10", "--input", "-"}, records);
    Ok({"find", "5", "file", "C:\\dir\\file.txt", "--create"});
    Ok({"prop", "set", "0500000400000003", "7", "--text", "hello"});
    std::string names;
    for (int i = 0; i < 40; ++i) names += "C:\\Ünïcode\\n" + std::to_string(i) + ".txt\n";
    Ok({"find", "0", "file", "--input", "-", "--create"}, names);
    ASSERT_GT(fs::file_size(Path("g_objbt.dat")), 1040u) << "the global index should hold nodes below its root";
  }
  std::vector<std::string> Args(std::vector<std::string> args) {
    args.insert(args.begin(), {"--folder", dir_.str()});
    return args;
  }
  clitest::CliResult Ok(std::vector<std::string> args, const std::string& input = {}) {
    auto r = RunCli(Args(args), input);
    EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.err;
    return r;
  }
  std::string Path(const std::string& rel) const { return dir_.str() + "/" + rel; }
  void Patch(const std::string& rel, uint64_t offset, const std::string& bytes) {
    std::fstream f(Path(rel), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(offset));
    f.write(bytes.data(), std::streamsize(bytes.size()));
    ASSERT_TRUE(f.good()) << rel;
  }
  char ByteAt(const std::string& rel, uint64_t offset) {
    std::ifstream f(Path(rel), std::ios::binary);
    f.seekg(std::streamoff(offset));
    return char(f.get());
  }
  void Flip(const std::string& rel, uint64_t offset) {
    Patch(rel, offset, std::string(1, char(ByteAt(rel, offset) ^ 0x20)));
  }
  std::vector<nlohmann::json> Json(const clitest::CliResult& r) {
    std::vector<nlohmann::json> out;
    for (const auto& line : r.lines) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  lgvtest::TempDir dir_;
};

TEST_F(CliInspect, VerifyPassesAFolderTheEngineWrote) {
  auto before = clitest::SnapshotFolder(dir_.str());
  auto text = RunCli(Args({"verify"}));
  EXPECT_EQ(text.exitCode, 0) << text.out << text.err;
  EXPECT_NE(text.out.find("no damage"), std::string::npos) << text.out;
  auto json = RunCli(Args({"verify", "5", "-o", "json"}));
  ASSERT_EQ(json.exitCode, 0) << json.out << json.err;
  auto lines = Json(json);
  ASSERT_EQ(lines.size(), 1u) << json.out;
  EXPECT_EQ(lines[0]["kind"], "summary");
  EXPECT_EQ(lines[0]["problems"], 0);
  EXPECT_GT(lines[0]["bytes"].get<uint64_t>(), 35u * 94);
  EXPECT_EQ(clitest::SnapshotFolder(dir_.str()), before);

  EXPECT_EQ(RunCli(Args({"verify", "6"})).exitCode, 1);  // no such database
  clitest::ExpectUsageError(Args({"verify", "48"}), RunCli(Args({"verify", "48"})));
  clitest::ExpectUsageError(Args({"verify", "-o", "xml"}), RunCli(Args({"verify", "-o", "xml"})));
}

// Names hashed in every form verify takes: case folded or kept (a type
// that does not fold, a fold cleared by --flags), stored as UTF-8 or
// UTF-16, short and longer than one MD5 block; a changed byte in any of
// them is damage.
TEST_F(CliInspect, VerifyTakesNamesInEveryHashedForm) {
  const std::string longName = "/long/" + std::string(70, 'x') + "/End";
  Ok({"find", "0", "file", "--create", "--flags", "0x01000000", "/MiXeD/Case/Kept"});
  Ok({"find", "0", "77", "--create", "Type Without Folding"});
  Ok({"find", "0", "file", "--create", longName});
  Ok({"find", "0", "file", "--create", "/\xE6\x97\xA5\xE6\x9C\xAC/\xC3\x9Cn\xC3\xAF.txt"});
  auto r = RunCli(Args({"verify", "-o", "json"}));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The long component's last byte changed in the data file.
  std::ifstream in(Path("g_objdt.dat"), std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = data.find(std::string(70, 'x'));
  ASSERT_NE(at, std::string::npos);
  Patch("g_objdt.dat", at + 69, "y");
  r = RunCli(Args({"verify", "-o", "json"}));
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("is not the hash of its type, parent and name"), std::string::npos) << r.out;
}

// Each damage is found, named with its file and byte offset, and verify
// changes no byte of the damaged folder either.
TEST_F(CliInspect, VerifyNamesEachDamageWithItsFileAndOffset) {
  struct Case {
    const char* what;
    std::function<void(CliInspect&)> damage;
    const char* file;  // suffix of the problem's file
    uint64_t offset;   // ~0: a node cut off, wherever its link is
  };
  const std::string seg2 = "05/00000002_";
  const std::vector<Case> cases = {
      {"events.dat magic", [](CliInspect& t) { t.Flip("05/00000002_events.dat", 1); }, "05/00000002_events.dat", 0},
      {"events.dat record size", [](CliInspect& t) { t.Patch("05/00000003_events.dat", 8, std::string("\x5f", 1)); },
       "05/00000003_events.dat", 8},
      {"objid.dat magic", [](CliInspect& t) { t.Flip("05/00000004_objid.dat", 0); }, "05/00000004_objid.dat", 0},
      {"objbt.dat magic", [](CliInspect& t) { t.Flip("g_objbt.dat", 2); }, "g_objbt.dat", 0},
      {"objdt.dat magic", [](CliInspect& t) { t.Flip("g_objdt.dat", 3); }, "g_objdt.dat", 0},
      {"segments.dat magic", [](CliInspect& t) { t.Flip("05/segments.dat", 0); }, "05/segments.dat", 0},
      {"index node cut off", [](CliInspect& t) { fs::resize_file(t.Path("g_objbt.dat"), 1040 + 4); }, "g_objbt.dat",
       ~0ull},
      {"index link off the grid",
       [](CliInspect& t) { t.Patch("g_objbt.dat", 16 + 4 * 0x11, std::string("\x03\x04\x00\x80", 4)); }, "g_objbt.dat",
       16 + 4 * 0x11},
      // Two root slots linking one node: the later one is named.
      {"index node linked twice",
       [](CliInspect& t) {
         std::string link;
         for (uint64_t slot = 0; slot < 0xFF && link.empty(); ++slot) {
           if ((t.ByteAt("g_objbt.dat", 16 + 4 * slot + 3) & 0x80) == 0) continue;
           for (uint64_t b = 0; b < 4; ++b) link += char(t.ByteAt("g_objbt.dat", 16 + 4 * slot + b));
         }
         ASSERT_FALSE(link.empty()) << "no root slot below 0xFF links a node";
         t.Patch("g_objbt.dat", 16 + 4 * 0xFF, link);
       },
       "g_objbt.dat", 16 + 4 * 0xFF},
      {"name past the data end",
       [](CliInspect& t) { t.Patch("05/00000004_objid.dat", 12 + 29 * 2 + 16, std::string("\x00\x00\x01\x00", 4)); },
       "05/00000004_objid.dat", 12 + 29 * 2 + 16},
      {"name bytes changed (hash no longer matches)",
       [](CliInspect& t) {
         t.Patch("05/00000004_objdt.dat", 4, "B"); /* "C:" -> "B:" */
       },
       "05/00000004_objid.dat", 12 + 0},
      {"parent after its child",
       [](CliInspect& t) { t.Patch("05/00000004_objid.dat", 12 + 29 + 8, std::string("\x05", 1)); },
       "05/00000004_objid.dat", 12 + 29 + 8},
      {"missing events.dat", [](CliInspect& t) { fs::remove(t.Path("05/00000002_events.dat")); },
       "05/00000002_events.dat", 0},
      {"file readable by others",
       [](CliInspect& t) { fs::permissions(t.Path("05/00000001_objid.dat"), fs::perms(0644)); },
       "05/00000001_objid.dat", 0},
  };
  const std::string pristine = dir_.str() + "-pristine";
  fs::copy(dir_.path(), pristine, fs::copy_options::recursive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.path());
    fs::copy(pristine, dir_.path(), fs::copy_options::recursive);
    fs::permissions(dir_.path(), fs::perms(0700));
    c.damage(*this);
    auto before = clitest::SnapshotFolder(dir_.str());
    auto r = RunCli(Args({"verify", "-o", "json"}));
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    bool named = false;
    for (const auto& line : Json(r)) {
      if (line["kind"] != "damage") continue;
      const std::string file = line["file"];
      const bool fileMatches = file.size() >= std::strlen(c.file) &&
                               file.compare(file.size() - std::strlen(c.file), std::string::npos, c.file) == 0;
      const bool cutNamed =
          c.offset != ~0ull || line["problem"].get<std::string>().find("cut off") != std::string::npos;
      if (fileMatches && (c.offset == ~0ull || line["offset"] == c.offset) && cutNamed) named = true;
    }
    EXPECT_TRUE(named) << r.out;
    EXPECT_EQ(clitest::SnapshotFolder(dir_.str()), before);
  }
  fs::remove_all(pristine);
}

// Root slots of the global index given other records, and a link off the
// grid between them: each is named at its slot, in the order of the slots.
TEST_F(CliInspect, VerifyNamesRecordsFiledUnderOtherHashBitsInSlotOrder) {
  auto slotBytes = [&](uint64_t slot) {
    std::string b;
    for (uint64_t i = 0; i < 4; ++i) b += char(ByteAt("g_objbt.dat", 16 + 4 * slot + i));
    return b;
  };
  std::vector<uint64_t> records;  // root slots that hold a record
  for (uint64_t slot = 0; slot < 256; ++slot) {
    const std::string b = slotBytes(slot);
    if (b != std::string(4, '\0') && (uint8_t(b[3]) & 0x80) == 0) records.push_back(slot);
  }
  ASSERT_GE(records.size(), 2u);
  const uint64_t first = records[0], second = records[1];
  ASSERT_LT(first + 1, 256u);
  const std::string a = slotBytes(first), b = slotBytes(second);
  Patch("g_objbt.dat", 16 + 4 * first, b);
  Patch("g_objbt.dat", 16 + 4 * second, a);
  const uint64_t between = first + 1 < second ? first + 1 : second + 1;
  Patch("g_objbt.dat", 16 + 4 * between, std::string("\x03\x04\x00\x80", 4));
  auto r = RunCli(Args({"verify", "-o", "json"}));
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  std::vector<std::pair<uint64_t, bool>> named;  // offset, filed under other bits (else the link)
  for (const auto& line : Json(r)) {
    if (line["kind"] != "damage") continue;
    const std::string file = line["file"];
    if (file.size() < 11 || file.compare(file.size() - 11, 11, "g_objbt.dat") != 0) continue;
    const std::string problem = line["problem"];
    named.emplace_back(line["offset"].get<uint64_t>(),
                       problem.find("filed under other hash bits") != std::string::npos);
  }
  std::vector<std::pair<uint64_t, bool>> want = {{16 + 4 * first, true}, {16 + 4 * second, true}};
  want.insert(between < second ? want.begin() + 1 : want.end(), {16 + 4 * between, false});
  EXPECT_EQ(named, want) << r.out;
}

TEST_F(CliInspect, VerifyReportsSetAsideCopiesAsEvidenceNotDamage) {
  fs::copy_file(Path("05/00000001_objbt.dat"), Path("05/00000001_objbt.dat.damaged"));
  // A segment the engine failed: its events.dat set aside, no live one.
  fs::rename(Path("05/00000002_events.dat"), Path("05/00000002_events.dat.damaged"));
  auto r = RunCli(Args({"verify", "-o", "json"}));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  std::set<std::string> kept;
  for (const auto& line : Json(r))
    if (line["kind"] == "set_aside") kept.insert(line["file"].get<std::string>());
  EXPECT_EQ(kept, (std::set<std::string>{"05/00000001_objbt.dat.damaged", "05/00000002_events.dat.damaged"}));
}

// A damaged events.dat that the writer sets aside leaves an empty stand-in:
// verify and disk-usage name both, neither as damage.
TEST_F(CliInspect, VerifyAndDiskUsageNameTheStandInOfASetAsideEventsFile) {
  // The current segment's header damaged in two fields over a length off
  // the record grid: nothing vouches for a repair.
  Patch("05/00000004_events.dat", 0, "XXXXXXXX");
  std::ofstream(Path("05/00000004_events.dat"), std::ios::binary | std::ios::app) << 'x';
  Ok({"add", "5", "--input", "-"}, clitest::RecordBytes(99));
  ASSERT_TRUE(fs::exists(Path("05/00000004_events.dat.damaged")));
  ASSERT_EQ(fs::file_size(Path("05/00000004_events.dat")), 12u);
  auto r = RunCli(Args({"verify", "-o", "json"}));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  std::set<std::string> kept, standIns;
  for (const auto& line : Json(r)) {
    if (line["kind"] == "set_aside") kept.insert(line["file"].get<std::string>());
    if (line["kind"] == "stand_in") standIns.insert(line["file"].get<std::string>());
    if (line["kind"] == "summary") {
      EXPECT_EQ(line["stand_ins"], 1);
    }
  }
  EXPECT_EQ(kept, (std::set<std::string>{"05/00000004_events.dat.damaged"}));
  EXPECT_EQ(standIns, (std::set<std::string>{"05/00000004_events.dat"}));
  r = RunCli(Args({"verify"}));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("empty stand-in for the set-aside copy (never appended to): 05/00000004_events.dat (12 bytes)"),
            std::string::npos)
      << r.out;
  bool flagged = false;
  for (const auto& line : Json(Ok({"disk-usage", "5", "--files", "-o", "json"}))) {
    const bool standIn = line.value("stand_in", false);
    // The total line names no file: value(), since operator[] of a const
    // object with no such key is undefined (an assertion in a Debug build).
    EXPECT_EQ(standIn, line.value("file", std::string()) == "05/00000004_events.dat") << line.dump();
    flagged = flagged || standIn;
  }
  EXPECT_TRUE(flagged);
  EXPECT_NE(
      Ok({"disk-usage", "5", "--files"}).out.find("05/00000004_events.dat  (empty stand-in for the set-aside copy)"),
      std::string::npos);
}

TEST_F(CliInspect, VerifyBesideALiveWriterChangesNothing) {
  clitest::CliProcess writer(Args({"add", "5", "--input", "-"}));
  std::string bytes;
  for (uint32_t i = 35; i < 60; ++i) bytes += clitest::RecordBytes(i);
  ASSERT_TRUE(writer.Write(bytes));
  ASSERT_TRUE(writer.WaitForLines(25));
  auto before = clitest::SnapshotFolder(dir_.str());
  auto r = RunCli(Args({"verify"}));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(clitest::SnapshotFolder(dir_.str()), before);
  EXPECT_EQ(writer.Finish(), 0);
}

// A writer that rotates every 3 records and drops segments past 30 while
// verify runs again and again: files appear, grow and vanish under it, and
// none of that is damage.
TEST_F(CliInspect, VerifyFindsNoDamageInAFolderAWriterIsChanging) {
  clitest::CliProcess writer(
      Args({"add", "5", "--input", "-", "--limit", "segment-events=3", "--limit", "total-events=30"}));
  std::atomic<bool> stop{false};
  // The writer prints an id per record into a pipe no one reads here: stay
  // well below what the pipe holds, or the writer (and the feeder) block.
  std::thread feeder([&] {
    for (uint32_t i = 100; !stop && i < 1600; ++i) {
      if (!writer.Write(clitest::RecordBytes(i))) break;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  for (int run = 0; run < 60; ++run) {
    auto r = RunCli(Args({"verify", "5"}));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    if (r.exitCode != 0) break;
  }
  stop = true;
  feeder.join();
  EXPECT_EQ(writer.Finish(), 0);
}

// What disk-usage reports equals the apparent sizes of the files, counted
// one by one here: every file, set-aside and foreign ones included.
TEST_F(CliInspect, DiskUsageSumsEveryFile) {
  fs::copy_file(Path("05/00000001_objbt.dat"), Path("05/00000001_objbt.dat.damaged"));
  std::ofstream(Path("05/notes.txt")) << "not the engine's";
  // The layout file the tools keep beside the engine's files is ours.
  Ok({"layout", "set", "5", "a:u8@0{one=1}"});
  const uint64_t layoutBytes = fs::file_size(Path("05/record_layout.lvl"));
  std::map<std::string, uint64_t> byPart;  // "" for the report folder itself
  uint64_t total = 0;
  for (auto it = fs::recursive_directory_iterator(dir_.path()); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    std::string rel = fs::relative(it->path(), dir_.path()).string();
    std::string part = rel.find('/') == std::string::npos ? "" : rel.substr(0, rel.find('/'));
    byPart[part] += it->file_size();
    total += it->file_size();
  }
  auto r = Ok({"disk-usage", "-o", "json"});
  std::map<std::string, uint64_t> reported;
  // The loop below checks the total only where it finds one: there is one.
  int totals = 0;
  for (const auto& line : Json(r)) totals += line["scope"] == "total" ? 1 : 0;
  ASSERT_EQ(totals, 1) << r.out;
  for (const auto& line : Json(r)) {
    if (line["scope"] == "total") {
      EXPECT_EQ(line["bytes"], total);
      EXPECT_EQ(line["set_aside_bytes"], fs::file_size(Path("05/00000001_objbt.dat.damaged")));
      EXPECT_EQ(line["other_bytes"], 16u);
    } else if (line["scope"] == "database") {
      char name[8];
      std::snprintf(name, sizeof name, "%02X", line["database"].get<unsigned>());
      reported[name] = line["bytes"];
    } else {
      reported[""] += line["bytes"].get<uint64_t>();
    }
  }
  EXPECT_EQ(reported, byPart);

  auto one = Json(Ok({"disk-usage", "5", "-o", "json"}));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]["bytes"], byPart["05"]);

  // stats all counts the same files of the engine's: database 0, the
  // global dictionary and segments.dat included.
  auto stats = Json(Ok({"stats", "all", "-o", "json"}));
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0]["bytes"], total - 16 - layoutBytes);
  EXPECT_EQ(stats[0]["events"], 35);

  // Each file by kind; the text marks only what is not ours, sizes for a person.
  std::map<std::string, std::string> kinds;
  for (const auto& line : Json(Ok({"disk-usage", "5", "--files", "-o", "json"}))) {
    if (line["scope"] == "file") kinds[line["file"].get<std::string>()] = line["kind"];
  }
  EXPECT_EQ(kinds["05/record_layout.lvl"], "kept");
  EXPECT_EQ(kinds["05/notes.txt"], "other");
  EXPECT_EQ(kinds["05/00000001_objbt.dat.damaged"], "set_aside");
  EXPECT_EQ(kinds["05/segments.dat"], "own");
  auto text = Ok({"disk-usage", "5", "--files"});
  EXPECT_NE(text.out.find("05/notes.txt  (not ours)"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("05/record_layout.lvl\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(lgvcli::FormatSize(byPart["05"])), std::string::npos) << text.out;
  auto exact = Ok({"disk-usage", "5", "--bytes"});
  EXPECT_NE(exact.out.find(std::to_string(byPart["05"])), std::string::npos) << exact.out;
}

TEST_F(CliInspect, ObjectsOfDatabaseZeroListTheGlobalDictionary) {
  auto r = Ok({"objects", "0", "-o", "json"});
  std::set<std::string> names;
  for (const auto& line : Json(r)) names.insert(line["name"].get<std::string>());
  EXPECT_TRUE(names.count("C:\\Ünïcode\\n0.txt")) << r.out;
  EXPECT_TRUE(names.count("C:\\Ünïcode\\n39.txt")) << r.out;
  EXPECT_TRUE(names.count("C:\\Ünïcode")) << r.out;
}

TEST_F(CliInspect, VacuumRemovesOnlyTheOldestSegmentsAndOnlyOwnFiles) {
  fs::copy_file(Path("05/00000001_objbt.dat"), Path("05/00000001_objbt.dat.damaged"));
  std::ofstream(Path("05/notes.txt")) << "not the engine's";
  std::ofstream(Path("05/00000001_notes.txt")) << "not the engine's either";
  auto before = clitest::SnapshotFolder(dir_.str());
  // Exact sizes of what goes, to hold against what --bytes and the default
  // print below.
  uint64_t segmentOne = 0;
  for (const auto& [name, bytes] : before) {
    if (name.rfind("05/00000001_", 0) == 0 && name.find("notes") == std::string::npos) segmentOne += bytes.size();
  }
  auto r = Ok({"vacuum", "5", "--events", "20", "--bytes"});
  EXPECT_NE(r.out.find("removed segment 1 (10 events, " + std::to_string(segmentOne) + ")"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("removed segment 2 (10 events"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("removed segment 3"), std::string::npos) << r.out;
  auto after = clitest::SnapshotFolder(dir_.str());
  for (const auto& [name, bytes] : before) {
    const bool dropped =
        name.rfind("05/00000001_obj", 0) == 0 || name.rfind("05/00000002_", 0) == 0 || name == "05/00000001_events.dat";
    if (dropped) {
      EXPECT_EQ(after.count(name), 0u) << name;
    } else if (name != "05/segments.dat") {
      ASSERT_EQ(after.count(name), 1u) << name;
      EXPECT_EQ(after.at(name), bytes) << name;  // kept segments, foreign files, the global dictionary
    }
  }
  auto left = Ok({"events", "5", "-n", "all", "-o", "json"});
  ASSERT_EQ(left.lines.size(), 15u);
  EXPECT_EQ(nlohmann::json::parse(left.lines.front())["id"], "0500000300000000");

  auto again = Ok({"vacuum", "5", "--events", "20"});
  EXPECT_NE(again.out.find("nothing to remove"), std::string::npos) << again.out;
  for (const auto& args : std::vector<std::vector<std::string>>{{"vacuum", "5"},
                                                                {"vacuum", "5", "--events", "1", "--age", "1d"},
                                                                {"vacuum", "5", "--size", "lots"},
                                                                {"vacuum", "0", "--events", "1"}}) {
    clitest::ExpectUsageError(Args(args), RunCli(Args(args)));
  }
}

// databases prints a person's sizes by default and exact counts with
// --bytes; json always the exact count.
TEST_F(CliInspect, DatabasesPrintsSizesForAPersonAndExactWithBytes) {
  auto json = Ok({"databases", "-o", "json"});
  uint64_t bytes = 0;
  for (const auto& line : Json(json)) {
    if (line["database"] == 5) bytes = line["bytes"].get<uint64_t>();
  }
  ASSERT_GT(bytes, 1024u);  // shown in K by default
  auto row = [](const clitest::CliResult& r) {
    for (const std::string& line : r.lines) {
      if (line.rfind("5 ", 0) == 0) return line;
    }
    return std::string();
  };
  const std::string exact = row(Ok({"databases", "--bytes"}));
  EXPECT_NE(exact.find(" " + std::to_string(bytes) + " "), std::string::npos) << exact;
  const std::string shown = row(Ok({"databases"}));
  EXPECT_EQ(shown.find(" " + std::to_string(bytes) + " "), std::string::npos) << shown;
  EXPECT_NE(shown.find("K "), std::string::npos) << shown;
}

}  // namespace
