// The storage helper's file operations: naming, opening and its failure
// codes, deleting and measuring by mask, creation time, read-only mode.

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "storage/al_file.h"
#include "storage/transient_failure.h"
#include "storage_fixture.h"

namespace lgvtest {
namespace {

namespace fs = std::filesystem;
using lgv::cLogvaneHelperTessel;
using lgv::cStoreFile;

// The tests run the storage helper against real files in a folder of their own, then compare the
// returned code with what the file system holds afterwards. A segment id and a plain name or mask
// go in, and the prefixed file names on disk show how the two were combined. An opened store file
// has to be handed to ReleaseFile by the test that opened it. Injected faults are set in the host
// layer, not in the helper, so a test clears its plan before it makes calls that must succeed.
class HelperFilesTest : public StorageFixture {
 protected:
  // The filler is 0x11 rather than zero, so a later comparison of contents notices bytes that were
  // overwritten or cleared. Without a size the file is empty.
  void Touch(const std::string& name, size_t bytes = 0) { WriteFile(name, std::vector<uint8_t>(bytes, 0x11)); }
};

TEST_F(HelperFilesTest, SegmentIdBecomesTheEightDigitPrefix) {
  struct Case {
    uint32_t id;
    const char* file;
  };
  // The id is written as upper-case hexadecimal padded with zeros to eight digits: 0x1A gives
  // 0000001A. Id 0 adds no prefix at all, so the name stays as passed in.
  const Case cases[] = {{0x1A, "0000001A_objid.dat"}, {0, "objid.dat"}, {0xABCDEF12, "ABCDEF12_objid.dat"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    cStoreFile* f = nullptr;
    ASSERT_EQ(helper_->OpenFile(u"objid.dat", c.id, 1, 1, &f), 0);
    lgv::ReleaseFile(f);
    EXPECT_TRUE(fs::is_regular_file(Path(c.file)));
    // Equality over all nine permission bits means exactly 0600: one bit for the group or for
    // others fails the test.
    EXPECT_EQ(fs::status(Path(c.file)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
}

// The folders the service gives end with a separator: the doubled one in
// the path reads as one.
TEST_F(HelperFilesTest, FolderWithTrailingSeparator) {
  cLogvaneHelperTessel h;
  // The subfolder does not exist yet; Init has to create it, with access for the owner only.
  std::u16string folder = dir_.u16() + u"/sub/";
  ASSERT_TRUE(h.Init(lgv::host::RootObj(), folder.c_str(), 0));
  EXPECT_TRUE(fs::is_directory(dir_.path() / "sub"));
  EXPECT_EQ(fs::status(dir_.path() / "sub").permissions() & fs::perms::all, fs::perms::owner_all);
  cStoreFile* f = nullptr;
  ASSERT_EQ(h.OpenFile(u"events.dat", 3, 1, 1, &f), 0);
  lgv::ReleaseFile(f);
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "sub" / "00000003_events.dat"));
  // Starts at 1 so that the 0 must have been written by the call. One empty file that matches is a
  // success with size 0, unlike no match at all, which gives LGV_E_NOT_FOUND.
  uint64_t size = 1;
  EXPECT_EQ(h.GetFilesSize(u"*.*", 3, &size), 0);
  EXPECT_EQ(size, 0u);
}

TEST_F(HelperFilesTest, UninitialisedHelperFailsWithoutCallingTheHost) {
  cLogvaneHelperTessel h;
  tessel::host::ClearFaultPlan();
  // Address 1 is only a marker and is never dereferenced. It and the 7 below must survive the
  // failed calls, which shows that the outputs are left alone.
  cStoreFile* f = reinterpret_cast<cStoreFile*>(1);
  uint64_t out = 7;
  EXPECT_EQ(h.OpenFile(u"events.dat", 1, 1, 1, &f), lgv::LGV_E_DB_NOT_OPEN);
  EXPECT_EQ(h.DeleteFiles(u"*.*", 0), lgv::LGV_E_DB_NOT_OPEN);
  EXPECT_EQ(h.GetFileCreationTime(u"events.dat", 1, &out), lgv::LGV_E_DB_NOT_OPEN);
  EXPECT_EQ(h.GetFilesSize(u"*.*", 1, &out), lgv::LGV_E_DB_NOT_OPEN);
  EXPECT_EQ(tessel::host::HostCallCount(), 0u);
  EXPECT_EQ(f, reinterpret_cast<cStoreFile*>(1));
  EXPECT_EQ(out, 7u);
}

TEST_F(HelperFilesTest, MissingArguments) {
  cStoreFile* f = nullptr;
  uint64_t out = 0;
  // Each of these six calls has just one null argument and is otherwise well formed, so the code
  // can only come from that argument.
  EXPECT_EQ(helper_->OpenFile(nullptr, 0, 1, 1, &f), lgv::LGV_E_INVALID_ARG);
  EXPECT_EQ(helper_->OpenFile(u"a.dat", 0, 1, 1, nullptr), lgv::LGV_E_INVALID_ARG);
  EXPECT_EQ(helper_->DeleteFiles(nullptr, 0), lgv::LGV_E_INVALID_ARG);
  EXPECT_EQ(helper_->GetFileCreationTime(nullptr, 0, &out), lgv::LGV_E_INVALID_ARG);
  EXPECT_EQ(helper_->GetFileCreationTime(u"a.dat", 0, nullptr), lgv::LGV_E_INVALID_ARG);
  EXPECT_EQ(helper_->GetFilesSize(nullptr, 0, &out), lgv::LGV_E_INVALID_ARG);
  EXPECT_EQ(helper_->Reserved(nullptr, nullptr, nullptr), lgv::LGV_E_NOT_IMPLEMENTED);
  cLogvaneHelperTessel h;
  EXPECT_FALSE(h.Init(nullptr, u"x", 0));
  EXPECT_FALSE(h.Init(lgv::host::RootObj(), nullptr, 0));
  // An empty folder name is refused like a null one.
  EXPECT_FALSE(h.Init(lgv::host::RootObj(), u"", 0));
}

// The host's code comes up unchanged, so a missing file stays apart from a
// failure that the next try may not meet.
TEST_F(HelperFilesTest, OpenFailuresKeepTheHostCode) {
  cStoreFile* f = nullptr;
  // The third argument is 0 here, so a missing file is an error. With 1, as in the calls further
  // down, the same name is created.
  lgv::tResult missing = helper_->OpenFile(u"events.dat", 9, 0, 1, &f);
  EXPECT_EQ(missing, lgv::LGV_E_NOT_FOUND);
  EXPECT_FALSE(lgv::IsTransientFailure(missing));
  EXPECT_EQ(f, nullptr);

  struct Case {
    int error;
    lgv::tResult code;
  };
  // Two errors share one code: a full descriptor table of the process (EMFILE) and of the system
  // (ENFILE) both come up as insufficient resources.
  const Case cases[] = {{EMFILE, lgv::LGV_E_INSUFFICIENT_RESOURCES},
                        {ENFILE, lgv::LGV_E_INSUFFICIENT_RESOURCES},
                        {ENOMEM, lgv::LGV_E_OUT_OF_MEMORY},
                        {EACCES, lgv::LGV_E_ACCESS_DENIED},
                        {EIO, lgv::LGV_E_MEDIA_ERROR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    tessel::host::FaultPlan plan;
    plan.failAt = 1;
    plan.scope = tessel::host::FaultPlan::FILE_OPEN;
    plan.error = c.error;
    tessel::host::SetFaultPlan(plan);
    lgv::tResult r = helper_->OpenFile(u"events.dat", 9, 1, 1, &f);
    // The plan goes before the checks, so neither the next case nor the final open can meet it.
    tessel::host::ClearFaultPlan();
    EXPECT_EQ(r, c.code);
    EXPECT_TRUE(lgv::IsTransientFailure(r));
    EXPECT_EQ(f, nullptr);
  }
  // The next try meets no fault and succeeds.
  ASSERT_EQ(helper_->OpenFile(u"events.dat", 9, 1, 1, &f), 0);
  lgv::ReleaseFile(f);
}

TEST_F(HelperFilesTest, DeleteFilesBySegmentMask) {
  for (const char* n : {"00000005_events.dat", "00000005_objbt.dat", "00000005_objid.dat", "00000005_objdt.dat",
                        "00000005_noext", "00000006_events.dat", "segments.dat"})
    Touch(n, 3);
  fs::create_directory(Path("00000005_sub"));
  ::chmod(Path("00000005_objdt.dat").c_str(), 0400);  // read-only files go too

  // The id narrows the mask to names starting with 00000005_, so segment 6 and the unprefixed
  // segments.dat are out of reach.
  EXPECT_EQ(helper_->DeleteFiles(u"*.*", 5), 0);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_.path())) left.push_back(e.path().filename().string());
  // A directory iterator gives names in no set order, so they are sorted before the comparison.
  std::sort(left.begin(), left.end());
  // 00000005_noext matches the mask but is no name we make: it stays.
  EXPECT_EQ(left, (std::vector<std::string>{"00000005_noext", "00000005_sub", "00000006_events.dat", "segments.dat"}));

  // Nothing left to match, a plain name, and a folder that does not exist.
  EXPECT_EQ(helper_->DeleteFiles(u"*.*", 5), 0);
  EXPECT_EQ(helper_->DeleteFiles(u"segments.dat", 0), 0);
  EXPECT_FALSE(fs::exists(Path("segments.dat")));
  cLogvaneHelperTessel gone;
  gone.SetReadOnly(true);  // Init creates no folder then
  ASSERT_TRUE(gone.Init(lgv::host::RootObj(), (dir_.u16() + u"/nowhere").c_str(), 0));
  // Switched back after Init, since a read-only helper would answer LGV_E_PROHIBITED and the
  // missing folder would not be tested.
  gone.SetReadOnly(false);
  EXPECT_EQ(gone.DeleteFiles(u"*.*", 0), 0);

  // With id 0 every file we make goes; other names and subfolders stay.
  EXPECT_EQ(helper_->DeleteFiles(u"*.*", 0), 0);
  left.clear();
  for (const auto& e : fs::directory_iterator(dir_.path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"00000005_noext", "00000005_sub"}));
}

// A file that cannot go is reported once every other match is gone. A
// folder without write permission stops an ordinary user; root is stopped
// by the immutable flag where the file system has one.
TEST_F(HelperFilesTest, DeleteFailureIsReportedAfterTheOthers) {
  Touch("00000001_events.dat", 1);
  Touch("00000001_objbt.dat", 1);
  Touch("00000001_objid.dat", 1);
  bool immutable = false;
  // Permission bits do not stop root, so the two kinds of user need different obstacles.
  if (::geteuid() == 0) {
    int fd = ::open(Path("00000001_objbt.dat").c_str(), O_RDONLY);
    int flags = 0;
    // True only if the open, the reading and the setting all worked. The flags are read first and
    // one bit is added, so the file keeps its others.
    immutable = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0) ::close(fd);
    if (!immutable) GTEST_SKIP() << "no way to make a file undeletable for root here";
  } else {
    ::chmod(dir_.path().c_str(), 0500);
  }
  lgv::tResult r = helper_->DeleteFiles(u"*.dat", 0);
  // The obstacle is removed before any check, as neither an immutable file nor a folder without
  // write permission would let the test folder be cleaned up.
  if (immutable) {
    int fd = ::open(Path("00000001_objbt.dat").c_str(), O_RDONLY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  } else {
    ::chmod(dir_.path().c_str(), 0700);
  }
  EXPECT_EQ(r, lgv::LGV_E_DELETE_FAILED);
  // Only the immutable flag singles out one file. In a folder without write permission none of the
  // three can go, so there is nothing to tell apart.
  if (immutable) {
    EXPECT_FALSE(fs::exists(Path("00000001_events.dat")));
    EXPECT_TRUE(fs::exists(Path("00000001_objbt.dat")));
    EXPECT_FALSE(fs::exists(Path("00000001_objid.dat")));
  }
}

// A link is never a file of ours, whatever its name and wherever it points
// (outside, to itself, to a folder): deletion leaves it as it is, what it
// points to keeps its bytes, and the files listed after it still go.
TEST_F(HelperFilesTest, DeletionLeavesLinksAndWhatTheyPointTo) {
  TempDir outside;
  const fs::path target = outside.path() / "precious.dat";
  { std::ofstream(target, std::ios::binary) << "keep me"; }
  // The name ending in .damaged is among those deletion accepts: it is missing from the list of
  // what is left.
  for (const char* n : {"00000005_events.dat", "00000005_objbt.dat", "00000005_objdt.dat.damaged"}) Touch(n, 3);
  fs::create_symlink(target, Path("00000005_objid.dat"));
  fs::create_symlink("00000005_objdt.dat", Path("00000005_objdt.dat"));  // a loop
  fs::create_symlink(target, Path("segments.dat"));
  fs::create_directory_symlink(outside.path(), Path("00000005_sub"));

  EXPECT_EQ(helper_->DeleteFiles(u"*.*", 5), 0);
  // The only match is a link, which counts as nothing to delete, so the result is 0 and not a
  // failure.
  EXPECT_EQ(helper_->DeleteFiles(u"segments.dat", 0), 0);
  EXPECT_EQ(helper_->DeleteFiles(u"*.*", 0), 0);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_.path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"00000005_objdt.dat", "00000005_objid.dat", "00000005_sub", "segments.dat"}));
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
  // One entry, precious.dat, is still there, so deletion did not go through the folder link
  // either.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
}

