// events on a terminal goes through $PAGER unless -n, -f or --no-pager say
// otherwise; into a pipe it never does. The terminal is a pseudo-terminal
// that script(1) gives the real binary; the "pager" marks every line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "support/test_env.h"

namespace {

// What the binary printed on a terminal, run with PAGER set to pager.
std::string OnTerminal(const std::string& folder, const std::string& args, const std::string& pager) {
  const std::string inner = "PAGER='" + pager + "' " + LOGVANE_CLI_PATH + " --folder " + folder + " " + args;
  ::setenv("LGV_PAGER_INNER", inner.c_str(), 1);
  std::string out;
  if (FILE* p = ::popen("timeout 20 script -qec \"$LGV_PAGER_INNER\" /dev/null </dev/null", "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << out;
  }
  return out;
}

TEST(CliPager, ATerminalGetsThePagerUnlessToldOtherwise) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) for a terminal";
  lgvtest::TempDir dir;
  ASSERT_EQ(clitest::RunCli({"--folder", dir.str(), "add", "5", "--record-size", "2", "--hex", "0A0B"}).exitCode, 0);
  const std::string pager = "sed s/^/paged:/";
  struct Case {
    std::string args;
    bool paged;
  };
  const Case cases[] = {
      {"events 5", true},
      {"events 5 -r", true},
      {"events 5 --no-pager", false},
      {"events 5 -n 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string out = OnTerminal(dir.str(), c.args, pager);
    EXPECT_NE(out.find("0500000100000000 0A0B"), std::string::npos) << out;
    EXPECT_EQ(out.find("paged:0500000100000000 0A0B") != std::string::npos, c.paged) << out;
  }
  // PAGER= (empty) asks for none; a pipe never gets one.
  EXPECT_EQ(OnTerminal(dir.str(), "events 5", "").find("paged:"), std::string::npos);
  auto piped = clitest::RunCli({"--folder", dir.str(), "events", "5"});
  EXPECT_EQ(piped.lines, std::vector<std::string>{"0500000100000000 0A0B"});
}

}  // namespace
