#include "watch/fanotify_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "watch/descriptor_budget.h"
#include "watch/pidfd.h"
#include "watch/queue_reading.h"
#include "watch/queue_setting.h"
#include "watch/scoped_handles.h"
#include "watch/watch_record.h"

namespace lgvcli::watch {
namespace {

constexpr uint64_t kMask =
    FAN_CREATE | FAN_DELETE | FAN_RENAME | FAN_MODIFY | FAN_CLOSE_WRITE | FAN_ATTRIB | FAN_OPEN_EXEC | FAN_ONDIR;
// FanotifyMarks::kFolders splits kMask in two. On the file system: the
// names (an event per create, delete or rename, never per write) and
// program starts, so that no name event is lost in a folder younger than
// its mark and a process's program is known wherever it started. On each
// folder, for its entries and itself: the changes of contents and
// attributes, the events every write makes.
constexpr uint64_t kNameMask = FAN_CREATE | FAN_DELETE | FAN_RENAME | FAN_OPEN_EXEC | FAN_ONDIR;
constexpr uint64_t kEntryMask = FAN_MODIFY | FAN_CLOSE_WRITE | FAN_ATTRIB | FAN_ONDIR | FAN_EVENT_ON_CHILD;
static_assert(((kNameMask | kEntryMask) & ~FAN_EVENT_ON_CHILD) == kMask, "the two marks ask for what one would");
// What a folder outside the watched paths stops costing once one of its
// events is read (an ignore mark on it): everything of its entries that is
// never recorded and tells nothing. Not renames (a move into the watched
// paths is one), not program starts (they name the program of a process).
constexpr uint64_t kQuietMask =
    FAN_CREATE | FAN_DELETE | FAN_MODIFY | FAN_CLOSE_WRITE | FAN_ATTRIB | FAN_ONDIR | FAN_EVENT_ON_CHILD;
// The kernel may drop an evictable mark with its folder's inode: a folder
// that still gives events this many times after its mark is marked again.
constexpr uint32_t kQuietRetry = 64;
constexpr size_t kMaxQuieted = size_t(1) << 16;
// Known folders under the watched paths, and the folders outside them kept
// so that a busy file system elsewhere costs a lookup, not a resolve.
constexpr size_t kMaxFolders = size_t(1) << 18;
constexpr size_t kMaxOutside = size_t(1) << 14;
constexpr int kMaxDepth = 4096;  // levels walked below a watched path
constexpr char kDeletedSuffix[] = " (deleted)";
constexpr size_t kMaxReadBytes = 256 * 1024;

bool Under(const std::string& path, const std::string& base) {
  if (base == "/") return !path.empty() && path[0] == '/';
  return path.size() >= base.size() && path.compare(0, base.size(), base) == 0 &&
         (path.size() == base.size() || path[base.size()] == '/');
}

std::string FsidKey(const fsid_t& fsid) { return std::string(reinterpret_cast<const char*>(&fsid), sizeof fsid); }

// A descriptor's object as a path the kernel resolves to it whatever its
// real path's length (fanotify_mark takes no O_PATH descriptor itself).
std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The key of a handle: fsid, handle type and handle bytes, as the kernel
// reports them and as name_to_handle_at gives them for the same folder.
std::string HandleKey(const std::string& fsid, const file_handle* fh) {
  std::string key = fsid;
  key.append(reinterpret_cast<const char*>(&fh->handle_type), sizeof fh->handle_type);
  key.append(reinterpret_cast<const char*>(fh->f_handle), fh->handle_bytes);
  return key;
}

// The same key, written into *key (its buffer reused from event to event).
void InfoKeyInto(const fanotify_event_info_fid* info, std::string* key) {
  const auto* fh = reinterpret_cast<const file_handle*>(info->handle);
  key->assign(reinterpret_cast<const char*>(&info->fsid), sizeof info->fsid);
  key->append(reinterpret_cast<const char*>(&fh->handle_type), sizeof fh->handle_type);
  key->append(reinterpret_cast<const char*>(fh->f_handle), fh->handle_bytes);
}

std::string InfoFsid(const fanotify_event_info_fid* info) {
  return std::string(reinterpret_cast<const char*>(&info->fsid), sizeof info->fsid);
}

const file_handle* InfoHandle(const fanotify_event_info_fid* info) {
  return reinterpret_cast<const file_handle*>(info->handle);
}

const char* InfoName(const fanotify_event_info_fid* info) {
  const file_handle* fh = InfoHandle(info);
  return reinterpret_cast<const char*>(fh->f_handle + fh->handle_bytes);
}

}  // namespace

FanotifySource::~FanotifySource() {
  for (auto& [fsid, fd] : mounts_) ::close(fd);
  if (fd_ >= 0) ::close(fd_);
}

int FanotifySource::Open() {
  // The group's queue is raised where it may be (queue_setting.h); every
  // try below is made while it is.
  RaisedQueueSetting queue(kFanotifyQueueSetting);
  queueEvents_ = queue.events();
  queueRaised_ = queue.raised();
  const unsigned base = FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK;
  self_ = ::getpid();
  // A read holds no more pidfds than the descriptors leave room for.
  buffer_.resize(FanotifyReadBytes(DescriptorLimit(), kMaxReadBytes));
  // A pidfd with each event (5.15 on) pins the acting process, so that it
  // is read from /proc only while its pid is still its own.
  fd_ = ::fanotify_init(base | FAN_REPORT_DFID_NAME_TARGET | FAN_REPORT_PIDFD, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
  pidfds_ = fd_ >= 0;
  if (fd_ < 0 && errno == EINVAL) {
    fd_ = ::fanotify_init(base | FAN_REPORT_DFID_NAME_TARGET, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
  }
  targetFids_ = fd_ >= 0;
  if (fd_ < 0 && errno == EINVAL) {
    // An older kernel: no handle of the child, so a new folder is learnt
    // from its first resolve, and the known folders are never complete.
    fd_ = ::fanotify_init(base | FAN_REPORT_DFID_NAME, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    complete_ = false;
    // Nor can a made folder be marked by its handle: the file system is
    // marked for everything.
    marks_ = FanotifyMarks::kFilesystem;
  }
  return fd_ < 0 ? errno : 0;
}

int FanotifySource::AddTree(const std::string& root) {
  char real[PATH_MAX];
  if (::realpath(root.c_str(), real) == nullptr) return errno;
  struct stat st {};
  if (::stat(real, &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  int dfd = ::open(real, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return errno;
  struct statfs sfs {};
  if (::fstatfs(dfd, &sfs) != 0) {
    int e = errno;
    ::close(dfd);
    return e;
  }
  const std::string fsid = FsidKey(sfs.f_fsid);
  if (mounts_.count(fsid) != 0) {
    ::close(dfd);
  } else {
    mounts_[fsid] = dfd;
    if (int e = MarkFileSystem(fsid, real); e != 0) return e;
  }
  roots_.emplace_back(real);
  // Marked first, walked after: a folder made in between is both walked
  // and reported, with the same path. The walk marks each folder before it
  // lists it (kFolders).
  LearnTree(real, kMaxDepth);
  return 0;
}

int FanotifySource::MarkFileSystem(const std::string& fsid, const std::string& root) {
  const bool whole = marks_ == FanotifyMarks::kFilesystem;
  if (::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, whole ? kMask : kNameMask, AT_FDCWD, root.c_str()) !=
      0) {
    return errno;
  }
  if (whole) wholeMarked_.insert(fsid);
  return 0;
}

void FanotifySource::MarkFolder(int fd, const std::string& fsid, const std::string& path) {
  if (wholeMarked_.count(fsid) != 0) return;
  if (::fanotify_mark(fd_, FAN_MARK_ADD, kEntryMask, AT_FDCWD, FdPath(fd).c_str()) == 0) {
    ++folderMarks_;
    return;
  }
  WholeFileSystem(fsid, path, errno);
}

// The fallback that loses nothing: the file system marked as kFilesystem
// marks it. The folder marks already there stay; the kernel makes one
// event per change for the group whatever the number of its marks.
void FanotifySource::WholeFileSystem(const std::string& fsid, const std::string& path, int why) {
  auto m = mounts_.find(fsid);
  if (m == mounts_.end() || wholeMarked_.count(fsid) != 0) return;
  if (::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kMask, m->second, nullptr) != 0) {
    notes_.push_back("cannot mark " + path + " (" + std::strerror(why) + ") nor its whole file system (" +
                     std::strerror(errno) + "): changes of contents in it are not seen");
    return;
  }
  wholeMarked_.insert(fsid);
  notes_.push_back("cannot mark " + path + " (" + std::strerror(why) +
                   "); its whole file system is marked instead, so every write there is an event");
}

void FanotifySource::MarkMadeFolder(const fanotify_event_info_fid* child, const std::string& path) {
  const std::string fsid = InfoFsid(child);
  if (marks_ != FanotifyMarks::kFolders || wholeMarked_.count(fsid) != 0) return;
  auto m = mounts_.find(fsid);
  if (m == mounts_.end()) return;
  // By its handle: the folder the create named, even if renamed or
  // replaced since; by its path where handles cannot be opened.
  int fd = ::open_by_handle_at(m->second, const_cast<file_handle*>(InfoHandle(child)), O_PATH | O_CLOEXEC);
  if (fd < 0) fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Gone already: nothing more happens in it. Else it is there and
    // cannot be marked.
    if (errno != ENOENT && errno != ESTALE) WholeFileSystem(fsid, path, errno);
    return;
  }
  FdCloser closer(fd);
  MarkFolder(fd, fsid, path);
}

// A folder outside the watched paths whose event was read: asked to make
// no more (an evictable ignore mark, which does not keep its inode in
// memory), so that a busy folder elsewhere costs its writers and this
// reader one event, not one per write. Never the folder of a watched path
// itself: a watched folder's own attribute change, removal and making
// again are its events there.
void FanotifySource::QuietOutside(const fanotify_event_info_fid* dir) {
  if (quietFull_) return;
  std::string key;
  InfoKeyInto(dir, &key);
  auto q = quieted_.find(key);
  if (q != quieted_.end() && ++q->second < kQuietRetry) return;  // queued before its mark
  const std::string* folder = FolderPath(dir);
  if (folder == nullptr) return;
  for (const std::string& root : roots_) {
    if (Under(root, *folder)) return;
  }
  auto m = mounts_.find(InfoFsid(dir));
  if (m == mounts_.end()) return;
  const int fd = ::open_by_handle_at(m->second, const_cast<file_handle*>(InfoHandle(dir)), O_PATH | O_CLOEXEC);
  if (fd < 0) return;  // gone, or no handles to be opened here: it costs its events, as before
  FdCloser closer(fd);
  if (::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_IGNORE_SURV | FAN_MARK_ONLYDIR | FAN_MARK_EVICTABLE, kQuietMask,
                      AT_FDCWD, FdPath(fd).c_str()) != 0) {
    quietFull_ = errno == ENOSPC;  // the user's marks used up: the rest costs as before
    return;
  }
  ++quietMarks_;
  if (quieted_.size() >= kMaxQuieted) quieted_.clear();  // only the retry counts are lost
  quieted_[key] = 0;
}

// A folder walked because it was moved in may have been quieted while it
// was outside: its ignore mark goes, before its entries are listed.
void FanotifySource::Unquiet(int fd) {
  if (quietMarks_ == 0) return;
  (void)::fanotify_mark(fd_, FAN_MARK_REMOVE | FAN_MARK_IGNORE, kQuietMask, AT_FDCWD, FdPath(fd).c_str());
}

void FanotifySource::UnmarkBelow(const std::string& path) {
  if (marks_ != FanotifyMarks::kFolders) return;
  for (const auto& [key, folder] : folders_) {
    if (!Under(folder, path)) continue;
    // A folder past PATH_MAX keeps its mark; its events are dropped as
    // outside the watched paths.
    if (::fanotify_mark(fd_, FAN_MARK_REMOVE, kEntryMask, AT_FDCWD, folder.c_str()) == 0 && folderMarks_ > 0) {
      --folderMarks_;
    }
  }
}

void FanotifySource::Exclude(const std::string& folder) {
  char real[PATH_MAX];
  excluded_.emplace_back(::realpath(folder.c_str(), real) != nullptr ? std::string(real) : folder);
  UnmarkBelow(excluded_.back());  // walked before it was excluded
  // The kernel is told too, where it can be (ignore marks, 6.0 on), so that
  // the watcher's own writes into the folder and the folders in it are not
  // queued at all; the checks by path and process stay for the rest. On a
  // file system that is not marked nothing is queued anyway, and an ignore
  // mark there would only cost each of the watcher's writes a pass through
  // the kernel's notification of its folder.
  struct statfs sfs {};
  if (::statfs(excluded_.back().c_str(), &sfs) == 0 && mounts_.count(FsidKey(sfs.f_fsid)) == 0) return;
  const auto ignore = [this](const std::string& path) {
    (void)::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_IGNORE_SURV | FAN_MARK_ONLYDIR, kMask | FAN_EVENT_ON_CHILD,
                          AT_FDCWD, path.c_str());
  };
  ignore(excluded_.back());
  DIR* d = ::opendir(excluded_.back().c_str());
  if (d == nullptr) return;
  DirCloser closer(d);
  while (dirent* e = ::readdir(d)) {
    if (e->d_type == DT_DIR && std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      ignore(Join(excluded_.back(), e->d_name));
    }
  }
}

bool FanotifySource::Watched(const std::string& path) const {
  bool under = false;
  for (const std::string& r : roots_) under = under || Under(path, r);
  if (!under) return false;
  for (const std::string& x : excluded_) {
    if (Under(path, x)) return false;
  }
  return true;
}

void FanotifySource::Learn(const std::string& key, const std::string& path) {
  const bool watched = Watched(path);
  auto it = folders_.find(key);
  if (it != folders_.end()) {
    const bool wasWatched = Watched(it->second);
    if (wasWatched && !watched) ++outsideCount_;
    if (!wasWatched && watched && outsideCount_ > 0) --outsideCount_;
    it->second = path;
    return;
  }
  if (watched) {
    if (folders_.size() >= kMaxFolders) {
      complete_ = false;
      return;
    }
  } else {
    if (outsideCount_ >= kMaxOutside) {
      for (auto o = folders_.begin(); o != folders_.end();) {
        o = Watched(o->second) ? std::next(o) : folders_.erase(o);
      }
      outsideCount_ = 0;
    }
    if (folders_.size() >= kMaxFolders) return;
    ++outsideCount_;
  }
  folders_.emplace(key, path);
}

void FanotifySource::LearnTree(const std::string& root, int depthLeft) {
  const int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    complete_ = false;
    return;
  }
  LearnFolder(fd, root, st.st_dev, depthLeft);
}

// The walk goes by descriptors (openat from the folder above), never by
// path, so that folders whose paths are past PATH_MAX are learnt too: their
// paths are only strings here. One descriptor is held per level; a level
// that cannot have one (the process's descriptors used up) stops the walk
// there, counted and said once.
void FanotifySource::LearnFolder(int fd, const std::string& path, dev_t device, int depthLeft) {
  FdCloser closer(fd);
  struct statfs sfs {};
  if (::fstatfs(fd, &sfs) != 0) return;
  const std::string fsid = FsidKey(sfs.f_fsid);
  if (mounts_.count(fsid) == 0) return;  // another file system, not marked
  // Marked before it is listed: a change of its entries after the listing
  // is seen.
  if (Watched(path)) Unquiet(fd);
  if (marks_ == FanotifyMarks::kFolders && Watched(path)) MarkFolder(fd, fsid, path);
  // Past the bound the walk stops: what it would learn could not be kept.
  if (folders_.size() >= kMaxFolders) {
    Incomplete(fsid, path, ENOSPC);
    return;
  }
  alignas(file_handle) char buf[sizeof(file_handle) + MAX_HANDLE_SZ];
  auto* fh = reinterpret_cast<file_handle*>(buf);
  fh->handle_bytes = MAX_HANDLE_SZ;
  int mountId = 0;
  if (::name_to_handle_at(fd, "", fh, &mountId, AT_EMPTY_PATH) != 0) {
    Incomplete(fsid, path, errno);
    return;
  }
  Learn(HandleKey(fsid, fh), path);
  if (depthLeft == 0) {
    Incomplete(fsid, path, ELOOP);
    return;
  }
  std::vector<std::string> names;
  if (!ListFolders(fd, path, &names)) {
    Incomplete(fsid, path, errno);  // what is below it is not known
    return;
  }
  for (const std::string& name : names) {
    const int child = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      if (errno == EMFILE || errno == ENFILE) {
        NotWalked(Join(path, name.c_str()));
        Incomplete(fsid, Join(path, name.c_str()), errno);
      }
      continue;  // gone since the listing, or not a folder (a link)
    }
    struct stat st {};
    if (::fstat(child, &st) != 0 || st.st_dev != device) {
      ::close(child);
      continue;
    }
    LearnFolder(child, Join(path, name.c_str()), device, depthLeft - 1);
  }
}

