// logvane events DB [--from start|end|ID|after:ID|N] [-n COUNT|all] [-r] [-f]
//                   [--since T] [--until T] [--show-cursor] [--after-cursor C] [--cursor-file F]
//                   [-o hex|json|raw-json|csv] [--object-at OFFSET]
//
// Prints consecutive records with their ids, read from the database's
// segment files (logvane/survey.h: SegmentReader), never through a writing
// service: beside a live writer nothing is locked or changed.
//
// -f follows: after the records asked for, every record that lands is
// printed as it lands, across rotation, retention and purge, until SIGINT
// or SIGTERM. It sleeps on an inotify watch of the database folder
// (folder_watch.h); a timeout of a second reads again in case a change went
// unseen.
//
// Delivery with cursors is at least once and without gaps: the cursor file
// is replaced only after the lines it covers are flushed, so a reader killed
// at any moment resumes at most one batch back. The position is a segment
// id with the segment's creation time: a segment that a purge made again
// under an old id is a new segment, and everything in it comes after the
// cursor.

#include <algorithm>
#include <charconv>
#include <cerrno>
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
#include "event_time.h"
#include "exit_codes.h"
#include "folder_watch.h"
#include "hex.h"
#include "ids.h"
#include "interrupt.h"
#include "limit_setting.h"
#include "logvane/survey.h"
#include "object_database.h"
#include "output.h"
#include "record_layout.h"
#include "utf16.h"

namespace lgvcli {
namespace {

using logvane::Failed;
using logvane::Succeeded;
using logvane::survey::SegmentInfo;
using logvane::survey::SegmentReader;

constexpr uint32_t kBatch = 1000;  // records per read, at most
// ... and no more bytes than this, unless one record is larger: the buffer
// must not grow to a thousand records of up to 16 MiB each.
constexpr uint32_t kBatchBytes = 1u << 20;
constexpr uint64_t kDefaultCount = 10;
constexpr int kFollowRecheckMs = 1000;

struct EventsOptions {
  std::string database;
  std::string from;
  std::string count;
  std::string output = "hex";
  std::string objectAt;
  bool follow = false;
  bool reverse = false;
  std::string since;
  std::string until;
  bool showCursor = false;
  std::string afterCursor;
  std::string cursorFile;
};

struct Start {
  enum Kind { kStart, kEnd, kId, kAfterId, kOrdinal } kind = kStart;
  uint64_t value = 0;  // id or ordinal
};

int ParseFrom(const std::string& text, Start* out) {
  if (text == "start") { out->kind = Start::kStart; return kExitOk; }
  if (text == "end") { out->kind = Start::kEnd; return kExitOk; }
  std::string id = text;
  bool after = false;
  if (id.rfind("after:", 0) == 0) {
    id = id.substr(6);
    after = true;
  }
  if (LooksLikeId(id) || after) {
    if (!ParseId(id, &out->value)) return ReportUsage("--from: '" + text + "' is no event id");
    out->kind = after ? Start::kAfterId : Start::kId;
    return kExitOk;
  }
  if (ParseCount(text, &out->value)) { out->kind = Start::kOrdinal; return kExitOk; }
  return ReportUsage("--from takes start, end, an event id (16 hexadecimal digits or 0x...), after:ID, or an ordinal, "
                     "got '" + text + "'");
}

// Full names of the objects records refer to, each asked for once.
class ObjectNames {
 public:
  explicit ObjectNames(logvane::iLogvane* api) : api_(api) {}
  // Null when the name cannot be had (reported once per id on stderr). An
  // id whose object is not held (its segment was dropped by retention or
  // purge before the record that names it) is what an old record may carry:
  // reported, printed as null, and not a failure of the command.
  const std::string* Name(uint64_t id) {
    auto it = names_.find(id);
    if (it == names_.end()) {
      std::u16string name;
      logvane::tResult r = ReadObjectName(api_, id, &name, nullptr);
      if (logvane::Failed(r)) {
        ReportFailure(ObjectOperation("GetObjectName", id), r);
        if (r != logvane::LGV_E_OBJECT_NOT_FOUND) ++failures_;
      }
      it = names_.emplace(id, Entry{logvane::Succeeded(r), Utf16ToUtf8(name)}).first;
    }
    return it->second.ok ? &it->second.name : nullptr;
  }
  int failures() const { return failures_; }

