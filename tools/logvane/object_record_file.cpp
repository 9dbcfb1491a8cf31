/*
 * Locates the record file for an object id and reads one fixed-size record from it by number.
 * ObjectRecordPath works on its arguments alone and touches no file; ReadObjectRecord opens a
 * path, checks the header, then reads and decodes the record. Nothing is kept between calls, and
 * the descriptor is closed on every return.
 */
#include "object_record_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "dictionary/little_endian.h"
#include "storage/record_file_format.h"

namespace lgvcli {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Whole reads only; false with errno set, or errno 0 when the file ended.
bool ReadExact(int fd, uint8_t* out, size_t size, uint64_t offset) {
  size_t got = 0;
  while (got < size) {
    // pread may deliver less than asked, so each pass asks for the remainder behind the bytes
    // already received.
    ssize_t n = ::pread(fd, out + got, size - got, off_t(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // End of file does not set errno, so a stale value would otherwise be reported as a read
      // error.
      if (n == 0) errno = 0;
      return false;
    }
    got += size_t(n);
  }
  return true;
}

}  // namespace

std::string ObjectRecordPath(const std::string& reportFolder, const std::string& databaseFolderName, uint32_t index,
                             uint32_t localHigh) {
  if (localHigh == 0) return index == 0 ? reportFolder + "/g_objid.dat" : std::string();
  // A localHigh of 0x1A gives 0000001A_objid.dat.
  return fmt::format("{}/{}/{:08X}_objid.dat", reportFolder, databaseFolderName, localHigh);
}

bool ReadObjectRecord(const std::string& path, uint32_t number, lgv::ObjectRecord* out, std::string* error) {
  namespace pldb = lgv::pldb;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    *error = fmt::format("{}: {}", path, std::strerror(errno));
    return false;
  }
  uint8_t header[pldb::HEADER_SIZE];
  if (!ReadExact(fd.get(), header, sizeof header, 0)) {
    *error = fmt::format("{}: {}", path, errno != 0 ? std::strerror(errno) : "shorter than its header");
    return false;
  }
  if (lgv::le::Load32(header + pldb::OFFSET_MAGIC) != pldb::MAGIC ||
      lgv::le::Load32(header + pldb::OFFSET_HEADER_SIZE) != pldb::HEADER_SIZE ||
      lgv::le::Load32(header + pldb::OFFSET_RECORD_SIZE) != lgv::objrec::RECORD_SIZE) {
    *error = path + ": not a file of object records";
    return false;
  }
  if (number == 0) {
    *error = "record number 0 names no object";
    return false;
  }
  uint8_t bytes[lgv::objrec::RECORD_SIZE];
  // Record 3 of 29 bytes starts 58 bytes after the header. Number 0 must be refused before this,
  // as number - 1 would wrap; widening first keeps the product from overflowing 32 bits.
  const uint64_t offset = pldb::HEADER_SIZE + uint64_t(number - 1) * lgv::objrec::RECORD_SIZE;
  if (!ReadExact(fd.get(), bytes, sizeof bytes, offset)) {
    *error = fmt::format("{}: record {}: {}", path, number, errno != 0 ? std::strerror(errno) : "beyond the file");
    return false;
  }
  *out = lgv::ObjectRecord::Decode(bytes);
  return true;
}

}  // namespace lgvcli
