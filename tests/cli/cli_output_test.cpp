// The habits of a Unix tool: reading commands need no flag to leave a live
// writer's folder alone; output errors end the command; a reader whose pipe
// closes ends quietly; --version.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cli/cli_runner.h"
#include "support/test_env.h"

namespace {

using clitest::RunCli;

class CliOutput : public ::testing::Test {
 protected:
  std::vector<std::string> Args(std::vector<std::string> args) {
    args.insert(args.begin(), {"--folder", dir_.str()});
    return args;
  }
  lgvtest::TempDir dir_;
};

TEST_F(CliOutput, ReadersBesideALiveWriterNeitherLockNorWrite) {
  ASSERT_EQ(RunCli(Args({"add", "5", "--record-size", "94", "--hex", clitest::RecordHex(0)})).exitCode, 0);
  auto made = RunCli(Args({"find", "5", "file", "/a/b", "--create"}));
  ASSERT_EQ(made.exitCode, 0) << made.err;
  clitest::CliProcess writer(Args({"add", "5", "--limit", "segment-events=40", "--input", "-"}));
  std::string bytes;
  for (uint32_t i = 0; i < 100; ++i) bytes += clitest::RecordBytes(i);
  ASSERT_TRUE(writer.Write(bytes));
  ASSERT_TRUE(writer.WaitForLines(100));
  ASSERT_EQ(RunCli(Args({"--read-only", "layout", "show", "5"})).exitCode, 0);

  const auto before = clitest::SnapshotFolder(dir_.str());
  for (const auto& args : std::vector<std::vector<std::string>>{{"events", "5", "-n", "all"},
                                                                {"events", "5", "-r", "-o", "csv"},
                                                                {"stats", "5"},
                                                                {"stats", "all", "-o", "json"},
                                                                {"databases"},
                                                                {"objects", "5"},
                                                                {"name", made.lines.at(0)},
                                                                {"info", made.lines.at(0)},
                                                                {"layout", "show", "5"}}) {
    auto r = RunCli(Args(args));
    EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err.find("Locked"), std::string::npos) << args[0] << ": " << r.err;
  }
  EXPECT_EQ(clitest::SnapshotFolder(dir_.str()), before);
  EXPECT_EQ(writer.Finish(), 0);
}

TEST_F(CliOutput, FullDiskFailsAndAClosedPipeEndsAReaderQuietly) {
  ASSERT_EQ(RunCli(Args({"add", "5", "--record-size", "4", "--hex", "01020304"})).exitCode, 0);
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"events", "5"}, {"stats", "5"}, {"add", "5", "--hex", "05060708"}}) {
    auto r = clitest::RunCliWithStdout(Args(args), full);
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_NE(r.err.find("writing standard output: No space left on device"), std::string::npos) << r.err;
  }
  ::close(full);

  // A pipe whose reader has gone, as after `| head -1`.
  auto closedPipe = [](const std::vector<std::string>& args) {
    int p[2];
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    ::close(p[0]);
    auto r = clitest::RunCliWithStdout(args, p[1]);
    ::close(p[1]);
    return r;
  };
  auto reader = closedPipe(Args({"events", "5", "-n", "all"}));
  EXPECT_EQ(reader.exitCode, 0);
  EXPECT_TRUE(reader.err.empty()) << reader.err;
  // A writer says so: it may have stopped before storing all it was given.
  auto writer = closedPipe(Args({"add", "5", "--hex", "0A0B0C0D"}));
  EXPECT_EQ(writer.exitCode, 1);
  EXPECT_NE(writer.err.find("Broken pipe"), std::string::npos) << writer.err;
}

TEST_F(CliOutput, VersionAndQuietAdd) {
  auto v = RunCli({"--version"});
  EXPECT_EQ(v.exitCode, 0);
  ASSERT_EQ(v.lines.size(), 1u);
  EXPECT_EQ(v.lines[0].rfind("logvane ", 0), 0u) << v.out;
  auto quiet = RunCli(Args({"add", "5", "--record-size", "4", "--hex", "01020304", "--hex", "05060708", "-q"}));
  EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_TRUE(quiet.out.empty());
  auto r = RunCli(Args({"events", "5", "-n", "all"}));
  EXPECT_EQ(r.lines.size(), 2u);
  auto found = RunCli(Args({"find", "5", "file", "--input", "-", "--create", "--quiet"}), "/a\n/b/c\n");
  EXPECT_EQ(found.exitCode, 0) << found.err;
  EXPECT_TRUE(found.out.empty());
  const std::string objects = RunCli(Args({"objects", "5"})).out;
  EXPECT_NE(objects.find(" /a\n"), std::string::npos) << objects;  // made, though nothing was printed
  EXPECT_NE(objects.find(" /b/c\n"), std::string::npos) << objects;
}