// The walk could not learn (nor, with kFolders, mark) what is below path:
// the known folders are not complete, and the file system is marked for
// everything, so that what happens there is still seen.
void FanotifySource::Incomplete(const std::string& fsid, const std::string& path, int why) {
  complete_ = false;
  if (marks_ == FanotifyMarks::kFolders && Watched(path)) WholeFileSystem(fsid, path, why);
}

bool FanotifySource::ListFolders(int fd, const std::string& path, std::vector<std::string>* names) {
  const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (d == nullptr) {
    const int e = errno;
    if (listing >= 0) ::close(listing);
    if (e == EACCES) {
      ++unreadableCount_;
      notes_.push_back("cannot read " + path + ": " + std::strerror(e) + "; its folders are named as they resolve");
    } else if (e == EMFILE || e == ENFILE) {
      NotWalked(path);
    }
    errno = e;  // for the caller's note
    return false;
  }
  DirCloser closer(d);
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) names->emplace_back(e->d_name);
  }
  return true;
}

void FanotifySource::NotWalked(const std::string& path) {
  complete_ = false;
  if (notWalkedCount_++ == 0) {
    notes_.push_back("the start-up walk holds a descriptor per level and has none left (" +
                     std::string(std::strerror(EMFILE)) + ") for " + path +
                     "; events below it are named once their folder is seen made");
  }
}

