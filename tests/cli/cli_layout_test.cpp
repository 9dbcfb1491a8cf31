// Record layouts: set, shown, kept through purge, read by inspection, and
// records printed by field.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "cli/cli_runner.h"
#include "support/file_contents.h"
#include "support/test_env.h"

namespace {

using clitest::RunCli;

class CliLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = Cli({"add", "5", "--record-size", "30", "--hex", std::string(60, '0')});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  std::vector<std::string> Args(std::vector<std::string> args) {
    args.insert(args.begin(), {"--folder", dir_.str()});
    return args;
  }
  clitest::CliResult Cli(std::vector<std::string> args) { return RunCli(Args(std::move(args))); }
  std::string LayoutFile() const { return (dir_.path() / "05" / "record_layout.lvl").string(); }
  lgvtest::TempDir dir_;
};

// The first line of a layout file of that grammar version.
std::string fmt_version(int version) { return "logvane-record-layout " + std::to_string(version) + "\n"; }

// A byte as two upper-case hex digits: two upper-case hex digits.
std::string fmt_byte(uint8_t b) {
  static const char* d = "0123456789ABCDEF";
  // High nibble first: 0xDE gives "DE" and 7 gives "07".
  return {d[b >> 4], d[b & 15]};
}

// The fields lie back to back: 8 + 2 + 2 + 8 + 6 + 4 = 30 bytes. The tests' hand-built records
// depend on these offsets.
constexpr char kLayout[] = "time:filetime@0,kind:u16@8,delta:i16@10,file:objid@12,tag:utf16@20+6,raw:hex@26+4";

