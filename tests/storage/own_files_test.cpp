/*
 * Checks how file names are sorted into the engine's own, its kept ones and foreign ones, and how
 * a file is moved out of the way under a numbered "damaged" name. The name checks are tables that
 * work on the text alone and need no folder. The SetAside tests go through a descriptor of a
 * temporary folder and look at the files left there. Both halves share one numbering: the first
 * copy ends in ".damaged", the second in ".damaged.2" and so on, and the last test holds the maker
 * and the parser of those names together.
 */
#include "storage/own_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace lgv {
namespace {

namespace fs = std::filesystem;

TEST(OwnFiles, NamesTheEngineMakesAndNothingElse) {
  struct Case {
    const char* name;
    bool own;
    // 0 is expected both for foreign names and for own names without a segment prefix, such as
    // "segments.dat", so the id alone cannot tell whether a name is own.
    uint32_t segment;
  };
  const Case cases[] = {
      {"segments.dat", true, 0},
      {"g_objbt.dat", true, 0},
      {"g_objid.dat", true, 0},
      {"g_objdt.dat", true, 0},
      {"0000001A_events.dat", true, 0x1A},
      {"00FFFFFF_objbt.dat", true, 0xFFFFFF},
      {"00000002_objid.dat", true, 2},
      {"00000002_objdt.dat", true, 2},
      {"00000002_events.dat.damaged", true, 2},
      {"00000002_events.dat.damaged.2", true, 2},
      {"00000002_events.dat.damaged.99", true, 2},
      {"segments.dat.damaged", true, 0},
      {"g_objid.dat.damaged.7", true, 0},
      // Not ours: lower-case hex, another kind, copies out of range, junk around.
      {"0000001a_events.dat", false, 0},
      {"00000000_events.dat", false, 0},
      {"00000002_photo.dat", false, 0},
      {"00000002_events.dat.damaged.1", false, 0},
      {"00000002_events.dat.damaged.100", true, 2},
      {"00000002_events.dat.damaged.4294967296", false, 0},
      {"00000002_events.dat.damaged.02", false, 0},
      {"00000002_events.dat.bak", false, 0},
      {"photo.jpg", false, 0},
      {"segments.dat~", false, 0},
      {".damaged", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsOwnFileName(c.name), c.own) << c.name;
    EXPECT_EQ(SegmentIdOfOwnName(c.name), c.segment) << c.name;
  }
  // Live is the narrower test: the set-aside name is still an own name in the table above, yet it
  // must not count as live.
  EXPECT_TRUE(IsLiveOwnFileName("00000002_events.dat"));
  EXPECT_FALSE(IsLiveOwnFileName("00000002_events.dat.damaged"));
}

// The record layout and the limits file are ours but outside every
// deletion: no own name (which deleting and setting aside act on) may also
// be a kept one.
TEST(OwnFiles, KeptNamesAreOursButNeverOwnNames) {
  for (const char* name : {"record_layout.lvl", "record_layout.lvl.new", "limits.lvl", "limits.lvl.new",
                           "collect_source.lvl", "collect_source.lvl.new", "watch_state.lvl", "watch_state.lvl.new"}) {
    EXPECT_TRUE(IsKeptFileName(name)) << name;
    EXPECT_FALSE(IsOwnFileName(name)) << name;
  }
  // Matching is exact and case-sensitive, and a ".damaged" suffix does not carry the kept status
  // over. Own names are listed too, so the two sets are held apart from both sides.
  for (const char* name :
       {"record_layout.lvl.damaged", "record_layout.lvl~", "Record_layout.lvl", "segments.dat", "00000001_events.dat",
        "layout.lvl", "limits.lvl.damaged", "Limits.lvl", "watch_state.lvl.damaged", ""}) {
    EXPECT_FALSE(IsKeptFileName(name)) << name;
  }
}

class SetAside : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lgv_own_files_XXXXXX";
    // mkdtemp writes the final name over the X's, so the template has to be a writable array and
    // not a pointer to a literal.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
    fs::remove_all(dir_);
  }
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next call looks at it.
  void Write(const std::string& name, const std::string& bytes) { std::ofstream(dir_ / name) << bytes; }
  // A missing file reads as an empty string, so comparing with non-empty text also proves that the
  // file exists.
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
  // -1 means not opened; TearDown runs even when SetUp fails and must not close it then.
  int fd_ = -1;
};

