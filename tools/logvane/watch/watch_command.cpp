// logvane watch PATH... [--db NAME] [--limit NAME=VALUE]... [--backend fanotify|inotify] [--for DURATION]
//               [--queue SIZE] [--marks filesystem|folders]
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
// (watch/default_budget.h); the limits in force go to limits.lvl. What the
// run says of itself (counters, start, end) goes to watch_state.lvl
// (watch/state_keeper.h), which stats shows.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "command.h"
#include "database.h"
#include "exit_codes.h"
#include "human_units.h"
#include "interrupt.h"
#include "limit_setting.h"
#include "output.h"
#include "record_layout.h"
#include "recorded_limits.h"
#include "watch/default_budget.h"
#include "watch/descriptor_budget.h"
#include "watch/event_queue.h"
#include "watch/fanotify_source.h"
#include "watch/inotify_source.h"
#include "watch/kernel_reader.h"
#include "watch/recorder.h"
#include "watch/state_keeper.h"
#include "watch/watch_record.h"
#include "watch/watch_source.h"

namespace lgvcli::watch {

const char* EventKindName(uint16_t kind) {
  static constexpr std::array<const char*, kKindCount> kNames = {
      "?", "create", "delete", "move-from", "move-to", "modify", "close-write", "attrib", "exec", "overflow", "lost"};
  return kind < kKindCount ? kNames[kind] : "?";
}

namespace {

// The in-memory queue between the reading and the storing thread takes
// memory only while storing lags. Its bound by default: a sixteenth of the
// machine's memory, at least 256 MiB (about 1.3 million events of ordinary
// path lengths) and at most 1 GiB.
constexpr uint64_t kMinQueueBytes = uint64_t(256) << 20;
constexpr uint64_t kMaxQueueBytes = uint64_t(1) << 30;

uint64_t DefaultQueueBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  const uint64_t memory = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
  return std::clamp(memory / 16, kMinQueueBytes, kMaxQueueBytes);
}

struct WatchOptions {
  std::vector<std::string> paths;
  std::string database = "watch";
  std::vector<std::string> limits;
  std::string backend;  // empty: fanotify when privileged, else inotify
  std::string duration;
  std::string queue;                 // the in-memory queue's bound; empty: DefaultQueueBytes()
  std::string marks = "filesystem";  // what fanotify marks: filesystem or folders
};

// The record's fields, so that `events` decodes the records: kinds by name,
// and the values that mean "not known" (pid 0 under inotify, uid and size
// all ones) as none; seconds is the span of a lost record. Written when the
// database has no layout or still has one of the watcher's earlier ones
// (kEarlierLayouts): one its owner set stays.
constexpr const char* kLayoutText =
    "time:filetime@0,kind:u16@8{create=1,delete=2,move-from=3,move-to=4,modify=5,close-write=6,attrib=7,exec=8,"
    "overflow=9,lost=10},flags:u16@10,pid:u32@12!0,uid:u32@16!4294967295,seconds:u32@20!0,file:objid@24,"
    "program:objid@32,other:objid@40,size:u64@48!18446744073709551615";
constexpr const char* kEarlierLayouts[] = {
    "time:filetime@0,kind:u16@8,flags:u16@10,pid:u32@12,uid:u32@16,file:objid@24,program:objid@32,"
    "other:objid@40,size:u64@48",
    "time:filetime@0,kind:u16@8{create=1,delete=2,move-from=3,move-to=4,modify=5,close-write=6,attrib=7,exec=8,"
    "overflow=9},flags:u16@10,pid:u32@12!0,uid:u32@16!4294967295,file:objid@24,program:objid@32,other:objid@40,"
    "size:u64@48!18446744073709551615",
};

int RegisterLayout(Session& session, const DatabaseSpec& spec) {
  RecordLayout layout;
  bool exists = false;
  std::string error;
  const bool read = ReadLayoutFile(session.folder() + "/" + spec.FolderName(), kRecordSize, &layout, &exists, &error);
  const bool earlier = read && std::find(std::begin(kEarlierLayouts), std::end(kEarlierLayouts),
                                         FormatLayout(layout)) != std::end(kEarlierLayouts);
  if (exists && !earlier) {
    return kExitOk;  // the owner's layout, or one that does not parse: left as it is
  }
  if (!ParseLayout(kLayoutText, kRecordSize, &layout, &error)) return ReportError("watch layout: " + error);
  if (!WriteLayoutFile(session.folder(), spec.FolderName(), layout, &error)) return ReportError(error);
  return kExitOk;
}

// Stores what the reading thread queues until a signal or the end of
// --for, then asks it to stop and stores what it read up to then.
void RecordUntilStop(Recorder* recorder, KernelReader* reader, EventQueue* queue, StateKeeper* state,
                     uint64_t seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool stopping = false;
  std::vector<FileEvent> batch;
  for (;;) {
    if (!stopping && (Interrupted() || (seconds != 0 && std::chrono::steady_clock::now() >= deadline))) {
      reader->Stop();
      stopping = true;
    }
    if (!queue->PopAll(&batch, 200)) break;
    for (const FileEvent& ev : batch) recorder->Record(ev);
    recorder->Tick();
    state->Update();
  }
}

// The options as values; a usage error is reported and its status returned.
struct WatchPlan {
  uint64_t seconds = 0;  // --for; 0: until a signal
  uint64_t queueBytes = DefaultQueueBytes();
  FanotifyMarks marks = FanotifyMarks::kFilesystem;
  std::vector<LimitSetting> limits;
  DatabaseSpec spec;
  std::vector<std::string> paths;  // absolute
};

int PlanWatch(const WatchOptions& o, WatchPlan* plan) {
  if (!o.backend.empty() && o.backend != "fanotify" && o.backend != "inotify") {
    return ReportUsage("watch: --backend takes fanotify or inotify, got '" + o.backend + "'");
  }
  if (o.marks != "folders" && o.marks != "filesystem") {
    return ReportUsage("watch: --marks takes filesystem or folders, got '" + o.marks + "'");
  }
  plan->marks = o.marks == "filesystem" ? FanotifyMarks::kFilesystem : FanotifyMarks::kFolders;
  if (!o.duration.empty() && (!ParseAge(o.duration, &plan->seconds) || plan->seconds == 0)) {
    return ReportUsage("watch: --for takes a duration such as 30s, 5m, 2h, got '" + o.duration + "'");
  }
  if (!o.queue.empty() && (!ParseSize(o.queue, &plan->queueBytes) || plan->queueBytes == 0)) {
    return ReportUsage("watch: --queue takes a size such as 64M or 1G, got '" + o.queue + "'");
  }
  if (std::string error; !ParseLimits(o.limits, &plan->limits, &error)) return ReportUsage(error);
  if (int status = ParseDatabaseSpec(o.database, &plan->spec); status != kExitOk) return status;
  // Every path is made absolute, so that names are the same with either
  // backend and whatever the working folder of a later reader.
  for (const std::string& p : o.paths) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(p, ec);
    if (ec) return ReportError(fmt::format("watching {}: {}", p, ec.message()));
    std::string text = abs.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    plan->paths.push_back(text);
  }
  return kExitOk;
}

