// A tmpfs on a folder of a test, for the watch tests whose backend marks a
// whole file system (fanotify): on the disk every test shares, any other
// process's activity (compilers, other tests) would land in the watcher's
// kernel queue and overflow it, which says nothing of the watcher. On a
// file system of its own the queue holds what the test did and nothing
// else.
//
// The mount is made in a mount namespace of the test's process (entered
// once, its mounts private): the processes the test starts see it, nothing
// else on the machine does, and it goes away with the process however the
// test ends (a crash, a timeout's kill), never left mounted behind.
#pragma once

#include <string>

namespace clitest {

class OwnTmpfs {
 public:
  OwnTmpfs() = default;
  // Unmounts (detached: a process still inside lets go of it on its own).
  ~OwnTmpfs();
  OwnTmpfs(const OwnTmpfs&) = delete;
  OwnTmpfs& operator=(const OwnTmpfs&) = delete;

  // Mounts a tmpfs with options ("size=64m,mode=0700") on folder, which
  // must exist. False with *why where this process may not (it needs root).
  [[nodiscard]] bool Mount(const std::string& folder, const std::string& options, std::string* why);
  bool mounted() const { return !at_.empty(); }

 private:
  std::string at_;  // the folder mounted on, empty while none
};

}  // namespace clitest
