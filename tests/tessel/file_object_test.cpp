#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "logvane/result.h"

namespace lgvtest {
namespace {

using tessel::iObj;

class FileObjectTest : public HostTest {
 protected:
  static void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
};

TEST_F(FileObjectTest, OpenModesCreateOrRequireTheFile) {
  iObj* f = nullptr;
  EXPECT_EQ(OpenFile(Path("missing.dat"), false, true, &f), logvane::LGV_E_NOT_FOUND);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(::access(Path("missing.dat").c_str(), F_OK), -1);  // open-existing creates nothing
  EXPECT_EQ(OpenFile(Path("missing.dat"), false, false, &f), logvane::LGV_E_NOT_FOUND);

  ASSERT_EQ(OpenFile(Path("new.dat"), true, true, &f), 0);
  struct stat st {};
  ASSERT_EQ(::stat(Path("new.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(f->Close(), 0);
  ASSERT_EQ(OpenFile(Path("new.dat"), false, true, &f), 0);  // now it exists
  EXPECT_EQ(f->Close(), 0);

  // A folder is no file, whatever the mode.
  ASSERT_EQ(::mkdir(Path("sub").c_str(), 0700), 0);
  EXPECT_LT(OpenFile(Path("sub"), false, false, &f), 0);
  EXPECT_LT(OpenFile(Path("sub"), true, true, &f), 0);
  // A missing folder on the way is "Not found", not a media error.
  EXPECT_EQ(OpenFile(Path("nofolder/x.dat"), true, true, &f), logvane::LGV_E_NOT_FOUND);
}

TEST_F(FileObjectTest, DoubledSeparatorsCountAsOne) {
  iObj* f = nullptr;
  ASSERT_EQ(OpenFile(dir_.str() + "//00000001_events.dat", true, true, &f), 0);
  EXPECT_EQ(::access(Path("00000001_events.dat").c_str(), F_OK), 0);
  (void)f->Close();
}

TEST_F(FileObjectTest, PropertiesBelongToTheConstructionState) {
  iObj* f = nullptr;
  ASSERT_EQ(OpenFile(Path("a.dat"), true, true, &f), 0);
  uint32_t mode = tessel::OPEN_CREATE;
  EXPECT_EQ(f->PropSet(tessel::PROP_FILE_OPEN_MODE, &mode, 4), logvane::LGV_E_INVALID_STATE);
  (void)f->Close();

  ASSERT_EQ(obj()->CreateChild(tessel::IID_FILE, tessel::PID_FILE, &f), 0);
  EXPECT_EQ(f->CreateDone(), logvane::LGV_E_INVALID_ARG);  // no name, no modes
  EXPECT_EQ(f->PropSet(tessel::PROP_FILE_OPEN_MODE, &mode, 2), logvane::LGV_E_INVALID_SIZE);
  EXPECT_EQ(f->PropSet(0x1234, &mode, 4), logvane::LGV_E_PROPERTY_NOT_FOUND);
  (void)f->Close();
}

TEST_F(FileObjectTest, TransfersMoveWhatTheFileHolds) {
  iObj* f = nullptr;
  ASSERT_EQ(OpenFile(Path("t.dat"), true, true, &f), 0);
  tessel::iFile* io = File(f);
  uint32_t moved = 0;
  ASSERT_EQ(io->WriteAt(0, "0123456789", 10, &moved), 0);
  EXPECT_EQ(moved, 10u);
  char buf[16] = {};
  ASSERT_EQ(io->ReadAt(6, buf, 8, &moved), 0);  // straddles the end: a short success
  EXPECT_EQ(moved, 4u);
  EXPECT_EQ(std::string(buf, 4), "6789");
  ASSERT_EQ(io->ReadAt(10, buf, 8, &moved), 0);  // at the end
  EXPECT_EQ(moved, 0u);
  ASSERT_EQ(io->ReadAt(1000, buf, 8, &moved), 0);  // past it
  EXPECT_EQ(moved, 0u);
  // A write past the end leaves a zero-filled gap.
  ASSERT_EQ(io->WriteAt(20, "x", 1, &moved), 0);
  uint64_t size = 0;
  ASSERT_EQ(io->GetSize(&size), 0);
  EXPECT_EQ(size, 21u);
  ASSERT_EQ(io->ReadAt(10, buf, 10, &moved), 0);
  EXPECT_EQ(std::string(buf, 10), std::string(10, '\0'));
  EXPECT_EQ(io->Flush(), 0);
  (void)f->Close();
}

TEST_F(FileObjectTest, ReadOnlyObjectRefusesWrites) {
  WriteFile(Path("ro.dat"), "abc");
  iObj* f = nullptr;
  ASSERT_EQ(OpenFile(Path("ro.dat"), false, false, &f), 0);
  uint32_t moved = 7;
  EXPECT_EQ(File(f)->WriteAt(0, "zz", 2, &moved), logvane::LGV_E_ACCESS_DENIED);
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(File(f)->SetSize(0), logvane::LGV_E_ACCESS_DENIED);
  EXPECT_EQ(File(f)->Flush(), 0);
  (void)f->Close();
  EXPECT_EQ(OsSize(Path("ro.dat")), 3u);
}

// The read-write size cache must agree with the OS across appends,
// truncations and a second object on the same file; a read-only object
// must see what another writer appended.
TEST_F(FileObjectTest, SizeCacheFollowsEveryChange) {
  WriteFile(Path("s.dat"), std::string(12, 'h'));
  iObj* a = nullptr;
  iObj* b = nullptr;
  iObj* ro = nullptr;
  ASSERT_EQ(OpenFile(Path("s.dat"), false, true, &a), 0);
  ASSERT_EQ(OpenFile(Path("s.dat"), true, true, &b), 0);
  ASSERT_EQ(OpenFile(Path("s.dat"), false, false, &ro), 0);
  std::string rec(29, 'r');
  for (int i = 0; i < 50; ++i) {
    iObj* writer = i % 2 ? a : b;
    uint64_t end = 0;
    ASSERT_EQ(File(writer)->GetSize(&end), 0);
    uint32_t moved = 0;
    ASSERT_EQ(File(writer)->WriteAt(end, rec.data(), 29, &moved), 0);
    uint64_t sa = 0, sb = 0, sr = 0;
    ASSERT_EQ(File(a)->GetSize(&sa), 0);
    ASSERT_EQ(File(b)->GetSize(&sb), 0);
    ASSERT_EQ(File(ro)->GetSize(&sr), 0);
    uint64_t os = OsSize(Path("s.dat"));
    ASSERT_EQ(os, 12u + 29u * (i + 1));
    ASSERT_EQ(sa, os);
    ASSERT_EQ(sb, os);
    ASSERT_EQ(sr, os);
  }
  // An overwrite inside the file does not move the end.
  uint32_t moved = 0;
  ASSERT_EQ(File(a)->WriteAt(0, "PLDB", 4, &moved), 0);
  uint64_t s = 0;
  ASSERT_EQ(File(b)->GetSize(&s), 0);
  EXPECT_EQ(s, 12u + 29u * 50);
  ASSERT_EQ(File(b)->SetSize(5), 0);
  ASSERT_EQ(File(a)->GetSize(&s), 0);
  EXPECT_EQ(s, 5u);
  EXPECT_EQ(OsSize(Path("s.dat")), 5u);
  ASSERT_EQ(File(a)->SetSize(100), 0);
  ASSERT_EQ(File(ro)->GetSize(&s), 0);
  EXPECT_EQ(s, 100u);
  (void)a->Close();
  (void)b->Close();
  (void)ro->Close();

  // A file changed while no read-write object was open is measured afresh.
  WriteFile(Path("s.dat"), "xy");
  ASSERT_EQ(OpenFile(Path("s.dat"), false, true, &a), 0);
  ASSERT_EQ(File(a)->GetSize(&s), 0);
  EXPECT_EQ(s, 2u);
  (void)a->Close();
}

// A file made by an exclusive create inside a folder skips the stat of its
// open; objects opened on it later, and objects of files created after it,
// still share one size with it, whichever of them writes.
TEST_F(FileObjectTest, SizeCacheOfACreatedFileIsSharedWithLaterOpens) {
  const int folder = ::open(dir_.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  auto open = [&](const char* name, bool create, iObj** out) {
    *out = nullptr;
    iObj* f = nullptr;
    ASSERT_EQ(obj()->CreateChild(tessel::IID_FILE, tessel::PID_FILE, &f), 0);
    std::u16string text;
    for (const char* c = name; *c != 0; ++c) text += char16_t(*c);
    const uint32_t mode = (create ? tessel::OPEN_CREATE : tessel::OPEN_EXISTING) | tessel::OPEN_FLAG_ALWAYS;
    const uint32_t access = tessel::ACCESS_READ_WRITE;
    const int32_t fd = folder;
    ASSERT_EQ(f->PropSet(tessel::PROP_FILE_NAME, text.data(), uint32_t(text.size() * 2)), 0);
    ASSERT_EQ(f->PropSet(tessel::PROP_FILE_FOLDER_FD, &fd, sizeof fd), 0);
    ASSERT_EQ(f->PropSet(tessel::PROP_FILE_OPEN_MODE, &mode, 4), 0);
    ASSERT_EQ(f->PropSet(tessel::PROP_FILE_ACCESS_MODE, &access, 4), 0);
    ASSERT_EQ(f->CreateDone(), 0);
    *out = f;
  };
  auto append = [](iObj* f, uint32_t n) {
    uint64_t end = 0;
    ASSERT_EQ(File(f)->GetSize(&end), 0);
    const std::string bytes(n, 'a');
    uint32_t moved = 0;
    ASSERT_EQ(File(f)->WriteAt(end, bytes.data(), n, &moved), 0);
    ASSERT_EQ(moved, n);
  };
  auto expectSize = [&](iObj* f, const char* name) {
    uint64_t size = 0;
    ASSERT_EQ(File(f)->GetSize(&size), 0);
    EXPECT_EQ(size, OsSize(Path(name))) << name;
  };
  iObj* made = nullptr;
  iObj* second = nullptr;
  iObj* other = nullptr;
  iObj* again = nullptr;
  open("c.dat", true, &made);
  append(made, 12);
  open("d.dat", true, &second);  // created after: keyed apart from c.dat
  open("c.dat", false, &other);  // the existing file: shares made's size
  open("d.dat", true, &again);   // d.dat exists now: shares second's size
  for (int i = 0; i < 20; ++i) {
    append(i % 2 ? made : other, 29);
    append(i % 3 ? second : again, 7);
    expectSize(made, "c.dat");
    expectSize(other, "c.dat");
    expectSize(second, "d.dat");
    expectSize(again, "d.dat");
  }
  ASSERT_EQ(File(other)->SetSize(5), 0);
  expectSize(made, "c.dat");
  for (iObj* f : {made, second, other, again}) (void)f->Close();
  ::close(folder);
}

TEST_F(FileObjectTest, TimesAreInHostUnitsAndCreationFollowsTheStatxRule) {
  EXPECT_EQ(tessel::host::HostTimeFromUnix(0, 0), tessel::HOST_TIME_1601 + 11644473600ull * 100000000ull);
  EXPECT_EQ(tessel::host::HostTimeFromUnix(1, 999999999) - tessel::host::HostTimeFromUnix(1, 0), 99999999u);
  EXPECT_EQ(tessel::host::HostTimeFromUnix(-20000000000ll, 0), tessel::HOST_TIME_1601);

  iObj* f = nullptr;
  ASSERT_EQ(OpenFile(Path("times.dat"), true, true, &f), 0);
  uint32_t moved = 0;
  ASSERT_EQ(File(f)->WriteAt(0, "x", 1, &moved), 0);
  // Push the write time well away from the birth time.
  struct timespec ts[2] = {{1000000000, 0}, {1582977600, 750000000}};  // 2020-02-29 12:00:00.75
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("times.dat").c_str(), ts, 0), 0);

  uint64_t creation = 0, write = 0, access = 0;
  ASSERT_EQ(f->PropGet(tessel::PROP_FILE_CREATION_TIME, &creation, 8, &moved), 0);
  EXPECT_EQ(moved, 8u);
  ASSERT_EQ(f->PropGet(tessel::PROP_FILE_WRITE_TIME, &write, 8, &moved), 0);
  ASSERT_EQ(f->PropGet(tessel::PROP_FILE_ACCESS_TIME, &access, 8, &moved), 0);
  EXPECT_EQ(write, tessel::host::HostTimeFromUnix(1582977600, 750000000));
  EXPECT_EQ(access, tessel::host::HostTimeFromUnix(1000000000, 0));

  struct statx st {};
  ASSERT_EQ(::statx(AT_FDCWD, Path("times.dat").c_str(), 0, tessel::host::STATX_CREATION_MASK, &st), 0);
  bool birth = (st.stx_mask & STATX_BTIME) != 0 && st.stx_btime.tv_sec != 0;
  int64_t expectSec = birth ? st.stx_btime.tv_sec : 1582977600;
  EXPECT_EQ(tessel::host::CreationTimestamp(st).tv_sec, expectSec);
  // Whole seconds as the listing sees them, in the engine's 100 ns units.
  uint64_t engineUnits = (creation - tessel::HOST_TIME_1601) / 10;
  EXPECT_EQ(engineUnits / 10000000ull, static_cast<uint64_t>(expectSec) + 11644473600ull);

  uint32_t small = 0;
  EXPECT_EQ(f->PropGet(tessel::PROP_FILE_CREATION_TIME, &small, 4, &moved), logvane::LGV_E_BUFFER_TOO_SMALL);
  (void)f->Close();

  // Without a birth time the rule falls back to the write time.
  struct statx noBirth {};
  noBirth.stx_mask = STATX_MTIME;
  noBirth.stx_btime.tv_sec = 5;
  noBirth.stx_mtime.tv_sec = 77;
  EXPECT_EQ(tessel::host::CreationTimestamp(noBirth).tv_sec, 77);
  noBirth.stx_mask |= STATX_BTIME;
  EXPECT_EQ(tessel::host::CreationTimestamp(noBirth).tv_sec, 5);
}

uint32_t LastError(iObj* f) {
  uint32_t err = 0xFFFFFFFF, moved = 0;
  EXPECT_EQ(f->PropGet(tessel::PROP_FILE_LAST_ERROR, &err, sizeof err, &moved), 0);
  EXPECT_EQ(moved, sizeof err);
  return err;
}

// The errno behind a failed open or transfer is kept for the plug-in to
// name; a call that succeeds, or fails for no OS reason, leaves none.
TEST_F(FileObjectTest, LastErrorIsTheErrnoOfTheLastCall) {
  ASSERT_EQ(::mkdir(Path("sub").c_str(), 0700), 0);
  struct Open {
    const char* what;
    std::string path;
    bool create;
    int inject;  // 0: no fault
    uint32_t err;
  } opens[] = {
      {"missing file", Path("missing.dat"), false, 0, ENOENT},
      {"missing folder on the way", Path("nofolder/x.dat"), true, 0, ENOENT},
      {"a folder", Path("sub"), false, 0, EISDIR},
      {"injected", Path("new.dat"), true, EMFILE, EMFILE},
      {"success", Path("new.dat"), true, 0, 0},
  };
  for (const Open& o : opens) {
    SCOPED_TRACE(o.what);
    iObj* f = nullptr;
    ASSERT_EQ(obj()->CreateChild(tessel::IID_FILE, tessel::PID_FILE, &f), 0);
    std::u16string name(o.path.begin(), o.path.end());
    uint32_t open = o.create ? tessel::OPEN_CREATE : tessel::OPEN_EXISTING, access = tessel::ACCESS_READ_WRITE;
    ASSERT_EQ(f->PropSet(tessel::PROP_FILE_NAME, name.data(), uint32_t(name.size() * 2)), 0);
    ASSERT_EQ(f->PropSet(tessel::PROP_FILE_OPEN_MODE, &open, 4), 0);
    ASSERT_EQ(f->PropSet(tessel::PROP_FILE_ACCESS_MODE, &access, 4), 0);
    if (o.inject != 0) {
      tessel::host::FaultPlan plan;
      plan.failAt = 1;
      plan.scope = tessel::host::FaultPlan::FILE_OPEN;
      plan.error = o.inject;
      tessel::host::SetFaultPlan(plan);
    }
    tessel::tResult r = f->CreateDone();
    tessel::host::ClearFaultPlan();
    EXPECT_EQ(r == 0, o.err == 0);
    EXPECT_EQ(LastError(f), o.err);
    (void)f->Close();
  }

  iObj* f = nullptr;
  ASSERT_EQ(OpenFile(Path("t.dat"), true, true, &f), 0);
  tessel::host::FaultPlan plan;
  plan.failAt = 1;
  plan.scope = tessel::host::FaultPlan::FILE_IO;
  plan.error = ENOSPC;
  tessel::host::SetFaultPlan(plan);
  uint32_t moved = 0;
  EXPECT_LT(File(f)->WriteAt(0, "abc", 3, &moved), 0);
  tessel::host::ClearFaultPlan();
  EXPECT_EQ(LastError(f), uint32_t(ENOSPC));
  EXPECT_EQ(File(f)->WriteAt(0, "abc", 3, &moved), 0);
  EXPECT_EQ(LastError(f), 0u) << "a reason outlived its call";
  (void)f->Close();

  ASSERT_EQ(OpenFile(Path("t.dat"), false, false, &f), 0);
  EXPECT_EQ(File(f)->WriteAt(0, "abc", 3, &moved), logvane::LGV_E_ACCESS_DENIED);
  EXPECT_EQ(LastError(f), 0u) << "a write refused by the object itself has no OS reason";
  (void)f->Close();
}

// In-place writes (the window may take them as stores) and appends (always
// pwrite), mixed: after each write, a separate descriptor and a read-only
// object see the bytes a model of the file holds, and so does the file
// after the object is closed.
TEST_F(FileObjectTest, InPlaceWritesReachTheFileAsPwritesDo) {
  std::string model(4096 + 64, 'a');
  WriteFile(Path("w.dat"), model);
  iObj* f = nullptr;
  iObj* ro = nullptr;
  ASSERT_EQ(OpenFile(Path("w.dat"), false, true, &f), 0);
  ASSERT_EQ(OpenFile(Path("w.dat"), false, false, &ro), 0);
  const int fd = ::open(Path("w.dat").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct Case {
    uint64_t offset;
    std::string bytes;
    const char* what;
  };
  const Case cases[] = {
      {8, "BBBB", "a slot: four bytes inside one word"},
      {12, "abcdEFGH", "a header field: only the last four bytes differ, in one word"},
      {6, "aaZZaa", "changes across two words"},
      {16, "aaaaaaaa", "the bytes already there"},
      {4096 - 4, "CCCCDDDD", "across a page boundary"},
      {4096 + 60, "EEEE", "the last four bytes"},
      {4096 + 62, "FFFF", "across the end: grows the file"},
      {4096 + 70, "GG", "past the end: a gap, then an append"},
      {4096 + 66, "HH", "in the gap"},
      {1, std::string(2000, 'I'), "a long change"},
  };
  for (const Case& c : cases) {
    uint32_t moved = 0;
    ASSERT_EQ(File(f)->WriteAt(c.offset, c.bytes.data(), uint32_t(c.bytes.size()), &moved), 0) << c.what;
    EXPECT_EQ(moved, c.bytes.size()) << c.what;
    if (model.size() < c.offset + c.bytes.size()) model.resize(c.offset + c.bytes.size(), '\0');
    model.replace(c.offset, c.bytes.size(), c.bytes);
    std::string seen(model.size() + 8, '?');
    ASSERT_EQ(::pread(fd, seen.data(), seen.size(), 0), ssize_t(model.size())) << c.what;
    seen.resize(model.size());
    EXPECT_TRUE(seen == model) << c.what;
    std::string viaObject(model.size(), '?');
    ASSERT_EQ(File(ro)->ReadAt(0, viaObject.data(), uint32_t(viaObject.size()), &moved), 0) << c.what;
    EXPECT_TRUE(viaObject == model) << c.what;
  }
  // A store into a part the file grew by SetSize (a hole) and one after a
  // shrink below it.
  ASSERT_EQ(File(f)->SetSize(65536), 0);
  model.resize(65536, '\0');
  uint32_t moved = 0;
  ASSERT_EQ(File(f)->WriteAt(40000, "JJJJ", 4, &moved), 0);
  model.replace(40000, 4, "JJJJ");
  ASSERT_EQ(File(f)->SetSize(100), 0);
  model.resize(100);
  ASSERT_EQ(File(f)->SetSize(8192), 0);
  model.resize(8192, '\0');
  ASSERT_EQ(File(f)->WriteAt(5000, "KKKK", 4, &moved), 0);
  model.replace(5000, 4, "KKKK");
  ASSERT_EQ(File(f)->Flush(), 0);
  (void)f->Close();
  (void)ro->Close();
  ::close(fd);
  std::ifstream in(Path("w.dat"), std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(file == model);
}

// On a full file system a write into a hole of the file (space the file
// grew by SetSize) is a clean ENOSPC, never a SIGBUS from a store into a
// page that has no block. Runs in a child with a small tmpfs of its own.
TEST_F(FileObjectTest, WriteIntoAHoleOnAFullDiskFailsCleanly) {
  const std::string mount = Path("fs");
  ASSERT_EQ(::mkdir(mount.c_str(), 0700), 0);
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  enum { kPass = 0, kSkip = 3, kFull = 4, kNoError = 5, kOther = 6 };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto proc = [](const char* path, const std::string& text) {
      const int fd = ::open(path, O_WRONLY);
      const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    if (uid == 0) {
      if (::unshare(CLONE_NEWNS) != 0) ::_exit(kSkip);
    } else if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !proc("/proc/self/setgroups", "deny") ||
               !proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
               !proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      ::_exit(kSkip);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mount.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0)
      ::_exit(kSkip);
    iObj* f = nullptr;
    if (OpenFile(mount + "/h.dat", true, true, &f) != 0) ::_exit(kOther);
    // Grown first (a hole), then the disk filled by another file.
    if (File(f)->SetSize(32768) != 0) ::_exit(kOther);
    const int filler = ::open((mount + "/filler").c_str(), O_CREAT | O_WRONLY, 0600);
    const std::string block(4096, 'f');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    ::close(filler);
    uint32_t moved = 0;
    // The first write reaches the file's tail, which tmpfs then allocates
    // a page for; the store targets a page in the middle.
    const tessel::tResult r = File(f)->WriteAt(12288, "ZZZZ", 4, &moved);
    (void)f->Close();
    ::_exit(r == 0 ? kNoError : kFull);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "no mount namespace with a tmpfs here";
  EXPECT_EQ(WEXITSTATUS(status), int(kFull));
}

}  // namespace
}  // namespace lgvtest
