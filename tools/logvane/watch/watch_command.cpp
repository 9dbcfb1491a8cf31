// logvane watch PATH... [--db NAME] [--limit NAME=VALUE]... [--backend fanotify|inotify] [--for DURATION]
//
// Records what happens to files under the given folders into a database,
// one 56-byte record per event (watch_record.h), the paths as file and
// folder objects of the database's own dictionaries, so that retention
// bounds the names with the events. Prints "watching N folders" on stdout
// once every watch is in place; runs until SIGINT/SIGTERM or the end of
// --for, then records what the kernel had already queued, closes, and
// prints one summary line on stderr. Every event read from the kernel is
// stored before the command ends: a stop never drops an acknowledged one.
// Without --limit the folder is kept within a default budget
// (watch/default_budget.h); the limits in force go to limits.lvl.

#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "command.h"
#include "database.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "limit_setting.h"
#include "output.h"
#include "human_units.h"
#include "record_layout.h"
#include "recorded_limits.h"
#include "watch/default_budget.h"
#include "watch/fanotify_source.h"
#include "watch/inotify_source.h"
#include "watch/name_escape.h"
#include "watch/process_cache.h"
#include "watch/watch_source.h"
#include "watch/watch_record.h"

namespace lgvcli::watch {

const char* EventKindName(uint16_t kind) {
  static constexpr std::array<const char*, kKindCount> kNames = {
      "?", "create", "delete", "move-from", "move-to", "modify", "close-write", "attrib", "exec", "overflow"};
  return kind < kKindCount ? kNames[kind] : "?";
}

namespace {

constexpr uint32_t kTypeFile = 1;
constexpr uint32_t kTypeFolder = 2;
// Flag adjustment of FindObject: the high 16 bits clear flags from the
// type's default. Linux names are case-sensitive, so the case folding the
// file and folder types do by default (0x100) is cleared.
constexpr uint32_t kClearFoldCase = 0x100u << 16;
// A name with escaped bytes keeps them only in UTF-16: the UTF-8 the types
// store names in by default (0x1) would turn each into U+FFFD. The flag
// takes no part in the hash, so the object is the same either way.
constexpr uint32_t kClearStoreUtf8 = 0x1u << 16;
// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

struct WatchOptions {
  std::vector<std::string> paths;
  std::string database = "watch";
  std::vector<std::string> limits;
  std::string backend;  // empty: fanotify when privileged, else inotify
  std::string duration;
};

void Put16(uint8_t* p, uint16_t v) { for (int i = 0; i < 2; ++i) p[i] = uint8_t(v >> (8 * i)); }
void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
void Put64(uint8_t* p, uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i)); }

uint64_t NowAsFileTime() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return uint64_t(ns.count()) / 100 + kUnixEpochAsFileTime;
}

class Recorder {
 public:
  // Nothing at or below `excluded` (the report folder) is recorded: the
  // watcher's own writes would feed themselves.
  Recorder(Session& session, const OpenedDatabase& db, std::vector<std::string> excluded)
      : session_(session), db_(db), excluded_(std::move(excluded)),
        processes_([this](const std::string& path) {
          uint64_t id = 0;
          return FindPath(path, false, &id) ? id : 0;
        }) {}

  // Events read from here on check their processes against /proc again.
  void NextBatch() { processes_.NextBatch(); }

