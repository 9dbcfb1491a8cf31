// How a watch source drains its kernel queue, the same for every backend.
// readOnce(size_t* got) reads once (non-blocking), hands what it read on
// and sets *got to the bytes read (0: nothing queued); false on an error.
#pragma once

#include <sys/ioctl.h>

#include <cstddef>

namespace lgvcli::watch {

// Reads per wake-up: under a stream that never lets the queue run dry the
// caller still gets back to its loop to see a stop.
inline constexpr int kReadsPerCall = 16;

template <class ReadOnce>
[[nodiscard]] bool ReadBounded(ReadOnce readOnce) {
  for (int reads = 0; reads < kReadsPerCall; ++reads) {
    size_t got = 0;
    if (!readOnce(&got)) return false;
    if (got == 0) return true;
  }
  return true;
}

// Reads exactly the bytes queued now (FIONREAD), for the stop: events
// queued later may be merged into ones counted here, never the other way
// round, and a busy file system would otherwise keep the stop from ending.
template <class ReadOnce>
[[nodiscard]] bool ReadUntilNow(int fd, ReadOnce readOnce) {
  int queued = 0;
  if (::ioctl(fd, FIONREAD, &queued) != 0) return ReadBounded(readOnce);
  for (size_t left = size_t(queued); left > 0;) {
    size_t got = 0;
    if (!readOnce(&got)) return false;
    if (got == 0) break;
    left -= got < left ? got : left;
  }
  return true;
}

}  // namespace lgvcli::watch
