// logvane report DB|all [--since T] [--until T] [--where EXPR]... [--top N]
//                       [-o text|json|html] [--output FILE] [--utc]
//
// What happened in a database, at a glance: one pass over its records
// through the inspection interface's follower and names (logvane/follower.h,
// logvane/live_names.h), never through a writing service, so it runs
// beside a live writer and changes nothing. The figures come from
// report_tally.h and missing_segments.h; the forms from report_render.h.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "command.h"
#include "database.h"
#include "database_list.h"
#include "event_time.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "logvane/follower.h"
#include "logvane/live_names.h"
#include "logvane/record_filter.h"
#include "logvane/survey.h"
#include "object_database.h"
#include "output.h"
#include "record_layout.h"
#include "report/bucket_choice.h"
#include "report/missing_segments.h"
#include "report/report_render.h"
#include "report/report_tally.h"
#include "report/report_time.h"
#include "utf16.h"
#include "where_expression.h"

namespace lgvcli {
namespace {

using logvane::Failed;
using logvane::survey::SegmentInfo;
using logvane::survey::SegmentReader;

constexpr uint32_t kBatchBytes = 1u << 20;  // read at most this much at once (one record at least)
constexpr size_t kDefaultTop = 10;
constexpr size_t kMaxTop = 1000;

struct ReportOptions {
  std::string database;
  std::string since;
  std::string until;
  std::vector<std::string> where;
  size_t top = kDefaultTop;
  std::string output = "text";
  std::string outputFile;
  bool utc = false;
};

// Which records count: by the layout's time field when it has one, and by
// the --where tests (evaluated by the inspection layer on the record's
// bytes: logvane/record_filter.h).
struct Window {
  uint64_t since = 0;
  uint64_t until = UINT64_MAX;
  const LayoutField* field = nullptr;
  logvane::survey::RecordFilter* filter = nullptr;  // null: no --where
  bool Passes(const uint8_t* record) const {
    if (field != nullptr && (since != 0 || until != UINT64_MAX)) {
      const uint64_t t = FieldFileTime(*field, record);
      if (t < since || t > until) return false;
    }
    return filter == nullptr || filter->Passes(record);
  }
};

// Full names of objects: the engine's read-only service first (it keeps no
// name it has given), then, for an object made after the service opened
// (a live writer's), the files as they are now. The resolver on the files
// keeps every name and object record it reads, which at a million distinct
// names is several hundred MB; asked only for what the service cannot
// name, it stays small.
class ObjectNames {
 public:
  ObjectNames(logvane::iLogvane* api, logvane::survey::LiveNames* live) : api_(api), live_(live) {}
  const std::string* Name(uint64_t id) {
    std::u16string name;
    if (logvane::Succeeded(ReadObjectName(api_, id, &name, nullptr))) {
      last_ = Utf16ToUtf8(name);
      return &last_;
    }
    return live_->Name(id);
  }

