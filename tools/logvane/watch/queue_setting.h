// The kernel sizes the queue of a new inotify instance or fanotify group
// from a system setting (fs.inotify.max_queued_events,
// fs.fanotify.max_queued_events; 16,384 by default) read when the instance
// is made, and only then. Where this process may write the setting (root,
// /proc/sys writable: not under ProtectKernelTunables) it is raised for the
// making of the watcher's own instance alone and put back at once; elsewhere
// the system's value holds. The raised queue is still bounded: the kernel
// drops what exceeds it and says so with an overflow event, which is
// recorded.
//
// Two watchers starting at once must not take each other's raised value for
// the system's (the second would put back 262,144 for good): the raise, the
// making of the instance and the putting back happen under an exclusive
// flock of the setting's own file, which every watcher takes, waited for at
// most kLockWaitMs (another holds it only while it makes its instance); a
// watcher that cannot have it in that time does not raise.
//
// Thread: the starting thread, before the reading thread exists.
#pragma once

namespace lgvcli::watch {

inline constexpr const char* kInotifyQueueSetting = "/proc/sys/fs/inotify/max_queued_events";
inline constexpr const char* kFanotifyQueueSetting = "/proc/sys/fs/fanotify/max_queued_events";
// The events the watcher's own queue is raised to.
inline constexpr long kWantedQueueEvents = 262144;
// How long a watcher waits for another's raise to end.
inline constexpr int kLockWaitMs = 2000;

class RaisedQueueSetting {
 public:
  // Raises the setting at path to kWantedQueueEvents where it is lower and
  // may be written.
  explicit RaisedQueueSetting(const char* path);
  // Puts the system's value back.
  ~RaisedQueueSetting();
  RaisedQueueSetting(const RaisedQueueSetting&) = delete;
  RaisedQueueSetting& operator=(const RaisedQueueSetting&) = delete;

  // The events an instance made meanwhile queues: kWantedQueueEvents when
  // raised, else the system's value; 0 when it cannot be read.
  long events() const { return raised_ ? kWantedQueueEvents : system_; }
  bool raised() const { return raised_; }

 private:
  const char* path_;
  int lock_ = -1;  // the setting's file, flocked while raised
  long system_ = 0;
  bool raised_ = false;
};

}  // namespace lgvcli::watch