bool FanotifySource::Resolve(const fanotify_event_info_fid* info, std::string* path) const {
  auto m = mounts_.find(InfoFsid(info));
  if (m == mounts_.end()) return false;
  int fd = ::open_by_handle_at(m->second, const_cast<file_handle*>(InfoHandle(info)), O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  FdCloser closer(fd);
  // A folder removed since the event may still open while its inode is
  // cached; its path is then no longer its own.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_nlink == 0) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  ssize_t n = ::readlink(link, target, sizeof target);
  if (n <= 0 || size_t(n) >= sizeof target) return false;
  path->assign(target, size_t(n));
  if ((*path)[0] != '/') return false;
  const size_t suffix = sizeof kDeletedSuffix - 1;
  if (path->size() > suffix && path->compare(path->size() - suffix, suffix, kDeletedSuffix) == 0) return false;
  return true;
}

const std::string* FanotifySource::FolderPath(const fanotify_event_info_fid* info) {
  InfoKeyInto(info, &key_);
  auto it = folders_.find(key_);
  if (it != folders_.end()) return &it->second;
  if (!Resolve(info, &resolved_)) return nullptr;
  Learn(key_, resolved_);
  return &resolved_;
}

// A folder moved from `from` to `to`: it and every known folder below it
// have new paths. A folder moved in from outside is walked, as at the start.
void FanotifySource::Renamed(const std::string& key, const std::string& from, const std::string& to) {
  const bool movedIn = !Watched(from) && Watched(to);
  const bool movedOut = Watched(from) && !Watched(to);
  outsideCount_ = 0;
  for (auto& [k, v] : folders_) {
    if (Under(v, from)) v = to + v.substr(from.size());
    if (!Watched(v)) ++outsideCount_;
  }
  if (!key.empty()) Learn(key, to);
  if (movedIn) LearnTree(to, kMaxDepth);
  if (movedOut) UnmarkBelow(to);
}

// A folder moved in from a folder that no longer resolves: learnt and
// walked (and marked) as one moved in from outside.
void FanotifySource::MovedIn(const std::string& key, const std::string& to) {
  if (!key.empty()) Learn(key, to);
  if (Watched(to)) LearnTree(to, kMaxDepth);
}

// What one event's info records hold: the handles it names and the
// acting process's pidfd.
struct FanotifySource::Infos {
  const fanotify_event_info_fid* child = nullptr;   // the object itself (creates, deletes, renames)
  const fanotify_event_info_fid* dir = nullptr;     // its folder, with its name or without
  const fanotify_event_info_fid* oldDir = nullptr;  // a rename's old folder and name
  const fanotify_event_info_fid* newDir = nullptr;  // a rename's new folder and name
  int pidfd = -1;                                   // the kernel's pidfd, closed by Handle
  bool pidGone = false;                             // the process exited before the read
  // The pidfd's identity, asked (one fstat) at the first file event handed
  // on, and only then: most events of a busy file system are not.
  mutable uint64_t identity = 0;
  mutable bool identityAsked = false;
};

void FanotifySource::ParseInfos(const uint8_t* event, size_t length, size_t at, Infos* out) {
  while (at + sizeof(fanotify_event_info_header) <= length) {
    const auto* hdr = reinterpret_cast<const fanotify_event_info_header*>(event + at);
    if (hdr->len == 0 || at + hdr->len > length) break;
    const auto* info = reinterpret_cast<const fanotify_event_info_fid*>(hdr);
    switch (hdr->info_type) {
      case FAN_EVENT_INFO_TYPE_FID: out->child = info; break;
      case FAN_EVENT_INFO_TYPE_DFID_NAME:
      case FAN_EVENT_INFO_TYPE_DFID: out->dir = info; break;
      case FAN_EVENT_INFO_TYPE_OLD_DFID_NAME: out->oldDir = info; break;
      case FAN_EVENT_INFO_TYPE_NEW_DFID_NAME: out->newDir = info; break;
      case FAN_EVENT_INFO_TYPE_PIDFD: {
        fanotify_event_info_pidfd pi;
        if (hdr->len < sizeof pi) break;
        std::memcpy(&pi, hdr, sizeof pi);
        if (pi.pidfd >= 0) out->pidfd = pi.pidfd;
        else out->pidGone = true;  // FAN_NOPIDFD: exited before the read; FAN_EPIDFD: no descriptor to be had
        break;
      }
      default: break;
    }
    at += hdr->len;
  }
}

// The path of a name in a folder given by info; false when neither the
// folder is known nor can it be said to be outside (see the header).
bool FanotifySource::PathOf(const fanotify_event_info_fid* info, bool withName, std::string* path, uint16_t* flags) {
  const char* name = withName ? InfoName(info) : ".";
  const bool self = name[0] == '\0' || std::strcmp(name, ".") == 0;
  if (const std::string* folder = FolderPath(info)) {
    path->assign(*folder);
    if (!self) {
      if (path->empty() || path->back() != '/') path->push_back('/');
      path->append(name);
    }
    return true;
  }
  if (complete_ || self) {
    ++unresolved_;
    return false;
  }
  *path = name;
  *flags |= kFlagFolderUnknown;
  return true;
}

FileEvent FanotifySource::EventOf(EventKind kind, uint16_t flags, std::string path, int32_t pid, const Infos& infos) {
  FileEvent ev;
  ev.kind = uint16_t(kind);
  ev.flags = flags;
  ev.path = std::move(path);
  ev.pid = uint32_t(pid);
  ev.pidfd = infos.pidfd;
  ev.pidGone = infos.pidGone;
  if (infos.pidfd >= 0 && !infos.identityAsked) {
    infos.identity = PidfdIdentity(infos.pidfd);
    infos.identityAsked = true;
  }
  ev.pidIdentity = infos.identity;
  return ev;
}

// A rename: the move-from where the old name is watched, the move-to
// (naming the old name) where the new one is; a folder's known folders
// below it move with it.
void FanotifySource::HandleRename(const fanotify_event_metadata& meta, const Infos& infos, const std::string& childKey,
                                  const Sink& sink) {
  if (infos.oldDir == nullptr || infos.newDir == nullptr) return;
  const bool folder = (meta.mask & FAN_ONDIR) != 0;
  std::string from, to;
  uint16_t fromFlags = folder ? kFlagFolder : 0, toFlags = fromFlags;
  const bool haveFrom = PathOf(infos.oldDir, true, &from, &fromFlags);
  const bool haveTo = PathOf(infos.newDir, true, &to, &toFlags);
  const bool fromKnown = haveFrom && !(fromFlags & kFlagFolderUnknown);
  const bool toKnown = haveTo && !(toFlags & kFlagFolderUnknown);
  if (folder && fromKnown && toKnown) Renamed(childKey, from, to);
  if (folder && !haveFrom && toKnown) MovedIn(childKey, to);
  if (haveFrom && (!fromKnown || Watched(from))) sink(EventOf(EventKind::kMoveFrom, fromFlags, from, meta.pid, infos));
  if (haveTo && (!toKnown || Watched(to))) {
    FileEvent ev = EventOf(EventKind::kMoveTo, toFlags, std::move(to), meta.pid, infos);
    if (haveFrom) ev.otherPath = std::move(from);
    sink(std::move(ev));
  }
}

// A folder made or removed under a known folder: learnt or forgotten, so
// that the events in it are named without a resolve.
void FanotifySource::TrackFolder(uint64_t mask, const fanotify_event_info_fid* child, const std::string& childKey,
                                 const std::string& path) {
  if (mask & FAN_CREATE) {
    Learn(childKey, path);
    if (Watched(path)) MarkMadeFolder(child, path);
  }
  if (mask & FAN_DELETE) {
    auto it = folders_.find(childKey);
    if (it != folders_.end()) {
      if (!Watched(it->second) && outsideCount_ > 0) --outsideCount_;
      folders_.erase(it);
    }
  }
}

// Every other change: one event per kind the mask holds. A program start
// outside the watched paths is handed on too, unrecorded, so that the
// program of its process is known.
void FanotifySource::HandleChanges(const fanotify_event_metadata& meta, const Infos& infos, const std::string& childKey,
                                   const Sink& sink) {
  if (infos.dir == nullptr) return;  // an unlinked file: it has no path any more
  const bool folder = (meta.mask & FAN_ONDIR) != 0;
  std::string path;
  uint16_t flags = folder ? kFlagFolder : 0;
  if (!PathOf(infos.dir, infos.dir->hdr.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME, &path, &flags)) return;
  const bool known = (flags & kFlagFolderUnknown) == 0;
  if (folder && known && !childKey.empty()) TrackFolder(meta.mask, infos.child, childKey, path);
  const bool watched = !known || Watched(path);
  if (!watched) QuietOutside(infos.dir);
  // Several changes to one object may reach us as one event; they are
  // handed on in the order they can have happened in.
  static constexpr struct {
    uint64_t bit;
    EventKind kind;
  } kKinds[] = {
      {FAN_CREATE, EventKind::kCreate},          {FAN_MODIFY, EventKind::kModify},  {FAN_ATTRIB, EventKind::kAttrib},
      {FAN_CLOSE_WRITE, EventKind::kCloseWrite}, {FAN_OPEN_EXEC, EventKind::kExec}, {FAN_DELETE, EventKind::kDelete},
  };
  const auto handedOn = [&](const auto& k) { return (meta.mask & k.bit) && (watched || k.kind == EventKind::kExec); };
  const auto last = std::find_if(std::rbegin(kKinds), std::rend(kKinds), handedOn);
  for (const auto& k : kKinds) {
    if (!handedOn(k)) continue;
    // The last one takes the path over; the others copy it.
    FileEvent ev = EventOf(k.kind, flags, &k == &*last ? std::move(path) : path, meta.pid, infos);
    ev.record = watched;
    sink(std::move(ev));
  }
}

void FanotifySource::Handle(const uint8_t* event, size_t length, const Sink& sink) {
  // Events are 4-byte aligned in the buffer; the metadata holds a u64.
  fanotify_event_metadata meta;
  std::memcpy(&meta, event, sizeof meta);
  if (meta.fd >= 0) ::close(meta.fd);  // not sent in this mode; never leaked
  if (meta.mask & FAN_Q_OVERFLOW) {
    FileEvent ev;
    ev.kind = uint16_t(EventKind::kOverflow);
    sink(std::move(ev));
    return;
  }
  Infos infos;
  ParseInfos(event, length, meta.metadata_len, &infos);
  FdCloser pidfdCloser(infos.pidfd);  // every pidfd the kernel gave is closed once the event is handed on
  // The watcher's own writes (into the report folder) are never recorded.
  if (meta.pid == self_) return;
  // The object's own handle matters only for a folder (learnt, forgotten,
  // moved): no key is made for a file's events.
  const bool folderKey = targetFids_ && infos.child != nullptr && (meta.mask & FAN_ONDIR) != 0;
  const std::string childKey = folderKey ? HandleKey(InfoFsid(infos.child), InfoHandle(infos.child)) : "";
  if (meta.mask & FAN_RENAME) {
    HandleRename(meta, infos, childKey, sink);
  } else {
    HandleChanges(meta, infos, childKey, sink);
  }
}

bool FanotifySource::ReadOnce(const Sink& sink, size_t* got, int* errnoValue) {
  *got = 0;
  for (;;) {
    ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return true;
      *errnoValue = errno;
      return false;
    }
    *got = size_t(n);
    break;
  }
  for (size_t at = 0; at + sizeof(fanotify_event_metadata) <= *got;) {
    fanotify_event_metadata meta;
    std::memcpy(&meta, buffer_.data() + at, sizeof meta);
    if (meta.event_len < sizeof(fanotify_event_metadata) || at + meta.event_len > *got) break;
    if (meta.vers == FANOTIFY_METADATA_VERSION) Handle(buffer_.data() + at, meta.event_len, sink);
    at += meta.event_len;
  }
  return true;
}

bool FanotifySource::ReadQueued(const Sink& sink, int* errnoValue) {
  return ReadBounded([&](size_t* got) { return ReadOnce(sink, got, errnoValue); });
}

bool FanotifySource::ReadQueuedUntilNow(const Sink& sink, int* errnoValue) {
  return ReadUntilNow(fd_, [&](size_t* got) { return ReadOnce(sink, got, errnoValue); });
}

}  // namespace lgvcli::watch
