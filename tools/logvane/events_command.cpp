// logvane events DB [--from start|end|ID|after:ID|N] [-n COUNT|all] [-r] [-f]
//                   [--since T] [--until T] [--show-cursor] [--after-cursor C] [--cursor-file F]
//                   [-o hex|json|raw-json|csv] [--object-at OFFSET]
//
// Prints consecutive records with their ids, read from the database's
// segment files through the survey's follower (logvane/follower.h), never
// through a writing service: beside a live writer nothing is locked or
// changed. Object names come from the dictionaries as they are on disk now
// (logvane/live_names.h), so objects made after the reader started are
// named too; one that cannot be named prints as null, its reason said once
// on stderr and counted at the end, and the run does not fail for it.
//
// -f follows: after the records asked for, every record that lands is
// printed as it lands, across rotation, retention and purge, until SIGINT
// or SIGTERM. The follower sleeps on an inotify watch of the database
// folder and looks at the folder again after a quiet second.
//
// Delivery with cursors is at least once and without gaps: the cursor file
// is replaced only after the lines it covers are flushed, so a reader killed
// at any moment resumes at most one batch back. The position is a segment
// id with the segment's creation time: a segment that a purge made again
// under an old id is a new segment, and everything in it comes after the
// cursor. A cursor naming what the database never held is refused before
// anything is printed.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "command.h"
#include "cursor.h"
#include "database.h"
#include "event_printer.h"
#include "event_time.h"
#include "events_options.h"
#include "exit_codes.h"
#include "hex.h"
#include "ids.h"
#include "interrupt.h"
#include "limit_setting.h"
#include "logvane/follower.h"
#include "logvane/live_names.h"
#include "logvane/record_filter.h"
#include "logvane/survey.h"
#include "object_database.h"
#include "output.h"
#include "pager.h"
#include "record_layout.h"
#include "record_object_id.h"
#include "short_line.h"
#include "utf16.h"
#include "where_expression.h"

namespace lgvcli {
namespace {

using logvane::Failed;
using logvane::Succeeded;
using logvane::survey::CursorCheck;
using logvane::survey::FollowBatch;
using logvane::survey::Follower;
using logvane::survey::LiveNames;
using logvane::survey::SegmentInfo;
using logvane::survey::SegmentReader;

constexpr uint32_t kBatch = 8192;  // records per read, at most
// ... and no more bytes than this, unless one record is larger: the buffer
// must not grow to a thousand records of up to 16 MiB each.
constexpr uint32_t kBatchBytes = 1u << 20;
constexpr uint64_t kDefaultCount = 10;
constexpr int kFollowRecheckMs = 1000;

// Which records pass --since/--until: by a layout's time field when it has
// one, else by segment: a segment holds the records from its creation to
// the next one's.
struct TimeWindow {
  uint64_t since = 0;           // 0: none
  uint64_t until = UINT64_MAX;  // UINT64_MAX: none
  const LayoutField* field = nullptr;
  logvane::survey::RecordFilter* filter = nullptr;  // --where; null for none
  bool active() const { return since != 0 || until != UINT64_MAX; }
  bool RecordPasses(const uint8_t* record) const {
    if (filter != nullptr && !filter->Passes(record)) return false;
    if (field == nullptr || !active()) return true;
    uint64_t t = FieldFileTime(*field, record);
    return t >= since && t <= until;
  }
  // All of the segment lies before since (nextCreated: the next segment's
  // creation time, 0 when unknown or none).
  bool SegmentBefore(uint64_t nextCreated) const {
    return field == nullptr && since != 0 && nextCreated != 0 && nextCreated <= since;
  }
  bool SegmentAfter(uint64_t created) const { return field == nullptr && created != 0 && created > until; }
};

// Prints forward from where the follower stands: the records as they are
// handed out, until the count is reached, the follower has no more (no
// follow) or a signal comes. The cursor file is replaced after each batch,
// once its lines are out.
class ForwardPrinter {
 public:
  ForwardPrinter(Follower* follower, const EventPrinter* printer, const TimeWindow* window, std::string label)
      : follower_(follower), printer_(printer), window_(window), label_(std::move(label)) {}

