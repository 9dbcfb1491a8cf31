// Watch records made by hand, for tests of what reads them (the short form,
// --where): the watcher's layout and its 56-byte records as hex
// (docs/watch-record.md), in a database 5 of a scratch folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_runner.h"
#include "support/test_env.h"

namespace clitest {

inline constexpr char kWatchLayout[] =
    "time:filetime@0,kind:u16@8{create=1,delete=2,move-from=3,move-to=4,modify=5,close-write=6,attrib=7,exec=8,"
    "overflow=9,lost=10},flags:u16@10,pid:u32@12!0,uid:u32@16!4294967295,seconds:u32@20!0,file:objid@24,"
    "program:objid@32,other:objid@40,size:u64@48!18446744073709551615";

// 2026-12-31T20:57:28.331Z as a file time.
inline constexpr uint64_t kWatchTime = (uint64_t(1798750648) + 11644473600ull) * 10000000ull + 3310000;

struct Watched {
  uint16_t kind = 1, flags = 0;
  uint32_t pid = 0, uid = 0xFFFFFFFFu;
  uint64_t file = 0, program = 0, other = 0, size = ~uint64_t(0);
  uint64_t time = kWatchTime;
  uint32_t seconds = 0;  // a lost record's span
};

// Little-endian bytes of v as upper-case hex, n bytes.
inline void AppendLe(std::string* hex, uint64_t v, int n) {
  static const char* d = "0123456789ABCDEF";
  for (int k = 0; k < n; ++k) {
    const uint8_t b = uint8_t(v >> (8 * k));
    *hex += d[b >> 4];
    *hex += d[b & 15];
  }
}

inline std::string WatchHex(const Watched& w) {
  std::string hex;
  AppendLe(&hex, w.time, 8), AppendLe(&hex, w.kind, 2), AppendLe(&hex, w.flags, 2), AppendLe(&hex, w.pid, 4);
  AppendLe(&hex, w.uid, 4), AppendLe(&hex, w.seconds, 4), AppendLe(&hex, w.file, 8), AppendLe(&hex, w.program, 8);
  AppendLe(&hex, w.other, 8), AppendLe(&hex, w.size, 8);
  return hex;
}

class WatchRecordsTest : public ::testing::Test {
 protected:
  CliResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--folder", dir_.str()});
    return RunCli(args);
  }
  // Database 5 with 56-byte records (an all-zero first one).
  void MakeDatabase() {
    ASSERT_EQ(Cli({"add", "5", "--record-size", "56", "--hex", std::string(112, '0')}).exitCode, 0);
  }
  uint64_t Object(const std::string& type, const std::string& path) {
    auto r = Cli({"find", "5", type, path, "--create"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return std::stoull(r.lines.at(0), nullptr, 16);
  }
  void Add(const Watched& w) { ASSERT_EQ(Cli({"add", "5", "--hex", WatchHex(w)}).exitCode, 0); }
  lgvtest::TempDir dir_;
};

}  // namespace clitest