TEST_F(HelperFilesTest, FilesSizeSumsMatchingFiles) {
  Touch("00000005_events.dat", 12);
  Touch("00000005_objid.dat", 100);
  Touch("00000005_objdt.dat", 7);
  Touch("00000005_other.txt", 1000);
  Touch("00000006_events.dat", 50);
  fs::create_directory(Path("00000005_dir.dat"));

  uint64_t total = 0;
  EXPECT_EQ(helper_->GetFilesSize(u"*.dat", 5, &total), 0);
  // 12 + 100 + 7. The .txt file, segment 6 and the folder whose name ends in .dat add nothing.
  EXPECT_EQ(total, 119u);
  EXPECT_EQ(helper_->GetFilesSize(u"objid.dat", 5, &total), 0);
  EXPECT_EQ(total, 100u);
  EXPECT_EQ(helper_->GetFilesSize(u"*.*", 0, &total), 0);
  // Id 0 takes in every segment: 119 + 1000 + 50.
  EXPECT_EQ(total, 1169u);

  // Set to 5 to show that a failed search resets the total to 0. GetFileCreationTime differs: it
  // leaves its output as it was.
  total = 5;
  EXPECT_EQ(helper_->GetFilesSize(u"*.dat", 7, &total), lgv::LGV_E_NOT_FOUND);
  EXPECT_EQ(total, 0u);
  total = 5;
  EXPECT_EQ(helper_->GetFilesSize(u"objbt.dat", 5, &total), lgv::LGV_E_NOT_FOUND);
  EXPECT_EQ(total, 0u);
}