  void SetCursorFile(std::string path) { cursorFile_ = std::move(path); }
  void SetLastCursor(const Cursor& c) { last_ = c; }
  const std::optional<Cursor>& last() const { return last_; }
  uint64_t printed() const { return printed_; }

  // Prints up to *remaining records (counted down), waiting for more when
  // follow. False with a message printed on a failure to read.
  [[nodiscard]] bool Run(uint64_t* remaining, bool follow) {
    std::string error;
    while (*remaining > 0 && !Interrupted()) {
      FollowBatch b;
      if (Failed(follower_->Next(kBatch, &b, &error))) return Fail(error);
      if (b.kind == FollowBatch::Kind::kNone) {
        if (!follow) return true;
        // Everything printed so far is out before the wait.
        FlushOutput();
        if (!follower_->Wait(kFollowRecheckMs, &error)) return Fail(error);
        continue;
      }
      if (b.kind == FollowBatch::Kind::kGap) {
        ReportGap(b);
        continue;
      }
      if (window_->SegmentAfter(b.segment.created)) return true;  // past --until
      NoteSegment(b.segment);
      uint32_t i = 0;
      for (; i<b.count&& * remaining> 0 && !Interrupted(); ++i) {
        const uint8_t* record = b.records + size_t(i) * follower_->recordSize();
        if (window_->RecordPasses(record) && printer_->Print(b.segment, b.first + i, record)) {
          --*remaining;
          ++printed_;
        }
      }
      // The last record read, passing or not: nothing is read twice. Once
      // per batch, not per record (a cursor holds the database's label).
      if (i > 0) last_ = Cursor{label_, b.segment.id, b.first + i - 1, b.segment.created};
      if (!SaveCursor()) return false;
      if (i < b.count) return true;  // the count was reached, or a signal came
    }
    return true;
  }

 private:
  bool Fail(const std::string& error) {
    ReportError(error);
    return false;
  }
  void ReportGap(const FollowBatch& b) const {
    const std::string segments = b.firstSegment == b.lastSegment
                                     ? fmt::format("segment {}", b.firstSegment)
                                     : fmt::format("segments {} to {}", b.firstSegment, b.lastSegment);
    const std::string lost = b.exact       ? fmt::format("{} records", b.lost)
                             : b.lost == 0 ? std::string("records")
                                           : fmt::format("at least {} records", b.lost);
    fmt::print(stderr,
               "logvane: database {}: {} of {} could not be read (dropped or purged first, or set aside as damaged); "
               "going on at segment {}\n",
               label_, lost, segments, b.resume.id);
  }
  // A segment id met before with another creation time is a segment a
  // purge made again: its dictionary is another file, and what the filter
  // and --grep know of its names is dropped.
  void NoteSegment(const SegmentInfo& s) {
    auto [it, fresh] = created_.emplace(s.id, s.created);
    if (fresh || it->second == s.created) return;
    it->second = s.created;
    if (window_->filter != nullptr) window_->filter->Forget(s.id);
    printer_->Forget(s.id);
  }
  // After the lines are out, never before.
  bool SaveCursor() {
    if (cursorFile_.empty() || !last_) return true;
    FlushOutput();
    std::string error;
    if (!WriteCursorFile(cursorFile_, *last_, &error)) return Fail(error);
    return true;
  }