  // Stores one event; false once storing failed (status() says how).
  bool Record(const FileEvent& ev) {
    if (status_ != kExitOk) return false;
    const bool overflow = ev.kind == uint16_t(EventKind::kOverflow);
    if (!overflow && Excluded(ev.path)) return true;
    ProcessInfo process{kUnknownUid, 0};
    if (ev.pid != 0) {
      process = processes_.Lookup(ev.pid, ev.kind == uint16_t(EventKind::kExec) ? &ev.path : nullptr, ev.record);
    }
    if (status_ != kExitOk) return false;  // the program's lookup failed
    if (!ev.record) return true;
    uint8_t rec[kRecordSize] = {};
    Put64(rec + kOffTime, NowAsFileTime());
    Put16(rec + kOffKind, ev.kind);
    Put16(rec + kOffFlags, ev.flags);
    Put32(rec + kOffPid, ev.pid);
    Put32(rec + kOffUid, process.uid);
    uint64_t size = kUnknownSize;
    const bool folder = (ev.flags & kFlagFolder) != 0;
    std::string otherPath;
    if (!overflow) {
      if (ev.kind == uint16_t(EventKind::kCloseWrite)) {
        struct stat st {};
        if (::lstat(ev.path.c_str(), &st) == 0) size = uint64_t(st.st_size);
      }
      // The two halves of a move name each other where the first is known:
      // the move-to carries the object of the name it came from.
      if (ev.kind == uint16_t(EventKind::kMoveTo) && !ev.otherPath.empty()) {
        otherPath = ev.otherPath;
      } else if (ev.kind == uint16_t(EventKind::kMoveFrom) && ev.cookie != 0) {
        movedFrom_[ev.cookie] = ev.path;
        if (movedFrom_.size() > 4096) movedFrom_.clear();  // halves whose partner left the watched tree
      } else if (ev.kind == uint16_t(EventKind::kMoveTo)) {
        auto it = movedFrom_.find(ev.cookie);
        if (it != movedFrom_.end()) {
          otherPath = std::move(it->second);
          movedFrom_.erase(it);
        }
      }
    }
    // The objects of a record live in its segment's dictionary, so that
    // retention drops a name only with the records that use it. FindObject
    // answers from the newest segment; an AddEvent that rotates puts the
    // record in the next one, whose objects are then found again and the
    // record overwritten with them before anyone is told of it.
    uint64_t id = 0;
    for (int attempt = 0;; ++attempt) {
      uint64_t object = 0;
      uint64_t other = 0;
      if (!overflow && !FindPath(ev.path, folder, &object)) return false;
      if (!otherPath.empty() && !FindPath(otherPath, folder, &other)) return false;
      if (status_ != kExitOk) return false;
      Put64(rec + kOffObject, object);
      Put64(rec + kOffProgram, process.program);
      Put64(rec + kOffOther, other);
      Put64(rec + kOffSize, size);
      logvane::tResult r = attempt == 0
                               ? session_.api()->AddEvent(db_.index, rec, kRecordSize, &id)
                               : session_.api()->UpdateEvent(logvane::IdLow(id), logvane::IdHigh(id), rec, kRecordSize);
      if (logvane::Failed(r)) {
        status_ = ReportFailure(fmt::format("{}({})", attempt == 0 ? "AddEvent" : "UpdateEvent", db_.spec.Label()), r);
        return false;
      }
      const uint32_t segment = SegmentOf(id);
      if (segment == segment_) break;
      segment_ = segment;
      processes_.ForgetPrograms();
      const bool stale = (object != 0 && SegmentOf(object) != segment) || (other != 0 && SegmentOf(other) != segment) ||
                         (process.program != 0 && SegmentOf(process.program) != segment);
      if (!stale || attempt > 0) break;
      if (ev.pid != 0) process.program = processes_.Lookup(ev.pid, nullptr, true).program;
    }
    session_.MarkKept();
    ++recorded_;
    ++byKind_[ev.kind < kKindCount ? ev.kind : 0];
    return true;
  }

  int status() const { return status_; }

  std::string Summary(bool interrupted) const {
    std::string line = fmt::format("logvane: watch{}: {} events recorded, {} kernel overflows (events dropped by the kernel)",
                                   interrupted ? " stopped" : "", recorded_, byKind_[uint16_t(EventKind::kOverflow)]);
    for (uint16_t k = 1; k < kKindCount; ++k) {
      if (byKind_[k] != 0) line += fmt::format(", {} {}", EventKindName(k), byKind_[k]);
    }
    return line;
  }

 private:
  // The segment an event or object id belongs to (bits 32..55).
  static uint32_t SegmentOf(uint64_t id) { return uint32_t(id >> 32) & 0xFFFFFFu; }

  bool Excluded(const std::string& path) const {
    for (const std::string& x : excluded_) {
      if (path.size() >= x.size() && path.compare(0, x.size(), x) == 0 &&
          (path.size() == x.size() || path[x.size()] == '/')) {
        return true;
      }
    }
    return false;
  }

  bool FindPath(const std::string& path, bool folder, uint64_t* id) {
    std::u16string wide = BytesToEscapedUtf16(path);
    logvane::tResult r = session_.api()->FindObject(db_.index, folder ? kTypeFolder : kTypeFile, wide.data(),
                                                    int32_t(wide.size() * 2), 1,
                                                    kClearFoldCase | (HasEscapedBytes(wide) ? kClearStoreUtf8 : 0), 0,
                                                    0, id);
    if (logvane::Failed(r)) {
      status_ = ReportFailure(fmt::format("FindObject({})", db_.spec.Label()), r);
      return false;
    }
    return true;
  }

