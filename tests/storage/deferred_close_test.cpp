#include "storage/deferred_close.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace lgv {
namespace {

// A descriptor of a file whose name is gone already, as a drop hands in.
int DeletedFileDescriptor() {
  char name[] = "/tmp/lgv-deferred-XXXXXX";
  const int fd = ::mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::unlink(name), 0);
  return fd;
}

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Every descriptor handed in is closed once Drain returns: a few, more than
// can wait at once (the rest are closed by the caller), and again after a
// drain, with the worker still there.
TEST(DeferredClose, EveryDescriptorHandedInIsClosedByDrain) {
  cDeferredClose closer;
  for (size_t n : {size_t(1), cDeferredClose::MAX_PENDING * 3, size_t(2)}) {
    std::vector<int> fds;
    for (size_t i = 0; i < n; ++i) fds.push_back(DeletedFileDescriptor());
    for (int fd : fds) closer.Hand(fd);
    closer.Drain();
    // No other thread of this test opens files, so a number still open
    // would be one of ours.
    for (int fd : fds) EXPECT_FALSE(IsOpen(fd)) << fd << " of " << n;
  }
  closer.Hand(-1);  // nothing to close: ignored
  closer.Drain();
}

// A child after fork has no worker: what it hands in is closed at once,
// Drain does not wait for a thread that is not there, and its copy of the
// closer can be destroyed.
TEST(DeferredClose, AChildAfterForkClosesAtOnceAndNeverWaits) {
  cDeferredClose closer;
  closer.Hand(DeletedFileDescriptor());  // the worker starts in the parent
  closer.Drain();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(10);  // a wait that never ends fails the test instead of hanging it
    const int fd = DeletedFileDescriptor();
    {
      cDeferredClose copy;  // a closer made in the child works as usual
      copy.Hand(DeletedFileDescriptor());
      copy.Drain();
    }
    closer.Hand(fd);
    const bool closed = !IsOpen(fd);
    closer.Drain();
    ::_exit(closed ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Freeing in steps shortens only a file that no name reaches any more, and
// only from the end: a second descriptor of the same file (a reader in
// another process) finds the bytes that are left unchanged, never 0 of them
// left for a large file; a file still linked elsewhere, one handed in
// read-only, or one within a step keeps every byte.
TEST(DeferredClose, FreeingInStepsShortensOnlyUnreachableFilesFromTheEnd) {
  constexpr off_t kStep = off_t(cDeferredClose::FREE_STEP);
  struct Case {
    const char* what;
    off_t size;
    bool linkedElsewhere;
    bool writable;
    off_t sizeAfter;  // seen through the second descriptor
  };
  const Case cases[] = {
      {"large, odd size", 9 * kStep + 4321, false, true, kStep},
      {"large, whole steps", 4 * kStep, false, true, kStep},
      {"just over a step", kStep + 1, false, true, kStep},
      {"one step", kStep, false, true, kStep},
      {"small", 4096, false, true, 4096},
      {"still linked elsewhere", 9 * kStep + 4321, true, true, 9 * kStep + 4321},
      {"read-only descriptor", 9 * kStep + 4321, false, false, 9 * kStep + 4321},
  };
  cDeferredClose closer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char name[] = "/tmp/lgv-deferred-XXXXXX";
    const int made = ::mkstemp(name);
    ASSERT_GE(made, 0);
    std::vector<uint8_t> bytes(size_t(c.size));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 131 + i / 4096);
    ASSERT_EQ(::pwrite(made, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    ASSERT_EQ(::close(made), 0);
    const std::string other = std::string(name) + ".link";
    if (c.linkedElsewhere) {
      ASSERT_EQ(::link(name, other.c_str()), 0);
    }
    const int handed = ::open(name, c.writable ? O_RDWR : O_RDONLY);
    const int reader = ::open(name, O_RDONLY);
    ASSERT_GE(handed, 0);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::unlink(name), 0);
    closer.Hand(handed, true);
    closer.Drain();
    EXPECT_FALSE(IsOpen(handed));
    struct stat st {};
    ASSERT_EQ(::fstat(reader, &st), 0);
    EXPECT_EQ(st.st_size, c.sizeAfter);
    std::vector<uint8_t> left(size_t(st.st_size));
    ASSERT_EQ(::pread(reader, left.data(), left.size(), 0), ssize_t(left.size()));
    EXPECT_TRUE(std::equal(left.begin(), left.end(), bytes.begin())) << "bytes changed";
    ::close(reader);
    if (c.linkedElsewhere) ::unlink(other.c_str());
  }
}

}  // namespace
}  // namespace lgv