  Follower* follower_;
  const EventPrinter* printer_;
  const TimeWindow* window_;
  std::string label_;
  std::string cursorFile_;
  std::optional<Cursor> last_;
  uint64_t printed_ = 0;
  std::unordered_map<uint32_t, uint64_t> created_;  // segment id -> creation time, as read
};

// Newest first, from the record at (list[seg], index) back to the oldest.
// With found set nothing prints: *found becomes the oldest of the COUNT
// newest records that pass (left as it is when none does).
struct Position {
  size_t seg = 0;
  uint32_t index = 0;
};
int PrintBackward(SegmentReader* files, const std::vector<SegmentInfo>& list, size_t seg, int64_t index, uint64_t count,
                  const EventPrinter& printer, const TimeWindow& window, const std::string& label,
                  std::optional<Cursor>* last, Position* found = nullptr) {
  const uint32_t batch = std::max<uint32_t>(1, std::min<uint32_t>(kBatch, kBatchBytes / files->recordSize()));
  std::vector<uint8_t> buffer(size_t(files->recordSize()) * batch);
  std::string error;
  for (;;) {
    const SegmentInfo& s = list[seg];
    bool skip = window.SegmentAfter(s.created);
    if (seg + 1 < list.size() && window.SegmentBefore(list[seg + 1].created)) return kExitOk;
    while (!skip && index >= 0 && count > 0) {
      uint32_t from = uint32_t(std::max<int64_t>(0, index + 1 - int64_t(batch)));
      uint32_t want = uint32_t(index + 1 - from);
      uint32_t got = 0;
      if (Failed(files->Read(s.id, from, want, buffer.data(), &got, &error))) return ReportError(error);
      if (got == 0) break;  // gone, or damaged (said on stderr): the older segments still read
      if (got < want) return ReportError(fmt::format("segment {} of database {} ended early", s.id, label));
      for (int64_t i = int64_t(want) - 1; i >= 0 && count > 0; --i) {
        if (Interrupted()) return kExitInterrupted;
        const uint8_t* record = buffer.data() + size_t(i) * files->recordSize();
        if (!window.RecordPasses(record)) continue;
        if (found != nullptr) {
          // Locating only: the oldest of the last COUNT that pass.
          if (printer.Matches(s, from + uint32_t(i), record)) {
            *found = {seg, from + uint32_t(i)};
            --count;
          }
          continue;
        }
        if (!printer.Print(s, from + uint32_t(i), record)) continue;
        *last = Cursor{label, s.id, from + uint32_t(i), s.created};
        --count;
      }
      index = int64_t(from) - 1;
    }
    if (count == 0 || seg == 0) return kExitOk;
    --seg;
    index = int64_t(list[seg].count) - 1;
  }
}

// Objects that could not be named: each reason said once on stderr as it
// is first met, and counted for the end of the run. Never a failure.
class ObjectNamesReport {
 public:
  void Attach(LiveNames* names) {
    names_ = names;
    names->OnFirstMiss([](uint64_t id, const std::string& reason) {
      fmt::print(stderr, "logvane: object {} printed without a name: {} (said once for this reason)\n", FormatId(id),
                 reason);
    });
  }
  void Summary() const {
    if (names_ == nullptr || names_->missCount() == 0) return;
    std::string reasons;
    for (const auto& [reason, n] : names_->misses()) {
      reasons += fmt::format("{}{} {}", reasons.empty() ? "" : "; ", n, reason);
    }
    fmt::print(stderr, "logvane: {} objects printed without a name: {}\n", names_->missCount(), reasons);
  }

