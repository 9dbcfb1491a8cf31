#include "scratch_folder.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>

namespace lgvfuzz {
namespace {

constexpr std::string_view kPrefix = "lgvfuzz-";

// Removes the bases left by processes that are gone.
void RemoveStaleBases(const std::filesystem::path& temp) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(temp, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + kPrefix.size(), &end, 10);
    if (end == name.c_str() + kPrefix.size() || *end != '\0' || pid <= 0) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    std::filesystem::remove_all(it->path(), ignored);
  }
}

void RemoveBase();

// The base folder of this process, made on first use. Guarded by its
// once_flag: the fuzzer calls from one thread, a replay too, but a seed tool
// need not.
const std::filesystem::path& Base() {
  static std::once_flag once;
  static std::filesystem::path base;
  std::call_once(once, [] {
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    // Flushes on a memory file system cost nothing: the engine syncs at
    // every close, and the inputs are only kilobytes.
    if (std::getenv("TMPDIR") == nullptr && ::access("/dev/shm", W_OK | X_OK) == 0) temp = "/dev/shm";
    RemoveStaleBases(temp);
    base = temp / (std::string(kPrefix) + std::to_string(::getpid()));
    std::filesystem::remove_all(base, ec);
    std::filesystem::create_directories(base, ec);
    std::atexit(RemoveBase);
  });
  return base;
}

void RemoveBase() {
  std::error_code ec;
  std::filesystem::remove_all(Base(), ec);
}

}  // namespace

cScratchFolder::cScratchFolder() {
  std::string tmpl = (Base() / "r-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

cScratchFolder::~cScratchFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace lgvfuzz
