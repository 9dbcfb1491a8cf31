// The write order of every small file the tools replace (a database's
// record layout, the limits a watcher set, a reader's cursor file), as the
// real binary's system calls show it under strace: the new file is synced
// before it is renamed over the old one, and the folder after the rename.
// A kill cannot test this (the page cache outlives the process); only the
// order of the calls shows that a power cut leaves the old file or the new.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "cli/cli_runner.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using clitest::RunCli;

struct Call {
  std::string name;  // "fsync", "fdatasync", "rename", "renameat", "renameat2"
  std::string path;  // fsync: the file synced; rename: the new name's full path
  std::string from;  // rename: the old name's full path
};

// The calls of an strace -f -y log (fd paths shown), in the order they
// started; renames that failed are left out.
std::vector<Call> ReadTrace(const std::string& log) {
  static const std::regex sync(R"re(\b(fsync|fdatasync)\(\d+<([^>]*)>)re");
  static const std::regex renameAt(
      R"re(\b(renameat2?)\((?:AT_FDCWD|\d+<([^>]*)>), "([^"]*)", (?:AT_FDCWD|\d+<([^>]*)>), "([^"]*)".*= 0)re");
  static const std::regex renamePlain(R"re(\b(rename)\("([^"]*)", "([^"]*)"\) += 0)re");
  auto join = [](const std::string& folder, const std::string& name) {
    return name.empty() || name[0] == '/' || folder.empty() ? name : folder + "/" + name;
  };
  std::vector<Call> calls;
  std::ifstream in(log);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, sync)) {
      calls.push_back({m[1], m[2], {}});
    } else if (std::regex_search(line, m, renameAt)) {
      calls.push_back({m[1], join(m[4], m[5]), join(m[2], m[3])});
    } else if (std::regex_search(line, m, renamePlain)) {
      calls.push_back({m[1], m[3], m[2]});
    }
  }
  return calls;
}

class CliReplaceOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace is missing";
    root_ = fs::canonical(dir_.path()).string();
    fs::create_directories(root_ + "/tree");
    auto r = RunCli({"--folder", folder(), "add", "5", "--record-size", "94", "--hex", clitest::RecordHex(0), "-q"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  std::string folder() const { return root_ + "/report"; }
  // The calls of one run of logvane with args, traced.
  std::vector<Call> Traced(const std::string& label, const std::vector<std::string>& args) {
    const std::string log = root_ + "/strace." + label;
    // LeakSanitizer cannot run under ptrace: a sanitizer build runs without it.
    std::string command = "ASAN_OPTIONS=detect_leaks=0 timeout 60 strace -f -y -qq -o " + log +
                          " -e trace=fsync,fdatasync,rename,renameat,renameat2 " + LOGVANE_CLI_PATH + " --folder " +
                          folder();
    for (const auto& a : args) command += " '" + a + "'";
    command += " > " + root_ + "/out." + label + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadTrace(log);
  }
  // The replace of target in calls: synced under its new name before the
  // rename, its folder synced after; failures name what is missing.
  static void ExpectSyncedReplace(const std::vector<Call>& calls, const std::string& target) {
    const std::string folder = fs::path(target).parent_path().string();
    size_t renamed = calls.size();
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].name.rfind("rename", 0) == 0 && calls[i].path == target) renamed = i;
    }
    ASSERT_LT(renamed, calls.size()) << "no rename over " << target;
    const std::string from = calls[renamed].from;
    bool fileSynced = false;
    for (size_t i = 0; i < renamed; ++i) {
      if (calls[i].name.find("sync") != std::string::npos && calls[i].path == from) fileSynced = true;
    }
    EXPECT_TRUE(fileSynced) << from << " is renamed over " << target << " without an fsync before";
    bool folderSynced = false;
    for (size_t i = renamed + 1; i < calls.size(); ++i) {
      if (calls[i].name == "fsync" && calls[i].path == folder) folderSynced = true;
    }
    EXPECT_TRUE(folderSynced) << "the folder " << folder << " is not synced after the rename over " << target;
  }
  lgvtest::TempDir dir_;
  std::string root_;
};

TEST_F(CliReplaceOrder, ReplacedFilesAreSyncedBeforeTheRenameAndTheirFolderAfter) {
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> targets;  // below the test's folder
  } cases[] = {
      {"layout", {"layout", "set", "5", "a:u8@0{one=1}"}, {"report/05/record_layout.lvl"}},
      // Done twice: the second replaces a file that exists.
      {"layout-again", {"layout", "set", "5", "a:u8@0{two=2}"}, {"report/05/record_layout.lvl"}},
      {"watch",
       {"watch", root_ + "/tree", "--backend", "inotify", "--for", "1s"},
       {"report/watch/limits.lvl", "report/watch/record_layout.lvl"}},
      {"cursor", {"events", "5", "--cursor-file", root_ + "/cursor"}, {"cursor"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto calls = Traced(c.label, c.args);
    for (const auto& target : c.targets) ExpectSyncedReplace(calls, root_ + "/" + target);
  }
}

}  // namespace
