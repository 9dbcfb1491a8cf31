// Every file the command line makes - the engine's, the record layout, the
// limits file, a cursor file, an ids file - is readable by its owner alone
// (0600, folders 0700), whatever the umask: a report folder's record is no
// one else's to read.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/cli_runner.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using clitest::RunCli;

TEST(CliFileModes, EveryFileTheToolsMakeIsTheOwnersAlone) {
  lgvtest::TempDir dir;
  const std::string folder = (dir.path() / "report").string();
  const std::string tree = (dir.path() / "tree").string();
  fs::create_directories(tree);
  const mode_t before = ::umask(0);  // the children inherit the most permissive umask
  {
    clitest::CliProcess watch({"--folder", folder, "watch", tree, "--backend", "inotify", "--for", "30s"},
                              (dir.path() / "watch.err").string());
    ASSERT_TRUE(watch.WaitForLines(1));
    std::ofstream(tree + "/f") << "x";
    ::usleep(200000);
    watch.Signal(SIGTERM);
    EXPECT_EQ(watch.Finish(false), 130);
  }
  const std::string cursor = (dir.path() / "cursor").string();
  const std::string ids = (dir.path() / "ids").string();
  auto add =
      RunCli({"--folder", folder, "add", "5", "--record-size", "94", "--hex", clitest::RecordHex(0), "--ids", ids});
  auto events = RunCli({"--folder", folder, "events", "watch", "--cursor-file", cursor});
  ::umask(before);
  ASSERT_EQ(add.exitCode, 0) << add.err;
  ASSERT_EQ(events.exitCode, 0) << events.err;
  ASSERT_TRUE(fs::exists(fs::path(folder) / "watch" / "record_layout.lvl"));
  ASSERT_TRUE(fs::exists(fs::path(folder) / "watch" / "limits.lvl"));
  ASSERT_TRUE(fs::exists(cursor));
  std::vector<fs::path> made{cursor, ids, folder};
  for (const auto& e : fs::recursive_directory_iterator(folder)) made.push_back(e.path());
  for (const fs::path& p : made) {
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 077, 0u) << p << " is mode " << std::oct << (st.st_mode & 07777);
  }
}

}  // namespace
