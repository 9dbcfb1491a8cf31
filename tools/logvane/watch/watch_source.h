// The kernel interface `logvane watch` reads: fanotify where the process
// has the privilege for it (process ids, program starts, whole file
// systems), else inotify (folders only, no process ids). One of the two is
// open; the command reads through this and never asks which.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "watch/fanotify_source.h"
#include "watch/inotify_source.h"

namespace lgvcli::watch {

class WatchSource {
 public:
  // backend: "fanotify" or "inotify" forces one; empty takes fanotify when
  // it can watch every path, else inotify. marks: what fanotify marks (see
  // fanotify_source.h); inotify watches folders whatever it says. Watches
  // every path. Returns an exit status (errors reported).
  [[nodiscard]] int Open(const std::string& backend, FanotifyMarks marks, const std::vector<std::string>& paths);
  // Never hand on events at or below folder (the report folder).
  void Exclude(const std::string& folder);

  const char* name() const { return fanotify_ ? "fanotify" : "inotify"; }
  // What to say once on stderr about the choice; empty when nothing.
  const std::string& note() const { return note_; }
  size_t folderCount() const { return fanotify_ ? fanotify_->folderCount() : inotify_->watchCount(); }
  int fd() const { return fanotify_ ? fanotify_->fd() : inotify_->fd(); }
  uint64_t unreadableCount() const { return fanotify_ ? fanotify_->unreadableCount() : inotify_->unreadableCount(); }
  // Folders under the watched paths the start could not take (fanotify:
  // no descriptor left for their level); inotify watches or names each.
  uint64_t notWalkedCount() const { return fanotify_ ? fanotify_->notWalkedCount() : 0; }
  // What the source has to say on stderr since the last call.
  std::vector<std::string> TakeNotes() { return fanotify_ ? fanotify_->TakeNotes() : inotify_->TakeNotes(); }

  using Sink = std::function<void(FileEvent&&)>;  // takes the event over
  [[nodiscard]] bool ReadQueued(const Sink& sink, int* errnoValue) {
    return fanotify_ ? fanotify_->ReadQueued(sink, errnoValue) : inotify_->ReadQueued(sink, errnoValue);
  }
  // Reads everything queued by now (at a stop), and no more.
  [[nodiscard]] bool ReadQueuedUntilNow(const Sink& sink, int* errnoValue) {
    return fanotify_ ? fanotify_->ReadQueuedUntilNow(sink, errnoValue) : inotify_->ReadQueuedUntilNow(sink, errnoValue);
  }

 private:
  int OpenInotify(const std::vector<std::string>& paths);
  // Adds what the kernel's queue holds to the note.
  void NoteQueue(const char* backend, long events, bool raised);

  std::unique_ptr<FanotifySource> fanotify_;
  std::unique_ptr<InotifySource> inotify_;
  std::string note_;
};

}  // namespace lgvcli::watch
