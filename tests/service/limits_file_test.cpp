// The limits file as the engine reads and replaces it for the tools
// (logvane/limits_file.h): its bytes, what is not a limits file, and that
// nothing in the report folder is followed through a link.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "logvane/limits_file.h"
#include "support/file_contents.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using logvane::LimitsFileEntry;

// Gives each test a temporary report folder holding one database folder, "watch", made before the
// test body because the tests put files straight into it. The two calls under test take different
// paths: WriteLimitsFile gets the report folder and the database's name, ReadLimitsFile the
// database folder itself.
class LimitsFileTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(db()); }
  fs::path db() const { return dir_.path() / "watch"; }
  fs::path file() const { return db() / "limits.lvl"; }
  lgvtest::TempDir dir_;
};

TEST_F(LimitsFileTest, WritesOneLinePerEntryByRenameAndReadsThemBackInOrder) {
  // A leftover under the temporary name must neither block the write nor leak into its result; the
  // check after the write also wants that name gone.
  lgvtest::WriteFile(db() / "limits.lvl.new", "half a write of a crashed run");
  // The names are not in alphabetical order, so a reader that sorted them would fail below, and
  // the empty value must survive the round trip.
  const std::vector<LimitsFileEntry> entries = {{"set-by", "watch"}, {"total-bytes", "196608"}, {"segment-age", ""}};
  std::string error;
  ASSERT_EQ(logvane::WriteLimitsFile(dir_.str(), "watch", entries, &error), 0) << error;
  EXPECT_EQ(lgvtest::ReadFile(file()), "logvane-limits 1\nset-by=watch\ntotal-bytes=196608\nsegment-age=\n");
  EXPECT_FALSE(fs::exists(db() / "limits.lvl.new"));

  std::vector<LimitsFileEntry> read;
  bool exists = false;
  ASSERT_EQ(logvane::ReadLimitsFile(db().string(), &read, &exists, &error), 0) << error;
  EXPECT_TRUE(exists);
  ASSERT_EQ(read.size(), entries.size());
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].name, entries[i].name);
    EXPECT_EQ(read[i].value, entries[i].value);
  }

  // Entries the file cannot hold are refused, and the file stays as it was.
  const std::vector<std::vector<LimitsFileEntry>> refused = {
      {{"total-bytes", "1\ntotal-events=2"}}, {{"Total", "1"}}, {{"", "1"}}, {{"a=b", "1"}},
      {{"set-by", std::string(5000, 'w')}},
  };
  // Written as it stands, the first value would add a second line, "total-events=2", and so forge
  // an entry. The next three break the rule for names, and the last is over the 4096-byte limit.
  for (const auto& bad : refused) {
    EXPECT_EQ(logvane::WriteLimitsFile(dir_.str(), "watch", bad, &error), logvane::LGV_E_INVALID_ARG) << bad[0].name;
  }
  EXPECT_EQ(lgvtest::ReadFile(file()), "logvane-limits 1\nset-by=watch\ntotal-bytes=196608\nsegment-age=\n");
}

TEST_F(LimitsFileTest, WhatIsNotALimitsFileIsDamageAndNoneIsNoFile) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The oversized case is well formed apart from its length: 17 bytes of magic line, 7 of
  // "set-by=", 4096 of value and a newline make 4121.
  const Case cases[] = {
      {"another magic line", "logvane-limits 2\nset-by=watch\n"},
      {"no final newline", "logvane-limits 1\nset-by=watch"},
      {"a line without '='", "logvane-limits 1\nset-by watch\n"},
      {"an empty line", "logvane-limits 1\n\n"},
      {"a name outside a-z, 0-9, '-'", "logvane-limits 1\nTotal_Bytes=1\n"},
      {"larger than 4096 bytes", "logvane-limits 1\nset-by=" + std::string(4096, 'w') + "\n"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lgvtest::WriteFile(file(), c.bytes);
    // Both outputs start out wrong on purpose, so the checks below prove that a failed read resets
    // them.
    std::vector<LimitsFileEntry> read = {{"stale", "1"}};
    bool exists = true;
    std::string error;
    EXPECT_EQ(logvane::ReadLimitsFile(db().string(), &read, &exists, &error), logvane::LGV_E_DAMAGED);
    EXPECT_FALSE(exists);
    EXPECT_TRUE(read.empty());
    // rfind with position 0 matches only at the start, so the message has to begin with the file's
    // path.
    EXPECT_EQ(error.rfind(file().string() + ": ", 0), 0u) << error;
  }
  // The magic line alone: a file without entries.
  lgvtest::WriteFile(file(), "logvane-limits 1\n");
  std::vector<LimitsFileEntry> read;
  bool exists = false;
  std::string error;
  EXPECT_EQ(logvane::ReadLimitsFile(db().string(), &read, &exists, &error), 0) << error;
  EXPECT_TRUE(exists);
  EXPECT_TRUE(read.empty());
  fs::remove(file());
  // A missing file is success, told apart only by exists, which still holds true from the read
  // before.
  EXPECT_EQ(logvane::ReadLimitsFile(db().string(), &read, &exists, &error), 0);
  EXPECT_FALSE(exists);
}

TEST_F(LimitsFileTest, NeverFollowsALinkInsideTheReportFolder) {
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  lgvtest::WriteFile(elsewhere / "limits.lvl", "logvane-limits 1\nset-by=watch\n");
  std::vector<LimitsFileEntry> read;
  bool exists = false;
  std::string error;
  // A link in place of the file.
  fs::create_symlink(elsewhere / "limits.lvl", file());
  // The link's target is a valid limits file, so only the link itself can cause this failure.
  EXPECT_EQ(logvane::ReadLimitsFile(db().string(), &read, &exists, &error), logvane::LGV_E_READ_FAILED);
  EXPECT_FALSE(exists);
  // A link in place of the database folder.
  fs::create_directory_symlink(elsewhere, dir_.path() / "linked");
  EXPECT_NE(logvane::WriteLimitsFile(dir_.str(), "linked", {{"set-by", "other"}}, &error), 0);
  EXPECT_EQ(lgvtest::ReadFile(elsewhere / "limits.lvl"), "logvane-limits 1\nset-by=watch\n");
  // The temporary file counts too: it would be created through the linked folder before any
  // rename.
  EXPECT_FALSE(fs::exists(elsewhere / "limits.lvl.new"));
}

}  // namespace
