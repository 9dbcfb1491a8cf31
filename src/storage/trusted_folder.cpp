/*
 * Walks a path from '/' one component at a time, holding a descriptor of the folder reached and a
 * queue of the names still to open. Whatever is opened is checked through its own descriptor
 * before the walk goes on from it. A symbolic link puts its target's names at the front of the
 * queue, so they pass the same checks.
 */
#include "storage/trusted_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>

namespace lgv {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own bound on links in one path

// Empty names and "." are dropped, so "/var//log/./x" gives var, log, x. ".." stays in the queue
// and is opened like any other name, which leaves its meaning to the kernel.
void SplitInto(const std::string& path, std::deque<std::string>* parts, bool front) {
  std::deque<std::string> mine;
  size_t at = 0;
  while (at <= path.size()) {
    size_t next = path.find('/', at);
    if (next == std::string::npos) next = path.size();
    std::string name = path.substr(at, next - at);
    if (!name.empty() && name != ".") mine.push_back(std::move(name));
    at = next + 1;
  }
  if (front) {
    parts->insert(parts->begin(), mine.begin(), mine.end());
  } else {
    parts->insert(parts->end(), mine.begin(), mine.end());
  }
}

// Why the folder at shown (stat st) is not to be trusted; empty when it is.
std::string Distrust(const std::string& shown, const struct stat& st, bool last) {
  if (st.st_uid != 0) return shown + " is owned by user " + std::to_string(st.st_uid) + ", not root";
  const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  // The sticky bit excuses only a folder above the last one: mode 1777 passes on the way, but not
  // as the report folder itself.
  if (othersWrite && (last || (st.st_mode & S_ISVTX) == 0)) {
    return shown + " may be written by " + ((st.st_mode & S_IWOTH) ? "every user" : "its group") + " (mode " +
           std::to_string((st.st_mode >> 6) & 7) + std::to_string((st.st_mode >> 3) & 7) +
           std::to_string(st.st_mode & 7) + ")";
  }
  return "";
}

// The errno comes in by value, so the close here cannot change what the caller is told.
int Fail(int fd, int e, int* errnoValue) {
  if (fd >= 0) ::close(fd);
  *errnoValue = e;
  return -1;
}

}  // namespace

int OpenTrustedFolder(const std::string& path, int* errnoValue, std::string* why) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return Fail(-1, errno, errnoValue);
    absolute = std::string(cwd) + "/" + absolute;
  }
  std::deque<std::string> parts;
  SplitInto(absolute, &parts, false);
  int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(-1, errno, errnoValue);
  std::string shown = "/";
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(fd, errno, errnoValue);
  if (std::string d = Distrust(shown, st, parts.empty()); !d.empty()) {
    *why = d;
    return Fail(fd, EPERM, errnoValue);
  }
  int links = 0;
  while (!parts.empty()) {
    const std::string name = parts.front();
    parts.pop_front();
    // With O_PATH and O_NOFOLLOW a link is opened itself, not its target, so the fstat below
    // describes the link.
    int next = ::openat(fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      *why = (shown == "/" ? "/" : shown + "/") + name + ": " + std::strerror(errno);
      return Fail(fd, errno, errnoValue);
    }
    const std::string here = (shown == "/" ? "/" : shown + "/") + name;
    if (::fstat(next, &st) != 0) {
      ::close(next);
      return Fail(fd, errno, errnoValue);
    }
    if (S_ISLNK(st.st_mode)) {
      // A link is as trustworthy as whoever may change it: its owner (a
      // link's mode means nothing) and its folder, checked already.
      char target[PATH_MAX];
      // The empty name reads the link held by next, the same one fstat looked at, even if its name
      // has been replaced since.
      const ssize_t n = ::readlinkat(next, "", target, sizeof target - 1);
      ::close(next);
      if (st.st_uid != 0) {
        *why = here + " is a symbolic link owned by user " + std::to_string(st.st_uid) + ", not root";
        return Fail(fd, EPERM, errnoValue);
      }
      if (n <= 0 || ++links > kMaxLinks) {
        *why = here + ": " + std::strerror(n <= 0 ? errno : ELOOP);
        return Fail(fd, n <= 0 ? errno : ELOOP, errnoValue);
      }
      const std::string to(target, size_t(n));
      // For /a/l/c with l pointing to b/d, the queue becomes b, d, c. A relative target goes on
      // from fd, which is still the link's folder.
      SplitInto(to, &parts, true);
      if (to[0] == '/') {
        ::close(fd);
        fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return Fail(-1, errno, errnoValue);
        shown = "/";
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      ::close(next);
      *why = here + ": " + std::strerror(ENOTDIR);
      return Fail(fd, ENOTDIR, errnoValue);
    }
    // The name was taken off the queue above, so an empty queue means this is the last folder,
    // where the strict rule holds.
    if (std::string d = Distrust(here, st, parts.empty()); !d.empty()) {
      ::close(next);
      *why = d;
      return Fail(fd, EPERM, errnoValue);
    }
    ::close(fd);
    fd = next;
    shown = here;
  }
  // An O_PATH descriptor cannot list or sync a folder. Opening "." from it gives a readable one
  // for the same folder, without using the path again.
  int opened = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int e = errno;
  ::close(fd);
  if (opened < 0) return Fail(-1, e, errnoValue);
  return opened;
}

}  // namespace lgv
