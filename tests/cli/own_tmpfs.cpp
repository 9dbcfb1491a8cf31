#include "cli/own_tmpfs.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace clitest {
namespace {

// The process's own mount namespace with every mount private, once: a
// mount made afterwards propagates nowhere and ends with the process.
bool PrivateMounts(std::string* why) {
  static int failed = -1;  // errno of the first try; 0 once done
  static std::string what;
  if (failed < 0) {
    if (::unshare(CLONE_NEWNS) != 0) {
      failed = errno;
      what = "unshare(CLONE_NEWNS)";
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      failed = errno;
      what = "making mounts private";
    } else {
      failed = 0;
    }
  }
  if (failed != 0) *why = what + ": " + std::strerror(failed);
  return failed == 0;
}

}  // namespace

OwnTmpfs::~OwnTmpfs() {
  if (!at_.empty()) (void)::umount2(at_.c_str(), MNT_DETACH);
}

bool OwnTmpfs::Mount(const std::string& folder, const std::string& options, std::string* why) {
  if (!PrivateMounts(why)) return false;
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    *why = "mounting a tmpfs on " + folder + ": " + std::strerror(errno);
    return false;
  }
  at_ = folder;
  return true;
}

}  // namespace clitest