TEST_F(CliLayout, SurvivesPurgeAndReadsReadOnlyByteForByte) {
  auto set = Cli({"layout", "set", "5", kLayout});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  const std::string bytes = std::string("logvane-record-layout 1\n") + kLayout + "\n";
  EXPECT_EQ(lgvtest::ReadFile(LayoutFile()), bytes);
  EXPECT_FALSE(std::filesystem::exists(LayoutFile() + ".new"));

  ASSERT_EQ(Cli({"purge", "5"}).exitCode, 0);
  EXPECT_EQ(lgvtest::ReadFile(LayoutFile()), bytes);
  // A new segment after the purge, and a purge of all: still there.
  ASSERT_EQ(Cli({"add", "5", "--hex", std::string(60, '1')}).exitCode, 0);
  ASSERT_EQ(Cli({"purge", "all"}).exitCode, 0);
  EXPECT_EQ(lgvtest::ReadFile(LayoutFile()), bytes);

  const auto before = clitest::SnapshotFolder(dir_.str());
  auto shown = Cli({"--read-only", "layout", "show", "5"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_EQ(shown.lines, std::vector<std::string>{kLayout});
  auto json = Cli({"layout", "show", "5", "-o", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  auto j = nlohmann::json::parse(json.lines.at(0));
  EXPECT_EQ(j["layout"], kLayout);
  EXPECT_EQ(j["fields"][4], (nlohmann::json{{"name", "tag"}, {"type", "utf16"}, {"offset", 20}, {"length", 6}}));
  EXPECT_EQ(clitest::SnapshotFolder(dir_.str()), before);
}

TEST_F(CliLayout, EventsPrintFieldsByName) {
  auto file = Cli({"find", "5", "file", "/var/log/app.log", "--create"});
  ASSERT_EQ(file.exitCode, 0) << file.err;
  ASSERT_EQ(Cli({"layout", "set", "5", kLayout}).exitCode, 0);
  // 2024-05-01T10:00:00.5Z as a file time, kind 7, delta -2, the object,
  // "ab" then a 0, then DEADBEEF.
  const uint64_t ft = (uint64_t(1714557600) + 11644473600ull) * 10000000ull + 5000000;
  uint64_t id = std::stoull(file.lines.at(0), nullptr, 16);
  std::string hex;
  auto le = [&](uint64_t v, int n) {
    for (int k = 0; k < n; ++k) hex += fmt_byte(uint8_t(v >> (8 * k)));
  };
  le(ft, 8);
  le(7, 2);
  le(uint16_t(-2), 2);
  le(id, 8);
  hex += "610062000000DEADBEEF";
  ASSERT_EQ(Cli({"add", "5", "--hex", hex}).exitCode, 0);
  auto r = Cli({"events", "5", "--from", "end", "-n", "1", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto j = nlohmann::json::parse(r.lines.at(0));
  EXPECT_EQ(j["fields"], (nlohmann::json{{"time", "2024-05-01T10:00:00.5000000Z"},
                                         {"kind", 7},
                                         {"delta", -2},
                                         {"file", {{"id", file.lines.at(0)}, {"name", "/var/log/app.log"}}},
                                         {"tag", "ab"},
                                         {"raw", "DEADBEEF"}}));
  EXPECT_EQ(j["record"], hex);
  // The all-zero first record: no time, no object.
  auto zero = Cli({"events", "5", "--from", "start", "-n", "1", "-o", "json"});
  auto z = nlohmann::json::parse(zero.lines.at(0))["fields"];
  EXPECT_TRUE(z["time"].is_null());
  EXPECT_TRUE(z["file"].is_null());
  // raw-json keeps the undecoded keys only; csv has one column per field.
  auto raw = nlohmann::json::parse(Cli({"events", "5", "--from", "start", "-n", "1", "-o", "raw-json"}).lines.at(0));
  EXPECT_FALSE(raw.contains("fields"));
  EXPECT_FALSE(raw.contains("cursor"));
  auto csv = Cli({"events", "5", "--from", "end", "-n", "1", "-o", "csv"});
  ASSERT_EQ(csv.lines.size(), 2u);
  EXPECT_EQ(csv.lines[0], "id,database,segment,index,cursor,time,kind,delta,file,tag,raw");
  EXPECT_NE(csv.lines[1].find(",2024-05-01T10:00:00.5000000Z,7,-2,/var/log/app.log,ab,DEADBEEF"), std::string::npos)
      << csv.lines[1];
  // Filtering by the time field.
  auto since = Cli({"events", "5", "--since", "2024-05-01T10:00:00Z", "--until", "2024-05-01T10:00:01Z"});
  EXPECT_EQ(since.lines.size(), 1u) << since.out;
}

TEST_F(CliLayout, AnObjectNoLongerHeldPrintsAsNullAndIsNoFailure) {
  // A record may outlive the segment whose dictionary held its object
  // (retention, purge): such an id names nothing now.
  ASSERT_EQ(Cli({"layout", "set", "5", kLayout}).exitCode, 0);
  // Twelve zero bytes fill time, kind and delta, which puts the object id at offset 12.
  std::string hex(24, '0');
  for (uint8_t b : {0x07, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x05}) hex += fmt_byte(b);  // 0500000900000007
  hex += std::string(20, '0');
  ASSERT_EQ(Cli({"add", "5", "--hex", hex}).exitCode, 0);
  auto r = Cli({"events", "5", "--from", "end", "-n", "1", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto j = nlohmann::json::parse(r.lines.at(0));
  // The id is kept although no name is found for it, so the reader can still see what the record
  // referred to.
  EXPECT_EQ(j["fields"]["file"], (nlohmann::json{{"id", "0500000900000007"}, {"name", nullptr}}));
  EXPECT_NE(r.err.find("0500000900000007"), std::string::npos) << r.err;
}

// Layouts old and new against one 30-byte record: what `layout show` gives
// back, the grammar version of the file, and the fields as json decodes them.
TEST_F(CliLayout, NamedValuesAndNoneDecodeByLayout) {
  // u16 2 | u16 0xFFFF | i16 -1 | u32 0 | u64 all ones | 12 zero bytes
  const std::string hex =
      "0200"
      "FFFF"
      "FFFF"
      "00000000" +
      std::string(16, 'F') + std::string(24, '0');
  ASSERT_EQ(Cli({"add", "5", "--hex", hex}).exitCode, 0);
  struct Case {
    const char* layout;
    int version;
    nlohmann::json fields;
  };
  const Case cases[] = {
      {"kind:u16@0,all:u16@2,s:i16@4,pid:u32@6,size:u64@10",
       1,
       {{"kind", 2}, {"all", 65535}, {"s", -1}, {"pid", 0}, {"size", 18446744073709551615ull}}},
      {"kind:u16@0{open=1,close-write=2},all:u16@2!65535,s:i16@4{minus=-1},pid:u32@6!0,"
       "size:u64@10!18446744073709551615",
       2,
       {{"kind", "close-write"}, {"all", nullptr}, {"s", "minus"}, {"pid", nullptr}, {"size", nullptr}}},
      // A value without a word prints as its number; a none not held as such.
      {"kind:u16@0{open=1},s:i16@4!-2,pid:u32@6{zero=0}!7", 2, {{"kind", 2}, {"s", -1}, {"pid", "zero"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    auto set = Cli({"layout", "set", "5", c.layout});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(lgvtest::ReadFile(LayoutFile()), fmt_version(c.version) + c.layout + "\n");
    auto shown = Cli({"layout", "show", "5"});
    EXPECT_EQ(shown.lines, std::vector<std::string>{c.layout});
    auto r = Cli({"events", "5", "--from", "end", "-n", "1", "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.lines.at(0))["fields"], c.fields);
  }
  // csv: the word, and an empty cell for none.
  ASSERT_EQ(Cli({"layout", "set", "5", "kind:u16@0{open=1,close-write=2},all:u16@2!65535"}).exitCode, 0);
  auto csv = Cli({"events", "5", "--from", "end", "-n", "1", "-o", "csv"});
  ASSERT_EQ(csv.lines.size(), 2u);
  EXPECT_EQ(csv.lines[1].substr(csv.lines[1].size() - 13), ",close-write,") << csv.lines[1];
  auto json = nlohmann::json::parse(Cli({"layout", "show", "5", "-o", "json"}).lines.at(0));
  EXPECT_EQ(json["fields"][0]["values"], (nlohmann::json{{"open", 1}, {"close-write", 2}}));
  EXPECT_EQ(json["fields"][1]["none"], 65535);
}

TEST_F(CliLayout, AVersionOneFileReadsInTheFirstGrammarOnly) {
  // What a version 1 file held reads as it always did; the new forms in a
  // version 1 file are damage, not a quiet change of meaning.
  { std::ofstream(LayoutFile()) << "logvane-record-layout 1\nkind:u16@0\n"; }
  auto r = Cli({"events", "5", "-o", "json"});
  EXPECT_EQ(nlohmann::json::parse(r.lines.at(0))["fields"]["kind"], 0);
  { std::ofstream(LayoutFile()) << "logvane-record-layout 1\nkind:u16@0{none=0}\n"; }
  r = Cli({"events", "5", "-o", "json"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("needs layout grammar 2"), std::string::npos) << r.err;
  EXPECT_FALSE(nlohmann::json::parse(r.lines.at(0)).contains("fields"));
}

TEST_F(CliLayout, BadLayoutsAreUsageErrorsAndWriteNothing) {
  for (const char* bad : {"",
                          "time",
                          "time:filetime",
                          "time:filetime@x",
                          "time:float@0",
                          "a:u8@0,a:u8@1",
                          "9a:u8@0",
                          "tail:u32@27",
                          "h:hex@0",
                          "t:utf16@0+3",
                          "u:unixtime@0+2",
                          "k:u16@0+2",
                          "a:u8@0,",
                          "k:u8@0{",
                          "k:u8@0{}",
                          "k:u8@0}",
                          "k:u8@0{a=1,a=2}",
                          "k:u8@0{a=1,b=1}",
                          "k:u8@0{a=256}",
                          "k:u8@0{a=-1}",
                          "k:i8@0{a=-129}",
                          "k:u8@0{9a=1}",
                          "k:u8@0!",
                          "k:u8@0!x",
                          "k:u8@0!256",
                          "k:hex@0+2!0",
                          "k:objid@0{a=1}",
                          "k:u8@0{a=1}!1!2",
                          "k:u8@0!1{a=1}"}) {
    auto r = Cli({"layout", "set", "5", bad});
    EXPECT_EQ(r.exitCode, 2) << "'" << bad << "' " << r.err;
    EXPECT_FALSE(std::filesystem::exists(LayoutFile())) << bad;
  }
  auto missing = Cli({"layout", "set", "9", "a:u8@0"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "09"));
  // A damaged layout file: records still print, undecoded, with a warning.
  { std::ofstream(LayoutFile()) << "not a layout\n"; }
  auto r = Cli({"events", "5", "-o", "json"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("not a record layout file"), std::string::npos) << r.err;
  EXPECT_FALSE(nlohmann::json::parse(r.lines.at(0)).contains("fields"));
}

}  // namespace
