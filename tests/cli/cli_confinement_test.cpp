// The command line, as a new user or an attacker with write access to the
// report folder would try it: links planted in place of our files or of a
// database folder, and a name that is already a folder of other files.
// Whatever the commands answer, nothing outside the report folder changes,
// and a folder that is not a database stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/cli_runner.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using clitest::RecordHex;
using clitest::RunCli;

// Each test gets two separate temporary folders: the report lives under dir_, and outside_ holds
// what planted links point to, so comparing snapshots of outside_ shows whether a command wrote
// through a link.
class CliConfinement : public ::testing::Test {
 protected:
  // A child of dir_ rather than dir_ itself, so a test can delete it or put a link in its place.
  std::string folder() const { return (dir_.path() / "report").string(); }
  clitest::CliResult Cli(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), {"--folder", folder()});
    return RunCli(args, input);
  }
  // Every command that writes, against database db.
  void Attack(const std::string& db) {
    (void)Cli({"add", db, "--record-size", "94", "--hex", RecordHex(7)});
    (void)Cli({"add", db, "--hex", RecordHex(8), "--limit", "segment-events=1"});
    (void)Cli({"find", db, "file", "C:\\planted\\file.txt", "--create"});
    (void)Cli({"purge", db});
    (void)Cli({"purge", "all"});
  }
  lgvtest::TempDir dir_;
  lgvtest::TempDir outside_;
};

TEST_F(CliConfinement, AddAndPurgeOfAFolderOfOtherFilesAreRefused) {
  const fs::path photos = fs::path(folder()) / "photos";
  fs::create_directories(photos / "2024");
  std::ofstream(photos / "beach.jpg", std::ios::binary) << "jpeg bytes";
  std::ofstream(photos / "2024" / "notes.txt", std::ios::binary) << "mine";
  // Makes the parent a report folder with a database of its own, so the refusals below concern
  // photos alone. The snapshot covers only photos, which leaves this database's files out of the
  // comparison.
  ASSERT_EQ(Cli({"add", "5", "--record-size", "94", "--hex", RecordHex(1)}).exitCode, 0);  // a report folder
  const auto before = clitest::SnapshotFolder(photos.string());

  auto add = Cli({"add", "photos", "--record-size", "94", "--hex", RecordHex(1)});
  EXPECT_EQ(add.exitCode, 1);
  EXPECT_NE(add.err.find("0x8000004D"), std::string::npos) << add.err;
  EXPECT_TRUE(add.out.empty());
  auto purge = Cli({"purge", "photos"});
  EXPECT_EQ(purge.exitCode, 1);
  EXPECT_EQ(clitest::SnapshotFolder(photos.string()), before);
}

TEST_F(CliConfinement, LinksPlantedInPlaceOfOurFilesChangeNothingOutside) {
  struct Case {
    const char* file;  // inside the report folder
    const char* db;
  };
  const Case cases[] = {
      {"05/00000001_events.dat", "5"},
      {"05/00000001_objdt.dat", "5"},
      {"05/segments.dat", "5"},
      {"g_objid.dat", "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Starts each round from a fresh report, since the last one left a link in place of a file.
    fs::remove_all(folder());
    ASSERT_EQ(Cli({"add", "5", "--record-size", "94", "--hex", RecordHex(1), "--hex", RecordHex(2)}).exitCode, 0);
    ASSERT_EQ(Cli({"find", "5", "file", "C:\\data\\file.txt", "--create"}).exitCode, 0);
    const fs::path link = fs::path(folder()) / c.file;
    const fs::path target = outside_.path() / (std::string("copy-of-") + link.filename().string());
    // Stops a case from passing on a file the setup never made.
    ASSERT_TRUE(fs::is_regular_file(link));
    // The link's target is a faithful copy, so a command that followed it would find well-formed
    // data and could go on to write there. For "05/segments.dat" the target is
    // "copy-of-segments.dat" in outside_.
    fs::copy_file(link, target, fs::copy_options::overwrite_existing);
    fs::remove(link);
    fs::create_symlink(target, link);
    const auto before = clitest::SnapshotFolder(outside_.str());

    // Exit codes are not checked here; what counts is that the target keeps its bytes and that the
    // link is neither replaced nor redirected.
    Attack(c.db);
    EXPECT_EQ(clitest::SnapshotFolder(outside_.str()), before);
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(fs::read_symlink(link), target);
  }
}

TEST_F(CliConfinement, DatabaseFolderLinkedToAnotherReportIsRefused) {
  const std::string other = (outside_.path() / "other").string();
  ASSERT_EQ(RunCli({"--folder", other, "add", "photos", "--record-size", "94", "--hex", RecordHex(1)}).exitCode, 0);
  ASSERT_EQ(RunCli({"--folder", other, "add", "5", "--record-size", "94", "--hex", RecordHex(1)}).exitCode, 0);
  // Creates the report folder itself, which the links below need as their parent, without making
  // photos or 05 in it.
  ASSERT_EQ(Cli({"add", "6", "--record-size", "94", "--hex", RecordHex(1)}).exitCode, 0);
  fs::create_directory_symlink(fs::path(other) / "photos", fs::path(folder()) / "photos");
  fs::create_directory_symlink(fs::path(other) / "05", fs::path(folder()) / "05");
  const auto before = clitest::SnapshotFolder(outside_.str());

  // Leaves out --record-size, as one would for a database that exists: the linked folder holds one
  // made by the same command, so the link is what sets it apart.
  auto add = Cli({"add", "photos", "--hex", RecordHex(2)});
  EXPECT_EQ(add.exitCode, 1);
  EXPECT_NE(add.err.find("0x8000005D"), std::string::npos) << add.err;
  Attack("photos");
  Attack("5");
  EXPECT_EQ(clitest::SnapshotFolder(outside_.str()), before);
  EXPECT_TRUE(fs::is_symlink(fs::path(folder()) / "photos"));
  EXPECT_TRUE(fs::is_symlink(fs::path(folder()) / "05"));
}

// The refusal covers links inside the report folder, not the folder itself: here dir_/report,
// which folder() returns, leads to real, and the database must appear there.
TEST_F(CliConfinement, ReportFolderMayBeALink) {
  const fs::path real = outside_.path() / "real";
  fs::create_directory(real);
  const fs::path link = dir_.path() / "report";
  fs::create_directory_symlink(real, link);
  auto r = Cli({"add", "photos", "--record-size", "94", "--hex", RecordHex(1)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.lines, std::vector<std::string>{"3000000100000000"});
  EXPECT_TRUE(fs::exists(real / "photos" / "00000001_events.dat"));
  auto events = Cli({"events", "photos"});
  EXPECT_EQ(events.exitCode, 0) << events.err;
}

}  // namespace
