#include "watch/pidfd.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace lgvcli::watch {

bool PidfdAlive(int pidfd) {
#ifdef SYS_pidfd_send_signal
  if (::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0) return true;
  return errno == EPERM;  // alive, only not ours to signal
#else
  (void)pidfd;
  return true;
#endif
}

uint64_t PidfdIdentity(int pidfd) {
  // pidfs (6.9 on) gives each process an inode number of its own; on older
  // kernels every pidfd shares one anonymous inode, which names nothing.
  // The kernel does not change while the watcher runs: asked once.
  constexpr long kPidFsMagic = 0x50494446;
  static const bool pidfs = [pidfd] {
    struct statfs fs {};
    return ::fstatfs(pidfd, &fs) == 0 && long(fs.f_type) == kPidFsMagic;
  }();
  struct stat st {};
  if (!pidfs || ::fstat(pidfd, &st) != 0) return 0;
  return uint64_t(st.st_ino);
}

}  // namespace lgvcli::watch
