// The watcher's descriptors. With FAN_REPORT_PIDFD the kernel installs a
// pidfd in the reading process for every event of a read, before any is
// handed on; past the process's descriptor limit it gives none (FAN_EPIDFD)
// and the reads of /proc that name the process fail too, so its uid and
// program would be unknown. So the soft limit is raised to the hard one at
// the start, and a read takes no more events than a quarter of the soft
// limit: the engine's own cache of segment descriptors stays within half of
// it (docs/segments.md), which leaves the rest for the watcher's own files.
//
// Thread: the starting thread, before the reading thread exists.
#pragma once

#include <cstddef>

namespace lgvcli::watch {

// Raises the soft RLIMIT_NOFILE to the hard one where it is lower.
void RaiseDescriptorLimit();
// The soft RLIMIT_NOFILE in force; 0 when it cannot be read.
size_t DescriptorLimit();

// The bytes of a fanotify read that can hold no more pidfds than a quarter
// of softLimit (every event that carries one is at least 64 bytes), at most
// maxBytes and at least one event's worth.
size_t FanotifyReadBytes(size_t softLimit, size_t maxBytes);

}  // namespace lgvcli::watch
