// verify's check of modes through the real binary: an own file is clean at
// 0600 only (any bit for the group or others, or an execute bit, is
// reported on that file), a database folder at 0700 only.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>

#include "cli/cli_runner.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using clitest::RunCli;

// Stores three records through the CLI, then changes one mode at a time and runs verify after each
// change, comparing its exit code and JSON lines with a table. The segment file is tried first,
// then its database folder, so the file must be back at a clean mode before the folder's turn.
TEST(CliVerifyModes, OnlyOwnerReadWriteIsClean) {
  lgvtest::TempDir dir;
  // The child process inherits this umask, so nothing it creates has group or other bits. It is
  // put back before the first assertion, which could otherwise return with it still changed.
  const mode_t umaskBefore = ::umask(077);
  std::string input;
  for (uint32_t i = 0; i < 3; ++i) input += clitest::RecordBytes(i);
  auto added = RunCli({"--folder", dir.str(), "add", "5", "--record-size", "94", "--input", "-", "-q"}, input);
  ::umask(umaskBefore);
  ASSERT_EQ(added.exitCode, 0) << added.err;
  const std::string file = "05/00000001_events.dat";
  const fs::path path = dir.path() / file;
  ASSERT_TRUE(fs::exists(path));

  const struct {
    mode_t mode;
    bool flagged;
  } cases[] = {{0600, false}, {0400, false}, {0604, true}, {0640, true},
               {0660, true},  {0602, true},  {0700, true}, {0610, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode 0" << std::oct << c.mode);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    auto r = RunCli({"--folder", dir.str(), "verify", "-o", "json"});
    EXPECT_EQ(r.exitCode, c.flagged ? 1 : 0) << r.out << r.err;
    int onFile = 0, damage = 0;
    for (const auto& line : r.lines) {
      auto j = nlohmann::json::parse(line);
      if (j["kind"] != "damage") continue;
      // Counts damage on any path, so that a report about some other file fails the comparison
      // with onFile.
      ++damage;
      const std::string named = j["file"];
      // Matches by path ending. Without the size check a shorter name would wrap the subtraction,
      // and compare would throw out_of_range.
      if (named.size() >= file.size() && named.compare(named.size() - file.size(), file.size(), file) == 0) ++onFile;
    }
    EXPECT_EQ(onFile, c.flagged ? 1 : 0) << r.out;
    EXPECT_EQ(damage, onFile) << "only the file whose mode changed is reported: " << r.out;
  }
  // The last case left 0610, which would make even the 0700 folder case exit with 1.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);

  // A database folder: 0700 clean, any bit for the group or others flagged.
  const fs::path folder = dir.path() / "05";
  const struct {
    mode_t mode;
    bool flagged;
  } folderCases[] = {{0700, false}, {0705, true}, {0750, true}, {0770, true}, {0701, true}};
  for (const auto& c : folderCases) {
    SCOPED_TRACE(testing::Message() << "folder mode 0" << std::oct << c.mode);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    auto r = RunCli({"--folder", dir.str(), "verify", "-o", "json"});
    EXPECT_EQ(r.exitCode, c.flagged ? 1 : 0) << r.out << r.err;
    bool named = false;
    for (const auto& line : r.lines) {
      auto j = nlohmann::json::parse(line);
      // The kind is tested first because get would throw on a line that has no problem string.
      if (j["kind"] == "damage" && j["problem"].get<std::string>().find("folder mode") != std::string::npos)
        named = true;
    }
    EXPECT_EQ(named, c.flagged) << r.out;
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
}

}  // namespace
