#include "storage/deferred_close.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace
}  // namespace lgv
