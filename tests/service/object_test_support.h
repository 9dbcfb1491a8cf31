// Helpers of the object-method tests: a host whose "%host%" is a chosen
// text, names through the interface, trace capture, open descriptors.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace lgvtest {

inline std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }  // ASCII only
inline std::string U8(const std::u16string& s) { return std::string(s.begin(), s.end()); }      // ASCII only

// A service fixture whose host expands "%host%" to kHostName, a name
// without separators: the host object is then a single record.
class ObjectServiceTest : public ServiceTest {
 protected:
  static constexpr const char* kHostName = "lgvhost";
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(OpenHost(kHostName)); }
  // Replaces the host (and every service of the old one) by one with hostPath.
  void OpenHost(const std::string& hostPath) {
    services_.clear();
    host_.reset();
    logvane::HostOptions options = logvane::LinkedPlugin();
    options.hostPath = hostPath;
    ASSERT_EQ(logvane::Host::Open(options, &host_), 0);
  }
};

// The full name of an object through GetObjectName (empty on failure, with r set).
inline std::u16string NameOf(logvane::iLogvane* api, uint64_t id, logvane::tResult* r = nullptr,
                             uint32_t* type = nullptr) {
  std::vector<char16_t> buffer(8192);
  uint32_t length = 0;
  logvane::tResult result = api->GetObjectName(logvane::IdLow(id), logvane::IdHigh(id), buffer.data(),
                                               uint32_t(buffer.size() * 2), &length, 0, type);
  if (r != nullptr) *r = result;
  if (logvane::Failed(result)) return {};
  return std::u16string(buffer.data(), length / 2);
}

// FindObject on a zero-terminated UTF-16 name.
inline logvane::tResult Find(logvane::iLogvane* api, uint32_t database, uint32_t type, const std::u16string& name,
                             bool create, uint64_t* id, uint64_t parent = 0) {
  return api->FindObject(database, type, name.c_str(), -2, create ? 1 : 0, 0, logvane::IdLow(parent),
                         logvane::IdHigh(parent), id);
}

// Trace lines written while it lives, at the levels up to level.
class TraceCapture {
 public:
  TraceCapture(logvane::Host* host, uint32_t level) : host_(host) {
    host_->root().SetTraceLevel(level);
    ::testing::internal::CaptureStderr();
  }
  ~TraceCapture() {
    if (!done_) (void)Stop();
  }
  // The lines written, each without its newline.
  std::vector<std::string> Stop() {
    done_ = true;
    std::string text = ::testing::internal::GetCapturedStderr();
    host_->root().SetTraceLevel(0);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }

 private:
  logvane::Host* host_;
  bool done_ = false;
};

// Lines of lines that start with prefix.
inline std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
  return out;
}

// Descriptors of this process open on path.
inline int OpenDescriptors(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path want = std::filesystem::weakly_canonical(path, ec);
  int n = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    char target[PATH_MAX];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
    if (len <= 0) continue;
    target[len] = 0;
    if (want == std::filesystem::path(target)) ++n;
  }
  ::closedir(dir);
  return n;
}

}  // namespace lgvtest