// Sets the limits on the database: without --limit the default budget
// bounds the folder; any --limit replaces the whole default, so the limits
// given are the only ones. The engine forgets limits when it closes: the
// limits file is what stats and disk-usage show, beside this run and after.
int ApplyLimits(Session& session, const OpenedDatabase& db, const DatabaseSpec& spec,
                std::vector<LimitSetting> limits) {
  RecordedLimits recorded;
  recorded.setBy = "watch";
  if (limits.empty()) {
    BudgetPlan plan;
    std::string error;
    if (!PlanDefaultBudget(session, db, &plan, &error)) return ReportError("watch budget: " + error);
    if (plan.cramped) {
      fmt::print(stderr,
                 "logvane: watch: the report folder's other files ({}) leave less than {} of its "
                 "budget of {}; the byte limit is {} anyway\n",
                 FormatSize(plan.reserved), FormatSize(kMinTotalBytes), FormatSize(plan.budget),
                 FormatSize(kMinTotalBytes));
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
  if (std::string error; !SaveRecordedLimits(session.folder(), spec.FolderName(), recorded, &error)) {
    return ReportError("watch limits: " + error);
  }
  fmt::print(stderr, "logvane: watch: limits {}\n", LimitsText(recorded, false));
  return kExitOk;
}

// Reads and stores until the stop, then prints the summary line.
int Record(Session& session, const OpenedDatabase& db, const WatchPlan& plan, WatchSource& source,
           const std::vector<std::string>& excluded) {
  EventQueue queue(size_t(plan.queueBytes));
  KernelReader reader(source, queue, excluded);
  if (std::string error; !reader.Start(&error)) return ReportError("watch: " + error);
  Recorder recorder(session, db);
  StateKeeper state(session.folder(), plan.spec.FolderName(), recorder, queue, source);
  state.Start();
  RecordUntilStop(&recorder, &reader, &queue, &state, plan.seconds);
  const int readError = reader.Join();
  state.End();
  if (readError != 0) return ReportError(fmt::format("reading {}: {}", source.name(), std::strerror(readError)));
  const bool interrupted = Interrupted();
  std::string summary = recorder.Summary(interrupted);
  if (source.unreadableCount() != 0) summary += fmt::format(", {} folders could not be read", source.unreadableCount());
  if (source.notWalkedCount() != 0) {
    summary += fmt::format(", {} folders not walked at the start", source.notWalkedCount());
  }
  fmt::print(stderr, "{}\n", summary);
  return interrupted ? kExitInterrupted : kExitOk;
}

int RunWatch(Session& session, const WatchOptions& o) {
  WatchPlan plan;
  if (int status = PlanWatch(o, &plan); status != kExitOk) return status;
  // Every event of a fanotify read brings a descriptor (descriptor_budget.h).
  RaiseDescriptorLimit();
  // Watches first: a path that cannot be watched leaves no database behind.
  WatchSource source;
  if (int status = source.Open(o.backend, plan.marks, plan.paths); status != kExitOk) return status;

  if (!session.Open(Session::Folder::kMayCreate, Session::Access::kWrite)) return kExitFailure;
  OpenedDatabase db;
  if (int status = OpenDatabase(session, plan.spec, kRecordSize, &db); status != kExitOk) return status;
  if (db.recordSize != kRecordSize) {
    return ReportError(fmt::format("database {} holds {}-byte records, not the watcher's {}", plan.spec.Label(),
                                   db.recordSize, kRecordSize));
  }
  if (int status = RegisterLayout(session, plan.spec); status != kExitOk) return status;
  if (int status = ApplyLimits(session, db, plan.spec, plan.limits); status != kExitOk) return status;
  if (!source.note().empty()) fmt::print(stderr, "logvane: watch: {}\n", source.note());
  for (const std::string& note : source.TakeNotes()) fmt::print(stderr, "logvane: watch: {}\n", note);
  std::vector<std::string> excluded{session.folder()};
  if (char* real = ::realpath(session.folder().c_str(), nullptr)) {
    excluded.emplace_back(real);
    std::free(real);
  }
  for (const std::string& x : excluded) source.Exclude(x);
  PrintLine(fmt::format("watching {} folders", source.folderCount()));
  FlushOutput();
  return Record(session, db, plan, source, excluded);
}

}  // namespace

}  // namespace lgvcli::watch

