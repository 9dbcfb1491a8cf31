// A file descriptor that closes itself: the one owner of a raw descriptor
// in the engine's plain-file code (inspection reads, small files).
#pragma once

#include <unistd.h>

#include <cerrno>

namespace lgv {

class cUniqueFd {
 public:
  explicit cUniqueFd(int fd = -1) : fd_(fd) {}
  ~cUniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  cUniqueFd(cUniqueFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  cUniqueFd& operator=(cUniqueFd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  cUniqueFd(const cUniqueFd&) = delete;
  cUniqueFd& operator=(const cUniqueFd&) = delete;
  explicit operator bool() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now: the errno of a failed close, else 0 (also when none is held).
  int Close() {
    const int fd = release();
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

}  // namespace lgv