TEST_F(HelperFilesTest, CreationTimeIsWholeSecondsAndMatchesTheOpenFile) {
  cStoreFile* f = nullptr;
  ASSERT_EQ(helper_->OpenFile(u"events.dat", 2, 1, 1, &f), 0);
  uint64_t fromObject = 0;
  ASSERT_TRUE(f->access->GetTimes(&fromObject, nullptr, nullptr));
  lgv::ReleaseFile(f);

  // Without a birth time the file system gives the modification time:
  // then the moment can be set, 2020-02-29 12:00:00.75 UTC.
  struct statx sx {};
  ASSERT_EQ(::statx(AT_FDCWD, Path("00000002_events.dat").c_str(), 0, STATX_BTIME, &sx), 0);
  // The kernel sets this bit in the returned mask only if the file system supplied a birth time.
  bool birth = (sx.stx_mask & STATX_BTIME) != 0;
  if (!birth) {
    // The access time is left alone. The three quarters of a second would show up if the result
    // were rounded up instead of cut.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1582977600, 750000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path("00000002_events.dat").c_str(), times, 0), 0);
  }
  uint64_t t = 1;
  ASSERT_EQ(helper_->GetFileCreationTime(u"events.dat", 2, &t), 0);
  EXPECT_EQ(t % 10000000u, 0u);
  if (birth) {
    // Integer division drops the part below a second: 25000000 ticks become 20000000.
    EXPECT_EQ(t, fromObject / 10000000u * 10000000u);
  } else {
    EXPECT_EQ(t, (1582977600ull + 11644473600ull) * 10000000ull);
  }

  t = 1;
  EXPECT_EQ(helper_->GetFileCreationTime(u"events.dat", 3, &t), lgv::LGV_E_NOT_FOUND);
  EXPECT_EQ(t, 1u);
}

