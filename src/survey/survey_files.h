// Plain read-only file access for inspection: a descriptor that closes
// itself (lgv::cUniqueFd), and reads that retry until done or at the end of the file.
// Nothing here opens a file for writing.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "events/record_size_rule.h"
#include "storage/record_file.h"
#include "storage/record_file_format.h"
#include "storage/unique_fd.h"

namespace logvane::survey {

using Fd = lgv::cUniqueFd;

// Reads up to n bytes at offset; fewer only at the end of the file. -1 on
// a read error.
inline ssize_t ReadAll(int fd, uint64_t offset, void* buffer, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, static_cast<char*>(buffer) + done, n - done, off_t(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += size_t(r);
  }
  return ssize_t(done);
}

// Opens name (relative to dirfd, or a path with AT_FDCWD) for reading as
// every read of a survey does: no link followed, never waiting on a FIFO,
// and only a regular file is kept. An invalid Fd otherwise, errno set;
// errno EINVAL and *notRegular set for an entry that is no regular file (a
// FIFO, socket, device or folder under the name).
inline Fd OpenRegularAt(int dirfd, const char* name, bool* notRegular = nullptr) {
  if (notRegular != nullptr) *notRegular = false;
  Fd f(::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!f) return f;
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return Fd();
  if (!S_ISREG(st.st_mode)) {
    if (notRegular != nullptr) *notRegular = true;
    errno = EINVAL;
    return Fd();
  }
  return f;
}

// ReadAll on the file name of the folder open as dirfd, with the file's
// length in *fileSize when asked; -1 when it cannot be opened or read, or
// is no regular file (a FIFO, socket or device is never waited on: the open
// does not block, and nothing but a regular file is read).
inline ssize_t ReadExactAt(int dirfd, const char* name, uint64_t offset, void* buffer, size_t n,
                           uint64_t* fileSize = nullptr) {
  Fd f = OpenRegularAt(dirfd, name);
  if (!f) return -1;
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return -1;
  if (fileSize != nullptr) *fileSize = uint64_t(st.st_size);
  return ReadAll(f.get(), offset, buffer, n);
}

// Whether an events.dat header of a file of fileSize bytes reads as one of
// recordSize records: it is this database's, or a damaged one the engine
// repairs when it opens the file (lgv::cRecordFile::Judge: a header that
// gives no record size, over whole records of the size), so the records lie
// where they always did and a reader reads them as the engine does. A sound
// header of another record size is no file of this database.
inline bool EventsHeaderReads(const uint8_t (&head)[lgv::record_file_format::HEADER_SIZE], uint64_t fileSize,
                              uint32_t recordSize) {
  const uint32_t given = lgv::record_size_rule::RecordSizeOfEventsHeader(head);
  if (given == recordSize) return true;
  if (given != 0) return false;
  return lgv::cRecordFile::Judge(head, fileSize, recordSize) != lgv::cRecordFile::HeaderVerdict::kDamaged;
}

}  // namespace logvane::survey
