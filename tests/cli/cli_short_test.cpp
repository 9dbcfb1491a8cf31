// The short, readable output of events: the watcher's own form and the
// generic one, in UTC (--utc, -o short-utc) so that the lines do not depend
// on the machine's time zone; hex stays the default without a layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "support/test_env.h"

namespace {

using clitest::RunCli;

constexpr char kWatchLayout[] =
    "time:filetime@0,kind:u16@8{create=1,delete=2,move-from=3,move-to=4,modify=5,close-write=6,attrib=7,exec=8,"
    "overflow=9},flags:u16@10,pid:u32@12!0,uid:u32@16!4294967295,file:objid@24,program:objid@32,other:objid@40,"
    "size:u64@48!18446744073709551615";

// 2026-12-31T20:57:28.331Z as a file time.
constexpr uint64_t kTime = (uint64_t(1798750648) + 11644473600ull) * 10000000ull + 3310000;

class CliShort : public ::testing::Test {
 protected:
  clitest::CliResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--folder", dir_.str()});
    return RunCli(args);
  }
  uint64_t Object(const std::string& type, const std::string& path) {
    auto r = Cli({"find", "5", type, path, "--create"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return std::stoull(r.lines.at(0), nullptr, 16);
  }
  struct Watched {
    uint16_t kind = 1, flags = 0;
    uint32_t pid = 0, uid = 0xFFFFFFFFu;
    uint64_t file = 0, program = 0, other = 0, size = ~uint64_t(0);
  };
  static std::string Hex(const Watched& w) {
    std::string hex;
    auto le = [&](uint64_t v, int n) {
      static const char* d = "0123456789ABCDEF";
      for (int k = 0; k < n; ++k) {
        const uint8_t b = uint8_t(v >> (8 * k));
        hex += d[b >> 4];
        hex += d[b & 15];
      }
    };
    le(kTime, 8), le(w.kind, 2), le(w.flags, 2), le(w.pid, 4), le(w.uid, 4), le(0, 4);
    le(w.file, 8), le(w.program, 8), le(w.other, 8), le(w.size, 8);
    return hex;
  }
  lgvtest::TempDir dir_;
};

TEST_F(CliShort, WatchRecordsReadAsOneLineEach) {
  ASSERT_EQ(Cli({"add", "5", "--record-size", "56", "--hex", std::string(112, '0')}).exitCode, 0);
  const uint64_t main = Object("file", "/tmp/x/project/src/main.c");
  const uint64_t old = Object("file", "/tmp/x/project/src/old.c");
  const uint64_t src = Object("folder", "/tmp/x/project/src");
  const uint64_t bash = Object("file", "/usr/bin/bash");
  struct Case {
    Watched record;
    const char* line;
  };
  const Case cases[] = {
      {{1, 0, 4762, 0, main, bash}, "2026-12-31 20:57:28.331 create /tmp/x/project/src/main.c bash[4762] uid=0"},
      // inotify: no pid, uid or program.
      {{2, 0, 0, 0xFFFFFFFFu, main}, "2026-12-31 20:57:28.331 delete /tmp/x/project/src/main.c"},
      {{1, 1, 0, 0xFFFFFFFFu, src}, "2026-12-31 20:57:28.331 create /tmp/x/project/src/"},
      {{4, 0, 17, 1000, main, 0, old}, "2026-12-31 20:57:28.331 move-to /tmp/x/project/src/main.c [17] uid=1000 "
                                       "from=/tmp/x/project/src/old.c"},
      {{6, 0, 4762, 0, main, bash, 0, 4096},
       "2026-12-31 20:57:28.331 close-write /tmp/x/project/src/main.c bash[4762] uid=0 size=4096"},
      {{9}, "2026-12-31 20:57:28.331 overflow"},
  };
  for (const Case& c : cases) ASSERT_EQ(Cli({"add", "5", "--hex", Hex(c.record)}).exitCode, 0);
  // Without a layout: hex, as always.
  auto hex = Cli({"events", "5", "-n", "1"});
  ASSERT_EQ(hex.exitCode, 0) << hex.err;
  EXPECT_EQ(hex.lines.at(0).substr(17), Hex(cases[5].record));
  ASSERT_EQ(Cli({"layout", "set", "5", kWatchLayout}).exitCode, 0);
  for (const std::vector<std::string>& utc : {std::vector<std::string>{"--utc"}, {"-o", "short-utc"}}) {
    std::vector<std::string> args = {"events", "5", "--from", "1"};
    args.insert(args.end(), utc.begin(), utc.end());
    auto r = Cli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(r.lines.size(), std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k) EXPECT_EQ(r.lines[k], cases[k].line);
  }
  // -o hex keeps today's form.
  EXPECT_EQ(Cli({"events", "5", "-n", "1", "-o", "hex"}).lines, hex.lines);
}

TEST_F(CliShort, OtherLayoutsPrintNamedFieldsAfterTheTime) {
  ASSERT_EQ(Cli({"add", "5", "--record-size", "20", "--hex", std::string(40, '0')}).exitCode, 0);
  const uint64_t log = Object("file", "/var/log/app.log");
  ASSERT_EQ(Cli({"layout", "set", "5", "at:filetime@0,level:u8@8{info=1,error=2},code:u16@9!0,file:objid@11,x:u8@19"})
                .exitCode,
            0);
  std::string hex;
  auto le = [&](uint64_t v, int n) {
    static const char* d = "0123456789ABCDEF";
    for (int k = 0; k < n; ++k) {
      const uint8_t b = uint8_t(v >> (8 * k));
      hex += d[b >> 4];
      hex += d[b & 15];
    }
  };
  le(kTime, 8), le(2, 1), le(0, 2), le(log, 8), le(7, 1);
  ASSERT_EQ(Cli({"add", "5", "--hex", hex}).exitCode, 0);
  auto r = Cli({"events", "5", "--utc"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 2u);
  // The all-zero record: no time, level 0 has no word, no object.
  EXPECT_EQ(r.lines[0], "- level=0 x=0");
  EXPECT_EQ(r.lines[1], "2026-12-31 20:57:28.331 level=error file=/var/log/app.log x=7");
}

}  // namespace
