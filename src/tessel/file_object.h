// File object (interface 10 of component 3) over a POSIX file descriptor.
//
// Construction state: PROP_FILE_NAME, PROP_FILE_OPEN_MODE and
// PROP_FILE_ACCESS_MODE are set, then CreateDone opens the file.
//
// Failures: a call of CreateDone or of the iFile face that fails for an OS
// reason returns the code of its errno and keeps the errno until the next
// such call, for PROP_FILE_LAST_ERROR, so that the plug-in can say why (an
// injected fault keeps the errno of its plan).
//
// Inside a folder (PROP_FILE_FOLDER_FD set): the file is the last component
// of the name, opened relative to that folder's descriptor and never
// through a symbolic link: a link in its place fails with LGV_E_INVALID_TYPE
// "Invalid type" and is left as it is, so a link planted in a report
// folder cannot turn a write onto another file. Nor does the open wait on
// a FIFO or take a terminal: anything but a regular file is refused once
// open. A file this open creates keeps the owner the system gives it (mode
// 0600): nothing is given to the folder's owner.
//
// Size cache: a read-write object knows the file's size without asking the
// OS, so that an append (size query + write) costs one pwrite. This is sound
// because a report folder has one writer process; inside the process every
// read-write object of the same file (same device and inode) shares one
// cached size, so a second open of a file cannot see a stale end. A file
// that the open creates exclusively inside a folder is known to be a new,
// empty regular file, so its open spends no stat: its size entry gets its
// device and inode at the next open of an existing file, before that open
// looks its own up (a new segment's four files cost one openat each). A
// read-only object always asks the OS, since the writer may be another
// process appending at the same time.
//
// Read mapping: a read-write object serves ReadAt from a shared mapping of
// the file (a dictionary lookup is a chain of 4-byte reads, and a pread
// each costs more than the rest of the lookup). What must stay true:
// - Every write is one pwrite call or one store into the window, and each
//   is done when WriteAt returns: the crash-safe write order of the engine
//   is the order of those calls. pwrite and the window share the page
//   cache, so each sees the other at once, and Flush's fdatasync writes out
//   the pages of both.
// - A write goes to the window only when the bytes it changes lie in one
//   aligned 8-byte word below the cached size (a tree slot, a header's end)
//   and the file system overwrites blocks in place (ext4, tmpfs). A store is
//   one instruction, so a kill leaves all of the write or none, as a pwrite
//   inside one page does. Anything else (appends, longer changes) is a
//   pwrite.
// - A store only goes where the file has its blocks: below the part that
//   pwrite calls of this process filled without a gap, or that fallocate
//   reserved before the store. fallocate fails cleanly on a full disk (the
//   write then goes to pwrite, which reports ENOSPC); a store into a hole
//   would raise SIGBUS instead.
// - The mapping is a window from offset 0 that may reach past the end of
//   the file; a read or store only touches bytes below the shared cached
//   size, which is exact because this process is the folder's only writer.
//   Bytes past the end are never touched, so a truncation cannot make an
//   access fault.
// - A shrinking SetSize also drops this object's window (the next access
//   maps again); other objects of the file stay safe by the size bound
//   alone.
// - The window belongs to the object and is only moved by its ReadAt and
//   WriteAt: an object is never used by two threads at once, and every use
//   of one file is serialised by the lock of its owner (log or dictionary),
//   so an access and a truncation of the same file never overlap.
// - When a window cannot be made (no address space, a file system without
//   mmap) the object reads with pread and writes with pwrite, with the same
//   results.
// Read-only objects never map: another process may truncate under them.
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
  int folderFd_ = -1;  // PROP_FILE_FOLDER_FD, not owned; -1 = open the name as a path
  // Copies the bytes [offset, offset + n) from the window, growing it to
  // cover them; false when no window can cover them (then the caller reads
  // with pread). The range lies below the cached size.
  bool ReadMapped(uint64_t offset, void* buffer, uint32_t n);
  // Grows the window to cover [0, need); false when it cannot.
  bool EnsureWindow(uint64_t need);
  // Makes [offset, offset + n) hold bytes through the window when that
  // takes at most one aligned 8-byte store inside the file's backed part;
  // false leaves the file as it was, for a pwrite.
  bool StoreInPlace(uint64_t offset, const uint8_t* bytes, uint32_t n);
  void DropMapping();
  // Keeps err as the object's last error and returns its result code.
  tResult Fail(int err);

  int fd_ = -1;
  SharedSize* size_ = nullptr;  // read-write objects only
  uint8_t* map_ = nullptr;      // shared window over [0, mapLength_); read-write objects only
  uint64_t mapLength_ = 0;
  bool mapRefused_ = false;  // the OS refused a window once: pread and pwrite from then on
  enum class Stores { UNKNOWN, ALLOWED, REFUSED };
  Stores stores_ = Stores::UNKNOWN;  // whether the file system takes stores (asked at the first one)
  // The errno behind the last call of CreateDone or the iFile face
  // (PROP_FILE_LAST_ERROR), an injected fault's too; 0 when that call
  // succeeded or failed for no OS reason, so a reason never outlives its
  // call. Used by one thread at a time, as the rest of the object.
  int lastError_ = 0;
};

}  // namespace tessel::host
