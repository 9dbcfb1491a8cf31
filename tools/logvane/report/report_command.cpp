// logvane report DB|all [--since T] [--until T] [--top N] [-o text|json|html]
//                       [--output FILE] [--utc]
//
// What happened in a database, at a glance: one pass over its records
// (logvane/survey.h: SegmentReader), never through a writing service, so
// it runs beside a live writer and changes nothing. The figures come from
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
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "command.h"
#include "database.h"
#include "database_list.h"
#include "event_time.h"
#include "exit_codes.h"
#include "interrupt.h"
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

// Which records count: by the layout's time field when it has one.
struct Window {
  uint64_t since = 0;
  uint64_t until = UINT64_MAX;
  const LayoutField* field = nullptr;
  bool Passes(const uint8_t* record) const {
    if (field == nullptr) return true;
    const uint64_t t = FieldFileTime(*field, record);
    return t >= since && t <= until;
  }
};

// Full names of objects, each asked for once per segment: ids are a
// segment dictionary's, and forgetting them at the segment's end bounds
// the memory by one segment's distinct objects.
class SegmentNames {
 public:
  explicit SegmentNames(logvane::iLogvane* api) : api_(api) {}
  const std::string* Name(uint64_t id) {
    auto it = names_.find(id);
    if (it == names_.end()) {
      std::u16string name;
      const bool ok = logvane::Succeeded(ReadObjectName(api_, id, &name, nullptr));
      it = names_.emplace(id, ok ? std::optional<std::string>(Utf16ToUtf8(name)) : std::nullopt).first;
    }
    return it->second ? &*it->second : nullptr;
  }
  void Forget() { names_.clear(); }

 private:
  logvane::iLogvane* api_;
  std::unordered_map<uint64_t, std::optional<std::string>> names_;
};

// The time of the first record of the first segment and of the last of
// the last: the span the rows are chosen for before the one pass.
void ReadSpanEnds(SegmentReader* files, const std::vector<SegmentInfo>& list, const LayoutField& time,
                  uint64_t* first, uint64_t* last) {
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

// Every record of every segment, once, through the window into the tally.
int TallySegments(SegmentReader* files, const std::vector<SegmentInfo>& list, const Window& window,
                  report::ReportTally* tally, SegmentNames* names) {
  const uint32_t size = files->recordSize();
  const uint32_t batch = std::max<uint32_t>(1, kBatchBytes / size);
  std::vector<uint8_t> buffer(size_t(size) * batch);
  std::string error;
  for (const SegmentInfo& s : list) {
    for (uint32_t next = 0; next < s.count;) {
      if (Interrupted()) return kExitInterrupted;
      uint32_t got = 0;
      const uint32_t want = std::min(batch, s.count - next);
      if (Failed(files->Read(s.id, next, want, buffer.data(), &got, &error))) return ReportError(error);
      if (got == 0) break;  // gone or damaged since the listing: the survey says which
      for (uint32_t i = 0; i < got; ++i) {
        const uint8_t* record = buffer.data() + size_t(i) * size;
        if (window.Passes(record)) tally->Add(record);
      }
      next += got;
    }
    tally->EndSegment();
    names->Forget();
  }
  return kExitOk;
}

// The report folder's listing of this database, for its missing segments.
void AddMissingSegments(const OpenedDatabase& db, const Window& window, report::ReportFigures* figures) {
  const std::filesystem::path folder = std::filesystem::path(db.folder).lexically_normal();
  const std::string name = folder.has_filename() ? folder.filename().string() : folder.parent_path().filename().string();
  const std::string parent = (folder.has_filename() ? folder.parent_path() : folder.parent_path().parent_path()).string();
  logvane::survey::FolderEntry listing;
  if (Failed(logvane::survey::ListFolder(parent, true, &listing))) {
    fmt::print(stderr, "logvane: {}: cannot be listed; damaged and dropped segments are not shown\n", parent);
    return;
  }
  for (const auto& entry : listing.databases) {
    if (entry.name == name) report::FindMissingSegments(entry, db.recordSize, window.since, window.until, &figures->missing);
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
  SegmentReader files(db.folder, db.recordSize);
  ReportSkippedSegments(&files);
  std::vector<SegmentInfo> list;
  if (Failed(files.List(&list, &error))) return ReportError(error);

  uint64_t first = 0, last = 0;
  if (window.field != nullptr) ReadSpanEnds(&files, list, *window.field, &first, &last);
  first = std::max(first, window.since);
  last = std::min(last, window.until);
  const report::ShownZone zone = report::ZoneAt(first, o.utc);
  report::BucketChoice bucket;
  if (window.field != nullptr && first != 0 && first <= last) bucket = report::ChooseBucket(first, last, zone.offset);

  SegmentNames names(session.api());
  report::ReportTally tally(layout, db.recordSize, bucket, zone.offset,
                            [&names](uint64_t id) { return names.Name(id); });
  if (int status = TallySegments(&files, list, window, &tally, &names); status != kExitOk) return status;
  figures->database = db.spec.Label();
  figures->databaseDynamic = db.spec.dynamic;
  figures->askedSince = asked.since;
  figures->askedUntil = asked.until;
  figures->filters = o.where;
  figures->zone = zone.name;
  figures->zoneOffset = zone.offset;
  tally.Finish(o.top, figures);
  AddMissingSegments(db, window, figures);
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

int OpenChosen(Session& session, const std::string& database, std::vector<OpenedDatabase>* dbs, int* failures) {
  if (database == "all") return OpenEveryDatabase(session, true, dbs, failures);
  DatabaseSpec spec;
  if (int status = ParseDatabaseSpec(database, &spec); status != kExitOk) return status;
  OpenedDatabase db;
  if (int status = OpenDatabase(session, spec, 0, &db); status != kExitOk) return status;
  dbs->push_back(db);
  return kExitOk;
}

int RunReport(Session& session, const ReportOptions& o) {
  if (o.top == 0 || o.top > kMaxTop) return ReportUsage(fmt::format("--top takes 1 to {}", kMaxTop));
  Window window;
  if (int status = ParseWindow(o, &window); status != kExitOk) return status;
  if (!o.database.empty() && o.database != "all") {
    DatabaseSpec spec;
    if (int status = ParseDatabaseSpec(o.database, &spec); status != kExitOk) return status;
  }
  if (!session.Open()) return kExitFailure;
  std::vector<OpenedDatabase> dbs;
  int failures = 0;
  if (int status = OpenChosen(session, o.database, &dbs, &failures); status != kExitOk) return status;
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
  CLI::App* sub = app.add_subcommand("report", "what happened in a database at a glance: totals, top values, "
                                               "records over time, missing data; as text, JSON or an HTML page");
  sub->add_option("database", o->database, "0..47, the name of a dynamic database, or all")->required();
  sub->add_option("--since", o->since,
                  "only records from this time on (UTC: 2024-05-01, 2024-05-01T10:00:00Z or @UNIXSECONDS), by the "
                  "layout's first time field");
  sub->add_option("--until", o->until, "only records up to this time (as --since)");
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
