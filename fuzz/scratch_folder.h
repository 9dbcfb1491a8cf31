// Temporary report folders of a fuzz process.
//
// Every folder lies under one per-process base, lgvfuzz-<pid> in $TMPDIR
// (when set; else /dev/shm when it may be written, else /tmp), and is
// removed with everything in it when its owner goes. A process that dies
// (a crash the fuzzer reports, a kill) cannot remove its base: the next
// process removes the bases of processes that no longer run, so repeated
// runs never pile folders up.
#pragma once

#include <filesystem>
#include <string>

namespace lgvfuzz {

class cScratchFolder {
 public:
  cScratchFolder();  // a new, empty folder
  ~cScratchFolder();
  cScratchFolder(const cScratchFolder&) = delete;
  cScratchFolder& operator=(const cScratchFolder&) = delete;

  // Empty when the folder could not be made.
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace lgvfuzz