  Session& session_;
  const OpenedDatabase& db_;
  int status_ = kExitOk;
  uint64_t recorded_ = 0;
  std::array<uint64_t, kKindCount> byKind_{};
  std::unordered_map<uint32_t, std::string> movedFrom_;  // move cookie -> the old name
  uint32_t segment_ = 0;  // the segment of the last event stored; its objects are the ones found
  std::vector<std::string> excluded_;
  ProcessCache processes_;
};

// The record's fields, so that `events` decodes the records: kinds by name,
// and the values that mean "not known" (pid 0 under inotify, uid and size
// all ones) as none. Written when the database has no layout or still has
// the watcher's first one (kFirstLayoutText, without names): one its owner
// set stays.
constexpr const char* kLayoutText =
    "time:filetime@0,kind:u16@8{create=1,delete=2,move-from=3,move-to=4,modify=5,close-write=6,attrib=7,exec=8,"
    "overflow=9},flags:u16@10,pid:u32@12!0,uid:u32@16!4294967295,file:objid@24,program:objid@32,other:objid@40,"
    "size:u64@48!18446744073709551615";
constexpr const char* kFirstLayoutText =
    "time:filetime@0,kind:u16@8,flags:u16@10,pid:u32@12,uid:u32@16,file:objid@24,program:objid@32,"
    "other:objid@40,size:u64@48";

int RegisterLayout(Session& session, const DatabaseSpec& spec) {
  RecordLayout layout;
  bool exists = false;
  std::string error;
  const bool read =
      ReadLayoutFile(session.folder() + "/" + spec.FolderName(), kRecordSize, &layout, &exists, &error);
  if (exists && !(read && FormatLayout(layout) == kFirstLayoutText)) {
    return kExitOk;  // the owner's layout, or one that does not parse: left as it is
  }
  if (!ParseLayout(kLayoutText, kRecordSize, &layout, &error)) return ReportError("watch layout: " + error);
  if (!WriteLayoutFile(session.folder(), spec.FolderName(), layout, &error)) return ReportError(error);
  return kExitOk;
}

