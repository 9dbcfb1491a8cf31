// What the command line says when something is not there or the command
// line is wrong: the case in words first, then the operation and the code
// with its description; the parser's own complaints as every other usage
// error, with the usage line of the command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "support/test_env.h"

namespace {

using clitest::RunCli;

class CliErrorText : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Cli({"add", "5", "--record-size", "4", "--hex", "00000000"}).exitCode, 0);
    ASSERT_EQ(Cli({"find", "5", "file", "/var/log/a.log", "--create"}).exitCode, 0);
  }
  clitest::CliResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--folder", dir_.str()});
    return RunCli(args);
  }
  lgvtest::TempDir dir_;
};

TEST_F(CliErrorText, WhatIsNotThereIsSaidInWords) {
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {{"name", "0000000000000099"},
       "logvane: no object with id 0000000000000099 (GetObjectName(0000000000000099): 0x800000CA file read failed "
       "or short)\n"},
      {{"name", "0500000100000099"}, "logvane: no object with id 0500000100000099 ("},
      {{"update", "0500000100000099", "--hex", "01020304"},
       "logvane: database 5 has no record 0500000100000099 (UpdateEvent: 0x800000CB file write failed or short)\n"},
      {{"update", "0500000700000000", "--hex", "01020304"}, "logvane: database 5 has no record 0500000700000000 ("},
      // Read-only, a name under a root the folder does not hold is not
      // found, and nothing is written for the root.
      {{"--read-only", "find", "5", "file", "E:\\x\\y"},
       "logvane: database 5 has no object 'E:\\x\\y' of type 1 (file) (FindObject(5, 1 (file), 'E:\\x\\y'): "
       "0x800000C5 object or segment not found)\n"},
      {{"find", "5", "file", "/var/log/b.log"}, "logvane: database 5 has no object '/var/log/b.log' of type 1 (file)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.at(1));
    const auto before = clitest::SnapshotFolder(dir_.str());
    auto r = Cli(c.args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Unknown result code"), std::string::npos) << r.err;
    EXPECT_EQ(clitest::SnapshotFolder(dir_.str()), before);
  }
}

TEST_F(CliErrorText, ParserErrorsCarryThePrefixAndTheUsageLine) {
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {{"watch"}, "logvane: paths is required\nUsage: logvane watch [OPTIONS] paths...\nSee 'logvane watch --help'.\n"},
      {{"events"}, "logvane: database is required\nUsage: logvane events [OPTIONS] database\n"},
      {{"stats", "-o", "hex"},
       "logvane: --output: hex not in {text,json}\nUsage: logvane stats [OPTIONS] [database]\n"},
      {{"layout", "set", "5"}, "logvane: layout is required\nUsage: logvane layout set [OPTIONS] database layout\n"},
      {{"events", "5", "--bogus"}, "logvane: The following argument was not expected: --bogus\nUsage: logvane events "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.at(0));
    auto r = Cli(c.args);
    clitest::ExpectUsageError(c.args, r);
    EXPECT_EQ(r.err.rfind(c.said, 0), 0u) << r.err;
  }
}

}  // namespace
