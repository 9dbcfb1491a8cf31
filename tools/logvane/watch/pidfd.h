// What a pidfd (a descriptor of a process, as fanotify gives one with each
// event under FAN_REPORT_PIDFD) tells of its process.
#pragma once

#include <cstdint>

namespace lgvcli::watch {

// Whether the process behind a pidfd still runs (or is a zombie not yet
// reaped), so that its pid is not another's yet.
[[nodiscard]] bool PidfdAlive(int pidfd);
// An id of the process behind a pidfd that no other process ever has while
// the system runs (its pidfs inode), 0 where the kernel gives none.
[[nodiscard]] uint64_t PidfdIdentity(int pidfd);

}  // namespace lgvcli::watch