 private:
  logvane::iLogvane* api_;
  logvane::survey::LiveNames* live_;
  std::string last_;
};

// The time of the first record of the first segment and of the last of
// the last: the span the rows are chosen for before the one pass.
void ReadSpanEnds(SegmentReader* files, const std::vector<SegmentInfo>& list, const LayoutField& time, uint64_t* first,
                  uint64_t* last) {
  std::vector<uint8_t> record(files->recordSize());
  std::string error;
  uint32_t got = 0;
  for (const SegmentInfo& s : list) {
    if (s.count > 0 && !Failed(files->Read(s.id, 0, 1, record.data(), &got, &error)) && got == 1) {
      *first = FieldFileTime(time, record.data());
      break;
    }
  }
  for (auto s = list.rbegin(); s != list.rend(); ++s) {
    if (s->count > 0 && !Failed(files->Read(s->id, s->count - 1, 1, record.data(), &got, &error)) && got == 1) {
      *last = FieldFileTime(time, record.data());
      break;
    }
  }
}

// Records the follower could not hand out (dropped or purged while the
// pass ran, set aside): a missing-data entry unless the segment survey
// already says why those segments are missing.
void AddGap(const logvane::survey::FollowBatch& gap, std::vector<report::MissingEntry>* gaps) {
  report::MissingEntry m;
  m.kind = report::MissingEntry::Kind::kUnread;
  m.what = "unread";
  m.firstSegment = gap.firstSegment;
  m.lastSegment = gap.lastSegment;
  m.records = gap.lost;
  m.detail = fmt::format("{}{} records could not be read (dropped or purged while read, or set aside)",
                         gap.exact ? "" : "at least ", gap.lost);
  gaps->push_back(std::move(m));
}

// Every record of every segment, once, through the window into the tally:
// the follower of the inspection interface, without a watch, from the
// first segment to the end of the last one listed.
int TallySegments(const OpenedDatabase& db, logvane::survey::LiveNames* names, const Window& window,
                  report::ReportTally* tally, std::vector<report::MissingEntry>* gaps) {
  logvane::survey::Follower follower(db.folder, db.recordSize, false);
  follower.OnDamagedHeader([&db](const std::string& path) {
    fmt::print(stderr, "logvane: {}: not a record file of {}-byte records; its records are skipped\n", path,
               db.recordSize);
  });
  follower.AttachNames(names);
  std::string error;
  if (Failed(follower.Open(&error))) return ReportError(error);
  follower.StartAtFirst();
  const uint32_t batch = std::max<uint32_t>(1, kBatchBytes / db.recordSize);
  bool inSegment = false;
  uint32_t segment = 0;
  for (;;) {
    if (Interrupted()) return kExitInterrupted;
    logvane::survey::FollowBatch b;
    if (Failed(follower.Next(batch, &b, &error))) return ReportError(error);
    if (b.kind == logvane::survey::FollowBatch::Kind::kNone) break;
    if (b.kind == logvane::survey::FollowBatch::Kind::kGap) {
      AddGap(b, gaps);
      continue;
    }
    // A segment's ids are named once it is read whole.
    if (inSegment && b.segment.id != segment) tally->EndSegment();
    inSegment = true;
    segment = b.segment.id;
    for (uint32_t i = 0; i < b.count; ++i) {
      const uint8_t* record = b.records + size_t(i) * db.recordSize;
      if (window.Passes(record)) tally->Add(record);
    }
  }
  return kExitOk;
}

// Gaps of the pass that the survey of the segments does not explain already.
void AddUnexplainedGaps(const std::vector<report::MissingEntry>& gaps, report::ReportFigures* figures) {
  for (const report::MissingEntry& gap : gaps) {
    bool explained = false;
    for (const report::MissingEntry& m : figures->missing) {
      explained |= m.kind != report::MissingEntry::Kind::kRecords && m.firstSegment != 0 &&
                   m.firstSegment <= gap.firstSegment && gap.lastSegment <= m.lastSegment;
    }
    if (!explained) figures->missing.push_back(gap);
  }
}

// The report folder's listing of this database, for its missing segments.
void AddMissingSegments(const OpenedDatabase& db, const Window& window, report::ReportFigures* figures) {
  const std::string parent = ReportFolderOf(db.folder);
  const std::string name = db.spec.FolderName();
  logvane::survey::FolderEntry listing;
  if (Failed(logvane::survey::ListFolder(parent, true, &listing))) {
    fmt::print(stderr, "logvane: {}: cannot be listed; damaged and dropped segments are not shown\n", parent);
    return;
  }
  if (const auto* entry = FindDatabaseEntry(listing, name)) {
    report::FindMissingSegments(*entry, db.recordSize, window.since, window.until, &figures->missing);
  }
}

int ReportDatabase(Session& session, const OpenedDatabase& db, const ReportOptions& o, const Window& asked,
                   report::ReportFigures* figures) {
  RecordLayout layout;
  bool exists = false;
  std::string error;
  if (!ReadLayoutFile(db.folder, db.recordSize, &layout, &exists, &error)) {
    fmt::print(stderr, "logvane: {}; counting records without their fields\n", error);
    layout.fields.clear();
  }
  Window window = asked;
  window.field = layout.TimeField();
  logvane::survey::RecordFilter filter(ReportFolderOf(db.folder), db.folder);
  for (const std::string& where : o.where) {
    if (std::string whereError; !AddWhere(where, layout, &filter, &whereError)) return ReportUsage(whereError);
  }
  if (!filter.empty()) window.filter = &filter;
  // The span's ends, for the rows chosen before the pass.
  SegmentReader files(db.folder, db.recordSize);
  std::vector<SegmentInfo> list;
  if (Failed(files.List(&list, &error))) return ReportError(error);

  uint64_t first = 0, last = 0;
  if (window.field != nullptr) ReadSpanEnds(&files, list, *window.field, &first, &last);
  first = std::max(first, window.since);
  last = std::min(last, window.until);
  const report::ShownZone zone = report::ZoneAt(first, o.utc);
  report::BucketChoice bucket;
  if (window.field != nullptr && first != 0 && first <= last) bucket = report::ChooseBucket(first, last, zone.offset);

  logvane::survey::LiveNames live(ReportFolderOf(db.folder), db.folder, db.spec.dynamic ? -1 : int(db.spec.fixedIndex));
  ObjectNames names(session.api(), &live);
  report::ReportTally tally(layout, db.recordSize, bucket, zone.offset,
                            [&names](uint64_t id) { return names.Name(id); });
  std::vector<report::MissingEntry> gaps;
  if (int status = TallySegments(db, &live, window, &tally, &gaps); status != kExitOk) return status;
  figures->database = db.spec.Label();
  figures->databaseDynamic = db.spec.dynamic;
  figures->askedSince = asked.since;
  figures->askedUntil = asked.until;
  figures->filters = o.where;
  figures->zone = zone.name;
  figures->zoneOffset = zone.offset;
  tally.Finish(o.top, figures);
  AddMissingSegments(db, window, figures);
  AddUnexplainedGaps(gaps, figures);
  return kExitOk;
}

size_t TerminalWidth() {
  struct winsize ws {};
  if (StdoutIsTerminal() && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    const long n = std::strtol(columns, nullptr, 10);
    if (n >= 20 && n <= 1000) return size_t(n);
  }
  return 80;
}

// The whole report into FILE: made anew (0600, a link in its place is not
// followed), or the old one truncated.
int WriteReportFile(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return ReportError(fmt::format("{}: cannot be written: {}", path, std::strerror(errno)));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = errno;
      close(fd);
      return ReportError(fmt::format("{}: write failed: {}", path, std::strerror(e)));
    }
    done += size_t(n);
  }
  if (close(fd) != 0) return ReportError(fmt::format("{}: write failed: {}", path, std::strerror(errno)));
  return kExitOk;
}

