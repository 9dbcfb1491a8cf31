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

ProcessInfo ProcessCache::Answer(Entry* e, const std::string* execPath, bool store) {
  if (execPath != nullptr) {
    if (!e->inExecRun && *execPath != e->programPath) {
      e->programPath = *execPath;
      e->program = 0;
    }
    e->inExecRun = true;
  } else {
    e->inExecRun = false;
  }
  if (store && e->program == 0 && !e->programPath.empty()) e->program = find_(e->programPath);
  return ProcessInfo{e->uid, store ? e->program : 0};
}

ProcessInfo ProcessCache::Lookup(uint32_t pid, const std::string* execPath, bool store) {
  auto it = entries_.find(pid);
  if (it != entries_.end() && it->second.checkedBatch == batch_) return Answer(&it->second, execPath, store);
  uint64_t start = 0;
  const bool alive = ReadProcessStartTime(pid, &start);
  if (it != entries_.end()) {
    // Gone since: what was known is the best there is. Same start time:
    // the same process.
    if (!alive || start == it->second.startTime) {
      it->second.checkedBatch = batch_;
      return Answer(&it->second, execPath, store);
    }
    entries_.erase(it);  // the id is another process's now
  }
  if (entries_.size() >= capacity_) entries_.clear();
  Entry e;
  e.startTime = alive ? start : 0;
  e.checkedBatch = batch_;
  e.uid = kUnknownUid;
  if (alive) {
    uint32_t uid = 0;
    if (ReadProcessUid(pid, &uid)) e.uid = uid;
    // A program start names the program itself; /proc may still show the
    // one before it.
    if (execPath == nullptr && !ReadProcessProgram(pid, &e.programPath)) e.programPath.clear();
  }
  Entry& stored = entries_.emplace(pid, std::move(e)).first->second;
  return Answer(&stored, execPath, store);
}

}  // namespace lgvcli::watch
