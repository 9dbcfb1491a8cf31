// fanotify over the file systems of the watched folders. The kernel reports
// each change with the acting process id, the handle of the folder and the
// name; the handle is turned into a path here and only what lies under a
// watched folder is handed on.
//
// What is marked (FanotifyMarks). kFilesystem, the default: every event
// kind on the whole file system of each watched folder; every write there
// is an event the kernel makes, queues and this reads and drops (the tax
// measured by bench/fanotify_marks_bench). kFolders: the names made,
// removed and moved, and program starts, on the whole file system, and the
// changes of contents and attributes (modify, close after write, attribute
// change) by a mark on every folder under the watched paths, added as each
// is walked, made or moved in. A write elsewhere then costs nothing, and
// every create, delete and rename is still seen with its process, even in a
// folder younger than its mark; what kFolders cannot see is the changes of
// contents in a folder between its making and the reading of its create
// (about a millisecond: a file written at once in a new folder has its
// create recorded, not its writes). A folder that cannot be marked (no read
// permission, the kernel's marks used up) has its whole file system marked
// for everything instead, said once: nothing more is lost, the tax is back.
//
// With either, a folder outside the watched paths is heard once: when one
// of its events is read it gets an evictable ignore mark for all but
// renames and program starts (QuietOutside), never a folder holding a
// watched path; a folder moved in loses it when its rename is read, before
// it is walked (what is written in it between the two is not seen).
//
// Folder handles are resolved once and kept: every folder under the watched
// paths is known from the start (a walk at AddTree) or from the event that
// made it or moved it in, so an event whose folder is gone by the time it is
// read still gets its path. A handle that neither is known nor resolves
// belongs to a folder outside the watched paths while the map of known
// folders is complete; once it is not (too many folders), such an event is
// handed on with the bare name and kFlagFolderUnknown rather than dropped.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "watch/inotify_source.h"
#include "watch/watch_record.h"

struct fanotify_event_info_fid;
struct fanotify_event_metadata;

namespace lgvcli::watch {

// How the kernel is asked for the events of the watched paths.
enum class FanotifyMarks {
  kFilesystem,  // everything on the whole file system (every write there is an event)
  kFolders,     // names and program starts on the file system, the rest per folder
};

class FanotifySource {
 public:
  explicit FanotifySource(FanotifyMarks marks = FanotifyMarks::kFilesystem) : marks_(marks) {}
  ~FanotifySource();
  FanotifySource(const FanotifySource&) = delete;
  FanotifySource& operator=(const FanotifySource&) = delete;

  // Opens the group; returns an errno value (EPERM without the privilege).
  [[nodiscard]] int Open();
  // Marks root's file system (and, with kFolders, every folder below root)
  // and learns the handles of the folders below root. Returns an errno
  // value.
  [[nodiscard]] int AddTree(const std::string& root);
  // Nothing at or below folder is ever handed on (the report folder).
  void Exclude(const std::string& folder);
  size_t folderCount() const { return folders_.size(); }
  // The marks in force: kFolders falls back to kFilesystem on a kernel that
  // does not name a made folder's handle (before 5.17).
  FanotifyMarks marks() const { return marks_; }
  // Folder marks in place (kFolders), added as folders are walked or made.
  uint64_t folderMarks() const { return folderMarks_; }
  int fd() const { return fd_; }
  // The events the kernel queues for the group before it drops some (and
  // says so with an overflow); 0 when not known. Raised: the system's
  // setting was raised for it (queue_setting.h).
  long queueEvents() const { return queueEvents_; }
  bool queueRaised() const { return queueRaised_; }
  // Events carry a pidfd of the acting process (FAN_REPORT_PIDFD).
  bool pidfds() const { return pidfds_; }
  // Events on a marked file system whose folder was not known and no
  // longer resolved while the known folders were complete: outside.
  uint64_t unresolved() const { return unresolved_; }
  // Folders under the watched paths that could not be listed: what is
  // below them is seen, but their paths are learnt only as they resolve.
  uint64_t unreadableCount() const { return unreadableCount_.load(); }
  // Folders the start-up walk could not take (no descriptor left for their
  // level; said once on stderr). Paths past PATH_MAX are walked.
  uint64_t notWalkedCount() const { return notWalkedCount_.load(); }
  // What to say on stderr since the last call, each once.
  std::vector<std::string> TakeNotes() { return std::move(notes_); }

  // Reads what the kernel has queued (a bounded number of reads, so that a
  // stop request is seen under a steady stream) and hands each event under
  // the watched paths to sink. Returns false on a read error; errnoValue
  // says which.
  using Sink = std::function<void(FileEvent&&)>;  // takes the event over
  [[nodiscard]] bool ReadQueued(const Sink& sink, int* errnoValue);
  // Reads every event queued when it is called, and no more: on a busy
  // file system the queue may never be empty, yet a stop must keep all
  // that came before it.
  [[nodiscard]] bool ReadQueuedUntilNow(const Sink& sink, int* errnoValue);