TEST_F(HelperFilesTest, ReadOnlyHelperNeverCreatesWritesOrDeletes) {
  Touch("segments.dat", 4);
  cLogvaneHelperTessel ro;
  // Has to come before Init, which could otherwise create or wipe the folder.
  ro.SetReadOnly(true);
  EXPECT_TRUE(ro.ReadOnly());
  ASSERT_TRUE(ro.Init(lgv::host::RootObj(), dir_.u16().c_str(), 1));  // wipe is ignored too
  EXPECT_TRUE(fs::exists(Path("segments.dat")));

  cStoreFile* f = nullptr;
  // The call asks for creation, but a read-only helper reports the file as missing instead.
  EXPECT_EQ(ro.OpenFile(u"events.dat", 1, 1, 1, &f), lgv::LGV_E_NOT_FOUND);
  EXPECT_FALSE(fs::exists(Path("00000001_events.dat")));

  ASSERT_EQ(ro.OpenFile(u"segments.dat", 0, 1, 1, &f), 0);
  uint8_t b[2] = {9, 9};
  qel::ByteRange range{b, b + 2};
  EXPECT_LT(f->source->Write(0, range), 0);
  EXPECT_LT(f->source->SetSize(0), 0);
  // Set up again so that the read asks for both bytes, whatever the refused write did to the
  // range.
  range = qel::ByteRange{b, b + 2};
  EXPECT_EQ(f->source->Read(0, range), 0);
  lgv::ReleaseFile(f);

  EXPECT_EQ(ro.DeleteFiles(u"*.*", 0), lgv::LGV_E_PROHIBITED);
  // Still four bytes of 0x11, so the write, the cut to size 0 and the deletion all left the file
  // untouched.
  EXPECT_EQ(ReadFile("segments.dat"), std::vector<uint8_t>(4, 0x11));

  cLogvaneHelperTessel missing;
  missing.SetReadOnly(true);
  ASSERT_TRUE(missing.Init(lgv::host::RootObj(), (dir_.u16() + u"/absent").c_str(), 0));
  EXPECT_FALSE(fs::exists(Path("absent")));
}

TEST(TransientFailure, OnlyResourceAndMediaCodes) {
  // Access denied and prohibited count as transient too, so the code a read-only helper gives for
  // a deletion falls in this group.
  for (lgv::tResult r : {lgv::LGV_E_INSUFFICIENT_RESOURCES, lgv::LGV_E_OUT_OF_MEMORY, lgv::LGV_E_ACCESS_DENIED,
                         lgv::LGV_E_MEDIA_ERROR, lgv::LGV_E_PROHIBITED})
    EXPECT_TRUE(lgv::IsTransientFailure(r)) << std::hex << r;
  // Success is not a transient failure, and LGV_E_READ_FAILED is not one either, although
  // LGV_E_MEDIA_ERROR is.
  for (lgv::tResult r : {lgv::LGV_OK, lgv::LGV_E_NOT_FOUND, lgv::LGV_E_DAMAGED, lgv::LGV_E_UNEXPECTED,
                         lgv::LGV_E_READ_FAILED, lgv::LGV_E_INVALID_ARG})
    EXPECT_FALSE(lgv::IsTransientFailure(r)) << std::hex << r;
}

}  // namespace
}  // namespace lgvtest
