// One writer per report folder: the advisory folder lock.

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "storage/folder_lock.h"
#include "support/test_env.h"

namespace lgvtest {
namespace {

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }  // ASCII only

// A child process that, when told, acquires the lock and exits 0 when it got
// it, 1 on LGV_E_LOCKED, 2 on anything else.
int LockInChild(const std::u16string& folder, int goPipe, int goWriteEnd) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(goWriteEnd);  // so that the read ends if this process goes away
    char c;
    if (::read(goPipe, &c, 1) != 1) ::_exit(99);
    lgv::cFolderLock lock;
    lgv::tResult r = lock.Acquire(folder.c_str());
    ::_exit(r == 0 ? 0 : r == lgv::LGV_E_LOCKED ? 1 : 2);
  }
  return pid;
}

// A child forked once this process holds the lock would inherit it (and the
// table), so every child is forked first and told when to try.
struct Child {
  pid_t pid = -1;
  int go = -1;
  // Lets the child try and returns its exit status: 0 locked, 1 "Locked".
  int Try() {
    if (::write(go, "g", 1) != 1) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    ::close(go);
    return WEXITSTATUS(status);
  }
};

Child ForkChild(const std::u16string& folder) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = LockInChild(folder, fds[0], fds[1]);
  ::close(fds[0]);
  return Child{pid, fds[1]};
}

TEST(FolderLock, OneHolderPerFolderInThisProcessAndAcrossProcesses) {
  TempDir dir;
  std::u16string folder = dir.u16();
  TempDir links;  // a symbolic link to the folder, kept outside it
  const std::string link = links.str() + "/to";
  std::filesystem::create_directory_symlink(dir.path(), link);
  Child children[3] = {ForkChild(folder), ForkChild(folder), ForkChild(folder)};
  for (const Child& c : children) ASSERT_GT(c.pid, 0);

  lgv::cFolderLock a;
  ASSERT_EQ(a.Acquire(folder.c_str()), 0);
  EXPECT_EQ(a.Acquire(folder.c_str()), lgv::LGV_E_ALREADY_DONE);
  // The same folder by any spelling is the same folder: refused, and the
  // refused object holds nothing.
  const std::string name = dir.path().filename().string();
  const std::string spellings[] = {
      dir.str(), dir.str() + "/", dir.str() + "/.", dir.str() + "/./", dir.str() + "/../" + name, dir.str() + "//",
      link,      link + "/"};
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    lgv::cFolderLock b;
    EXPECT_EQ(b.Acquire(U16(spelling).c_str()), lgv::LGV_E_LOCKED);
    EXPECT_FALSE(b.Held());
  }

  EXPECT_EQ(children[0].Try(), 1) << "the other process must get 0x8000004F";
  EXPECT_TRUE(std::filesystem::directory_iterator(dir.path()) == std::filesystem::directory_iterator())
      << "the lock creates nothing";

  // A share keeps the folder locked after its source is released, against
  // this process and others; the last share lets a new holder in.
  lgv::cFolderLock share, none;
  EXPECT_EQ(none.Share(share), lgv::LGV_E_INVALID_STATE);
  ASSERT_EQ(share.Share(a), 0);
  EXPECT_EQ(share.Share(a), lgv::LGV_E_ALREADY_DONE);
  a.Release();
  EXPECT_EQ(children[1].Try(), 1);
  EXPECT_EQ(a.Acquire(folder.c_str()), lgv::LGV_E_LOCKED);
  share.Release();
  ASSERT_EQ(a.Acquire(U16(link).c_str()), 0);
  a.Release();
  EXPECT_EQ(children[2].Try(), 0);
}

TEST(FolderLock, MissingFolderIsNotCreated) {
  TempDir dir;
  std::u16string missing = dir.u16() + u"/none";
  lgv::cFolderLock lock;
  EXPECT_EQ(lock.Acquire(missing.c_str()), lgv::LGV_E_NOT_FOUND);
  EXPECT_FALSE(lock.Held());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "none"));
  EXPECT_EQ(lock.Acquire(nullptr), lgv::LGV_E_INVALID_ARG);
}

}  // namespace
}  // namespace lgvtest
