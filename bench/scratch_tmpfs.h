// A benchmark's scratch folder, with a tmpfs of its own mounted in it when
// the benchmark needs a file system nothing else of the machine is on
// (header only: every .cpp in bench/ is a program of its own).
#pragma once

#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace lgvbench {

// Where scratch folders go: $LOGVANE_BENCH_DIR, else $TMPDIR, else /tmp.
inline std::filesystem::path ScratchBase() {
  const char* base = std::getenv("LOGVANE_BENCH_DIR");
  if (base == nullptr) base = std::getenv("TMPDIR");
  return std::filesystem::path(base != nullptr ? base : "/tmp");
}

// dir, removed whole when this goes; when mounted, the tmpfs on mountPoint
// (inside dir) is detached first, so that the removal does not cross into
// it while a child still holds it. The owner fills the fields in.
struct ScratchTmpfs {
  std::filesystem::path dir;
  std::string mountPoint;
  bool mounted = false;  // set by the owner once mount(2) on mountPoint succeeded

  ScratchTmpfs() = default;
  ScratchTmpfs(const ScratchTmpfs&) = delete;
  ScratchTmpfs& operator=(const ScratchTmpfs&) = delete;
  ~ScratchTmpfs() {
    if (mounted) (void)::umount2(mountPoint.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace lgvbench
