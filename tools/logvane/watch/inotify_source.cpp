#include "watch/inotify_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "watch/queue_reading.h"
#include "watch/queue_setting.h"
#include "watch/scoped_handles.h"
#include "watch/watch_record.h"

namespace lgvcli::watch {
namespace {

// IN_ONLYDIR makes the add fail if the path is no longer a folder, and IN_DONT_FOLLOW keeps a
// symbolic link from pulling in a folder elsewhere.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                           IN_ATTRIB | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

}  // namespace

// A folder by its path, through a walk of openat from the root when the
// path is too long for one open. -1 when it cannot be opened.
int InotifySource::OpenFolder(const std::string& path) const {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  if (path.size() < PATH_MAX) return ::open(path.c_str(), flags);
  int fd = ::open("/", flags);
  for (size_t at = 1; fd >= 0 && at < path.size();) {
    size_t next = path.find('/', at);
    if (next == std::string::npos) next = path.size();
    const std::string name = path.substr(at, next - at);
    at = next + 1;
    if (name.empty()) continue;
    int child = ::openat(fd, name.c_str(), flags);
    ::close(fd);
    fd = child;
  }
  return fd;
}

InotifySource::~InotifySource() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {}  // namespace

int InotifySource::Open() {
  // The instance's queue is raised where it may be (queue_setting.h).
  RaisedQueueSetting queue(kInotifyQueueSetting);
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  queueEvents_ = queue.events();
  queueRaised_ = queue.raised();
  return fd_ < 0 ? errno : 0;
}

int InotifySource::AddTree(const std::string& root) {
  UniqueDir dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd() < 0) return errno;
  if (::inotify_add_watch(fd_, FdPath(dir.fd()).c_str(), kMask & ~uint32_t(IN_DONT_FOLLOW)) < 0) return errno;
  roots_.push_back(root);
  WatchFolder(root, dir.release(), nullptr);
  return 0;
}

std::string InotifySource::FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

void InotifySource::Unreadable(const std::string& path, int e) {
  ++unreadableCount_;
  notes_.push_back(fmt::format("cannot read {}: {}; nothing below it is recorded", path, std::strerror(e)));
}

// Adds the watch of the folder open as dirFd (taken over), then walks its
// subfolders through their descriptors (openat), so that a path longer
// than PATH_MAX is watched like any other. With scanSink (a folder that
// appeared while watching) every entry found is reported as a scanned
// create: the kernel could not report what was made before the watch was
// in place.
void InotifySource::WatchFolder(const std::string& path, int dirFd, const Sink* scanSink) {
  UniqueDir dir(dirFd);
  if (dir.fd() < 0) return;
  // The folder by its descriptor: no path length limit, and no link
  // followed in between.
  int wd = ::inotify_add_watch(fd_, FdPath(dir.fd()).c_str(), kMask & ~uint32_t(IN_DONT_FOLLOW));
  if (wd < 0) {
    if (errno == EACCES) Unreadable(path, errno);
    return;  // else gone already: its delete is reported by its parent
  }
  paths_[wd] = path;
  DIR* d = dir.OpenStream();
  if (d == nullptr) {
    Unreadable(path, errno);
    return;
  }
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::string child = Join(path, e->d_name);
    bool folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      folder = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (scanSink != nullptr) {
      FileEvent ev;
      ev.kind = uint16_t(EventKind::kCreate);
      ev.flags = uint16_t(kFlagScanned | (folder ? kFlagFolder : 0));
      ev.path = child;
      (*scanSink)(std::move(ev));
    }
    if (!folder) continue;
    int childFd = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (childFd < 0) {
      if (errno == EACCES) Unreadable(child, errno);
      continue;
    }
    WatchFolder(child, childFd, scanSink);
  }
}

// A watched root that is removed is waited for in its parent, and watched
// (and scanned) again when a folder of its name appears there.
void InotifySource::AwaitRoot(const std::string& root) {
  const size_t slash = root.find_last_of('/');
  if (slash == std::string::npos) return;
  const std::string parent = slash == 0 ? "/" : root.substr(0, slash);
  int wd = ::inotify_add_watch(fd_, parent.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_MASK_ADD);
  if (wd < 0) {
    notes_.push_back(
        fmt::format("{} was removed and its folder {} cannot be watched for it: {}; it is not watched "
                    "again",
                    root, parent, std::strerror(errno)));
    return;
  }
  awaited_[wd].push_back(root);
  notes_.push_back(fmt::format("{} was removed; it is watched again when it is made again", root));
}

