#include "watch/watch_source.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "exit_codes.h"
#include "output.h"

namespace lgvcli::watch {
namespace {

constexpr const char* kNoPids = "inotify does not report process ids; they are recorded as 0";

// A path that no backend can watch, as opposed to a file system or a
// process that fanotify cannot serve.
bool PathError(int e) { return e == ENOENT || e == ENOTDIR || e == EACCES || e == ELOOP || e == ENAMETOOLONG; }

}  // namespace

void WatchSource::NoteQueue(const char* backend, long events, bool raised) {
  if (events <= 0) return;
  note_ += fmt::format("{}the kernel queues {} events (fs.{}.max_queued_events{})", note_.empty() ? "" : "; ", events,
                       backend, raised ? ", raised for this watcher" : "");
}

int WatchSource::OpenInotify(const std::vector<std::string>& paths) {
  inotify_ = std::make_unique<InotifySource>();
  if (int e = inotify_->Open(); e != 0) return ReportError(std::string("inotify: ") + std::strerror(e));
  NoteQueue("inotify", inotify_->queueEvents(), inotify_->queueRaised());
  for (const std::string& path : paths) {
    if (int e = inotify_->AddTree(path); e != 0) {
      return ReportError(fmt::format("watching {}: {}", path, std::strerror(e)));
    }
  }
  return kExitOk;
}

int WatchSource::Open(const std::string& backend, FanotifyMarks marks, const std::vector<std::string>& paths) {
  if (backend == "inotify") {
    note_ = kNoPids;
    return OpenInotify(paths);
  }
  auto fan = std::make_unique<FanotifySource>(marks);
  int e = fan->Open();
  std::string failed;
  if (e != 0) {
    failed = fmt::format("fanotify: {}", std::strerror(e));
  } else {
    for (const std::string& path : paths) {
      e = fan->AddTree(path);
      if (e == 0) continue;
      if (backend == "fanotify" || PathError(e)) {
        return ReportError(fmt::format("watching {}: {}", path, std::strerror(e)));
      }
      failed = fmt::format("fanotify cannot watch {}: {}", path, std::strerror(e));
      break;
    }
  }
  if (failed.empty()) {
    fanotify_ = std::move(fan);
    NoteQueue("fanotify", fanotify_->queueEvents(), fanotify_->queueRaised());
    return kExitOk;
  }
  if (backend == "fanotify") return ReportError(failed);
  note_ = failed + "; " + kNoPids;
  return OpenInotify(paths);
}

void WatchSource::Exclude(const std::string& folder) {
  if (fanotify_) fanotify_->Exclude(folder);
}

}  // namespace lgvcli::watch
