// Sleeping until something changes in one or more folders: an inotify
// watch on each, read through poll(2) with a timeout.
//
// A follower asks this between looks at a database folder. What must stay
// true: a change made after Open returned wakes Wait (so the watch goes on
// before the first look, and nothing that lands in between waits for the
// timeout); a notification that never comes (a queue overflow, a folder
// made again) costs at most the timeout; SIGINT and SIGTERM end a wait at
// once, as their handlers do not restart poll(2). RAII: the descriptor is
// closed with the object.
#pragma once

#include <string>
#include <vector>

namespace lgvcli {

class FolderWatch {
 public:
  FolderWatch() = default;
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Watches every folder for files made, written, closed, renamed and
  // deleted in it. False with *error ("watching <folder>: <reason>").
  [[nodiscard]] bool Open(const std::vector<std::string>& folders, std::string* error);

  // Returns after something changed in a folder (what was queued is read
  // and dropped: that something did matters, not what), after timeoutMs
  // without a change, or on a signal. False with *error only when poll(2)
  // itself fails.
  [[nodiscard]] bool Wait(int timeoutMs, std::string* error);

 private:
  int fd_ = -1;  // the inotify instance, or -1 before Open
};

}  // namespace lgvcli
