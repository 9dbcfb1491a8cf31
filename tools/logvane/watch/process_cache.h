// The user and program of an acting process, read from /proc once per
// process and kept. A process id is reused after its process exits: an
// entry holds the start time of its process and is checked against it again
// once per batch of events (NextBatch), so a new process under an old id
// gets its own entry. The cache is bounded; when full it starts over.
//
// A program start (the open-for-exec of a file) names the program itself:
// the process may be gone by the time its events are read, and while the
// exec is under way /proc still shows the program before it. The first
// program start in a run of them wins; the ones that follow at once are
// the loader or a script's interpreter opened by the same exec.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

namespace lgvcli::watch {

struct ProcessInfo {
  uint32_t uid;      // real user id, kUnknownUid when not known
  uint64_t program;  // object id of the program file, 0 when not known
};

class ProcessCache {
 public:
  // Gives the object id of a program path, 0 when it cannot be had.
  using FindProgram = std::function<uint64_t(const std::string& path)>;
  explicit ProcessCache(FindProgram find, size_t capacity = 4096) : find_(std::move(find)), capacity_(capacity) {}

  void NextBatch() { ++batch_; }
  // The process behind an event; execPath is the file of a program start,
  // null for any other event. The program's object is looked up only for an
  // event that is stored (store): a program start elsewhere on the file
  // system adds no name to the dictionary.
  ProcessInfo Lookup(uint32_t pid, const std::string* execPath, bool store);
  // The objects found so far belong to a segment that is no longer the
  // newest: each program is looked up again at its next stored event, so
  // that a record and the objects it names share a segment (and retention
  // drops a name only with the records that use it).
  void ForgetPrograms() {
    for (auto& [pid, e] : entries_) e.program = 0;
  }
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    uint64_t startTime = 0;  // clock ticks after boot; 0 when the process was gone at first sight
    uint64_t checkedBatch = 0;
    uint32_t uid = 0;
    std::string programPath;   // empty when not known
    uint64_t program = 0;      // its object, 0 until an event of the process is stored
    bool inExecRun = false;    // the last event of this process was a program start
  };
  ProcessInfo Answer(Entry* e, const std::string* execPath, bool store);

  FindProgram find_;
  size_t capacity_;
  uint64_t batch_ = 1;
  std::unordered_map<uint32_t, Entry> entries_;
};

// Read from /proc/PID: false when the process is gone.
[[nodiscard]] bool ReadProcessStartTime(uint32_t pid, uint64_t* ticks);
[[nodiscard]] bool ReadProcessUid(uint32_t pid, uint32_t* uid);
[[nodiscard]] bool ReadProcessProgram(uint32_t pid, std::string* path);

}  // namespace lgvcli::watch