// Ctrl-C ends add after the record being stored: every record it printed an
// id for is there, and it says it was interrupted.
TEST_F(CliOutput, InterruptedAddKeepsWhatItStored) {
  clitest::CliProcess add(Args({"add", "5", "--record-size", "94", "--input", "-"}));
  std::string bytes;
  for (uint32_t i = 0; i < 3; ++i) bytes += clitest::RecordBytes(i);
  ASSERT_TRUE(add.Write(bytes + clitest::RecordBytes(3).substr(0, 50)));  // and half of a fourth
  ASSERT_TRUE(add.WaitForLines(3));
  add.Signal(SIGINT);
  EXPECT_EQ(add.Finish(false), 130);
  auto r = RunCli(Args({"events", "5", "-n", "all"}));
  ASSERT_EQ(r.lines.size(), 3u) << r.out;
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(r.lines[i].substr(17), clitest::RecordHex(i));
}

// Output is written in blocks, but a process fed line by line answers each
// line before it waits for the next: a caller may send one, read its
// answer, then decide what to send.
TEST_F(CliOutput, AFedProcessAnswersBeforeItWaits) {
  {
    clitest::CliProcess find(Args({"find", "0", "file", "--input", "-", "--create"}));
    for (uint32_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(find.Write("/f" + std::to_string(i) + "\n"));
      ASSERT_TRUE(find.WaitForLines(i + 1));
    }
    EXPECT_EQ(find.Finish(), 0);
  }
  clitest::CliProcess add(Args({"add", "5", "--record-size", "94", "--input", "-"}));
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(add.Write(clitest::RecordBytes(i)));
    ASSERT_TRUE(add.WaitForLines(i + 1));
  }
  EXPECT_EQ(add.Finish(), 0);
  EXPECT_EQ(add.lines().back(), "0500000100000002");
}

// JSON lines are written without a document per record; they must still be
// the bytes a JSON library writes for what they say: sorted keys, no
// spaces, its escapes for names that need them.
TEST_F(CliOutput, JsonLinesAreTheCanonicalDumpOfWhatTheySay) {
  const std::vector<std::string> names = {"/plain/name.log", "/q\"uote/back\\slash", "/caf\xC3\xA9/\xE2\x82\xAC"};
  std::vector<std::string> ids;
  for (const std::string& name : names) {
    auto r = RunCli(Args({"find", "0", "file", name, "--create"}));
    ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
    ids.push_back(r.lines.at(0));
  }
  ids.push_back(std::string(16, '0'));  // no object
  std::vector<std::string> add = {"add", "alerts", "--record-size", "16"};
  for (const std::string& id : ids) {
    std::string hex = "00112233445566FF";
    for (int k = 0; k < 8; ++k) hex += id.substr(14 - 2 * k, 2);  // little-endian at offset 8
    add.insert(add.end(), {"--hex", hex});
  }
  ASSERT_EQ(RunCli(Args(add)).exitCode, 0);
  for (const char* format : {"json", "raw-json"}) {
    for (bool object : {false, true}) {
      std::vector<std::string> args = {"events", "alerts", "-n", "all", "-o", format};
      if (object) args.insert(args.end(), {"--object-at", "8"});
      auto r = RunCli(Args(args));
      ASSERT_EQ(r.exitCode, 0) << r.err;
      ASSERT_EQ(r.lines.size(), ids.size());
      for (size_t i = 0; i < r.lines.size(); ++i) {
        const std::string& line = r.lines[i];
        EXPECT_EQ(nlohmann::json::parse(line).dump(), line) << format;
        if (object && i < names.size()) {
          EXPECT_EQ(nlohmann::json::parse(line)["object"], names[i]) << line;
        }
      }
    }
  }
}

