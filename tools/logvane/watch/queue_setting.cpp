#include "watch/queue_setting.h"

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace

RaisedQueueSetting::RaisedQueueSetting(const char* path) : path_(path), system_(ReadSetting(path)) {
  raised_ = system_ > 0 && system_ < kWantedQueueEvents && WriteSetting(path_, kWantedQueueEvents);
}

RaisedQueueSetting::~RaisedQueueSetting() {
  if (raised_) (void)WriteSetting(path_, system_);
}

}  // namespace lgvcli::watch
