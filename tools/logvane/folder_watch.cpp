/*
 * Keeps one non-blocking inotify descriptor for all the folders: Open adds the watches, and Wait
 * sleeps on it in poll(2) and then empties its queue, so an old change does not wake the next
 * call.
 */
#include "folder_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace lgvcli {

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool FolderWatch::Open(const std::vector<std::string>& folders, std::string* error) {
  if (fd_ < 0) fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd_ < 0) {
    *error = fmt::format("inotify: {}", std::strerror(errno));
    return false;
  }
  for (const std::string& folder : folders) {
    if (inotify_add_watch(fd_, folder.c_str(),
                          IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE |
                              IN_DONT_FOLLOW | IN_ONLYDIR) < 0) {
      *error = fmt::format("watching {}: {}", folder, std::strerror(errno));
      return false;
    }
  }
  return true;
}

bool FolderWatch::Wait(int timeoutMs, std::string* error) {
  struct pollfd p {fd_, POLLIN, 0};
  const int n = ::poll(&p, 1, timeoutMs);
  if (n < 0 && errno != EINTR) {
    *error = fmt::format("poll: {}", std::strerror(errno));
    return false;
  }
  if (n > 0) {
    alignas(struct inotify_event) char events[4096];
    // The descriptor is non-blocking, so an empty queue ends the loop with EAGAIN instead of
    // hanging; events left unread would make the next poll return at once.
    while (::read(fd_, events, sizeof events) > 0) {
    }
  }
  return true;
}

}  // namespace lgvcli
