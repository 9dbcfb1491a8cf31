#include "watch/queue_setting.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <string>

#include "watch/scoped_handles.h"

namespace lgvcli::watch {
namespace {

// The setting's value, 0 when it cannot be read.
long ReadSetting(const char* path) {
  UniqueDir file(::open(path, O_RDONLY | O_CLOEXEC));
  char text[32] = {};
  if (file.fd() < 0 || ::read(file.fd(), text, sizeof text - 1) <= 0) return 0;
  return std::strtol(text, nullptr, 10);
}

bool WriteSetting(const char* path, long value) {
  UniqueDir file(::open(path, O_WRONLY | O_CLOEXEC));
  const std::string text = std::to_string(value) + "\n";
  return file.fd() >= 0 && ::write(file.fd(), text.data(), text.size()) == ssize_t(text.size());
}

// The setting's file, flocked exclusively; -1 when it cannot be opened or
// another watcher holds it past kLockWaitMs.
int LockSetting(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= until) {
      ::close(fd);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return fd;
}

}  // namespace

RaisedQueueSetting::RaisedQueueSetting(const char* path) : path_(path), lock_(LockSetting(path)) {
  // Read under the lock: no other watcher is between its raise and its
  // putting back, so the value read is the system's own.
  system_ = ReadSetting(path);
  raised_ = lock_ >= 0 && system_ > 0 && system_ < kWantedQueueEvents && WriteSetting(path_, kWantedQueueEvents);
}

RaisedQueueSetting::~RaisedQueueSetting() {
  if (raised_) (void)WriteSetting(path_, system_);
  if (lock_ >= 0) ::close(lock_);  // gives up the flock
}

}  // namespace lgvcli::watch
