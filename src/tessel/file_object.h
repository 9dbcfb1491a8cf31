// File object (interface 10 of component 3) over a POSIX file descriptor.
//
// Construction state: PROP_FILE_NAME, PROP_FILE_OPEN_MODE and
// PROP_FILE_ACCESS_MODE are set, then CreateDone opens the file.
//
// Size cache: a read-write object knows the file's size without asking the
// OS, so that an append (size query + write) costs one pwrite. This is sound
// because a report folder has one writer process; inside the process every
// read-write object of the same file (same device and inode) shares one
// cached size, so a second open of a file cannot see a stale end. A
// read-only object always asks the OS, since the writer may be another
// process appending at the same time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tessel/host_object.h"

namespace tessel::host {

struct SharedSize;

class FileObj final : public HostObj, public iFile {
 public:
  explicit FileObj(HostContext* ctx) : HostObj(ctx, IID_FILE) {}
  ~FileObj() override;

  void* QueryFace(uint32_t iid) override;
  tResult CreateDone() override;
  tResult PropGet(uint32_t prop, void* buffer, uint32_t size, uint32_t* moved) override;
  tResult PropSet(uint32_t prop, const void* buffer, uint32_t size) override;

  tResult ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t* moved) override;
  tResult WriteAt(uint64_t offset, const void* buffer, uint32_t size, uint32_t* moved) override;
  tResult GetSize(uint64_t* size) override;
  tResult SetSize(uint64_t size) override;
  tResult Flush() override;

 private:
  std::u16string name_;
  uint32_t openMode_ = 0;
  uint32_t accessMode_ = 0;
  bool modesSet_ = false;
  int fd_ = -1;
  SharedSize* size_ = nullptr;  // read-write objects only
};

}  // namespace tessel::host
