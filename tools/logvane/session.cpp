#include "session.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "logvane/survey.h"
#include "output.h"
#include "tessel/host.h"

namespace lgvcli {

Session::Session(GlobalOptions options) : options_(std::move(options)), readOnly_(options_.readOnly) {
  if (options_.folder.empty()) options_.folder = tessel::host::DefaultReportFolder();
  // Doubled and trailing separators count as one; keep a single form so
  // that paths the command line builds itself match the service's.
  std::string clean;
  for (char c : options_.folder) {
    if (c == '/' && !clean.empty() && clean.back() == '/') continue;
    clean += c;
  }
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  options_.folder = clean;
}

namespace {

// True when the folder of fd holds an event record in any database folder.
bool HoldsEvents(int fd) {
  DIR* dir = ::fdopendir(::dup(fd));
  if (dir == nullptr) return true;  // cannot tell: keep it
  ::rewinddir(dir);                 // a dup shares the offset of an earlier listing
  bool events = false;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      int sub = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      events = sub < 0 || HoldsEvents(sub);
      if (sub >= 0) ::close(sub);
    } else {
      events = logvane::survey::HoldsEventBytes(e->d_name, uint64_t(st.st_size));
    }
    if (events) break;
  }
  ::closedir(dir);
  return events;
}

// The names of the entries of the folder of fd.
std::vector<std::string> EntryNames(int fd) {
  std::vector<std::string> names;
  DIR* dir = ::fdopendir(::dup(fd));
  if (dir == nullptr) return names;
  ::rewinddir(dir);  // a dup shares the offset of an earlier listing
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  return names;
}

void RemoveOwnFiles(int fd);

// Deletes entry name of the folder of fd when it is an own file, or, for a
// folder, its own files (RemoveOwnFiles) and then the folder when empty.
void RemoveOwnEntry(int fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) return;
    RemoveOwnFiles(sub);
    ::close(sub);
    (void)::unlinkat(fd, name.c_str(), AT_REMOVEDIR);  // fails, and stays, when not empty
  } else if (S_ISREG(st.st_mode) && logvane::survey::IsEngineFileName(name.c_str())) {
    (void)::unlinkat(fd, name.c_str(), 0);
  }
}

// Deletes the own files of the folder of fd and of its subfolders, then the
// subfolders that are left empty.
void RemoveOwnFiles(int fd) {
  for (const std::string& name : EntryNames(fd)) RemoveOwnEntry(fd, name);
}

// Deletes what a run made in a folder that was there before it: the own
// files among the entries that were not (the global dictionary's), and the
// folders that were not, emptied of own files first and removed when empty.
void RemoveOwnEntriesMadeSince(int fd, const std::vector<std::string>& before) {
  for (const std::string& name : EntryNames(fd)) {
    if (std::find(before.begin(), before.end(), name) == before.end()) RemoveOwnEntry(fd, name);
  }
}

}  // namespace

void Session::DiscardFolderIfMadeInVain() {
  if ((madeFolders_.empty() && !madeDictionary_) || kept_) return;
  if (service_) (void)service_->Close();
  service_.reset();
  host_.reset();
  int fd = ::open(options_.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  const bool keep = HoldsEvents(fd);
  if (!keep && madeFolders_.empty()) {
    // A folder of other files that this run was to make a report folder:
    // it is left as it was found.
    RemoveOwnEntriesMadeSince(fd, entriesBefore_);
    ::close(fd);
    madeDictionary_ = false;
    return;
  }
  if (!keep) RemoveOwnFiles(fd);
  ::close(fd);
  if (keep) return;
  for (const std::string& path : madeFolders_) {
    if (::rmdir(path.c_str()) != 0) break;  // not empty: someone else's now
  }
  madeFolders_.clear();
}

Session::~Session() {
  if (service_) (void)service_->Close();
  service_.reset();
  host_.reset();
}

bool Session::Open(Folder folder, Access access) {
  readOnly_ = options_.readOnly || access == Access::kRead;
  SetQuietOnClosedPipe(access == Access::kRead);
  // A reader never creates: only a writer that may create reaches Initialize
  // without an existing folder.
  if (readOnly_) folder = Folder::kExisting;
  // Initialize makes a missing report folder and the global dictionary in
  // it. Only a command that means to create may let it: a reading command
  // with a mistyped --folder must not leave a report folder behind, nor
  // write one into a folder of other files.
  if (readOnly_ || folder == Folder::kExisting) {
    struct stat st {};
    errno = 0;
    if (::stat(options_.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      ReportError("report folder " + options_.folder + ": " + (errno != 0 ? std::strerror(errno) : "not a folder"));
      return false;
    }
  }
  if (folder == Folder::kExisting) {
    // Any one of the global dictionary's files marks a report folder: one
    // of them damaged or gone leaves the folder what it is (the service
    // sets the damage aside and goes on).
    if (!logvane::survey::HoldsGlobalDictionary(options_.folder)) {
      ReportError(options_.folder + " is not a report folder (no global dictionary file); nothing was created");
      return false;
    }
  }
  if (!readOnly_ && folder == Folder::kMayCreate) {
    // Remember what is missing: a failed run takes back what it made.
    std::string path = options_.folder;
    struct stat st {};
    while (!path.empty() && path != "/" && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
      madeFolders_.push_back(path);
      size_t slash = path.find_last_of('/');
      if (slash == std::string::npos) break;
      path.resize(slash == 0 ? 1 : slash);
    }
    if (madeFolders_.empty() && !logvane::survey::HoldsGlobalDictionary(options_.folder)) {
      // A folder that is no report folder yet: what it holds now is all
      // that a failed run leaves in it.
      int fd = ::open(options_.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        entriesBefore_ = EntryNames(fd);
        madeDictionary_ = true;
        ::close(fd);
      }
    }
  }
  logvane::HostOptions hostOptions = logvane::LinkedPlugin();
  hostOptions.traceLevel = options_.traceLevel;
  std::string why;
  logvane::tResult r = logvane::Host::Open(hostOptions, &host_, &why);
  if (logvane::Failed(r)) {
    ReportFailure(why.empty() ? "loading the plug-in" : "loading the plug-in (" + why + ")", r);
    return false;
  }
  // The host reads a level of 0 as "take $LOGVANE_TRACE"; here 0 means none.
  host_->root().SetTraceLevel(options_.traceLevel);
  r = host_->CreateService(&service_);
  if (logvane::Failed(r)) {
    ReportFailure("creating the service", r);
    return false;
  }
  r = service_->SetReportFolder(options_.folder);
  if (logvane::Failed(r)) {
    ReportFailure("setting the report folder " + options_.folder, r);
    return false;
  }
  if (readOnly_) {
    uint32_t on = 1;
    tessel::PropTransfer transfer{};
    transfer.position = reinterpret_cast<uint8_t*>(&on);
    transfer.bufferSize = sizeof on;
    transfer.request = tessel::PROP_REQ_SET;
    r = service_->SetProperty(logvane::PROP_READ_ONLY, &transfer);
    if (logvane::Failed(r)) {
      ReportFailure("setting read-only inspection", r);
      return false;
    }
  }
  r = service_->Initialize();
  if (logvane::Failed(r)) {
    if (r == logvane::LGV_E_LOCKED) {
      ReportFailure("Initialize " + options_.folder + " (another process writes it)", r);
    } else {
      ReportFailure("Initialize " + options_.folder, r);
    }
    return false;
  }
  return true;
}

}  // namespace lgvcli