 private:
  // Reads once and hands on what was read; false on an error, with
  // *got 0 when nothing was queued.
  bool ReadOnce(const Sink& sink, size_t* got, int* errnoValue);
  // One event: parsed, then handed on as a rename or as changes.
  struct Infos;
  void Handle(const uint8_t* event, size_t length, const Sink& sink);
  static void ParseInfos(const uint8_t* event, size_t length, size_t at, Infos* out);
  bool PathOf(const fanotify_event_info_fid* info, bool withName, std::string* path, uint16_t* flags);
  static FileEvent EventOf(EventKind kind, uint16_t flags, std::string path, int32_t pid, const Infos& infos);
  void HandleRename(const fanotify_event_metadata& meta, const Infos& infos, const std::string& childKey,
                    const Sink& sink);
  void HandleChanges(const fanotify_event_metadata& meta, const Infos& infos, const std::string& childKey,
                     const Sink& sink);
  void TrackFolder(uint64_t mask, const fanotify_event_info_fid* child, const std::string& childKey,
                   const std::string& path);
  // Marks root's file system for what marks_ asks of it; an errno value.
  int MarkFileSystem(const std::string& fsid, const std::string& root);
  // kFolders: marks the folder open as fd (O_PATH) for the changes of its
  // entries; a folder that cannot be marked has its file system marked
  // for everything instead (WholeFileSystem).
  void MarkFolder(int fd, const std::string& fsid, const std::string& path);
  // A folder made under a watched one, by the handle its create gave.
  void MarkMadeFolder(const fanotify_event_info_fid* child, const std::string& path);
  // Marks fsid's file system for everything, once, said once (why: the
  // errno value that kept path from its mark).
  void WholeFileSystem(const std::string& fsid, const std::string& path, int why);
  void Incomplete(const std::string& fsid, const std::string& path, int why);
  void QuietOutside(const fanotify_event_info_fid* dir);
  void Unquiet(int fd);
  // Drops the folder marks of the known folders at or below path (moved
  // out of the watched paths); the kernel forgets a removed folder's own.
  void UnmarkBelow(const std::string& path);
  // The path of the folder whose handle info holds, valid until the known
  // folders change; null when it is not known and does not resolve.
  const std::string* FolderPath(const fanotify_event_info_fid* info);
  bool Resolve(const fanotify_event_info_fid* info, std::string* path) const;
  void Learn(const std::string& key, const std::string& path);
  void LearnTree(const std::string& root, int depthLeft);
  // Learns the folder open as fd (O_PATH; closed here) at path, and every
  // folder below it on device.
  void LearnFolder(int fd, const std::string& path, dev_t device, int depthLeft);
  // The names of the folders (and entries of unknown type) in fd; false
  // when it cannot be listed (an unreadable one named and counted).
  bool ListFolders(int fd, const std::string& path, std::vector<std::string>* names);
  void NotWalked(const std::string& path);
  void Renamed(const std::string& key, const std::string& from, const std::string& to);
  void MovedIn(const std::string& key, const std::string& to);
  bool Watched(const std::string& path) const;

  FanotifyMarks marks_;
  uint64_t folderMarks_ = 0;
  // fsids whose file system is marked for everything (kFilesystem, or a
  // folder that could not be marked).
  std::unordered_set<std::string> wholeMarked_;
  // Folders outside the watched paths given an ignore mark (handle key ->
  // events read from it since), and the marks placed in all.
  std::unordered_map<std::string, uint32_t> quieted_;
  uint64_t quietMarks_ = 0;
  bool quietFull_ = false;  // the kernel refused one for want of marks
  int fd_ = -1;
  int self_ = 0;             // this process: its own events are never handed on
  bool pidfds_ = false;      // each event carries a pidfd of its process
  bool targetFids_ = false;  // creates and renames carry the handle of the child
  bool complete_ = true;     // every folder under the watched paths is in folders_
  uint64_t unresolved_ = 0;
  // Read by the storing thread too (the state file), written by the reader.
  std::atomic<uint64_t> unreadableCount_{0};
  std::atomic<uint64_t> notWalkedCount_{0};  // folders the start-up walk could not take
  std::vector<std::string> notes_;
  std::vector<std::string> roots_;     // resolved paths, no trailing '/'
  std::vector<std::string> excluded_;  // resolved paths
  // fsid bytes -> an open folder of that file system, for open_by_handle_at;
  // closed with the source.
  std::unordered_map<std::string, int> mounts_;
  // Handle key (fsid, type, handle bytes) -> resolved path of the folder.
  std::unordered_map<std::string, std::string> folders_;
  size_t outsideCount_ = 0;      // entries of folders_ outside the watched paths
  std::vector<uint8_t> buffer_;  // one read; sized by Open (descriptor_budget.h)
  // Kept from event to event so that naming one allocates nothing once
  // warm: the handle key looked up, and a folder path just resolved.
  std::string key_;
  std::string resolved_;
  long queueEvents_ = 0;
  bool queueRaised_ = false;
};

}  // namespace lgvcli::watch
