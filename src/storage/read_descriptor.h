// cReadDescriptor: a file of the folder held open for positioned reads
// only, as a bare descriptor (no host object around it), with or without a
// read-only mapping of it. Owned: the destructor closes it (and unmaps).
//
// For files that nothing else changes while they are held (a finished
// segment's events.dat under the folder lock): the open costs one openat,
// a read one pread, or one copy out of the mapping.
//
// What must stay true for a mapping: nothing shortens the file while it is
// mapped, since touching a page past the end raises SIGBUS. Only the
// folder's one writer maps (segment_readers.h), and it unmaps a segment's
// file under the database lock before it deletes the file or hands it to
// the deferred closer, which shortens it; a process that only reads never
// maps, as a writer elsewhere may shorten a dropped file at any time.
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
  // Moving hands the descriptor and its mapping on; what the target held
  // is closed.
  cReadDescriptor(cReadDescriptor&& other) noexcept { Take(other); }
  cReadDescriptor& operator=(cReadDescriptor&& other) noexcept {
    if (this != &other) {
      Close();
      Take(other);
    }
    return *this;
  }

  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  [[nodiscard]] bool IsMapped() const { return map_ != nullptr; }
  // Takes fd over, closing what was held before.
  void Adopt(int fd);
  void Close();
  // Maps the file's first size bytes read-only (one mmap), so that reads
  // below size copy from memory; reads past them still go to pread. False
  // (and nothing mapped) when the system refuses: reads then all go to
  // pread. Only for a file nothing shortens while it is mapped (above).
  bool Map(uint64_t size);
  // Reads up to n bytes at offset; *moved tells how many came (short at the
  // end of the file). False with errno's code in *err when the read failed.
  [[nodiscard]] bool Read(uint64_t offset, void* buffer, size_t n, size_t* moved, int* err) const;
  // The file's kind and size as the system reports them now (one fstat).
  // False with errno's code in *err when that failed.
  [[nodiscard]] bool Measure(bool* regular, uint64_t* size, int* err) const;
  // Reads the file's first headerBytes into header and the n bytes that
  // follow them into buffer, in one preadv as a rule; *headerMoved and
  // *moved tell how many came of each (short at the end of the file). For
  // a first read of a file whose header is judged by what comes back. False
  // with errno's code in *err when a read failed.
  [[nodiscard]] bool ReadWithHeader(void* header, size_t headerBytes, size_t* headerMoved, void* buffer, size_t n,
                                    size_t* moved, int* err) const;

 private:
  void Take(cReadDescriptor& other) noexcept {
    fd_ = other.fd_;
    map_ = other.map_;
    mapLength_ = other.mapLength_;
    other.fd_ = -1;
    other.map_ = nullptr;
    other.mapLength_ = 0;
  }

  int fd_ = -1;
  const uint8_t* map_ = nullptr;  // [0, mapLength_) of the file, read-only; or none
  uint64_t mapLength_ = 0;
};

}  // namespace lgv
