// The record layout file as the engine reads and replaces it for the tools
// (logvane/record_layout_file.h): its bytes, what is not a layout file, and
// that nothing in the report folder is followed through a link.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "logvane/record_layout_file.h"
#include "support/file_contents.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Runs the record layout reader and writer against real files in a temporary folder and compares
// the exact bytes left on disk. The temporary folder acts as the report folder and its subfolder
// "05" as one database folder. Writes take the report folder and the database name separately,
// while reads take the joined path, so both meet at the path file() returns. Tests plant bytes or
// links there, call the engine, then look at both its outputs and the folder.
class RecordLayoutFileTest : public ::testing::Test {
 protected:
  // The database folder has to be there before a test body plants a file in it; dir_ is a member,
  // so it already exists when SetUp runs.
  void SetUp() override { fs::create_directory(db()); }
  fs::path db() const { return dir_.path() / "05"; }
  fs::path file() const { return db() / "record_layout.lvl"; }
  lgvtest::TempDir dir_;
};

TEST_F(RecordLayoutFileTest, WritesTwoLinesByRenameAndReadsTheLayoutLineBack) {
  // A leftover temporary file must neither block the next write nor leak into its result; the
  // rename then takes it away.
  lgvtest::WriteFile(db() / "record_layout.lvl.new", "half a write of a crashed run");
  std::string error;
  ASSERT_EQ(logvane::WriteRecordLayout(dir_.str(), "05", "time:filetime@0,kind:u16@8", &error), 0) << error;
  EXPECT_EQ(lgvtest::ReadFile(file()), "logvane-record-layout 1\ntime:filetime@0,kind:u16@8\n");
  EXPECT_FALSE(fs::exists(db() / "record_layout.lvl.new"));

  std::string line;
  bool exists = false;
  ASSERT_EQ(logvane::ReadRecordLayout(db().string(), &line, &exists, &error), 0) << error;
  EXPECT_TRUE(exists);
  EXPECT_EQ(line, "time:filetime@0,kind:u16@8");

  // A line the file cannot hold is refused, and the file stays as it was.
  EXPECT_EQ(logvane::WriteRecordLayout(dir_.str(), "05", "a:u8@0\nb:u8@1", &error), logvane::LGV_E_INVALID_ARG);
  // 70000 characters alone exceed the 65536-byte limit that the damage cases below check on
  // reading.
  EXPECT_EQ(logvane::WriteRecordLayout(dir_.str(), "05", std::string(70000, 'a'), &error), logvane::LGV_E_INVALID_ARG);
  EXPECT_EQ(lgvtest::ReadFile(file()), "logvane-record-layout 1\ntime:filetime@0,kind:u16@8\n");

  // The grammar version goes in the first line and comes back.
  ASSERT_EQ(logvane::WriteRecordLayout(dir_.str(), "05", "kind:u16@8{open=1}", 2, &error), 0) << error;
  EXPECT_EQ(lgvtest::ReadFile(file()), "logvane-record-layout 2\nkind:u16@8{open=1}\n");
  int version = 0;
  ASSERT_EQ(logvane::ReadRecordLayout(db().string(), &line, &version, &exists, &error), 0) << error;
  EXPECT_EQ(version, 2);
  EXPECT_EQ(line, "kind:u16@8{open=1}");
  // Version 3 is refused on writing just as it is on reading, and the version 2 file must survive
  // the refusal.
  EXPECT_EQ(logvane::WriteRecordLayout(dir_.str(), "05", "a:u8@0", 3, &error), logvane::LGV_E_INVALID_ARG);
  EXPECT_EQ(lgvtest::ReadFile(file()), "logvane-record-layout 2\nkind:u16@8{open=1}\n");
}

TEST_F(RecordLayoutFileTest, WhatIsNotALayoutFileIsDamageAndNoneIsNoFile) {
  struct Case {
    const char* what;
    std::string bytes;
    logvane::tResult expected;
  };
  // In the size case the first line takes 24 bytes, so the file has 24 + 65536 + 1 = 65561 bytes.
  const Case cases[] = {
      {"a grammar version to come", "logvane-record-layout 3\na:u8@0\n", logvane::LGV_E_DAMAGED},
      {"another magic line", "logvane-limits 1\na:u8@0\n", logvane::LGV_E_DAMAGED},
      {"no final newline", "logvane-record-layout 1\na:u8@0", logvane::LGV_E_DAMAGED},
      {"two layout lines", "logvane-record-layout 1\na:u8@0\nb:u8@1\n", logvane::LGV_E_DAMAGED},
      {"larger than 65536 bytes", "logvane-record-layout 1\n" + std::string(65536, 'a') + "\n", logvane::LGV_E_DAMAGED},
      {"empty", "", logvane::LGV_E_DAMAGED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lgvtest::WriteFile(file(), c.bytes);
    // The outputs start with wrong values, so the checks below pass only if a failed read resets
    // them.
    std::string line = "stale";
    bool exists = true;
    std::string error;
    EXPECT_EQ(logvane::ReadRecordLayout(db().string(), &line, &exists, &error), c.expected);
    EXPECT_FALSE(exists);
    EXPECT_TRUE(line.empty());
    // rfind with position 0 can match only at the start, so 0 means the message begins with the
    // file's path.
    EXPECT_EQ(error.rfind(file().string() + ": ", 0), 0u) << error;
  }
  fs::remove(file());
  std::string line;
  bool exists = true;
  std::string error;
  // A missing file is a success with exists false, which callers can tell from damage by the
  // result code.
  EXPECT_EQ(logvane::ReadRecordLayout(db().string(), &line, &exists, &error), 0);
  EXPECT_FALSE(exists);
}

TEST_F(RecordLayoutFileTest, NeverFollowsALinkInsideTheReportFolder) {
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  // The target is a well-formed layout, so a read that followed the link would succeed; only the
  // link can make it fail.
  lgvtest::WriteFile(elsewhere / "record_layout.lvl", "logvane-record-layout 1\na:u8@0\n");
  std::string line;
  bool exists = false;
  std::string error;
  // A link in place of the file.
  fs::create_symlink(elsewhere / "record_layout.lvl", file());
  EXPECT_EQ(logvane::ReadRecordLayout(db().string(), &line, &exists, &error), logvane::LGV_E_READ_FAILED);
  EXPECT_FALSE(exists);
  // A link in place of the database folder.
  fs::create_directory_symlink(elsewhere, dir_.path() / "06");
  EXPECT_NE(logvane::WriteRecordLayout(dir_.str(), "06", "b:u8@0", &error), 0);
  EXPECT_EQ(lgvtest::ReadFile(elsewhere / "record_layout.lvl"), "logvane-record-layout 1\na:u8@0\n");
  // The temporary file must not appear behind the link either, so the write has to stop before
  // creating it there.
  EXPECT_FALSE(fs::exists(elsewhere / "record_layout.lvl.new"));
}

}  // namespace
