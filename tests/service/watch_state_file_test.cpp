// The watch state file as the engine reads and replaces it for the tools
// (logvane/watch_state_file.h): its bytes, what is not a state file, and
// that a link in its place is not followed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "logvane/watch_state_file.h"
#include "support/file_contents.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using logvane::WatchStateEntry;

// These tests write a state file and read it back, then feed the reader content it must reject and
// a symbolic link in the file's place. The writer takes the parent folder and the database name,
// the reader the database folder itself, so both must arrive at the path that file() builds.
class WatchStateFileTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(db()); }
  fs::path db() const { return dir_.path() / "watch"; }
  fs::path file() const { return db() / "watch_state.lvl"; }
  lgvtest::TempDir dir_;
};

TEST_F(WatchStateFileTest, WritesOneLinePerEntryByRenameAndReadsThemBackInOrder) {
  // A leftover under the temporary name must neither stop the write nor leak into the result, and
  // it must be gone afterwards.
  lgvtest::WriteFile(db() / "watch_state.lvl.new", "half a write of a crashed run");
  const std::vector<WatchStateEntry> entries = {{"backend", "inotify"}, {"pid", "4711"}, {"lost-events", "12094"}};
  std::string error;
  ASSERT_EQ(logvane::WriteWatchStateFile(dir_.str(), "watch", entries, &error), 0) << error;
  EXPECT_EQ(lgvtest::ReadFile(file()), "logvane-watch-state 1\nbackend=inotify\npid=4711\nlost-events=12094\n");
  EXPECT_FALSE(fs::exists(db() / "watch_state.lvl.new"));
  std::vector<WatchStateEntry> read;
  bool exists = false;
  ASSERT_EQ(logvane::ReadWatchStateFile(db().string(), &read, &exists, &error), 0) << error;
  ASSERT_TRUE(exists);
  ASSERT_EQ(read.size(), entries.size());
  for (size_t i = 0; i < read.size(); ++i)
    EXPECT_EQ(read[i].name + "=" + read[i].value, entries[i].name + "=" + entries[i].value);
}

TEST_F(WatchStateFileTest, WhatIsNotAStateFileIsDamageAndALinkIsNotFollowed) {
  std::vector<WatchStateEntry> read;
  // Starts as true, so the check below proves that the call clears it when there is no file.
  bool exists = true;
  std::string error;
  EXPECT_EQ(logvane::ReadWatchStateFile(db().string(), &read, &exists, &error), 0);
  EXPECT_FALSE(exists) << "no file is no error";
  // In turn: another file's first line, a last line cut off before its "=", a line with no "=",
  // and a name of 5000 characters.
  for (const std::string& bytes : {std::string("logvane-limits 1\npid=1\n"), std::string("logvane-watch-state 1\npid"),
                                   std::string("logvane-watch-state 1\nnot a line\n"),
                                   "logvane-watch-state 1\n" + std::string(5000, 'x') + "=1\n"}) {
    lgvtest::WriteFile(file(), bytes);
    EXPECT_EQ(logvane::ReadWatchStateFile(db().string(), &read, &exists, &error), logvane::LGV_E_DAMAGED) << bytes;
    EXPECT_NE(error.find(file().string()), std::string::npos) << error;
  }
  // The name must be free, or creating the link would throw.
  fs::remove(file());
  const fs::path elsewhere = dir_.path() / "elsewhere";
  // The content is valid, so the failed read below is due to the link and not to damage.
  lgvtest::WriteFile(elsewhere, "logvane-watch-state 1\npid=1\n");
  fs::create_symlink(elsewhere, file());
  EXPECT_NE(logvane::ReadWatchStateFile(db().string(), &read, &exists, &error), 0);
  // The write's result is ignored: it may refuse or replace the link, as long as the target keeps
  // pid=1.
  const std::vector<WatchStateEntry> entries = {{"pid", "2"}};
  (void)logvane::WriteWatchStateFile(dir_.str(), "watch", entries, &error);
  EXPECT_EQ(lgvtest::ReadFile(elsewhere), "logvane-watch-state 1\npid=1\n") << "the link's target is never written";
}

}  // namespace