std::string Render(const std::vector<report::ReportFigures>& reports, const ReportOptions& o) {
  std::string text;
  if (o.output == "html") return report::RenderHtml(reports, o.utc);
  for (size_t k = 0; k < reports.size(); ++k) {
    if (o.output == "json") {
      text += report::RenderJson(reports[k]) + "\n";
    } else {
      if (k > 0) text += "\n";
      text += report::RenderText(reports[k], report::TextStyle{TerminalWidth(), o.utc});
    }
  }
  return text;
}

int ParseWindow(const ReportOptions& o, Window* window) {
  std::string timeError;
  if (!o.since.empty() && !ParseTime(o.since, &window->since, &timeError)) return ReportUsage("--since: " + timeError);
  if (!o.until.empty() && !ParseTime(o.until, &window->until, &timeError)) return ReportUsage("--until: " + timeError);
  if (window->since > window->until) return ReportUsage("--since lies after --until");
  return kExitOk;
}

int RunReport(Session& session, const ReportOptions& o) {
  if (o.top == 0 || o.top > kMaxTop) return ReportUsage(fmt::format("--top takes 1 to {}", kMaxTop));
  Window window;
  if (int status = ParseWindow(o, &window); status != kExitOk) return status;
  DatabaseChoice choice;
  if (int status = ParseDatabaseChoice(o.database, &choice); status != kExitOk) return status;
  if (!session.Open()) return kExitFailure;
  std::vector<OpenedDatabase> dbs;
  int failures = 0;
  if (int status = OpenChosenDatabases(session, choice, true, &dbs, &failures); status != kExitOk) return status;
  std::vector<report::ReportFigures> reports(dbs.size());
  for (size_t k = 0; k < dbs.size(); ++k) {
    if (int status = ReportDatabase(session, dbs[k], o, window, &reports[k]); status != kExitOk) return status;
  }
  const std::string text = Render(reports, o);
  if (!o.outputFile.empty()) {
    if (int status = WriteReportFile(o.outputFile, text); status != kExitOk) return status;
  } else {
    for (size_t from = 0; from < text.size();) {
      size_t end = text.find('\n', from);
      if (end == std::string::npos) end = text.size();
      PrintLine(std::string_view(text).substr(from, end - from));
      from = end + 1;
    }
  }
  return failures == 0 ? kExitOk : kExitFailure;
}

}  // namespace

void DefineReportCommand(CLI::App& app, CommandRun* run) {
  auto o = std::make_shared<ReportOptions>();
  CLI::App* sub = app.add_subcommand("report",
                                     "what happened in a database at a glance: totals, top values, "
                                     "records over time, missing data; as text, JSON or an HTML page");
  sub->add_option("database", o->database, "0..47, the name of a dynamic database, or all")->required();
  sub->add_option("--since", o->since,
                  "only records from this time on (local: 2024-05-01, 2024-05-01 10:00[:00]; with Z or +02:00; "
                  "@UNIXSECONDS; -1h, -30m, -2d; now, today, yesterday), by the layout's first time field");
  sub->add_option("--until", o->until, "only records up to this time (as --since)");
  sub->add_option("--where", o->where, kWhereHelp)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  sub->add_option("--top", o->top, "how many values of each field to list (1..1000)")->capture_default_str();
  sub->add_option("-o,--format", o->output,
                  "text: for a terminal; json: one object per database (docs/cli-json.md); html: one self-contained "
                  "page with charts")
      ->check(CLI::IsMember({"text", "json", "html"}))
      ->capture_default_str();
  sub->add_option("--output", o->outputFile, "write the report to FILE (made 0600) instead of stdout");
  sub->add_flag("--utc", o->utc, "times in UTC instead of the local zone");
  sub->callback([o, run] { *run = [o](Session& s) { return RunReport(s, *o); }; });
}

}  // namespace lgvcli
