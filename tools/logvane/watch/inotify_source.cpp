/*
 * Turns inotify's per-folder watches into a stream of full-path events for whole folder trees.
 * Open has to succeed before AddTree, which walks a root and files each watched folder's path
 * under its watch descriptor. Both queue readers go through ReadOnce, which joins that path with
 * the name the kernel gives and passes the event to the sink. When a folder appears, ReadOnce
 * calls back into WatchFolder, so the map grows while events are being read.
 */
#include "watch/inotify_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "watch/queue_reading.h"
#include "watch/scoped_handles.h"
#include "watch/watch_record.h"

namespace lgvcli::watch {
namespace {

// IN_ONLYDIR makes the add fail if the path is no longer a folder, and IN_DONT_FOLLOW keeps a
// symbolic link from pulling in a folder elsewhere.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                           IN_ATTRIB | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

}  // namespace

InotifySource::~InotifySource() {
  if (fd_ >= 0) ::close(fd_);
}

int InotifySource::Open() {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  return fd_ < 0 ? errno : 0;
}

int InotifySource::AddTree(const std::string& root) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // WatchFolder returns no error, so the root is added here first to obtain its errno; the second
  // add there yields the same descriptor.
  if (::inotify_add_watch(fd_, root.c_str(), kMask) < 0) return errno;
  WatchFolder(root, nullptr);
  return 0;
}

// Adds the folder's watch, then walks its subfolders. With scanSink (a
// folder that appeared while watching) every entry found is reported as a
// scanned create: the kernel could not report what was made before the
// watch was in place.
void InotifySource::WatchFolder(const std::string& path, const Sink* scanSink) {
  int wd = ::inotify_add_watch(fd_, path.c_str(), kMask);
  if (wd < 0) return;  // gone already, or not a folder: its delete is reported by its parent
  // A folder moved within the tree keeps its descriptor, so this assignment replaces its old path
  // with the new one.
  paths_[wd] = path;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return;
  DirCloser closer(d);
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::string child = Join(path, e->d_name);
    bool folder = e->d_type == DT_DIR;
    // Some file systems leave the type unset. lstat keeps a link to a folder from counting as a
    // folder.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      folder = ::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (scanSink != nullptr) {
      FileEvent ev;
      ev.kind = uint16_t(EventKind::kCreate);
      ev.flags = uint16_t(kFlagScanned | (folder ? kFlagFolder : 0));
      ev.path = child;
      (*scanSink)(ev);
    }
    if (folder) WatchFolder(child, scanSink);
  }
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
      // *got is still 0 here, which tells the draining loops that the queue is empty.
      if (errno == EAGAIN) return true;
      if (errno == EINTR) continue;
      *errnoValue = errno;
      return false;
    }
    *got = size_t(n);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer_.data() + at);
      // Advances before any continue below. len includes padding: a 16-byte header with len 16
      // moves 32 bytes.
      at += ssize_t(sizeof(inotify_event) + e->len);
      // An overflow belongs to no watch (its wd is -1), so it must be handled before the path
      // lookup.
      if (e->mask & IN_Q_OVERFLOW) {
        FileEvent ev;
        ev.kind = uint16_t(EventKind::kOverflow);
        sink(ev);
        continue;
      }
      if (e->mask & IN_IGNORED) {
        paths_.erase(e->wd);
        continue;
      }
      auto it = paths_.find(e->wd);
      // An event without a name concerns the watched folder itself.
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
      sink(ev);
      // A folder that appears (made or moved in) is watched and scanned
      // after its own event, so its entries come after it.
      if ((ev.flags & kFlagFolder) && (ev.kind == uint16_t(EventKind::kCreate) || ev.kind == uint16_t(EventKind::kMoveTo))) {
        WatchFolder(ev.path, &sink);
      }
    }
    return true;
  }
}

}  // namespace lgvcli::watch
