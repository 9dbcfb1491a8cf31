// logvane find, name, info, prop, objects and events --object-at: objects
// made in one run of the command line and read back in another.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "cli/cli_runner.h"
#include "support/test_env.h"

namespace {

using clitest::RunCli;
using Lines = std::vector<std::string>;

class CliObjects : public ::testing::Test {
 protected:
  std::string folder() const { return (dir_.path() / "report").string(); }
  clitest::CliResult Cli(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), {"--folder", folder()});
    return RunCli(args, input);
  }
  // The id that find prints, or "" (with the failure recorded) when it fails.
  std::string Find(std::vector<std::string> args) {
    args.insert(args.begin(), "find");
    auto r = Cli(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.lines.size(), 1u) << r.out;
    return r.lines.empty() ? std::string() : r.lines[0];
  }
  std::string Name(const std::string& id) {
    auto r = Cli({"name", id});
    EXPECT_EQ(r.exitCode, 0) << id << ": " << r.err;
    EXPECT_EQ(r.lines.size(), 1u) << r.out;
    return r.lines.empty() ? std::string() : r.lines[0];
  }
  // Only add and find --create make a report folder.
  void MakeReportFolder() { ASSERT_FALSE(Find({"0", "folder", "/seed", "--create"}).empty()); }
  // Database 5 with one 94-byte record, so that it has a segment to hold objects.
  void MakeDatabaseFive() {
    auto r = Cli({"add", "5", "--record-size", "94", "--hex", clitest::RecordHex(0)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // info's "label  value" rows; a repeated label keeps the first value.
  static std::map<std::string, std::string> Rows(const Lines& lines) {
    std::map<std::string, std::string> rows;
    for (const std::string& line : lines) {
      size_t gap = line.find("  ");
      if (gap == std::string::npos || gap == 0) continue;
      size_t value = line.find_first_not_of(' ', gap);
      rows.emplace(line.substr(0, gap), value == std::string::npos ? "" : line.substr(value));
    }
    return rows;
  }
  lgvtest::TempDir dir_;
};

TEST_F(CliObjects, FindThenNameGivesTheNameBackAcrossRuns) {
  const std::string id = Find({"0", "file", "/usr/lib/x.so", "--create"});
  ASSERT_EQ(id.size(), 16u);
  EXPECT_EQ(id.substr(0, 2), "00");  // the global dictionary of database 0
  EXPECT_EQ(Name(id), "/usr/lib/x.so");
  // Found again without --create, in any case; the name keeps the first case.
  EXPECT_EQ(Find({"0", "file", "/usr/lib/x.so"}), id);
  EXPECT_EQ(Find({"0", "1", "/USR/LIB/X.SO"}), id);
  EXPECT_EQ(Name(id), "/usr/lib/x.so");
}

// Every ASCII letter folds, the first and last of the range included, which
// way round the names were made.
TEST_F(CliObjects, FindIgnoresTheCaseOfEveryLetter) {
  const std::string lower = "/abcdefghijklmnopqrstuvwxyz", upper = "/ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string madeLower = Find({"0", "file", lower + "/1", "--create"});
  const std::string madeUpper = Find({"0", "file", upper + "/2", "--create"});
  ASSERT_EQ(madeLower.size(), 16u);
  ASSERT_EQ(madeUpper.size(), 16u);
  EXPECT_EQ(Find({"0", "file", upper + "/1"}), madeLower);
  EXPECT_EQ(Find({"0", "file", lower + "/2"}), madeUpper);
  const std::string madeZ = Find({"0", "file", "/z/3", "--create"});
  EXPECT_EQ(Find({"0", "file", "/Z/3"}), madeZ);
}

TEST_F(CliObjects, NamesOfEachTypeWordRoundTrip) {
  struct Case {
    const char* type;
    const char* name;
  } cases[] = {
      {"file", "C:\\dir\\file.txt"},
      {"folder", "/var/log"},
      {"key", "HKLM\\Software\\X"},
      {"value", "HKLM\\Software\\X\\V"},  // one object: values are not split
      {"drive", "D:"},
      {"unc", "\\\\srv"},
      {"hive", "HKEY_USERS"},
      {"77", "any name: spaces, \\ and / alike"},
      // Both conversions: two- and three-byte UTF-8 and a surrogate pair.
      {"file", "/tmp/\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80.txt"},
  };
  for (const Case& c : cases) {
    const std::string id = Find({"0", c.type, c.name, "--create"});
    EXPECT_EQ(Name(id), c.name) << c.type;
  }
}

// A name longer than the first read of a name takes (32,768 units) comes
// back whole, alone and in a bulk run between short ones.
TEST_F(CliObjects, ANameLongerThanTheFirstReadComesBackWhole) {
  const std::string longName = "/" + std::string(20000, 'a') + "/" + std::string(20000, 'b') + "/\xC3\xBC";
  const std::string longId = Find({"0", "file", longName, "--create"});
  const std::string shortId = Find({"0", "file", "/short", "--create"});
  ASSERT_EQ(longId.size(), 16u);
  EXPECT_EQ(Name(longId), longName);
  auto r = Cli({"name", "--input", "-"}, shortId + "\n" + longId + "\n" + shortId + "\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "/short\n" + longName + "\n/short\n");
}

TEST_F(CliObjects, TheHostObjectIsIdTwo) {
  // The host object is the program that runs the service: here logvane itself.
  const std::string host = std::filesystem::canonical(LOGVANE_CLI_PATH).string();
  MakeReportFolder();
  EXPECT_EQ(Name("2"), host);
  EXPECT_EQ(Find({"0", "file", host}), "0000000000000002");
}

TEST_F(CliObjects, FindWithoutCreateOfAMissingNameFails) {
  MakeReportFolder();
  auto r = Cli({"find", "0", "file", "/not/there"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("logvane: database 0 has no object '/not/there' of type 1 (file) (FindObject(0, 1 (file), "
                       "'/not/there'): 0x800000C5"),
            std::string::npos)
      << r.err;
}

TEST_F(CliObjects, ParentNamesAPathBelowAnObject) {
  const std::string parent = Find({"0", "folder", "/p", "--create"});
  const std::string child = Find({"0", "file", "q", "--parent", parent, "--create"});
  EXPECT_EQ(Name(child), "/p\\q");
  EXPECT_EQ(Find({"0", "file", "q", "--parent", parent}), child);
  // The parent must be an object of the database searched.
  auto r = Cli({"find", "0", "file", "q", "--parent", "0000000000000099"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
}

// The command line's own failure lines; the engine's trace lines (level 300
// by default) may stand beside them.
int CliErrorLines(const std::string& err) {
  int n = 0;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) n += line.rfind("logvane: ", 0) == 0 ? 1 : 0;
  return n;
}

TEST_F(CliObjects, BulkFindAndNameKeepLineOrderWithEmptyLinesForFailures) {
  // The second line is empty (no name), the fourth is not there to find.
  auto created = Cli({"find", "0", "file", "--input", "-", "--create"}, "/a/one\n\n/a/two\n");
  EXPECT_EQ(created.exitCode, 1);
  ASSERT_EQ(created.lines.size(), 3u) << created.out;
  EXPECT_EQ(created.lines[1], "");
  EXPECT_EQ(CliErrorLines(created.err), 1) << created.err;

  auto found = Cli({"find", "0", "file", "--input", "-"}, "/a/two\n/a/three\n/a/one");  // no final newline
  EXPECT_EQ(found.exitCode, 1);
  EXPECT_EQ(found.lines, (Lines{created.lines[2], "", created.lines[0]}));
  EXPECT_NE(found.err.find("'/a/three'): 0x800000C5"), std::string::npos) << found.err;

  const std::string ids = created.lines[2] + "\nnot-an-id\n00000000FFFFFFF0\n" + created.lines[0] + "\n";
  auto named = Cli({"name", "--input", "-"}, ids);
  EXPECT_EQ(named.exitCode, 1);
  EXPECT_EQ(named.lines, (Lines{"/a/two", "", "", "/a/one"}));
  EXPECT_EQ(CliErrorLines(named.err), 2) << named.err;

  // All lines good: exit 0. Input from a file works the same way.
  const std::filesystem::path list = dir_.path() / "ids.txt";
  { std::ofstream(list) << created.lines[0] << "\n" << created.lines[2] << "\n"; }
  auto clean = Cli({"name", "--input", list.string()});
  EXPECT_EQ(clean.exitCode, 0) << clean.err;
  EXPECT_EQ(clean.lines, (Lines{"/a/one", "/a/two"}));
  EXPECT_EQ(Cli({"name", "--input", (dir_.path() / "missing.txt").string()}).exitCode, 1);
}

// Names written straight into the output line and taken back when they
// turn out not to be plain ASCII: a name beyond ASCII is printed whole, one
// with a line break gets the empty line of a failure; the lines around them
// are untouched.
TEST_F(CliObjects, BulkNamesBeyondAsciiOrWithALineBreakLeaveTheOtherLinesWhole) {
  const std::string plain = Find({"0", "file", "/plain/one", "--create"});
  const std::string wide = Find({"0", "file", "/plain/\xC3\xBC\xE2\x82\xAC", "--create"});
  const std::string broken = Find({"0", "file", "/plain/two\nlines", "--create"});
  const std::string other = Find({"0", "file", "/plain/other", "--create"});
  auto r = Cli({"name", "--input", "-"}, plain + "\n" + broken + "\n" + wide + "\n" + broken + "\n" + other + "\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "/plain/one\n\n/plain/\xC3\xBC\xE2\x82\xAC\n\n/plain/other\n");
  EXPECT_EQ(CliErrorLines(r.err), 2) << r.err;
  EXPECT_NE(r.err.find("the name holds a line break"), std::string::npos) << r.err;
}

TEST_F(CliObjects, BulkInputWithCrLfLinesReadsTheSameAsLf) {
  // A list saved by a Windows editor: the CR is the line's end, not part of
  // the name, and must neither fail the lookup nor reach a created object.
  auto created = Cli({"find", "0", "file", "--input", "-", "--create"}, "/a/one\r\n/a/two\r\n");
  ASSERT_EQ(created.exitCode, 0) << created.err;
  ASSERT_EQ(created.lines.size(), 2u) << created.out;
  EXPECT_EQ(Cli({"find", "0", "file", "--input", "-"}, "/a/one\n/a/two").lines, created.lines);
  auto named = Cli({"name", "--input", "-"}, created.lines[0] + "\r\n" + created.lines[1] + "\r\n");
  EXPECT_EQ(named.exitCode, 0) << named.err;
  EXPECT_EQ(named.lines, (Lines{"/a/one", "/a/two"}));
}

TEST_F(CliObjects, PropertiesRoundTrip) {
  const std::string id = Find({"0", "file", "/etc/conf", "--create"});
  std::string big;  // past the command's first 512-byte read
  for (int i = 0; i < 600; ++i) big += "0123456789ABCDEF"[i % 16] + std::string(1, "FEDCBA9876543210"[i % 16]);
  struct Case {
    std::vector<std::string> set;
    std::vector<std::string> get;
    std::string printed;
  } cases[] = {
      {{"--hex", "00FF10"}, {}, "00FF10"},
      {{"--hex", "0xdeadbeef"}, {"-o", "hex"}, "DEADBEEF"},
      {{"--text", "h\xC3\xA9llo world"}, {"-o", "text"}, "h\xC3\xA9llo world"},
      {{"--text", "AB"}, {"-o", "hex"}, "4142"},  // the UTF-8 bytes, no terminator
      {{"--hex", big}, {}, big},
  };
  uint32_t key = 0x100;
  for (const Case& c : cases) {
    std::vector<std::string> set = {"prop", "set", id, std::to_string(key)};
    set.insert(set.end(), c.set.begin(), c.set.end());
    auto s = Cli(set);
    EXPECT_EQ(s.exitCode, 0) << s.err;
    std::vector<std::string> get = {"prop", "get", id, "0x" + std::to_string(key / 256) + "00"};
    get.insert(get.end(), c.get.begin(), c.get.end());
    auto g = Cli(get);
    EXPECT_EQ(g.exitCode, 0) << g.err;
    EXPECT_EQ(g.lines, Lines{c.printed}) << c.set.back().substr(0, 20);
    key += 0x100;
  }
  // Setting a key again replaces its value.
  ASSERT_EQ(Cli({"prop", "set", id, "7", "--hex", "01"}).exitCode, 0);
  ASSERT_EQ(Cli({"prop", "set", id, "7", "--hex", "0203"}).exitCode, 0);
  EXPECT_EQ(Cli({"prop", "get", id, "7"}).lines, Lines{"0203"});

  auto missing = Cli({"prop", "get", id, "8"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("0x8000004C Not found"), std::string::npos) << missing.err;
  // Bytes that are not UTF-8 are not printed as text.
  ASSERT_EQ(Cli({"prop", "set", id, "9", "--hex", "C3FF"}).exitCode, 0);
  auto binary = Cli({"prop", "get", id, "9", "-o", "text"});
  EXPECT_EQ(binary.exitCode, 1);
  EXPECT_TRUE(binary.out.empty());
}

TEST_F(CliObjects, InfoShowsTypeParentHashAndStoredNameForm) {
  const std::string folderId = Find({"0", "folder", "/usr/lib", "--create"});
  const std::string fileId = Find({"0", "file", "/usr/lib/x.so", "--create"});
  // "/" and two CJK units: 6 bytes in UTF-16, 7 in UTF-8, so UTF-16 is kept.
  const std::string wideId = Find({"0", "file", "/usr/lib/\xE6\x97\xA5\xE6\x9C\xAC", "--create"});

  auto r = Cli({"info", fileId});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto rows = Rows(r.lines);
  EXPECT_EQ(rows["id"], fileId);
  EXPECT_EQ(rows["name"], "/usr/lib/x.so");
  EXPECT_EQ(rows["type (links followed)"], "1 (file)");
  EXPECT_EQ(rows["record type"], "1 (file)");
  EXPECT_EQ(rows["parent"], folderId);
  EXPECT_EQ(rows["stored name"], "UTF-8, 5 bytes");  // "/x.so" keeps its slash
  EXPECT_EQ(rows["hash"].size(), 16u);
  EXPECT_EQ(rows["properties"], "0");

  auto folder = Cli({"info", folderId});
  ASSERT_EQ(folder.exitCode, 0) << folder.err;
  auto folderRows = Rows(folder.lines);
  // A folder's chain starts at the folder: its own hash, then its parent's.
  EXPECT_EQ(folderRows["hashes (chain)"], folderRows["hash"]);
  EXPECT_EQ(folderRows["ancestors (chain)"], folderRows["parent"] + "  /usr");
  EXPECT_EQ(folderRows["type (links followed)"], "2 (folder)");

  auto wide = Cli({"info", wideId});
  ASSERT_EQ(wide.exitCode, 0) << wide.err;
  EXPECT_EQ(Rows(wide.lines)["stored name"], "UTF-16LE, 6 bytes");

  auto missing = Cli({"info", "00000000000FFFFF"});
  EXPECT_EQ(missing.exitCode, 1);
}

TEST_F(CliObjects, ObjectsListsEveryObjectOfTheSegmentsAsJsonAndText) {
  MakeDatabaseFive();
  const std::string file = Find({"5", "file", "/x/y", "--create"});
  const std::string key = Find({"5", "key", "HKLM\\K", "--create"});
  EXPECT_EQ(file.substr(0, 2), "05");

  auto r = Cli({"objects", "5", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, nlohmann::json> byName;
  for (const std::string& line : r.lines) {
    nlohmann::json j = nlohmann::json::parse(line);  // throws, failing the test, on a bad line
    EXPECT_EQ(j["database"], 5);
    byName[j["name"].get<std::string>()] = j;
  }
  const std::set<std::string> names = {"/x", "/x/y", "HKLM", "HKLM\\K"};
  ASSERT_EQ(byName.size(), names.size()) << r.out;
  for (const std::string& n : names) ASSERT_TRUE(byName.count(n)) << n << "\n" << r.out;
  EXPECT_EQ(byName["/x/y"]["id"], file);
  EXPECT_EQ(byName["/x/y"]["type"], 1);
  EXPECT_EQ(byName["/x/y"]["type_name"], "file");
  EXPECT_EQ(byName["/x"]["type_name"], "folder");
  EXPECT_EQ(byName["HKLM"]["type"], 24);
  EXPECT_EQ(byName["HKLM\\K"]["id"], key);

  auto text = Cli({"objects", "5"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  ASSERT_EQ(text.lines.size(), names.size());
  bool listed = false;
  for (const std::string& line : text.lines)
    listed |= line.rfind(file + "  1 (file)", 0) == 0 && line.ends_with(" /x/y");
  EXPECT_TRUE(listed) << text.out;
}

TEST_F(CliObjects, EventsObjectAtNamesTheObjectInEachRecord) {
  const std::string global = Find({"0", "file", "/srv/a.log", "--create"});
  MakeDatabaseFive();
  const std::string local = Find({"5", "folder", "/srv/data", "--create"});
  // Records whose bytes 8..15 hold an object id, little-endian.
  auto recordWith = [](uint32_t i, const std::string& id) {
    std::string hex = clitest::RecordHex(i);
    for (int k = 0; k < 8; ++k) hex.replace(16 + 2 * k, 2, id.substr(14 - 2 * k, 2));
    return hex;
  };
  const std::string zero(16, '0');
  std::vector<std::string> records = {recordWith(1, global), recordWith(2, local), recordWith(3, zero),
                                      recordWith(4, global)};
  std::vector<std::string> add = {"add", "5"};
  for (const auto& rec : records) add.insert(add.end(), {"--hex", rec});
  auto added = Cli(add);
  ASSERT_EQ(added.exitCode, 0) << added.err;

  auto r = Cli({"events", "5", "--from", "1", "--object-at", "8"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 4u) << r.out;
  const char* expected[] = {" /srv/a.log", " /srv/data", " -", " /srv/a.log"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r.lines[i], added.lines[i] + " " + records[i] + expected[i]);
  }
  auto json = Cli({"events", "5", "--from", "1", "-n", "1", "-o", "json", "--object-at", "8"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  auto j = nlohmann::json::parse(json.lines.at(0));
  EXPECT_EQ(j["object_id"], global);
  EXPECT_EQ(j["object"], "/srv/a.log");

  // An id that names no object: the record is printed without a name, the
  // reason is said once and counted at the end, and the run does not fail.
  auto unknown = Cli({"events", "5", "--from", "0", "-n", "2", "--object-at", "0"});
  EXPECT_EQ(unknown.exitCode, 0) << unknown.err;
  ASSERT_EQ(unknown.lines.size(), 2u);
  EXPECT_TRUE(unknown.lines[0].ends_with(" ?")) << unknown.lines[0];
  EXPECT_NE(unknown.err.find("printed without a name: "), std::string::npos) << unknown.err;
  EXPECT_NE(unknown.err.find("objects printed without a name: 2 "), std::string::npos) << unknown.err;
  // An id that would end beyond the 94-byte record.
  EXPECT_EQ(Cli({"events", "5", "--object-at", "87"}).exitCode, 2);
}

TEST_F(CliObjects, IdsOfADynamicDatabaseAreNamedWithDb) {
  auto made = Cli({"add", "alerts", "--record-size", "94", "--hex", clitest::RecordHex(0)});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string id = Find({"alerts", "file", "/d/e", "--create"});
  ASSERT_EQ(id.size(), 16u);
  EXPECT_GE(std::stoul(id.substr(0, 2), nullptr, 16), 0x30u);
  EXPECT_EQ(Cli({"name", id}).exitCode, 2);
  auto named = Cli({"name", id, "--db", "alerts"});
  EXPECT_EQ(named.exitCode, 0) << named.err;
  EXPECT_EQ(named.lines, Lines{"/d/e"});
  ASSERT_EQ(Cli({"prop", "set", id, "1", "--hex", "AA", "--db", "alerts"}).exitCode, 0);
  EXPECT_EQ(Cli({"prop", "get", id, "1", "--db", "alerts"}).lines, Lines{"AA"});
  auto info = Cli({"info", id, "--db", "alerts"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(Rows(info.lines)["stored name"], "UTF-8, 2 bytes");
}

TEST_F(CliObjects, CommandsThatDoNotCreateNeedAReportFolderAndMakeNone) {
  const std::vector<std::vector<std::string>> commands = {
      {"stats"},
      {"databases"},
      {"events", "1"},
      {"objects", "0"},
      {"name", "2"},
      {"info", "2"},
      {"prop", "get", "2", "1"},
      {"prop", "set", "2", "1", "--hex", "00"},
      {"find", "0", "file", "/a"},
      {"purge", "all"},
      {"update", "0100000100000000", "--hex", "00"},
  };
  // A folder that is not there, and one that holds other files.
  const std::filesystem::path other = dir_.path() / "other";
  std::filesystem::create_directory(other);
  { std::ofstream(other / "notes.txt") << "mine"; }
  for (const auto& command : commands) {
    auto missing = Cli(command);
    EXPECT_EQ(missing.exitCode, 1) << command[0] << ": " << missing.err;
    EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
    EXPECT_FALSE(std::filesystem::exists(folder())) << command[0];

    std::vector<std::string> args = {"--folder", other.string()};
    args.insert(args.end(), command.begin(), command.end());
    auto foreign = RunCli(args);
    EXPECT_EQ(foreign.exitCode, 1) << command[0] << ": " << foreign.err;
    EXPECT_NE(foreign.err.find("is not a report folder"), std::string::npos) << foreign.err;
    EXPECT_TRUE(foreign.out.empty()) << foreign.out;
  }
  EXPECT_EQ(clitest::SnapshotFolder(other.string()).size(), 1u);
}

TEST_F(CliObjects, UsageErrorsExitTwoAndTouchNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"find"},
      {"find", "0"},
      {"find", "0", "file"},                        // neither NAME nor --input
      {"find", "0", "file", "/a", "--input", "-"},  // both
      {"find", "0", "gadget", "/a"},                // unknown type word
      {"find", "0", "256", "/a"},                   // more than a byte
      {"find", "0", "file", ""},                    // empty name
      {"find", "0", "file", "\xFF"},                // not UTF-8
      {"find", "48", "file", "/a"},                 // not a fixed index
      {"find", "0", "file", "/a", "--flags", "lots"},
      {"find", "0", "file", "/a", "--flags", "0x100000000"},
      {"find", "0", "file", "/a", "--parent", "zz"},
      {"find", "5", "file", "/a", "--parent", "0600000100000001"},  // another database's object
      {"name"},
      {"name", "zz"},
      {"name", "00000000000000001"},                 // 17 digits
      {"name", "3000000100000001"},                  // dynamic id without --db
      {"name", "0500000100000001", "--db", "logs"},  // fixed id with --db
      {"name", "FF00000000000001"},
      {"name", "1", "--input", "-"},
      {"name", "0"},  // id 0 names no object
      {"name", "0x0000000000000000"},
      {"info"},
      {"info", "zz"},
      {"info", "0"},
      {"prop", "get", "0", "1"},
      {"prop"},
      {"prop", "get", "1"},
      {"prop", "get", "1", "key"},
      {"prop", "get", "1", "1", "-o", "yaml"},
      {"prop", "set", "1", "1"},  // no value
      {"prop", "set", "1", "1", "--hex", "00", "--text", "a"},
      {"prop", "set", "1", "1", "--hex", "0"},
      {"prop", "set", "1", "1", "--hex", ""},
      {"prop", "set", "1", "1", "--text", ""},
      {"objects"},
      {"objects", "0", "-o", "xml"},
      {"events", "5", "--object-at", "x"},
  };
  for (const auto& args : cases) clitest::ExpectUsageError(args, Cli(args));
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

}  // namespace