int RunWatch(Session& session, const WatchOptions& o) {
  if (!o.backend.empty() && o.backend != "fanotify" && o.backend != "inotify") {
    return ReportUsage("watch: --backend takes fanotify or inotify, got '" + o.backend + "'");
  }
  uint64_t seconds = 0;
  if (!o.duration.empty() && (!ParseAge(o.duration, &seconds) || seconds == 0)) {
    return ReportUsage("watch: --for takes a duration such as 30s, 5m, 2h, got '" + o.duration + "'");
  }
  std::vector<LimitSetting> limits;
  if (std::string error; !ParseLimits(o.limits, &limits, &error)) return ReportUsage(error);
  DatabaseSpec spec;
  if (int status = ParseDatabaseSpec(o.database, &spec); status != kExitOk) return status;

  // Watches first: a path that cannot be watched leaves no database behind.
  WatchSource source;
  if (int status = source.Open(o.backend, o.paths); status != kExitOk) return status;

  if (!session.Open(Session::Folder::kMayCreate, Session::Access::kWrite)) return kExitFailure;
  OpenedDatabase db;
  if (int status = OpenDatabase(session, spec, kRecordSize, &db); status != kExitOk) return status;
  if (db.recordSize != kRecordSize) {
    return ReportError(fmt::format("database {} holds {}-byte records, not the watcher's {}", spec.Label(),
                                   db.recordSize, kRecordSize));
  }
  if (int status = RegisterLayout(session, spec); status != kExitOk) return status;
  // Without --limit the default budget bounds the folder; any --limit
  // replaces the whole default, so the limits given are the only ones.
  RecordedLimits recorded;
  recorded.setBy = "watch";
  if (limits.empty()) {
    BudgetPlan plan;
    std::string error;
    if (!PlanDefaultBudget(session, db, &plan, &error)) return ReportError("watch budget: " + error);
    if (plan.cramped) {
      fmt::print(stderr, "logvane: watch: the report folder's other files ({}) leave less than {} of its "
                 "budget of {}; the byte limit is {} anyway\n", FormatSize(plan.reserved), FormatSize(kMinTotalBytes),
                 FormatSize(plan.budget), FormatSize(kMinTotalBytes));
    }
    recorded = RecordPlan(plan);
    limits = plan.limits;
  }
  for (const LimitSetting& l : limits) {
    uint32_t target = l.serviceWide ? logvane::ALL_DATABASES : db.index;
    logvane::tResult r = session.api()->SetDatabaseLimit(target, l.type, uint32_t(l.value), uint32_t(l.value >> 32));
    if (logvane::Failed(r)) return ReportFailure(fmt::format("SetDatabaseLimit({}, {})", l.name, l.value), r);
    if (recorded.budget == 0) SetRecordedLimit(&recorded, l.name, l.value);
  }
  // The engine forgets limits when it closes: the file is what stats and
  // disk-usage show, beside this run and after it.
  if (std::string error; !SaveRecordedLimits(session.folder(), spec.FolderName(), recorded, &error)) {
    return ReportError("watch limits: " + error);
  }
  fmt::print(stderr, "logvane: watch: limits {}\n", LimitsText(recorded, false));
  if (!source.note().empty()) fmt::print(stderr, "logvane: watch: {}\n", source.note());
  std::vector<std::string> excluded{session.folder()};
  if (char* real = ::realpath(session.folder().c_str(), nullptr)) {
    excluded.emplace_back(real);
    std::free(real);
  }
  for (const std::string& x : excluded) source.Exclude(x);
  PrintLine(fmt::format("watching {} folders", source.folderCount()));
  FlushOutput();

  Recorder recorder(session, db, excluded);
  auto sink = [&recorder](const FileEvent& ev) { (void)recorder.Record(ev); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    int timeoutMs = 1000;
    if (seconds != 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      timeoutMs = int(std::min<int64_t>(left.count(), 1000));
    }
    if (Interrupted()) break;
    pollfd p{source.fd(), POLLIN, 0};
    int n = ::poll(&p, 1, timeoutMs);
    if (n < 0 && errno != EINTR) return ReportError(std::string("poll: ") + std::strerror(errno));
    // The queue is given a moment to fill: one wake-up and one read per
    // batch rather than per event (a third less CPU per event under load)
    // for 1 ms of latency. The kernel queue (16384 events by default) takes
    // far more than arrives in 1 ms.
    if (n > 0) ::usleep(1000);
    int e = 0;
    recorder.NextBatch();
    if (!source.ReadQueued(sink, &e)) return ReportError(fmt::format("reading {}: {}", source.name(), std::strerror(e)));
    if (recorder.status() != kExitOk) return recorder.status();
  }
  // What the kernel queued before the stop is stored too.
  int e = 0;
  recorder.NextBatch();
  if (!source.ReadQueuedUntilNow(sink, &e)) {
    return ReportError(fmt::format("reading {}: {}", source.name(), std::strerror(e)));
  }
  if (recorder.status() != kExitOk) return recorder.status();
  const bool interrupted = Interrupted();
  fmt::print(stderr, "{}\n", recorder.Summary(interrupted));
  return interrupted ? kExitInterrupted : kExitOk;
}

}  // namespace

}  // namespace lgvcli::watch

namespace lgvcli {

void DefineWatchCommand(CLI::App& app, CommandRun* run) {
  auto o = std::make_shared<watch::WatchOptions>();
  CLI::App* sub = app.add_subcommand("watch", "record file activity under folders into a database");
  sub->add_option("paths", o->paths, "folders to watch, with everything below them")->required();
  sub->add_option("--db", o->database, "the database (default: the dynamic database 'watch')");
  sub->add_option("--limit", o->limits, "NAME=VALUE for this run, as for add; any --limit replaces the default budget "
                  "(the lesser of 10% of the file system and 4G, daily segments)")->allow_extra_args(false);
  sub->add_option("--backend", o->backend,
                  "fanotify or inotify (default: fanotify when privileged, with process ids; else inotify)");
  sub->add_option("--for", o->duration, "stop after this long (30s, 5m, 2h); default: until SIGINT/SIGTERM");
  sub->callback([o, run] { *run = [o](Session& s) { return watch::RunWatch(s, *o); }; });
}

}  // namespace lgvcli