// Output larger than the buffer goes to a file in writes that end on block
// boundaries of the file, wherever it starts: the file must hold exactly
// what a pipe receives after what it held, appended (>>) or written from a
// position inside it, at offsets that put the boundaries everywhere.
TEST_F(CliOutput, LargeOutputIntoAFileIsTheSameFromAnyStartingOffset) {
  std::string bytes;
  for (uint32_t i = 0; i < 3000; ++i) bytes += clitest::RecordBytes(i);  // about 600 KiB of lines
  ASSERT_EQ(RunCli(Args({"add", "5", "--record-size", "94", "--input", "-", "--quiet"}), bytes).exitCode, 0);
  const std::vector<std::string> args = Args({"events", "5", "-n", "all"});
  const auto piped = RunCli(args);
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  ASSERT_EQ(piped.lines.size(), 3000u);
  const std::string path = (dir_.path() / "out.txt").string();
  for (size_t held : {size_t(0), size_t(1), size_t(4095), size_t(206), size_t(262143), size_t(262145)}) {
    for (bool append : {true, false}) {
      SCOPED_TRACE(std::to_string(held) + (append ? " appended" : " positioned"));
      const std::string before(held, 'x');
      {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << before << "tail that a positioned write covers";
      }
      const int fd = ::open(path.c_str(), O_WRONLY | (append ? O_APPEND : 0));
      ASSERT_GE(fd, 0);
      if (!append) {
        ASSERT_EQ(::lseek(fd, off_t(held), SEEK_SET), off_t(held));
      }
      const auto r = clitest::RunCliWithStdout(args, fd);
      ::close(fd);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      std::ifstream in(path, std::ios::binary);
      const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::string want = append ? before + "tail that a positioned write covers" + piped.out : before + piped.out;
      ASSERT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want);
    }
  }
}

}  // namespace

namespace {

// A writing command that fails before it stores anything takes back the
// report folder it made, and the missing folders above it; one that stored
// a record keeps it all.
TEST(CliFailedWriters, LeaveNoNewFolderBehind) {
  lgvtest::TempDir dir;
  const std::string top = (dir.path() / "new").string();
  const std::string folder = top + "/deeper/report";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"add", "5", "--hex", "0102"},  // no --record-size: database 5 cannot be made
           {"find", "5", "file", "/a", "--create"},
           {"add", "5", "--record-size", "4", "--input", "/no/such/input"},
       }) {
    std::vector<std::string> full = {"--folder", folder};
    full.insert(full.end(), args.begin(), args.end());
    auto r = RunCli(full);
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_FALSE(std::filesystem::exists(top)) << args[0] << " " << args[1];
  }
  // Something of someone else's in the folder keeps it, and it is not ours to empty.
  std::filesystem::create_directories(folder);
  { std::ofstream(folder + "/notes.txt") << "mine"; }
  EXPECT_EQ(RunCli({"--folder", folder, "add", "5", "--hex", "0102"}).exitCode, 1);
  EXPECT_TRUE(std::filesystem::exists(folder + "/notes.txt"));
  // A refused command leaves such a folder as it found it: no global
  // dictionary, no database folder. Refused here: a dynamic database's
  // folder of someone else's files, and the name "all", which the tools
  // read as every database.
  std::filesystem::create_directories(folder + "/photos");
  { std::ofstream(folder + "/photos/img.jpg") << "theirs"; }
  const auto before = clitest::SnapshotFolder(folder);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"add", "photos", "--record-size", "4", "--hex", "01020304"},
           {"add", "all", "--record-size", "4", "--hex", "01020304"},
       }) {
    std::vector<std::string> full = {"--folder", folder};
    full.insert(full.end(), args.begin(), args.end());
    auto r = RunCli(full);
    EXPECT_EQ(r.exitCode, 1) << args[1];
    EXPECT_EQ(clitest::SnapshotFolder(folder), before) << args[1] << ": " << r.err;
  }
  std::filesystem::remove_all(top);
  // Stored records keep the folder even when a later record fails.
  auto partly = RunCli({"--folder", folder, "add", "5", "--record-size", "2", "--input", "-"}, "abc");
  EXPECT_EQ(partly.exitCode, 1);
  EXPECT_EQ(partly.lines, std::vector<std::string>{"0500000100000000"});
  EXPECT_TRUE(std::filesystem::exists(folder + "/05/segments.dat"));
  std::filesystem::remove_all(top);
  // So do objects made by a bulk find whose other lines failed.
  auto objects = RunCli({"--folder", folder, "find", "0", "file", "--input", "-", "--create"}, "/a\n\n");
  EXPECT_EQ(objects.exitCode, 1);
  EXPECT_EQ(objects.lines.size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(folder + "/g_objid.dat"));
}

}  // namespace