bool InotifySource::RootMadeAgain(const inotify_event* e, const Sink& sink) {
  auto it = awaited_.find(e->wd);
  if (it == awaited_.end() || e->len == 0 || !(e->mask & IN_ISDIR)) return false;
  auto& roots = it->second;
  for (auto r = roots.begin(); r != roots.end(); ++r) {
    if (r->substr(r->find_last_of('/') + 1) != e->name) continue;
    const std::string root = *r;
    roots.erase(r);
    FileEvent ev;
    ev.kind = uint16_t(EventKind::kCreate);
    ev.flags = kFlagFolder;
    ev.path = root;
    sink(std::move(ev));
    notes_.push_back(fmt::format("{} was made again and is watched again", root));
    WatchFolder(root, ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), &sink);
    return true;
  }
  return false;
}

bool InotifySource::ReadQueued(const Sink& sink, int* errnoValue) {
  return ReadBounded([&](size_t* got) { return ReadOnce(sink, got, errnoValue); });
}

bool InotifySource::ReadQueuedUntilNow(const Sink& sink, int* errnoValue) {
  return ReadUntilNow(fd_, [&](size_t* got) { return ReadOnce(sink, got, errnoValue); });
}

bool InotifySource::ReadOnce(const Sink& sink, size_t* got, int* errnoValue) {
  *got = 0;
  for (;;) {
    ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0) {
      if (errno == EAGAIN) return true;
      if (errno == EINTR) continue;
      *errnoValue = errno;
      return false;
    }
    *got = size_t(n);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer_.data() + at);
      at += ssize_t(sizeof(inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        FileEvent ev;
        ev.kind = uint16_t(EventKind::kOverflow);
        sink(std::move(ev));
        continue;
      }
      if (e->mask & IN_IGNORED) {
        auto gone = paths_.find(e->wd);
        if (gone != paths_.end()) {
          for (const std::string& root : roots_) {
            if (root == gone->second) AwaitRoot(root);
          }
          paths_.erase(gone);
        }
        continue;
      }
      if (RootMadeAgain(e, sink)) continue;
      auto it = paths_.find(e->wd);
      if (it == paths_.end() || e->len == 0) continue;
      FileEvent ev;
      ev.path = Join(it->second, e->name);
      ev.cookie = e->cookie;
      ev.flags = (e->mask & IN_ISDIR) ? kFlagFolder : 0;
      if (e->mask & IN_CREATE) ev.kind = uint16_t(EventKind::kCreate);
      else if (e->mask & IN_DELETE) ev.kind = uint16_t(EventKind::kDelete);
      else if (e->mask & IN_MOVED_FROM) ev.kind = uint16_t(EventKind::kMoveFrom);
      else if (e->mask & IN_MOVED_TO) ev.kind = uint16_t(EventKind::kMoveTo);
      else if (e->mask & IN_MODIFY) ev.kind = uint16_t(EventKind::kModify);
      else if (e->mask & IN_CLOSE_WRITE) ev.kind = uint16_t(EventKind::kCloseWrite);
      else if (e->mask & IN_ATTRIB) ev.kind = uint16_t(EventKind::kAttrib);
      else continue;
      // A folder that appears (made or moved in) is watched and scanned
      // after its own event, so its entries come after it.
      const bool appeared = (ev.flags & kFlagFolder) &&
                            (ev.kind == uint16_t(EventKind::kCreate) || ev.kind == uint16_t(EventKind::kMoveTo));
      if (!appeared) {
        sink(std::move(ev));
        continue;
      }
      const std::string folder = ev.path;
      sink(std::move(ev));
      // Opened through the parent's watch path; past PATH_MAX the walk
      // from the root is the way there.
      WatchFolder(folder, OpenFolder(folder), &sink);
    }
    return true;
  }
}

}  // namespace lgvcli::watch
