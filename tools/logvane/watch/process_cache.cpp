#include "watch/process_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "watch/watch_record.h"

namespace lgvcli::watch {
namespace {

// Reads a small /proc file whole; false when it cannot be opened.
bool ReadSmall(const char* path, std::string* out) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  out->clear();
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    out->append(buf, size_t(n));
    if (out->size() > 64 * 1024) break;
  }
  ::close(fd);
  return ok && !out->empty();
}

}  // namespace

bool ReadProcessStartTime(uint32_t pid, uint64_t* ticks) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  std::string text;
  if (!ReadSmall(path, &text)) return false;
  // The program name in parentheses may hold spaces and parentheses: the
  // fields are counted from the last ')'. Start time is field 22; the state
  // after the name is field 3.
  size_t at = text.rfind(')');
  if (at == std::string::npos) return false;
  const char* p = text.c_str() + at + 1;
  for (int field = 3; field < 22; ++field) {
    while (*p == ' ') ++p;
    while (*p != ' ' && *p != '\0') ++p;
  }
  char* end = nullptr;
  unsigned long long v = std::strtoull(p, &end, 10);
  if (end == p) return false;
  *ticks = v;
  return true;
}

bool ReadProcessUid(uint32_t pid, uint32_t* uid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/status", pid);
  std::string text;
  if (!ReadSmall(path, &text)) return false;
  size_t at = text.find("\nUid:");
  if (at == std::string::npos) return false;
  char* end = nullptr;
  const char* p = text.c_str() + at + 5;
  unsigned long v = std::strtoul(p, &end, 10);  // the first of real, effective, saved, file system
  if (end == p) return false;
  *uid = uint32_t(v);
  return true;
}

bool ReadProcessProgram(uint32_t pid, std::string* path) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%u/exe", pid);
  char target[PATH_MAX];
  ssize_t n = ::readlink(link, target, sizeof target);
  if (n <= 0 || size_t(n) >= sizeof target) return false;
  path->assign(target, size_t(n));
  return true;
}

ProcessInfo ProcessCache::Answer(Entry* e, const std::string* execPath) {
  if (execPath != nullptr) {
    if (!e->inExecRun) e->program = std::make_shared<const std::string>(*execPath);
    e->inExecRun = true;
  } else {
    e->inExecRun = false;
  }
  return ProcessInfo{e->uid, e->program};
}

ProcessInfo ProcessCache::Unknown(const std::string* execPath) {
  return ProcessInfo{kUnknownUid, execPath != nullptr ? std::make_shared<const std::string>(*execPath) : nullptr};
}

bool ProcessCache::ReadFromProc(uint32_t pid, const ProcessPin& pin, bool readProgram, Entry* e) {
  // Without a pidfd the start time tells a reused pid; with one, the check
  // after the reads below does, and the start time is not read at all.
  uint64_t start = 0;
  if (!pin.stillThere) {
    if (!ReadProcessStartTime(pid, &start)) return false;
    if (e->startTime != 0 && start != e->startTime) return false;  // the id is another process's now
  }
  uint32_t uid = kUnknownUid;
  if (!ReadProcessUid(pid, &uid)) return false;
  std::string program;
  if (readProgram && !ReadProcessProgram(pid, &program)) program.clear();
  // Read while the pidfd still named a live process: what was read is its.
  if (pin.stillThere && !pin.stillThere()) return false;
  e->startTime = start;
  e->uid = uid;
  if (readProgram) e->program = program.empty() ? nullptr : std::make_shared<const std::string>(std::move(program));
  return true;
}

ProcessInfo ProcessCache::Lookup(uint32_t pid, const ProcessPin& pin, const std::string* execPath) {
  auto it = entries_.find(pid);
  if (it != entries_.end() && pin.identity != 0 && it->second.identity != pin.identity) {
    entries_.erase(it);  // another process under the same id
    it = entries_.end();
  }
  if (it != entries_.end()) {
    Entry& e = it->second;
    if (e.checkedBatch == batch_) return Answer(&e, execPath);
    // A new batch: the user may have changed (setuid, setpriv), so it is
    // read again. A process known to be this one keeps what was read of it
    // when it is gone; without that certainty the entry goes.
    e.checkedBatch = batch_;
    if (!pin.gone && ReadFromProc(pid, pin, false, &e)) return Answer(&e, execPath);
    if (pin.identity != 0) return Answer(&e, execPath);
    entries_.erase(it);
    return Unknown(execPath);
  }
  if (entries_.size() >= capacity_) entries_.clear();
  Entry e;
  e.identity = pin.identity;
  e.checkedBatch = batch_;
  e.uid = kUnknownUid;
  // A program start names the program itself; /proc may still show the
  // one before it.
  const bool known = !pin.gone && ReadFromProc(pid, pin, execPath == nullptr, &e);
  if (!known) {
    e.uid = kUnknownUid;
    e.program.reset();
    e.startTime = 0;
    // Without an identity a later event under this pid could be another's.
    if (pin.identity == 0) return Unknown(execPath);
  }
  Entry& stored = entries_.emplace(pid, std::move(e)).first->second;
  return Answer(&stored, execPath);
}

}  // namespace lgvcli::watch