 private:
  LiveNames* names_ = nullptr;
};

// Where a forward read begins, with no cursor: each segment the choice
// needs is examined, no more (reading all of a large database from its
// start examines none).
int PositionForward(Follower* follower, const Start& start, uint64_t count, const TimeWindow& window,
                    const DatabaseSpec& spec) {
  const std::vector<uint32_t>& ids = follower->listed();
  std::string error;
  SegmentInfo at;
  uint64_t index = 0;
  bool found = false;
  auto examine = [&](uint32_t id, SegmentInfo* out) -> int {
    const logvane::tResult r = follower->Examine(id, out, &error);
    if (r == logvane::LGV_E_NOT_FOUND) return 1;
    return Failed(r) ? -1 : 0;
  };
  switch (start.kind) {
    case Start::kStart: break;
    case Start::kId:
    case Start::kAfterId: {
      const uint32_t segment = logvane::IdLocalHigh(logvane::IdHigh(start.value));
      const int r = examine(segment, &at);
      if (r < 0) return ReportError(error);
      if (r > 0) return ReportError(fmt::format("database {} holds no segment {}", spec.Label(), segment));
      index = logvane::IdLow(start.value);
      if (index >= at.count) {
        return ReportFailure(fmt::format("GetEvents({}) : no such event", FormatId(start.value)),
                             logvane::LGV_E_INDEX_BEYOND_RECORDS);
      }
      if (start.kind == Start::kAfterId) ++index;
      found = true;
      break;
    }
    case Start::kOrdinal: {
      uint64_t left = start.value;
      for (size_t k = 0; k < ids.size(); ++k) {
        SegmentInfo info;
        const int r = examine(ids[k], &info);
        if (r < 0) return ReportError(error);
        if (r > 0) continue;
        at = info;
        found = true;
        if (left < info.count) break;
        if (k + 1 < ids.size()) left -= info.count;
      }
      index = left;
      break;
    }
    case Start::kEnd: {
      // Back from the last segment until COUNT records are covered.
      uint64_t need = count;
      for (size_t k = ids.size(); k-- > 0;) {
        SegmentInfo info;
        const int r = examine(ids[k], &info);
        if (r < 0) return ReportError(error);
        if (r > 0) continue;
        at = info;
        found = true;
        if (info.count >= need) {
          index = info.count - need;
          break;
        }
        need -= info.count;
        index = 0;
      }
      break;
    }
  }
  if (window.field == nullptr && window.since != 0) {
    // By segment: a segment whose successor was made by --since holds
    // nothing of it.
    for (uint32_t id : ids) {
      if (found && id <= at.id) continue;
      SegmentInfo next;
      const int r = examine(id, &next);
      if (r < 0) return ReportError(error);
      if (r > 0) continue;
      if (next.created == 0 || next.created > window.since) break;
      at = next;
      index = 0;
      found = true;
    }
  }
  if (found) {
    follower->StartAt(at, uint32_t(std::min<uint64_t>(index, UINT32_MAX)));
  } else {
    follower->StartAtFirst();
  }
  return kExitOk;
}

// Where a forward read of the last COUNT records that pass begins (a
// filter, --grep or a time field select them): found walking back over the
// segments as listed now; after the end when none passes.
int PositionLastPassing(Follower* follower, const OpenedDatabase& db, uint64_t count, const EventPrinter& printer,
                        const TimeWindow& window, const std::string& label) {
  SegmentReader files(db.folder, db.recordSize);
  std::vector<SegmentInfo> list;
  std::string error;
  if (Failed(files.List(&list, &error))) return ReportError(error);
  if (list.empty()) {
    follower->StartAtFirst();
    return kExitOk;
  }
  size_t back = list.size() - 1;
  int64_t at = int64_t(list[back].count) - 1;
  while (at < 0 && back > 0) at = int64_t(list[--back].count) - 1;
  Position found{list.size() - 1, uint32_t(list.back().count)};
  if (count > 0 && at >= 0) {
    std::optional<Cursor> unused;
    const int located = PrintBackward(&files, list, back, at, count, printer, window, label, &unused, &found);
    if (located != kExitOk) return located;
  }
  follower->StartAt(list[found.seg], found.index);
  return kExitOk;
}

// -r: newest first, from the segments as listed now.
int RunBackward(const OpenedDatabase& db, const Start& start, uint64_t count, const EventPrinter& printer,
                const TimeWindow& window, const std::string& label, std::optional<Cursor>* last) {
  SegmentReader files(db.folder, db.recordSize);
  ReportSkippedSegments(&files);
  std::vector<SegmentInfo> list;
  std::string error;
  if (Failed(files.List(&list, &error))) return ReportError(error);
  if (list.empty() || count == 0) return kExitOk;
  size_t seg = list.size() - 1;
  int64_t index = int64_t(list[seg].count) - 1;
  switch (start.kind) {
    case Start::kStart:
      seg = 0;
      index = list.empty() ? -1 : std::min<int64_t>(0, int64_t(list[0].count) - 1);
      break;
    case Start::kId:
    case Start::kAfterId: {
      const uint32_t segment = logvane::IdLocalHigh(logvane::IdHigh(start.value));
      auto it = std::find_if(list.begin(), list.end(), [segment](const SegmentInfo& s) { return s.id == segment; });
      if (it == list.end()) return ReportError(fmt::format("database {} holds no segment {}", label, segment));
      seg = size_t(it - list.begin());
      index = int64_t(logvane::IdLow(start.value));
      if (uint64_t(index) >= list[seg].count) {
        return ReportFailure(fmt::format("GetEvents({}) : no such event", FormatId(start.value)),
                             logvane::LGV_E_INDEX_BEYOND_RECORDS);
      }
      if (start.kind == Start::kAfterId) {
        --index;  // "after" in the order printed: the older neighbour
        while (index < 0 && seg > 0) index = int64_t(list[--seg].count) - 1;
      }
      break;
    }
    case Start::kOrdinal: {
      uint64_t left = start.value;
      seg = 0;
      while (left >= list[seg].count && seg + 1 < list.size()) {
        left -= list[seg].count;
        ++seg;
      }
      index = int64_t(left);
      break;
    }
    case Start::kEnd: break;
  }
  while (index < 0 && seg > 0 && start.kind == Start::kEnd) index = int64_t(list[--seg].count) - 1;
  if (index < 0) return kExitOk;
  return PrintBackward(&files, list, seg, index, count, printer, window, label, last);
}

// What the command line asks for, checked before anything is opened.
struct ReadPlan {
  DatabaseSpec spec;
  Start start;
  uint64_t count = UINT64_MAX;
  bool utc = false;
  int64_t objectAt = -1;  // -1: none
  TimeWindow window;      // --since/--until; the field and the filter come with the layout
  std::optional<Cursor> resume;
};

int PlanRead(const EventsOptions& o, ReadPlan* plan) {
  DatabaseSpec& spec = plan->spec;
  Start& start = plan->start;
  uint64_t& count = plan->count;
  int64_t& objectAt = plan->objectAt;
  TimeWindow& window = plan->window;
  std::optional<Cursor>& resume = plan->resume;
  if (int status = ParseDatabaseSpec(o.database, &spec); status != kExitOk) return status;
  const bool cursorGiven = !o.afterCursor.empty() || !o.cursorFile.empty();
  std::string from = o.from;
  // As journalctl: -n N alone is the last N, -r the newest first, and a
  // follow begins near the end; --from start -n N is the first N.
  const bool lastCount = !o.count.empty() && o.count != "all";  // -n all is everything, from the start
  if (from.empty()) from = ((o.follow || lastCount) && !cursorGiven) || o.reverse ? "end" : "start";
  if (int status = ParseFrom(from, &start); status != kExitOk) return status;
  // A follow from the end shows the last few, as tail -f does; otherwise
  // everything from where it begins (a cursor: everything after it).
  count = o.follow && from == "end" && !cursorGiven ? kDefaultCount : UINT64_MAX;
  if (o.count == "all") {
    count = UINT64_MAX;
  } else if (!o.count.empty() && !ParseCount(o.count, &count)) {
    return ReportUsage("-n takes a number or all, got '" + o.count + "'");
  }
  if (o.follow && o.reverse) return ReportUsage("-f and -r do not go together: a follow prints oldest first");
  if (o.reverse && cursorGiven) return ReportUsage("-r does not take a cursor: a cursor resumes forward");
  // --from says where a cursor file that is not there yet begins; beside
  // --after-cursor it would say it twice.
  if (!o.from.empty() && !o.afterCursor.empty()) {
    return ReportUsage("--from and --after-cursor both say where to begin; give one");
  }
  plan->utc = o.utc || o.output == "short-utc";
  if (!o.objectAt.empty()) {
    uint64_t offset = 0;
    if (!ParseCount(o.objectAt, &offset) || offset > 0xFFFFFFFFu) {
      return ReportUsage("--object-at takes a byte offset in the record, got '" + o.objectAt + "'");
    }
    objectAt = int64_t(offset);
  }
  std::string timeError;
  if (!o.since.empty() && !ParseTime(o.since, &window.since, &timeError)) return ReportUsage("--since: " + timeError);
  if (!o.until.empty() && !ParseTime(o.until, &window.until, &timeError)) return ReportUsage("--until: " + timeError);
  if (start.kind == Start::kId || start.kind == Start::kAfterId) {
    uint32_t byte = logvane::IdDatabase(logvane::IdHigh(start.value));
    // Dynamic indexes belong to one run of a service; only the range is known.
    bool fits = spec.dynamic ? byte >= logvane::FIRST_DYNAMIC_DATABASE && byte < logvane::ALL_DATABASES
                             : byte == spec.fixedIndex;
    if (!fits)
      return ReportUsage(fmt::format("--from: {} is no event id of database {}", FormatId(start.value), spec.Label()));
  }
  if (!o.afterCursor.empty()) {
    Cursor c;
    if (!ParseCursor(o.afterCursor, &c)) return ReportUsage("--after-cursor: '" + o.afterCursor + "' is no cursor");
    resume = c;
  }
  if (!o.cursorFile.empty()) {
    Cursor c;
    bool exists = false;
    std::string error;
    if (!CheckCursorFolder(o.cursorFile, &error)) return ReportError(error);
    if (!ReadCursorFile(o.cursorFile, &c, &exists, &error)) return ReportError(error);
    if (exists) resume = c;  // the file, once written, is the later word
  }
  if (resume && resume->database != spec.Label()) {
    return ReportUsage(fmt::format("the cursor is of database {}, not {}", resume->database, spec.Label()));
  }

  return kExitOk;
}

// The database's layout; one that cannot be read is said on stderr and
// the records print undecoded.
RecordLayout LoadLayout(const OpenedDatabase& db) {
  RecordLayout layout;
  bool exists = false;
  std::string error;
  if (!ReadLayoutFile(db.folder, db.recordSize, &layout, &exists, &error)) {
    fmt::print(stderr, "logvane: {}; printing records undecoded\n", error);
    layout.fields.clear();
  }
  return layout;
}

// -o: the short form needs a layout; without one a record is its bytes.
EventFormat FormatFor(const std::string& output, const RecordLayout& layout) {
  if (output.empty() || output == "short" || output == "short-utc") {
    return layout.empty() ? EventFormat::kHex : EventFormat::kShort;
  }
  return output == "json"       ? EventFormat::kJson
         : output == "raw-json" ? EventFormat::kRawJson
         : output == "csv"      ? EventFormat::kCsv
                                : EventFormat::kHex;
}

int RunEvents(Session& session, const EventsOptions& o) {
  ReadPlan plan;
  if (int status = PlanRead(o, &plan); status != kExitOk) return status;
  const DatabaseSpec& spec = plan.spec;
  const Start& start = plan.start;
  const uint64_t count = plan.count;
  TimeWindow& window = plan.window;
  std::optional<Cursor>& resume = plan.resume;
  const int64_t objectAt = plan.objectAt;
  if (!session.Open()) return kExitFailure;
  OpenedDatabase db;
  if (int status = OpenDatabaseToRead(session, spec, &db); status != kExitOk) return status;
  if (objectAt >= 0 && uint64_t(objectAt) + 8 > db.recordSize) {
    return ReportUsage(
        fmt::format("--object-at {}: an 8-byte object id there ends beyond the {}-byte records of database {}",
                    objectAt, db.recordSize, spec.Label()));
  }
  const RecordLayout layout = LoadLayout(db);
  window.field = layout.TimeField();
  logvane::survey::RecordFilter filter(session.folder(), db.folder);
  for (const std::string& where : o.where) {
    if (std::string whereError; !AddWhere(where, layout, &filter, &whereError)) return ReportUsage(whereError);
  }
  if (!filter.empty()) window.filter = &filter;
  // Records selected by more than their segment: -n N counts those that pass.
  const bool selecting = !filter.empty() || !o.grep.empty() || (window.field != nullptr && window.active());
  const EventFormat format = FormatFor(o.output, layout);

  ObjectNamesReport namesReport;
  LiveNames names(ReportFolderOf(db.folder), db.folder, db.spec.dynamic ? -1 : int(db.spec.fixedIndex));
  namesReport.Attach(&names);
  EventPrinter printer(db, format, objectAt, layout, &names, plan.utc);
  printer.SetGrep(o.grep);
  // As journalctl: everything asked for goes through a pager on a terminal;
  // -n, a follow and --no-pager print straight.
  Pager pager;
  if (!o.noPager && o.count.empty() && !o.follow) pager.StartIfTerminal();
  const std::string label = spec.Label();
  if (o.reverse) {
    std::optional<Cursor> last;
    const int status = RunBackward(db, start, count, printer, window, label, &last);
    if (status == kExitInterrupted) {
      fmt::print(stderr, "logvane: interrupted{}\n", last ? ", cursor " + FormatCursor(*last) : std::string());
    }
    if (status == kExitOk && o.showCursor && last) printer.PrintCursor(FormatCursor(*last));
    namesReport.Summary();
    return status;
  }

  // The follower's watch goes on before its one listing: a record that
  // lands in between wakes the follow rather than waiting for the recheck.
  Follower follower(db.folder, db.recordSize, o.follow);
  follower.OnDamagedHeader([&db](const std::string& path) {
    fmt::print(stderr, "logvane: {}: not a record file of {}-byte records; its records are skipped\n", path,
               db.recordSize);
  });
  if (objectAt >= 0 || layout.NamesObjects()) follower.AttachNames(&names);
  std::string error;
  if (Failed(follower.Open(&error))) return ReportError(error);
  if (resume) {
    const CursorCheck check = follower.StartAfter(resume->segment, resume->index, resume->created, &error);
    if (check.verdict == CursorCheck::Verdict::kRefused) {
      return ReportError(fmt::format("{}: the cursor {} {}", o.cursorFile.empty() ? "--after-cursor" : o.cursorFile,
                                     FormatCursor(*resume), check.why));
    }
    if (!check.note.empty()) {
      fmt::print(stderr, "logvane: {}: the cursor {} {}\n", o.cursorFile.empty() ? "--after-cursor" : o.cursorFile,
                 FormatCursor(*resume), check.note);
      // From here on the cursor is the last record the segment holds, so
      // that a later run does not pass over what lands at the indexes
      // between; the file says so at once, before anything is printed.
      if (check.held > 0) {
        resume->index = check.held - 1;
        if (!o.cursorFile.empty() && !WriteCursorFile(o.cursorFile, *resume, &error)) return ReportError(error);
      }
    }
  } else if (selecting && start.kind == Start::kEnd && count != UINT64_MAX) {
    if (int status = PositionLastPassing(&follower, db, count, printer, window, label); status != kExitOk) {
      return status;
    }
  } else if (int status = PositionForward(&follower, start, count, window, spec); status != kExitOk) {
    return status;
  }

  printer.Heading();
  ForwardPrinter reader(&follower, &printer, &window, label);
  reader.SetCursorFile(o.cursorFile);
  if (resume) reader.SetLastCursor(*resume);
  uint64_t remaining = count;
  if (o.follow && count != UINT64_MAX) {
    // The last COUNT first, then everything that lands.
    if (count > 0 && !reader.Run(&remaining, false)) return kExitFailure;
    remaining = UINT64_MAX;
  }
  if (remaining > 0 && !reader.Run(&remaining, o.follow)) return kExitFailure;
  const std::optional<Cursor>& last = reader.last();
  if (o.follow && Interrupted()) {
    fmt::print(stderr, "logvane: stopped following database {} after {} records{}\n", label, reader.printed(),
               last ? ", cursor " + FormatCursor(*last) : std::string());
  } else if (Interrupted()) {
    fmt::print(stderr, "logvane: interrupted{}\n", last ? ", cursor " + FormatCursor(*last) : std::string());
    namesReport.Summary();
    return kExitInterrupted;
  }
  if (o.showCursor && last) printer.PrintCursor(FormatCursor(*last));
  namesReport.Summary();
  return kExitOk;
}

}  // namespace

void DefineEventsCommand(CLI::App& app, CommandRun* run) {
  auto o = std::make_shared<EventsOptions>();
  CLI::App* sub = app.add_subcommand("events", "print consecutive events with their ids; follow new ones with -f");
  sub->add_option("database", o->database, "0..47, or the name of a dynamic database")->required();
  sub->add_option("--from", o->from,
                  "start, end (the last COUNT), an event id, after:ID (the one after it), or an ordinal from the "
                  "start (default start; end with -n, -f or -r)");
  sub->add_option("-n,--count", o->count,
                  "how many events, or all; alone the last COUNT, as journalctl -n (default all; 10 for -f)");
  sub->add_option("-o,--output", o->output,
                  "short (the default with a layout): one readable line per record, local time and the fields by "
                  "name; short-utc: the same in UTC; hex (the default without one): id and record per line; json: "
                  "one object per line, fields by name when the database has a layout; raw-json: id, database, "
                  "segment, index, record; csv: a heading and one row per record")
      ->check(CLI::IsMember({"short", "short-utc", "hex", "json", "raw-json", "csv"}));
  sub->add_flag("--utc", o->utc, "times of the short form in UTC");
  sub->add_option("--object-at", o->objectAt,
                  "byte offset of a little-endian object id in each record: print that object's full name beside it");
  sub->add_flag("-f,--follow", o->follow, "keep printing records as they land, until Ctrl-C or SIGTERM");
  sub->add_flag("-r,--reverse", o->reverse, "newest first");
  sub->add_option("--since", o->since,
                  "only records from this time on (local: 2024-05-01, 2024-05-01 10:00[:00]; with Z or +02:00; "
                  "@UNIXSECONDS; -1h, -30m, -2d; now, today, yesterday), by the layout's first time field, else by "
                  "segment creation time");
  sub->add_option("--until", o->until, "only records up to this time (as --since)");
  sub->add_option("--where", o->where, kWhereHelp)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  sub->add_option("--grep", o->grep, "only records whose printed line holds TEXT");
  sub->add_flag("--no-pager", o->noPager,
                "never through $PAGER (default less -FRSX), which a terminal gets without -n or -f");
  sub->add_flag("--show-cursor", o->showCursor, "end with the cursor of the last record printed");
  sub->add_option("--after-cursor", o->afterCursor, "begin after the record this cursor names");
  sub->add_option("--cursor-file", o->cursorFile,
                  "begin after the cursor in FILE when there is one; replace it after each batch printed");
  sub->callback([o, run] { *run = [o](Session& s) { return RunEvents(s, *o); }; });
}

}  // namespace lgvcli
