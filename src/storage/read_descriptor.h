// cReadDescriptor: a file of the folder held open for positioned reads
// only, as a bare descriptor (one pread per read, nothing mapped, no host
// object around it). Owned: the destructor closes it.
//
// For files whose content was judged already and that nothing else changes
// while they are held (a finished segment's events.dat under the folder
// lock): the open costs one openat, a read one pread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lgv {

class cReadDescriptor {
 public:
  cReadDescriptor() = default;
  ~cReadDescriptor() { Close(); }
  cReadDescriptor(const cReadDescriptor&) = delete;
  cReadDescriptor& operator=(const cReadDescriptor&) = delete;
  // Moving hands the descriptor on; what the target held is closed.
  cReadDescriptor(cReadDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  cReadDescriptor& operator=(cReadDescriptor&& other) noexcept {
    if (this != &other) {
      Adopt(other.fd_);
      other.fd_ = -1;
    }
    return *this;
  }

  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  // Takes fd over, closing what was held before.
  void Adopt(int fd);
  void Close();
  // Reads up to n bytes at offset; *moved tells how many came (short at the
  // end of the file). False with errno's code in *err when the read failed.
  [[nodiscard]] bool Read(uint64_t offset, void* buffer, size_t n, size_t* moved, int* err) const;

 private:
  int fd_ = -1;
};

}  // namespace lgv