namespace lgvcli {

void DefineWatchCommand(CLI::App& app, CommandRun* run) {
  auto o = std::make_shared<watch::WatchOptions>();
  CLI::App* sub = app.add_subcommand("watch", "record file activity under folders into a database");
  sub->add_option("paths", o->paths, "folders to watch, with everything below them")->required();
  sub->add_option("--db", o->database, "the database (default: the dynamic database 'watch')");
  sub->add_option("--limit", o->limits,
                  "NAME=VALUE for this run, as for add; any --limit replaces the default budget "
                  "(the lesser of 10% of the file system and 4G, daily segments)")
      ->allow_extra_args(false);
  sub->add_option("--backend", o->backend,
                  "fanotify or inotify (default: fanotify when privileged, with process ids; else inotify)");
  sub->add_option("--marks", o->marks,
                  "what fanotify marks: filesystem (default: everything on the whole file system, so every write "
                  "there is an event the watcher reads and drops) or folders (creates, deletes, renames and program "
                  "starts on the file system, writes and attribute changes on each watched folder: writes elsewhere "
                  "cost nothing, but those made in a new folder before its create is read are not seen)");
  sub->add_option("--for", o->duration, "stop after this long (30s, 5m, 2h); default: until SIGINT/SIGTERM");
  sub->add_option("--queue", o->queue,
                  "bound of the in-memory queue between reading and storing (64M, 1G; default a sixteenth of the "
                  "memory, from 256M to 1G): the "
                  "memory a backlog may take before the kernel's queue takes the rest");
  sub->callback([o, run] { *run = [o](Session& s) { return watch::RunWatch(s, *o); }; });
}

}  // namespace lgvcli
