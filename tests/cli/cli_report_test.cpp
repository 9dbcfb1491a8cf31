// logvane report against a database of known watch records: every kind,
// overflow and lost records, a segment dropped by retention inside the span, one
// whose events.dat header is damaged and one with a file set aside. The
// text and JSON must give the counts the records give; the page, read by a
// real HTML parser, the JSON's numbers; headless Chromium must render it.
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "support/file_contents.h"
#include "support/test_env.h"

#ifndef LOGVANE_TEST_OUTPUT_DIR
// Without a definition from the build, the screenshot of the last test lands in the working
// directory.
#define LOGVANE_TEST_OUTPUT_DIR "."
#endif

namespace {

using clitest::RunCli;
using nlohmann::json;

// The watcher's layout: kinds by name, none values for an unknown pid, uid
// and size.
constexpr char kWatchLayout[] =
    "time:filetime@0,kind:u16@8{create=1,delete=2,move-from=3,move-to=4,modify=5,close-write=6,attrib=7,exec=8,"
    "overflow=9},flags:u16@10,pid:u32@12!0,uid:u32@16!4294967295,file:objid@24,program:objid@32,other:objid@40,"
    "size:u64@48!18446744073709551615";
// The index is what Rec::file holds. b.log is used only by records 1 and 3, which go with segment
// 1, so it appears in no expected figure; the last name is there to show that markup in a path is
// escaped.
const char* const kFiles[] = {"/srv/app/logs/a.log", "/srv/app/logs/b.log", "/srv/app/conf/c.conf",
                              "/srv/www/<script>"};
const char* const kPrograms[] = {"/usr/bin/bash", "/usr/sbin/sshd"};
// Indexed by the kind number, so the order must follow kWatchLayout. Entry 0 is a filler as kinds
// start at 1, and kind 10 is not in the layout's list: the report has to name it "lost" by itself.
const char* const kKinds[] = {"",       "create", "delete",   "move-from", "move-to", "modify", "close-write",
                              "attrib", "exec",   "overflow", "lost"};

// One row of the table, turned into a 56-byte record by SetUpTestSuite. File or program -1 is
// written as object id 0; uid 0xFFFFFFFF and pid 0 are the none values that kWatchLayout declares.
struct Rec {
  uint16_t kind;
  int file;     // into kFiles, -1: none
  int program;  // into kPrograms, -1: none
  uint32_t uid;
  uint32_t pid;
};

// Record i is stored at 2026-03-01 10:00 UTC + 5 min * i, four to a
// segment: segment 1 (0-3) is dropped, segment 3 (8-11) damaged.
const Rec kRecords[] = {
    {1, 0, 0, 0, 1},
    {1, 1, 0, 0, 1},
    {5, 0, 0, 0, 1},
    {2, 1, 0, 0, 1},
    {1, 0, 0, 0, 10},
    {5, 0, 0, 0, 10},
    {6, 0, 1, 0, 11},
    {3, 2, 1, 0, 11},
    {1, 3, 0, 0, 12},
    {5, 3, 0, 0, 12},
    {5, 3, 0, 0, 12},
    {8, 3, 0, 0, 12},
    {4, 2, 1, 1000, 20},
    {7, 3, 1, 1000, 20},
    {8, 3, 0, 1000, 21},
    {9, -1, -1, 0xFFFFFFFF, 0},
    {10, -1, -1, 0xFFFFFFFF, 0},
    {2, 0, 0, 0, 10},
};
// 18 records make segments of 4, 4, 4, 4 and 2. Adding or removing a row shifts the segment
// borders, so the limits in SetUpTestSuite, Kept and the figures written out in the tests must
// change with it.
constexpr size_t kCount = sizeof kRecords / sizeof kRecords[0];
// Tells whether record i can still be read: 4-7 and 12-17 pass, which is the 10 records the tests
// expect. It must match the segments that SetUpTestSuite drops and damages.
bool Kept(size_t i) { return i >= 4 && !(i >= 8 && i < 12); }

// A filetime counts 100 ns ticks from 1601, so the Unix seconds are moved by the 11644473600
// seconds between 1601 and 1970 and multiplied by ten million.
constexpr uint64_t kT0 = (uint64_t(1772359200) + 11644473600ull) * 10000000ull;  // 2026-03-01T10:00:00Z
// Five minutes in ticks. Record 4, the first one kept, is thus at 10:20 and record 17, the last,
// at 11:25.
constexpr uint64_t kStep = 300ull * 10000000ull;

// Appends the low n bytes of v, lowest first, whatever the byte order of the host: 1000 in 4 bytes
// becomes E8 03 00 00. n may be at most 8, as a larger one would shift by the full width of v or
// more.
void PutLe(std::string* out, uint64_t v, int n) {
  for (int k = 0; k < n; ++k) *out += char(uint8_t(v >> (8 * k)));
}

// All tests share one report folder, built once for the suite. They may add files of their own to
// it, but must leave the watch database as it is, since the others count the same records.
class CliReport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new lgvtest::TempDir;
    std::vector<uint64_t> fileIds, programIds;
    ASSERT_EQ(Cli({"add", "1", "--record-size", "8", "--hex", "0000000000000000"}).exitCode, 0);
    // The object ids must exist before the records are built, because each record stores ids and
    // not names.
    for (const char* name : kFiles) fileIds.push_back(FindGlobal(name));
    for (const char* name : kPrograms) programIds.push_back(FindGlobal(name));
    std::string bytes;
    for (size_t i = 0; i < kCount; ++i) {
      const Rec& r = kRecords[i];
      // The fields go out in the order of their offsets in kWatchLayout and add up to the 56 bytes
      // given to --record-size. A changed width here would shift every later field and record.
      PutLe(&bytes, kT0 + kStep * i, 8);
      PutLe(&bytes, r.kind, 2);
      PutLe(&bytes, 0, 2);
      PutLe(&bytes, r.pid, 4);
      PutLe(&bytes, r.uid, 4);
      // Bytes 20 to 23 belong to no field of the layout; they fill the gap between uid and the
      // file id at offset 24.
      PutLe(&bytes, 0, 4);
      PutLe(&bytes, r.file < 0 ? 0 : fileIds[size_t(r.file)], 8);
      PutLe(&bytes, r.program < 0 ? 0 : programIds[size_t(r.program)], 8);
      PutLe(&bytes, 0, 8);
      // All ones is 18446744073709551615, the none value of size.
      PutLe(&bytes, ~uint64_t(0), 8);
    }
    const std::string input = dir_->str() + "/records.bin";
    std::ofstream(input, std::ios::binary) << bytes;
    // With four records to a segment, 18 records exceed the total of 14 by exactly segment 1, so
    // retention drops that one and keeps segments 2 to 5.
    auto add = Cli({"add", "watch", "--record-size", "56", "--limit", "segment-events=4", "--limit", "total-events=14",
                    "--input", input, "-q"});
    ASSERT_EQ(add.exitCode, 0) << add.err;
    ASSERT_EQ(Cli({"layout", "set", "watch", kWatchLayout}).exitCode, 0);
    const std::string db = dir_->str() + "/watch/";
    ASSERT_FALSE(std::filesystem::exists(db + "00000001_events.dat"));  // dropped by retention
    {
      // Opening for both reading and writing keeps the content, where writing alone would empty
      // the file. The block closes the stream, so the damage is in the file before any report
      // reads it.
      std::fstream damaged(db + "00000003_events.dat", std::ios::in | std::ios::out | std::ios::binary);
      damaged.write("XXXXXXXX", 8);  // the record file's magic and header size
      // A stray tail byte: a header damaged in two fields over a length that
      // is not whole records cannot be repaired, so the segment stays
      // unreadable.
      damaged.seekp(0, std::ios::end);
      damaged.put('\0');
    }
    // This is a copy and not a rename: the original index stays in place, so segment 4 is listed
    // as set aside while its four records still count.
    std::filesystem::copy_file(db + "00000004_objbt.dat", db + "00000004_objbt.dat.damaged");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static clitest::CliResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--folder", dir_->str()});
    return RunCli(args);
  }
  // Creates the named file object in database 0 and returns its id, which the command prints in
  // hex on its first line. With no output, at(0) throws and the suite's setup fails.
  static uint64_t FindGlobal(const char* name) {
    auto r = Cli({"find", "0", "file", name, "--create", "--flags", "0x01000000"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return std::stoull(r.lines.at(0), nullptr, 16);
  }
  // Runs the report as JSON with the extra options at the end, and parses it. The whole document
  // has to be a single line.
  static json Report(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"report", "watch", "-o", "json"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = Cli(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.lines.size(), 1u) << r.out;
    return json::parse(r.lines.at(0));
  }
  // Bounded in time by timeout(1); the exit status of the command.
  static int Shell(const std::string& command) {
    // A command that runs out of time ends with the status 124 of timeout(1), and one ended by a
    // signal gives -1, so neither can pass for the 0 the callers compare with.
    int status = std::system(("timeout 120 " + command).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static lgvtest::TempDir* dir_;
};
lgvtest::TempDir* CliReport::dir_ = nullptr;

// What the readable records give, counted from the table: records from..to
// that pass.
std::map<std::string, uint64_t> ExpectedKinds(size_t from = 0, size_t to = kCount,
                                              bool (*passes)(const Rec&) = nullptr) {
  // The range is half open: from counts, to does not. Only kinds that occur get a key, so
  // comparing with the report's categories also shows that it lists none with a count of zero.
  std::map<std::string, uint64_t> kinds;
  for (size_t i = from; i < to; ++i) {
    if (Kept(i) && (passes == nullptr || passes(kRecords[i]))) ++kinds[kKinds[kRecords[i].kind]];
  }
  return kinds;
}

TEST_F(CliReport, JsonCountsTheReadableRecordsAndSaysWhatIsMissing) {
  const json j = Report({"--utc"});
  EXPECT_EQ(j["database"], "watch");
  EXPECT_EQ(j["events"], 10);
  EXPECT_EQ(j["first"], "2026-03-01T10:20:00.0000000Z");
  EXPECT_EQ(j["last"], "2026-03-01T11:25:00.0000000Z");
  EXPECT_EQ(j["by"], "kind");
  std::map<std::string, uint64_t> kinds;
  for (const auto& c : j["categories"]) kinds[c["name"]] = c["events"];
  EXPECT_EQ(kinds, ExpectedKinds());
  EXPECT_EQ(kinds.size(), 10u);  // every kind of the watch record; lost by the watcher's word

  const json& top = j["top"];
  EXPECT_EQ(top["file"]["events"], 8);  // the overflow and the lost record name no file
  // a.log has records 4, 5, 6 and 17, c.conf 7 and 12, the <script> path 13 and 14. Its records 8
  // to 11 are in the damaged segment and do not count.
  EXPECT_EQ(top["file"]["values"], (json::array({{{"name", "/srv/app/logs/a.log"}, {"events", 4}},
                                                 {{"name", "/srv/app/conf/c.conf"}, {"events", 2}},
                                                 {{"name", "/srv/www/<script>"}, {"events", 2}}})));
  EXPECT_EQ(top["file_folder"]["values"][0], (json{{"name", "/srv/app/logs"}, {"events", 4}}));
  // The folder two levels up: /srv/app/logs/a.log and /srv/app/conf/c.conf both count for
  // /srv/app, 4 + 2 = 6, and /srv/www/<script> for /srv.
  EXPECT_EQ(top["file_folder2"]["values"],
            (json::array({{{"name", "/srv/app"}, {"events", 6}}, {{"name", "/srv"}, {"events", 2}}})));
  EXPECT_EQ(top["program"]["values"],
            (json::array({{{"name", "/usr/bin/bash"}, {"events", 4}}, {{"name", "/usr/sbin/sshd"}, {"events", 4}}})));
  // Unlike a record without a file, one with the none value of uid is counted, under null: records
  // 15 and 16. The three counts therefore add up to all 10 records.
  EXPECT_EQ(top["uid"]["values"], (json::array({{{"value", 0}, {"events", 5}},
                                                {{"value", 1000}, {"events", 3}},
                                                {{"value", nullptr}, {"events", 2}}})));
  EXPECT_EQ(top["uid"]["undercount"], 0);

  // 65 minutes in rows of 2: 10:20 to 11:24.
  EXPECT_EQ(j["bucket_seconds"], 120);
  ASSERT_EQ(j["timeline"].size(), 33u);
  EXPECT_EQ(j["timeline"][0]["start"], "2026-03-01T10:20:00.0000000Z");
  uint64_t sum = 0;
  for (const auto& row : j["timeline"]) sum += row["events"].get<uint64_t>();
  EXPECT_EQ(sum, 10u);
  // Row 20 starts 20 * 2 minutes after 10:20, at 11:00, the time of record 12.
  EXPECT_EQ(j["timeline"][20]["categories"], (json{{"move-to", 1}}));  // 11:00

  std::map<std::string, json> missing;
  // Overflow and lost entries are keyed by their name, the others by "what". The default argument
  // is evaluated even when a name is there, so each entry needs a "what".
  for (const auto& m : j["missing"]) missing[m.value("name", m["what"].get<std::string>())] = m;
  ASSERT_EQ(missing.size(), 5u) << j["missing"].dump();
  EXPECT_EQ(missing["overflow"]["events"], 1);
  EXPECT_EQ(missing["overflow"]["from"], "2026-03-01T11:15:00.0000000Z");
  EXPECT_EQ(missing["lost"]["events"], 1);
  EXPECT_EQ(missing["lost"]["to"], "2026-03-01T11:20:00.0000000Z");
  EXPECT_EQ(missing["dropped"]["first_segment"], 1);
  EXPECT_EQ(missing["dropped"]["last_segment"], 1);
  EXPECT_EQ(missing["damaged"]["first_segment"], 3);
  EXPECT_EQ(missing["set-aside"]["first_segment"], 4);
  EXPECT_EQ(missing["set-aside"]["events"], 4);  // its records still read
}

// Runs each window and filter twice, once through the binary and once over the table, and compares
// totals, kinds and timeline.
TEST_F(CliReport, WindowAndFiltersNarrowEveryFigure) {
  struct Case {
    std::vector<std::string> args;
    uint64_t events;
    size_t from, to;             // records of the table in the window
    bool (*passes)(const Rec&);  // and the filter
  };
  // Both ends of a window belong to it: 10:30 to 11:05 takes records 6 to 13, so to is 14, and of
  // these 6, 7, 12 and 13 are readable, which gives 4.
  const Case cases[] = {
      {{"--since", "2026-03-01T11:00:00Z"}, 6, 12, kCount, nullptr},
      {{"--until", "2026-03-01T10:40:00Z"}, 4, 0, 9, nullptr},
      {{"--since", "2026-03-01T10:30:00Z", "--until", "2026-03-01T11:05:00Z"}, 4, 6, 14, nullptr},
      {{"--since", "2027-01-01"}, 0, 0, 0, nullptr},
      {{"--where", "kind=overflow"}, 1, 0, kCount, [](const Rec& r) { return r.kind == 9; }},
      {{"--where", "file=/srv/app/*"}, 6, 0, kCount, [](const Rec& r) { return r.file >= 0 && r.file <= 2; }},
      {{"--where", "uid=none"}, 2, 0, kCount, [](const Rec& r) { return r.uid == 0xFFFFFFFF; }},
      {{"--where", "program=*/sshd", "--where", "uid>=1000", "--since", "2026-03-01T11:05:00Z"},
       1,
       13,
       kCount,
       [](const Rec& r) { return r.program == 1 && r.uid >= 1000 && r.uid != 0xFFFFFFFF; }},
  };
  for (const Case& c : cases) {
    const json j = Report(c.args);
    const std::string shown = j.dump().substr(0, 300);
    EXPECT_EQ(j["events"], c.events) << c.args[1] << " " << shown;
    std::map<std::string, uint64_t> kinds;
    for (const auto& k : j["categories"]) kinds[k["name"]] = k["events"];
    EXPECT_EQ(kinds, ExpectedKinds(c.from, c.to, c.passes)) << c.args[1];
    uint64_t sum = 0;
    for (const auto& row : j["timeline"]) sum += row["events"].get<uint64_t>();
    EXPECT_EQ(sum, c.events) << c.args[1];
    // The rows get wider as the span grows, so that there are at most 60: the full 65 minutes
    // would need more than that at one minute each, hence the 2 minutes above.
    EXPECT_LE(j["timeline"].size(), 60u);
    EXPECT_EQ(j["where"].size(), size_t(std::count(c.args.begin(), c.args.end(), "--where")));
  }
  // A filter on a field the layout does not have is refused with the fields there are.
  auto refused = Cli({"report", "watch", "--where", "colour=red"});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_TRUE(refused.out.empty());
}

TEST_F(CliReport, TextGivesTheSameFigures) {
  auto r = Cli({"report", "watch", "--utc"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines[0],
            "report of database watch: 10 records, 2026-03-01 10:20:00.000 to 2026-03-01 11:25:00.000 (UTC)");
  for (const auto& [kind, n] : ExpectedKinds()) {
    // The line breaks on both sides tie the count to its own line, so a 1 cannot match the start
    // of a longer number.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  " + kind + " +" + std::to_string(n) + "\n"))) << kind;
  }
  EXPECT_NE(r.out.find("\n           4  /srv/app/logs/a.log\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n           2  /srv/www/<script>\n"), std::string::npos);
  EXPECT_NE(r.out.find("\ntop uid (10 records with one):\n           5  0\n           3  1000\n           2  none\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\nrecords per 2 min (UTC):\n2026-03-01 10:20 1 "), std::string::npos);
  EXPECT_NE(r.out.find("\n  overflow records: 1, 2026-03-01 11:15:00 to 2026-03-01 11:15:00\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n  lost records: 1, 2026-03-01 11:20:00 to 2026-03-01 11:20:00\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n  dropped segment 1"), std::string::npos);
  EXPECT_NE(r.out.find("\n  damaged segment 3"), std::string::npos);
  EXPECT_NE(r.out.find("\n  set-aside segment 4"), std::string::npos);
  // The bars fit the width of the terminal (COLUMNS when not one), in
  // block characters; the longest is the whole width.
  setenv("COLUMNS", "60", 1);
  // The binary takes COLUMNS from the environment of this process; it is removed right after the
  // run so that later tests do not inherit it.
  auto narrow = Cli({"report", "watch", "--utc"});
  unsetenv("COLUMNS");
  size_t widest = 0;
  for (const std::string& line : narrow.lines) {
    // Only the timeline rows start with the date; the heading and the other lists may be longer
    // than 60 columns.
    if (line.rfind("2026-03-01 ", 0) != 0) continue;
    size_t columns = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so a block character
    // of three bytes counts as one column.
    for (unsigned char c : line) columns += (c & 0xC0) != 0x80;  // code points
    EXPECT_LE(columns, 60u) << line;
    widest = std::max(widest, columns);
  }
  EXPECT_GE(widest, 55u);
}

// Without --utc the span and the rows are in the local zone (TZ): here two
// hours east of UTC, named XYZ; JSON keeps UTC.
TEST_F(CliReport, LocalTimeUnlessUtcIsAsked) {
  // The sign in a POSIX TZ is what must be added to local time to get UTC, so -2 means two hours
  // ahead: 10:20 UTC is shown as 12:20.
  setenv("TZ", "XYZ-2", 1);
  auto text = Cli({"report", "watch"});
  auto j = Report();
  unsetenv("TZ");
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.lines.at(0),
            "report of database watch: 10 records, 2026-03-01 12:20:00.000 to 2026-03-01 13:25:00.000 (XYZ)");
  EXPECT_NE(text.out.find("\nrecords per 2 min (XYZ):\n2026-03-01 12:20 1 "), std::string::npos) << text.out;
  EXPECT_EQ(j["first"], "2026-03-01T10:20:00.0000000Z");
  EXPECT_EQ(j["timeline"][0]["start"], "2026-03-01T10:20:00.0000000Z");
}

TEST_F(CliReport, ReadsWithoutChangingAByteAndRefusesWhatIsWrong) {
  // The snapshot is taken here and not in the setup, because other tests of the suite write their
  // pages into the same folder.
  const auto before = clitest::SnapshotFolder(dir_->str());
  EXPECT_EQ(Cli({"report", "all", "-o", "json"}).exitCode, 0);
  EXPECT_EQ(clitest::SnapshotFolder(dir_->str()), before);
  const std::vector<std::vector<std::string>> usage = {
      {"report", "watch", "--top", "0"},
      {"report", "watch", "--since", "2026-02-31x"},
      {"report", "watch", "--since", "2026-03-02", "--until", "2026-03-01"},
      {"report", "watch", "-o", "pdf"},
  };
  for (const auto& args : usage) clitest::ExpectUsageError(args, Cli(args));
  auto missing = Cli({"report", "nosuch"});
  EXPECT_NE(missing.exitCode, 0);
  EXPECT_TRUE(missing.out.empty());
}

TEST_F(CliReport, PageHoldsTheJsonFiguresAndShowsMarkupAsText) {
  const std::string page = dir_->str() + "/report.html";
  const std::string figures = dir_->str() + "/report.json";
  // The page and the JSON come from two runs over the same unchanged records, so the checking
  // script can compare them figure by figure.
  ASSERT_EQ(Cli({"report", "watch", "-o", "html", "--output", page}).exitCode, 0);
  ASSERT_EQ(Cli({"report", "watch", "-o", "json", "--output", figures}).exitCode, 0);
  const std::string html = lgvtest::ReadFile(page);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_NE(html.find("/srv/www/&lt;script&gt;"), std::string::npos);
  EXPECT_EQ(html.find("http"), html.find("http://www.w3.org/2000/svg"));  // nothing fetched: only the SVG namespace
  // The page must have exactly mode 0600; comparing under the full mask makes any group or other
  // bit a failure.
  EXPECT_EQ(std::filesystem::status(page).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(Shell("python3 " LOGVANE_TEST_SOURCE_DIR "/cli/report_page_check.py figures " + page + " " + figures), 0);

  // The filter stands in the heading, escaped like every name.
  const std::string filtered = dir_->str() + "/filtered.html";
  // The filter value has no wildcard and names one path. Records 13 and 14 match it, which is the
  // 2 expected below; 8 to 11 have the same file but cannot be read.
  ASSERT_EQ(Cli({"report", "watch", "-o", "html", "--where", "file=/srv/www/<script>", "--output", filtered}).exitCode,
            0);
  const std::string heading = lgvtest::ReadFile(filtered);
  EXPECT_NE(heading.find("where file=/srv/www/&lt;script&gt;</span>"), std::string::npos);
  EXPECT_NE(heading.find("data-figure=\"events\">2<"), std::string::npos);
  EXPECT_EQ(heading.find("<script"), std::string::npos);
}

// In CI Chromium is installed (scripts/install-deps chromium) and
// LOGVANE_REQUIRE_CHROMIUM=1 makes its absence a failure.
TEST_F(CliReport, ChromiumRendersThePage) {
  const char* chromium = "/usr/bin/chromium";
  if (access(chromium, X_OK) != 0) {
    // FAIL returns from the test, so the skip below is reached only when the variable is not set.
    if (std::getenv("LOGVANE_REQUIRE_CHROMIUM") != nullptr) FAIL() << chromium << " is not installed";
    GTEST_SKIP() << chromium << " is not installed";
  }
  const std::string page = dir_->str() + "/chromium.html";
  ASSERT_EQ(Cli({"report", "watch", "--utc", "-o", "html", "--output", page}).exitCode, 0);
  const std::string shot = std::string(LOGVANE_TEST_OUTPUT_DIR) + "/report-screenshot.png";
  // A screenshot left by an earlier run would otherwise satisfy the check at the end even if
  // Chromium wrote none.
  std::filesystem::remove(shot);
  // Chromium refuses to start its sandbox as root, which is common in containers, so only then is
  // it turned off.
  const std::string common = std::string(chromium) +
                             " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
                             " --disable-component-update --disable-sync" +
                             (geteuid() == 0 ? " --no-sandbox" : "");
  const std::string dom = dir_->str() + "/dom.html";
  // Dumps the document as Chromium holds it after parsing, so the checks below see what the
  // browser made of the page and not the bytes logvane wrote. Each of the two runs has its own
  // profile in the temporary folder.
  ASSERT_EQ(Shell(common + " --user-data-dir=" + dir_->str() + "/profile-dom --dump-dom file://" + page + " > " + dom +
                  " 2>/dev/null"),
            0);
  const std::string rendered = lgvtest::ReadFile(dom);
  EXPECT_NE(rendered.find("data-figure=\"events\">10<"), std::string::npos) << rendered.substr(0, 2000);
  EXPECT_NE(rendered.find("data-category=\"lost\">1<"), std::string::npos);
  EXPECT_NE(rendered.find("/srv/www/&lt;script&gt;"), std::string::npos);
  EXPECT_EQ(rendered.find("<script"), std::string::npos);
  ASSERT_EQ(Shell(common + " --user-data-dir=" + dir_->str() + "/profile-shot --window-size=1100,1600 --screenshot=" +
                  shot + " file://" + page + " >/dev/null 2>&1"),
            0);
  // Exit code 0 is needed from the image check too: Chromium ending well does not by itself show
  // that anything was drawn.
  EXPECT_EQ(Shell("python3 " LOGVANE_TEST_SOURCE_DIR "/cli/report_page_check.py blank " + shot), 0);
}

}  // namespace
