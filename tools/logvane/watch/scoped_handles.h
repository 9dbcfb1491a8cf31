// What the watch sources hold while they walk a tree: a descriptor and a
// directory stream closed on every way out, and the join of a folder and a
// name as the kernel reports them.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <string>

namespace lgvcli::watch {

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

class DirCloser {
 public:
  explicit DirCloser(DIR* d) : d_(d) {}
  ~DirCloser() {
    if (d_ != nullptr) ::closedir(d_);
  }
  DirCloser(const DirCloser&) = delete;
  DirCloser& operator=(const DirCloser&) = delete;

 private:
  DIR* d_;
};

// A folder's descriptor, and the listing stream made from it (which then
// owns the descriptor); both closed on every way out.
class UniqueDir {
 public:
  explicit UniqueDir(int fd) : fd_(fd) {}
  ~UniqueDir() {
    if (dir_ != nullptr) ::closedir(dir_);
    else if (fd_ >= 0) ::close(fd_);
  }
  UniqueDir(const UniqueDir&) = delete;
  UniqueDir& operator=(const UniqueDir&) = delete;
  int fd() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // The listing; null (errno set) when the folder cannot be read.
  DIR* OpenStream() {
    if (dir_ == nullptr && fd_ >= 0) dir_ = ::fdopendir(fd_);
    return dir_;
  }

 private:
  int fd_;
  DIR* dir_ = nullptr;
};

inline std::string Join(const std::string& folder, const char* name) {
  std::string p = folder;
  if (p.empty() || p.back() != '/') p.push_back('/');
  p += name;
  return p;
}

}  // namespace lgvcli::watch