 private:
  struct Entry {
    bool ok;
    std::string name;
  };
  logvane::iLogvane* api_;
  std::unordered_map<uint64_t, Entry> names_;
  int failures_ = 0;
};

enum class Format { kHex, kJson, kRawJson, kCsv };

// What a cursor ends with after its database: ":SEGMENT:INDEX:CREATED" in
// fixed-width hexadecimal.
constexpr size_t kCursorTail = 1 + 8 + 1 + 8 + 1 + 16;

void AppendHex32(std::string* out, uint32_t value) {
  const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
  AppendHex(out, bytes, sizeof bytes);
}

void AppendDecimal(std::string* out, uint64_t value) {
  char digits[20];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out->append(digits, end);
}

// A JSON string as nlohmann's dump writes it: printable ASCII other than
// the quote and the backslash stands as it is; anything else is left to it.
void AppendJsonString(std::string* out, std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
      *out += nlohmann::json(std::string(text)).dump();
      return;
    }
  }
  *out += '"';
  *out += text;
  *out += '"';
}

std::string CsvCell(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

class EventPrinter {
 public:
  // objectAt: offset of an object id in each record, or -1 for none.
  EventPrinter(const OpenedDatabase& db, Format format, int64_t objectAt, const RecordLayout& layout,
               ObjectNames* names)
      : db_(db), format_(format), objectAt_(objectAt), layout_(layout), names_(names) {}

  void Heading() const {
    if (format_ != Format::kCsv) return;
    std::string line = "id,database,segment,index,cursor";
    if (layout_.empty()) line += ",record";
    for (const LayoutField& f : layout_.fields) line += "," + CsvCell(f.name);
    if (objectAt_ >= 0) line += ",object_id,object";
    PrintLine(line);
  }

  // One line per record. Hex and JSON lines are put together in one buffer
  // kept across records (a command that prints millions of them spends its
  // time here); JSON has the bytes nlohmann's dump gives: keys in sorted
  // order, no spaces, strings escaped by it unless they are plain ASCII.
  void Print(const SegmentInfo& segment, uint32_t index, const uint8_t* record) const {
    const uint64_t idValue = uint64_t(logvane::PackHigh(db_.index, segment.id)) << 32 | index;
    uint64_t objectId = 0;
    const std::string* name = nullptr;
    if (objectAt_ >= 0) {
      for (int k = 7; k >= 0; --k) objectId = objectId << 8 | record[objectAt_ + k];
      // Id 0 names no object.
      if (objectId != 0) name = names_->Name(objectId);
    }
    const ObjectNameLookup lookup = [this](uint64_t o) { return names_->Name(o); };
    std::string& line = line_;
    switch (format_) {
      case Format::kHex: {
        uint8_t idBytes[8];
        for (int k = 0; k < 8; ++k) idBytes[k] = uint8_t(idValue >> (56 - 8 * k));
        const size_t width = 17 + size_t(db_.recordSize) * 2;
        if (objectAt_ < 0) {
          // Written where the output collects: each character once.
          if (char* p = BeginLine(width)) {
            p = WriteHex(p, idBytes, sizeof idBytes);
            *p++ = ' ';
            WriteHex(p, record, db_.recordSize);
            EndLine();
          }
          return;
        }
        // Sized once: from the second record on the line has that size
        // already and each byte is written once.
        line.resize(width);
        char* p = WriteHex(line.data(), idBytes, sizeof idBytes);
        *p++ = ' ';
        WriteHex(p, record, db_.recordSize);
        line += ' ';
        line += objectId == 0 ? std::string_view("-") : name != nullptr ? std::string_view(*name) : "?";
        PrintLine(line);
        return;
      }
      case Format::kCsv: {
        const std::string id = FormatId(idValue);
        const std::string hex = FormatHex(record, db_.recordSize);
        const std::string cursor = FormatCursor(Cursor{db_.spec.Label(), segment.id, index, segment.created});
        line = fmt::format("{},{},{},{},{}", id, CsvCell(db_.spec.Label()), segment.id, index, cursor);
        if (layout_.empty()) line += "," + hex;
        for (const LayoutField& f : layout_.fields) line += "," + CsvCell(FieldText(f, record, lookup));
        if (objectAt_ >= 0) {
          line += "," + (objectId == 0 ? std::string() : FormatId(objectId));
          line += "," + CsvCell(name != nullptr ? *name : std::string());
        }
        PrintLine(line);
        return;
      }
      case Format::kJson:
      case Format::kRawJson: break;
    }
    line.clear();
    if (!jsonReady_) {
      // Once per run: what every line repeats. Made at the first record, so
      // that a label the dump refuses fails where it always did.
      std::string head = FormatCursor(Cursor{db_.spec.Label(), 0, 0, 0});
      head.resize(head.size() - kCursorTail + 1);  // keeps the colon
      cursorHead_.clear();
      AppendJsonString(&cursorHead_, head);
      cursorHead_.pop_back();  // the closing quote comes after the numbers
      databaseJson_ = db_.spec.dynamic ? nlohmann::json(db_.spec.name).dump() : std::to_string(db_.spec.fixedIndex);
      jsonReady_ = true;
    }
    line += '{';
    if (format_ == Format::kJson) {
      line += "\"cursor\":";
      line += cursorHead_;
      AppendHex32(&line, segment.id);
      line += ':';
      AppendHex32(&line, index);
      line += ':';
      AppendHex64(&line, segment.created);
      line += "\",";
    }
    line += "\"database\":";
    line += databaseJson_;
    if (format_ == Format::kJson && !layout_.empty()) {
      nlohmann::json fields = nlohmann::json::object();
      for (const LayoutField& f : layout_.fields) fields[f.name] = FieldJson(f, record, lookup);
      line += ",\"fields\":";
      line += fields.dump();
    }
    line += ",\"id\":\"";
    AppendHex64(&line, idValue);
    line += "\",\"index\":";
    AppendDecimal(&line, index);
    if (objectAt_ >= 0) {
      line += ",\"object\":";
      if (name != nullptr) {
        AppendJsonString(&line, *name);
      } else {
        line += "null";
      }
      line += ",\"object_id\":\"";
      AppendHex64(&line, objectId);
      line += '"';
    }
    line += ",\"record\":\"";
    AppendHex(&line, record, db_.recordSize);
    line += "\",\"segment\":";
    AppendDecimal(&line, segment.id);
    line += '}';
    PrintLine(line);
  }

  void PrintCursor(const std::string& cursor) const {
    if (format_ == Format::kJson || format_ == Format::kRawJson) {
      PrintLine(nlohmann::json({{"cursor", cursor}}).dump());
    } else {
      PrintLine("-- cursor: " + cursor);
    }
  }

 private:
  const OpenedDatabase& db_;
  Format format_;
  int64_t objectAt_;
  const RecordLayout& layout_;
  ObjectNames* names_;
  // Kept between records (Print is called for each, on one thread).
  mutable std::string line_;
  mutable bool jsonReady_ = false;
  mutable std::string cursorHead_;    // '"' and the escaped cursor up to its segment, with the colon
  mutable std::string databaseJson_;  // the value of "database"
};

// Which records pass --since/--until: by a layout's time field when it has
// one, else by segment: a segment holds the records from its creation to
// the next one's.
struct TimeWindow {
  uint64_t since = 0;           // 0: none
  uint64_t until = UINT64_MAX;  // UINT64_MAX: none
  const LayoutField* field = nullptr;
  bool active() const { return since != 0 || until != UINT64_MAX; }
  bool RecordPasses(const uint8_t* record) const {
    if (field == nullptr) return true;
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

// Reads forward from a position and prints; keeps the position across
// calls, so that a follow picks up where the last call stopped.
class ForwardReader {
 public:
  ForwardReader(SegmentReader* files, const EventPrinter* printer, const TimeWindow* window, std::string label)
      : files_(files), printer_(printer), window_(window), label_(std::move(label)),
        buffer_(size_t(files->recordSize()) *
                std::max<uint32_t>(1, std::min<uint32_t>(kBatch, kBatchBytes / files->recordSize()))),
        batch_(uint32_t(buffer_.size() / files->recordSize())) {}

  // The next record to print is index of segment (created as given).
  void SetPosition(const SegmentInfo& segment, uint32_t index) {
    current_ = segment;
    next_ = index;
  }
  // Before every segment there is (an empty database, or a cursor whose
  // segment is gone: then every segment made after `after` counts).
  void SetBefore(uint32_t afterId, uint64_t afterCreated) {
    current_ = SegmentInfo{afterId, 0, afterCreated};
    next_ = 0;
    beforeAll_ = true;
  }
  void SetCursorFile(std::string path) { cursorFile_ = std::move(path); }
  void SetLastCursor(const Cursor& c) { last_ = c; }
  const std::optional<Cursor>& last() const { return last_; }
  uint64_t printed() const { return printed_; }
  bool untilPassed() const { return untilPassed_; }

  // Prints up to *remaining records (counted down). False with a message
  // printed on a failure to read.
  [[nodiscard]] bool Run(uint64_t* remaining) {
    std::string error;
    while (*remaining > 0 && !Interrupted() && !untilPassed_) {
      if (beforeAll_) {
        std::vector<SegmentInfo> list;
        if (Failed(files_->List(&list, &error))) return Fail(error);
        // The segment is gone, made again by a purge, or there was none
        // yet: SegmentAfter tells a purge from a drop and names what comes
        // next.
        const SegmentInfo* pick = logvane::survey::SegmentAfter(list, current_.id, current_.created).segment;
        if (pick == nullptr) return true;
        current_ = *pick;
        next_ = 0;
        beforeAll_ = false;
      }
      SegmentInfo now;
      error.clear();
      if (Failed(files_->Examine(current_.id, &now, &error)) ||
          !logvane::survey::SameSegment(current_.id, current_.created, now)) {
        if (!error.empty()) return Fail(error);
        // Dropped or made again: carry on with what came after it.
        beforeAll_ = true;
        continue;
      }
      if (window_->SegmentAfter(now.created)) {
        untilPassed_ = true;
        return true;
      }
      SegmentInfo next;
      std::string nextError;
      bool haveNext = Succeeded(files_->Next(current_.id, &next, &nextError));
      if (!nextError.empty()) return Fail(nextError);
      if (haveNext && window_->SegmentBefore(next.created)) {
        current_ = next;
        next_ = 0;
        continue;
      }
      if (haveNext) {
        // The next segment exists, so this one is complete; count it again,
        // for records that landed between the two looks.
        if (Failed(files_->Examine(current_.id, &now, &error)) ||
            !logvane::survey::SameSegment(current_.id, current_.created, now)) {
          if (!error.empty()) return Fail(error);
          beforeAll_ = true;
          continue;
        }
      }
      if (next_ < now.count) {
        uint32_t want = uint32_t(std::min<uint64_t>({now.count - next_, batch_}));
        uint32_t got = 0;
        if (Failed(files_->Read(current_.id, next_, want, buffer_.data(), &got, &error))) return Fail(error);
        if (got == 0) {
          // Gone between the looks, or damaged (said on stderr): go on with
          // the next segment once there is one.
          SegmentInfo probe;
          error.clear();
          if (Failed(files_->Examine(current_.id, &probe, &error)) ||
              !logvane::survey::SameSegment(current_.id, current_.created, probe)) {
            if (!error.empty()) return Fail(error);
            beforeAll_ = true;
            continue;
          }
          if (!haveNext) return true;
          current_ = next;
          next_ = 0;
          continue;
        }
        uint32_t i = 0;
        for (; i < got && *remaining > 0 && !Interrupted(); ++i) {
          const uint8_t* record = buffer_.data() + size_t(i) * files_->recordSize();
          if (window_->RecordPasses(record)) {
            printer_->Print(current_, next_ + i, record);
            --*remaining;
            ++printed_;
          }
          last_ = Cursor{label_, current_.id, next_ + i, current_.created};
        }
        next_ += i;
        if (!SaveCursor()) return false;
        continue;
      }
      if (!haveNext) return true;  // all read; the rest has not landed yet
      current_ = next;
      next_ = 0;
    }
    return true;
  }

 private:
  bool Fail(const std::string& error) {
    ReportError(error);
    return false;
  }
  // After the lines are out, never before.
  bool SaveCursor() {
    if (cursorFile_.empty() || !last_) return true;
    FlushOutput();
    std::string error;
    if (!WriteCursorFile(cursorFile_, *last_, &error)) return Fail(error);
    return true;
  }

  SegmentReader* files_;
  const EventPrinter* printer_;
  const TimeWindow* window_;
  std::string label_;
  std::vector<uint8_t> buffer_;
  uint32_t batch_;
  SegmentInfo current_;
  uint32_t next_ = 0;
  bool beforeAll_ = false;
  bool untilPassed_ = false;
  std::string cursorFile_;
  std::optional<Cursor> last_;
  uint64_t printed_ = 0;
};

// Newest first, from the record at (list[seg], index) back to the oldest.
int PrintBackward(SegmentReader* files, const std::vector<SegmentInfo>& list, size_t seg, int64_t index,
                  uint64_t count, const EventPrinter& printer, const TimeWindow& window, const std::string& label,
                  std::optional<Cursor>* last) {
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
        printer.Print(s, from + uint32_t(i), record);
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

int RunEvents(Session& session, const EventsOptions& o) {
  DatabaseSpec spec;
  if (int status = ParseDatabaseSpec(o.database, &spec); status != kExitOk) return status;
  const bool cursorGiven = !o.afterCursor.empty() || !o.cursorFile.empty();
  Start start;
  std::string from = o.from;
  if (from.empty()) from = (o.follow && !cursorGiven) || o.reverse ? "end" : "start";
  if (int status = ParseFrom(from, &start); status != kExitOk) return status;
  // A follow from the end shows the last few, as tail -f does; a cursor
  // means "everything after it"; otherwise 10.
  uint64_t count = o.follow && from == "end" && !cursorGiven ? kDefaultCount
                   : cursorGiven || o.follow                 ? UINT64_MAX
                                                             : kDefaultCount;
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
  const Format format = o.output == "json" ? Format::kJson
                        : o.output == "raw-json" ? Format::kRawJson
                        : o.output == "csv" ? Format::kCsv
                                            : Format::kHex;
  int64_t objectAt = -1;
  if (!o.objectAt.empty()) {
    uint64_t offset = 0;
    if (!ParseCount(o.objectAt, &offset) || offset > 0xFFFFFFFFu) {
      return ReportUsage("--object-at takes a byte offset in the record, got '" + o.objectAt + "'");
    }
    objectAt = int64_t(offset);
  }
  TimeWindow window;
  std::string timeError;
  if (!o.since.empty() && !ParseTime(o.since, &window.since, &timeError)) return ReportUsage("--since: " + timeError);
  if (!o.until.empty() && !ParseTime(o.until, &window.until, &timeError)) return ReportUsage("--until: " + timeError);
  if (start.kind == Start::kId || start.kind == Start::kAfterId) {
    uint32_t byte = logvane::IdDatabase(logvane::IdHigh(start.value));
    // Dynamic indexes belong to one run of a service; only the range is known.
    bool fits = spec.dynamic ? byte >= logvane::FIRST_DYNAMIC_DATABASE && byte < logvane::ALL_DATABASES
                             : byte == spec.fixedIndex;
    if (!fits) return ReportUsage(fmt::format("--from: {} is no event id of database {}", FormatId(start.value), spec.Label()));
  }
  std::optional<Cursor> resume;
  if (!o.afterCursor.empty()) {
    Cursor c;
    if (!ParseCursor(o.afterCursor, &c)) return ReportUsage("--after-cursor: '" + o.afterCursor + "' is no cursor");
    resume = c;
  }
  if (!o.cursorFile.empty()) {
    Cursor c;
    bool exists = false;
    std::string error;
    if (!ReadCursorFile(o.cursorFile, &c, &exists, &error)) return ReportError(error);
    if (exists) resume = c;  // the file, once written, is the later word
  }
  if (resume && resume->database != spec.Label()) {
    return ReportUsage(fmt::format("the cursor is of database {}, not {}", resume->database, spec.Label()));
  }

  if (!session.Open()) return kExitFailure;
  OpenedDatabase db;
  if (int status = OpenDatabase(session, spec, 0, &db); status != kExitOk) return status;
  if (objectAt >= 0 && uint64_t(objectAt) + 8 > db.recordSize) {
    return ReportUsage(fmt::format("--object-at {}: an 8-byte object id there ends beyond the {}-byte records of database {}",
                                   objectAt, db.recordSize, spec.Label()));
  }
  RecordLayout layout;
  {
    bool exists = false;
    std::string error;
    if (!ReadLayoutFile(db.folder, db.recordSize, &layout, &exists, &error)) {
      // Records still print; only their fields are unknown.
      fmt::print(stderr, "logvane: {}; printing records undecoded\n", error);
      layout.fields.clear();
    }
  }
  window.field = layout.TimeField();

  // The watch goes on before the first listing: a record that lands in
  // between wakes the follow rather than waiting for the recheck.
  FolderWatch watch;
  if (o.follow) {
    std::string error;
    if (!watch.Open({db.folder}, &error)) return ReportError(error);
  }

  SegmentReader files(db.folder, db.recordSize);
  ReportSkippedSegments(&files);
  std::vector<SegmentInfo> list;
  std::string error;
  if (Failed(files.List(&list, &error))) return ReportError(error);

  ObjectNames names(session.api());
  EventPrinter printer(db, format, objectAt, layout, &names);
  const std::string label = spec.Label();

  // Where to begin: a segment of the list and an index in it.
  size_t seg = 0;
  int64_t index = 0;
  bool beforeAll = list.empty();
  auto findSegment = [&](uint32_t id) -> std::optional<size_t> {
    for (size_t k = 0; k < list.size(); ++k) {
      if (list[k].id == id) return k;
    }
    return std::nullopt;
  };
  if (!list.empty()) {
    switch (start.kind) {
      case Start::kStart:
        break;
      case Start::kId:
      case Start::kAfterId: {
        uint32_t segment = logvane::IdLocalHigh(logvane::IdHigh(start.value));
        index = int64_t(logvane::IdLow(start.value));
        auto k = findSegment(segment);
        if (!k) return ReportError(fmt::format("database {} holds no segment {}", spec.Label(), segment));
        seg = *k;
        if (uint64_t(index) >= list[seg].count) {
          return ReportFailure(fmt::format("GetEvents({}) : no such event", FormatId(start.value)),
                               logvane::LGV_E_INDEX_BEYOND_RECORDS);
        }
        if (start.kind == Start::kAfterId) {
          if (o.reverse) {
            --index;  // "after" in the order printed: the older neighbour
            while (index < 0 && seg > 0) index = int64_t(list[--seg].count) - 1;
            if (index < 0) return kExitOk;
          } else {
            ++index;
          }
        }
        break;
      }
      case Start::kOrdinal: {
        uint64_t left = start.value;
        while (left >= list[seg].count && seg + 1 < list.size()) {
          left -= list[seg].count;
          ++seg;
        }
        index = int64_t(left);
        break;
      }
      case Start::kEnd: {
        if (o.reverse) {
          seg = list.size() - 1;
          index = int64_t(list[seg].count) - 1;
          while (index < 0 && seg > 0) index = int64_t(list[--seg].count) - 1;
          break;
        }
        // Walk back from the last segment until COUNT records are covered.
        uint64_t need = count;
        seg = list.size() - 1;
        for (;;) {
          if (list[seg].count >= need) {
            index = int64_t(list[seg].count - need);
            break;
          }
          need -= list[seg].count;
          if (seg == 0) {
            index = 0;
            break;
          }
          --seg;
        }
        break;
      }
    }
  }

  std::optional<Cursor> last = resume;
  int status = kExitOk;
  if (o.reverse) {
    if (!list.empty() && count > 0 && index >= 0) {
      status = PrintBackward(&files, list, seg, index, count, printer, window, label, &last);
    }
  } else {
    printer.Heading();
    ForwardReader reader(&files, &printer, &window, label);
    reader.SetCursorFile(o.cursorFile);
    if (resume) {
      reader.SetLastCursor(*resume);
      auto k = findSegment(resume->segment);
      if (k && logvane::survey::SameSegment(resume->segment, resume->created, list[*k])) {
        reader.SetPosition(list[*k], resume->index + 1);
      } else {
        reader.SetBefore(resume->segment, resume->created);
      }
    } else if (beforeAll) {
      reader.SetBefore(0, 0);
    } else {
      reader.SetPosition(list[seg], uint32_t(index));
    }
    uint64_t remaining = count;
    if (count > 0 && !reader.Run(&remaining)) return kExitFailure;
    if (o.follow) {
      uint64_t unlimited = UINT64_MAX;
      while (!Interrupted() && !reader.untilPassed()) {
        // Everything printed so far is out before the wait.
        FlushOutput();
        if (std::string waitError; !watch.Wait(kFollowRecheckMs, &waitError)) return ReportError(waitError);
        if (Interrupted()) break;
        if (!reader.Run(&unlimited)) return kExitFailure;
      }
      last = reader.last();
      if (Interrupted()) {
        fmt::print(stderr, "logvane: stopped following database {} after {} records{}\n", label, reader.printed(),
                   last ? ", cursor " + FormatCursor(*last) : std::string());
      }
      if (o.showCursor && last) printer.PrintCursor(FormatCursor(*last));
      return names.failures() == 0 ? kExitOk : kExitFailure;
    }
    last = reader.last();
    if (Interrupted()) status = kExitInterrupted;
  }
  if (status == kExitInterrupted) {
    fmt::print(stderr, "logvane: interrupted{}\n", last ? ", cursor " + FormatCursor(*last) : std::string());
  }
  if (status == kExitOk && o.showCursor && last) printer.PrintCursor(FormatCursor(*last));
  if (status != kExitOk) return status;
  return names.failures() == 0 ? kExitOk : kExitFailure;
}

}  // namespace

void DefineEventsCommand(CLI::App& app, CommandRun* run) {
  auto o = std::make_shared<EventsOptions>();
  CLI::App* sub = app.add_subcommand("events", "print consecutive events with their ids; follow new ones with -f");
  sub->add_option("database", o->database, "0..47, or the name of a dynamic database")->required();
  sub->add_option("--from", o->from,
                  "start, end (the last COUNT), an event id, after:ID (the one after it), or an ordinal from the "
                  "start (default start; end with -f or -r)");
  sub->add_option("-n,--count", o->count, "how many events, or all (default 10; all with a cursor)");
  sub->add_option("-o,--output", o->output,
                  "hex: id and record per line; json: one object per line, fields by name when the database has a "
                  "layout; raw-json: id, database, segment, index, record; csv: a heading and one row per record")
      ->check(CLI::IsMember({"hex", "json", "raw-json", "csv"}))
      ->capture_default_str();
  sub->add_option("--object-at", o->objectAt,
                  "byte offset of a little-endian object id in each record: print that object's full name beside it");
  sub->add_flag("-f,--follow", o->follow, "keep printing records as they land, until Ctrl-C or SIGTERM");
  sub->add_flag("-r,--reverse", o->reverse, "newest first");
  sub->add_option("--since", o->since,
                  "only records from this time on (local: 2024-05-01, 2024-05-01 10:00[:00]; with Z or +02:00; "
                  "@UNIXSECONDS; -1h, -30m, -2d; now, today, yesterday), by the layout's first time field, else by "
                  "segment creation time");
  sub->add_option("--until", o->until, "only records up to this time (as --since)");
  sub->add_flag("--show-cursor", o->showCursor, "end with the cursor of the last record printed");
  sub->add_option("--after-cursor", o->afterCursor, "begin after the record this cursor names");
  sub->add_option("--cursor-file", o->cursorFile,
                  "begin after the cursor in FILE when there is one; replace it after each batch printed");
  sub->callback([o, run] { *run = [o](Session& s) { return RunEvents(s, *o); }; });
}

}  // namespace lgvcli
