/*
 * Turns the inotify events of one folder into a list of segments made and gone. After a successful
 * Open, a caller sleeps in Wait and then empties the queue with Drain; both work on the one
 * non-blocking descriptor. Writes to files yield no list entry, only the changed flag.
 */
#include "survey/segment_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "storage/own_files.h"

namespace logvane::survey {
namespace {

constexpr char kEventsSuffix[] = "_events.dat";

// The segment id of "%08X_events.dat", else 0.
uint32_t EventsFileSegment(const char* name) {
  // The length test comes first so that name + 8 stays inside a short name.
  if (std::strlen(name) != 8 + sizeof kEventsSuffix - 1 || std::strcmp(name + 8, kEventsSuffix) != 0) return 0;
  return lgv::SegmentIdOfOwnName(name);
}

}  // namespace

bool cSegmentWatch::Open(const std::string& folder, std::string* error) {
  fd_ = lgv::cUniqueFd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!fd_) {
    *error = std::string("inotify: ") + std::strerror(errno);
    return false;
  }
  if (inotify_add_watch(fd_.get(), folder.c_str(),
                        IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE |
                            IN_DONT_FOLLOW | IN_ONLYDIR) < 0) {
    *error = "watching " + folder + ": " + std::strerror(errno);
    (void)fd_.Close();
    return false;
  }
  return true;
}

// The flags are only ever set here, so the caller clears them before the call.
void cSegmentWatch::Drain(std::vector<SegmentChange>* out, bool* overflowed, bool* changed) {
  alignas(struct inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n <= 0) return;  // EAGAIN: drained
    *changed = true;
    for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      // Advances before any continue below, or a skipped event would loop forever.
      at += ssize_t(sizeof(inotify_event) + e->len);
      // The overflow event carries no name, so it must be tested before nameless events are
      // skipped.
      if (e->mask & IN_Q_OVERFLOW) *overflowed = true;
      if (e->len == 0 || (e->mask & IN_ISDIR)) continue;
      const uint32_t id = EventsFileSegment(e->name);
      if (id == 0) continue;
      if (e->mask & (IN_CREATE | IN_MOVED_TO)) out->push_back(SegmentChange{id, true});
      if (e->mask & (IN_DELETE | IN_MOVED_FROM)) out->push_back(SegmentChange{id, false});
    }
  }
}

bool cSegmentWatch::Wait(int timeoutMs, bool* timedOut, std::string* error) {
  struct pollfd p {
    fd_.get(), POLLIN, 0
  };
  const int n = ::poll(&p, 1, timeoutMs);
  *timedOut = n == 0;
  // A signal returns true with *timedOut false, so the caller gets control back.
  if (n < 0 && errno != EINTR) {
    *error = std::string("poll: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace logvane::survey
