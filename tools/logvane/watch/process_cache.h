// The user and program of an acting process, read from /proc and kept for
// the batch of events one read of the kernel's queue gave. The uid is read
// again at the first event of each batch, so a process that changed its
// user (setuid, setpriv) is seen with the user it has when the event is
// read; a process id is reused after its process exits, so an entry holds
// the start time of its process and is checked against it at each batch
// (with a pidfd, the pidfd's identity and a check that it still names a
// live process after /proc was read do that instead): a new process under
// an old id gets its own entry. The cache is bounded;
// when full it starts over.
//
// A program start (the open-for-exec of a file) names the program itself:
// while the exec is under way /proc still shows the program before it. The
// first program start in a run of them wins; the ones that follow at once
// are the loader or a script's interpreter opened by the same exec.
//
// Thread: used by the reading thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace lgvcli::watch {

struct ProcessInfo {
  uint32_t uid;  // real user id, kUnknownUid when not known
  // The program's path, null when not known. Shared, never changed: every
  // event of a process holds the same string, not a copy of its own.
  std::shared_ptr<const std::string> program;
};

// What the kernel told of the acting process with the event.
struct ProcessPin {
  // An id of the process itself, never reused while the system runs (the
  // pidfs inode of the event's pidfd); 0 without one.
  uint64_t identity = 0;
  // The kernel said the process had exited before the event was read.
  bool gone = false;
  // Called after /proc was read: whether the pid is still the process's
  // (its pidfd still names a live process); null when there is no pidfd.
  std::function<bool()> stillThere;
};

class ProcessCache {
 public:
  explicit ProcessCache(size_t capacity = 4096) : capacity_(capacity) {}

  void NextBatch() { ++batch_; }
  // The process behind an event; execPath is the file of a program start,
  // null for any other event. A process that is gone, and is not known
  // from an earlier event of the same process (pin.identity), is unknown:
  // its pid may be another's by now.
  ProcessInfo Lookup(uint32_t pid, const ProcessPin& pin, const std::string* execPath);
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    uint64_t identity = 0;   // ProcessPin::identity, 0 when not known
    uint64_t startTime = 0;  // clock ticks after boot; 0 with a pidfd, or when the process was gone at first sight
    uint64_t checkedBatch = 0;
    uint32_t uid = 0;
    std::shared_ptr<const std::string> program;  // null when not known
    bool inExecRun = false;                      // the last event of this process was a program start
  };
  ProcessInfo Answer(Entry* e, const std::string* execPath);
  // Reads the process's uid (and program, but at a program start) from
  // /proc into e; false when the pid is not the process's any more.
  bool ReadFromProc(uint32_t pid, const ProcessPin& pin, bool readProgram, Entry* e);
  ProcessInfo Unknown(const std::string* execPath);

  size_t capacity_;
  uint64_t batch_ = 1;
  std::unordered_map<uint32_t, Entry> entries_;
};

// Read from /proc/PID: false when the process is gone.
[[nodiscard]] bool ReadProcessStartTime(uint32_t pid, uint64_t* ticks);
[[nodiscard]] bool ReadProcessUid(uint32_t pid, uint32_t* uid);
[[nodiscard]] bool ReadProcessProgram(uint32_t pid, std::string* path);

}  // namespace lgvcli::watch
