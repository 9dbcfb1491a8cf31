// The short, readable output of events: the watcher's own form and the
// generic one, in UTC (--utc, -o short-utc) so that the lines do not depend
// on the machine's time zone; hex stays the default without a layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/watch_record_fixture.h"

namespace {

using clitest::kWatchLayout;
using clitest::kWatchTime;
using clitest::Watched;
using clitest::WatchHex;

class CliShort : public clitest::WatchRecordsTest {};

TEST_F(CliShort, WatchRecordsReadAsOneLineEach) {
  MakeDatabase();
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
      {{4, 0, 17, 1000, main, 0, old},
       "2026-12-31 20:57:28.331 move-to /tmp/x/project/src/main.c [17] uid=1000 "
       "from=/tmp/x/project/src/old.c"},
      {{6, 0, 4762, 0, main, bash, 0, 4096},
       "2026-12-31 20:57:28.331 close-write /tmp/x/project/src/main.c bash[4762] uid=0 size=4096"},
      {{9}, "2026-12-31 20:57:28.331 overflow"},
      // Stores failed for 3 s and 12,094 events were not stored.
      {{10, 0, 0, 0xFFFFFFFFu, 0, 0, 0, 12094, kWatchTime, 3}, "2026-12-31 20:57:28.331 lost size=12094 seconds=3"},
  };
  for (const Case& c : cases) Add(c.record);
  // Without a layout: hex, as always.
  auto hex = Cli({"events", "5", "-n", "1"});
  ASSERT_EQ(hex.exitCode, 0) << hex.err;
  EXPECT_EQ(hex.lines.at(0).substr(17), WatchHex(cases[std::size(cases) - 1].record));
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
  clitest::AppendLe(&hex, kWatchTime, 8), clitest::AppendLe(&hex, 2, 1), clitest::AppendLe(&hex, 0, 2);
  clitest::AppendLe(&hex, log, 8), clitest::AppendLe(&hex, 7, 1);
  ASSERT_EQ(Cli({"add", "5", "--hex", hex}).exitCode, 0);
  auto r = Cli({"events", "5", "--utc"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 2u);
  // The all-zero record: no time, level 0 has no word, no object.
  EXPECT_EQ(r.lines[0], "- level=0 x=0");
  EXPECT_EQ(r.lines[1], "2026-12-31 20:57:28.331 level=error file=/var/log/app.log x=7");
}

}  // namespace
