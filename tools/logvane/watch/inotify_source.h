// Recursive inotify over folder trees. A folder that appears gets its watch
// first and is scanned after, so a file made in it before the watch was in
// place is still reported (as a scanned create); one made after is reported
// by the kernel. Either way none is missed; a file may be reported twice.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct inotify_event;

namespace lgvcli::watch {

struct FileEvent {
  uint16_t kind = 0;      // EventKind
  uint16_t flags = 0;     // kFlag*
  std::string path;       // full path, bytes as the kernel gave them
  uint32_t cookie = 0;    // pairs a move's two halves
  uint32_t pid = 0;       // acting process, 0 when the source does not know it
  std::string otherPath;  // a move-to's old name when the source reports both at once
  // False for a program start outside the watched paths: it only tells
  // which program the acting process runs, and is not stored itself.
  bool record = true;
  // fanotify with FAN_REPORT_PIDFD: a descriptor of the acting process,
  // valid only during the sink call (the source closes it), -1 without one;
  // pidGone: the kernel said the process had exited when the event was read.
  int pidfd = -1;
  bool pidGone = false;
  // The identity of the process behind pidfd (PidfdIdentity), asked once
  // per kernel event for every file event it gives; 0 without one.
  uint64_t pidIdentity = 0;
  // Filled in by the reading thread from the acting process, at the time
  // the event was read: its real uid (kUnknownUid when not known) and the
  // path of its program (null when not known; shared by the events of a
  // process).
  uint32_t uid = 0xFFFFFFFFu;
  std::shared_ptr<const std::string> program;
};

class InotifySource {
 public:
  InotifySource() = default;
  ~InotifySource();
  InotifySource(const InotifySource&) = delete;
  InotifySource& operator=(const InotifySource&) = delete;

  // Opens the instance; returns an errno value, 0 on success.
  [[nodiscard]] int Open();
  // The events the kernel queues for this instance before it drops some
  // (and says so with an overflow); 0 when not known. Raised: the system's
  // setting was raised for it (queue_setting.h).
  long queueEvents() const { return queueEvents_; }
  bool queueRaised() const { return queueRaised_; }
  // Watches root and every folder below it. Returns an errno value.
  [[nodiscard]] int AddTree(const std::string& root);
  size_t watchCount() const { return paths_.size(); }
  // Folders that could not be read (no watch, or no listing): nothing
  // below them is seen.
  uint64_t unreadableCount() const { return unreadableCount_.load(); }
  // What to say on stderr since the last call, each once: folders that
  // cannot be read, watched folders removed and made again.
  std::vector<std::string> TakeNotes() { return std::move(notes_); }
  int fd() const { return fd_; }

  // Reads what the kernel has queued (the descriptor is non-blocking) and
  // hands each event to sink. Returns false on a read error other than
  // "nothing queued"; errnoValue says which.
  using Sink = std::function<void(FileEvent&&)>;  // takes the event over
  // At most a bounded number of reads, so that a stream that never lets the
  // queue run dry cannot keep the caller from seeing a stop.
  [[nodiscard]] bool ReadQueued(const Sink& sink, int* errnoValue);
  // Reads exactly what is queued now (FIONREAD), for the stop.
  [[nodiscard]] bool ReadQueuedUntilNow(const Sink& sink, int* errnoValue);

 private:
  // One read of the queue; *got is the bytes read (0: nothing queued).
  [[nodiscard]] bool ReadOnce(const Sink& sink, size_t* got, int* errnoValue);
  void WatchFolder(const std::string& path, int dirFd, const Sink* scanSink);
  [[nodiscard]] int OpenFolder(const std::string& path) const;
  static std::string FdPath(int fd);
  void Unreadable(const std::string& path, int e);
  void AwaitRoot(const std::string& root);
  // A folder made in the parent of a removed root: true when it is that
  // root, now watched again.
  bool RootMadeAgain(const inotify_event* e, const Sink& sink);

  int fd_ = -1;
  long queueEvents_ = 0;
  bool queueRaised_ = false;
  std::vector<std::string> roots_;  // as given to AddTree
  // Watch of a removed root's parent -> the roots awaited there.
  std::unordered_map<int, std::vector<std::string>> awaited_;
  // Read by the storing thread too (the state file), written by the reader.
  std::atomic<uint64_t> unreadableCount_{0};
  std::vector<std::string> notes_;
  std::unordered_map<int, std::string> paths_;  // watch descriptor -> folder path
  std::vector<char> buffer_ = std::vector<char>(256 * 1024);
};

}  // namespace lgvcli::watch