TEST_F(SetAside, KeepsEveryCopyAndNeverReplaces) {
  for (unsigned n = 1; n <= 3; ++n) {
    // The previous round moved the live file away, so each round has to create it again. Its
    // content carries the round number, which shows below that no later copy replaced an earlier
    // one.
    Write("00000003_events.dat", "copy" + std::to_string(n));
    unsigned copy = 0;
    ASSERT_EQ(SetAsideAt(fd_, "00000003_events.dat", &copy), 0);
    EXPECT_EQ(copy, n);
  }
  EXPECT_FALSE(fs::exists(dir_ / "00000003_events.dat"));
  EXPECT_EQ(Read("00000003_events.dat.damaged"), "copy1");
  EXPECT_EQ(Read("00000003_events.dat.damaged.2"), "copy2");
  EXPECT_EQ(Read("00000003_events.dat.damaged.3"), "copy3");
}

TEST_F(SetAside, RefusesForeignAndMissingNames) {
  Write("photo.jpg", "mine");
  // Errors come back as errno values in the result itself. A foreign name is refused although the
  // file exists, while an own name without a file gives ENOENT. The copy number may be null.
  EXPECT_EQ(SetAsideAt(fd_, "photo.jpg", nullptr), EINVAL);
  EXPECT_EQ(Read("photo.jpg"), "mine");
  EXPECT_EQ(SetAsideAt(fd_, "segments.dat", nullptr), ENOENT);
}

}  // namespace
}  // namespace lgv

namespace lgv {
namespace {

// The copy number is what a drop deletes by name up to: it must agree with
// the names SetAsideName makes, and be 0 for anything that is no set-aside
// own name.
TEST(OwnFiles, CopyNumberOfSetAsideNames) {
  struct Case {
    const char* name;
    unsigned copy;
  };
  // 4294967295 is the largest 32-bit value and still counts. The values beyond must give 0 and not
  // wrap: 99999999999 cut to 32 bits would come out as 1215752191.
  const Case cases[] = {
      {"00000001_events.dat.damaged", 1},
      {"00000001_objdt.dat.damaged.2", 2},
      {"g_objid.dat.damaged.99", 99},
      {"segments.dat.damaged.17", 17},
      {"00000001_events.dat", 0},
      {"00000001_events.dat.damaged.1", 0},
      {"00000001_events.dat.damaged.100", 100},
      {"00000001_events.dat.damaged.02", 0},
      {"00000001_events.dat.damaged.4294967295", 4294967295u},
      {"00000001_events.dat.damaged.4294967296", 0},
      {"00000001_events.dat.damaged.99999999999", 0},
      {"notes.txt.damaged", 0},
      {"00000001_notes.dat.damaged.3", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(SetAsideCopyOfOwnName(c.name), c.copy) << c.name;
  // The longest name needs 38 bytes: 18 for the base name, 9 for ".damaged.", up to 10 digits and
  // the final zero.
  char made[64];
  // The numbers sit where the digit count changes, past 16 bits and at the upper limit. For 1 the
  // maker must leave the number out, since ".damaged.1" parses to 0.
  for (unsigned n : {1u, 2u, 9u, 10u, 99u, 100u, 101u, 999u, 1000u, 1001u, 65536u, MAX_SET_ASIDE_COPIES}) {
    ASSERT_TRUE(SetAsideName("0000ABCD_objbt.dat", n, made, sizeof made));
    EXPECT_EQ(SetAsideCopyOfOwnName(made), n) << made;
  }
}

}  // namespace
}  // namespace lgv
