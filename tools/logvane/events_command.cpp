// logvane events DB [--from start|end|ID|N] [-n COUNT|all] [-o hex|json] [--object-at OFFSET]
//
// Prints consecutive records with their ids. The records are read one
// segment at a time, so each carries the id of the segment it came from.
// With --object-at, the 8 bytes at OFFSET of each record are read as a
// little-endian object id and the object's full name is printed beside the
// record.

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "command.h"
#include "database.h"
#include "exit_codes.h"
#include "hex.h"
#include "ids.h"
#include "limit_setting.h"
#include "object_database.h"
#include "output.h"
#include "segment_map.h"
#include "utf16.h"

namespace lgvcli {
namespace {

constexpr uint32_t kBatch = 1000;  // records per GetEvents call, at most
// ... and no more bytes than this, unless one record is larger: the buffer
// must not grow to a thousand records of up to 16 MiB each, and a batch's
// byte size must fit the call's 32-bit buffer size.
constexpr uint32_t kBatchBytes = 1u << 20;
constexpr uint64_t kDefaultCount = 10;

struct EventsOptions {
  std::string database;
  std::string from = "start";
  std::string count;
  std::string output = "hex";
  std::string objectAt;
};

struct Start {
  enum Kind { kStart, kEnd, kId, kOrdinal } kind = kStart;
  uint64_t value = 0;  // id or ordinal
};

int ParseFrom(const std::string& text, Start* out) {
  if (text == "start") { out->kind = Start::kStart; return kExitOk; }
  if (text == "end") { out->kind = Start::kEnd; return kExitOk; }
  if (LooksLikeId(text)) {
    if (!ParseId(text, &out->value)) return ReportUsage("--from: '" + text + "' is no event id");
    out->kind = Start::kId;
    return kExitOk;
  }
  if (ParseCount(text, &out->value)) { out->kind = Start::kOrdinal; return kExitOk; }
  return ReportUsage("--from takes start, end, an event id (16 hexadecimal digits or 0x...) or an ordinal, got '" +
                     text + "'");
}

// Full names of the objects records refer to, each asked for once.
class ObjectNames {
 public:
  explicit ObjectNames(logvane::iLogvane* api) : api_(api) {}
  // Null when the name cannot be had (reported once per id on stderr).
  const std::string* Name(uint64_t id) {
    auto it = names_.find(id);
    if (it == names_.end()) {
      std::u16string name;
      logvane::tResult r = ReadObjectName(api_, id, &name, nullptr);
      if (logvane::Failed(r)) {
        ReportFailure(ObjectOperation("GetObjectName", id), r);
        ++failures_;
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

class EventPrinter {
 public:
  // objectAt: offset of an object id in each record, or -1 for none.
  EventPrinter(const OpenedDatabase& db, bool json, int64_t objectAt, ObjectNames* names)
      : db_(db), json_(json), objectAt_(objectAt), names_(names) {}
  void Print(uint32_t segment, uint32_t index, const uint8_t* record) const {
    const std::string id = FormatId(index, logvane::PackHigh(db_.index, segment));
    const std::string hex = FormatHex(record, db_.recordSize);
    uint64_t objectId = 0;
    const std::string* name = nullptr;
    if (objectAt_ >= 0) {
      for (int k = 7; k >= 0; --k) objectId = objectId << 8 | record[objectAt_ + k];
      // Id 0 names no object.
      if (objectId != 0) name = names_->Name(objectId);
    }
    if (!json_) {
      if (objectAt_ < 0) {
        PrintLine(id + " " + hex);
      } else {
        PrintLine(id + " " + hex + " " + (objectId == 0 ? std::string("-") : name != nullptr ? *name : "?"));
      }
      return;
    }
    nlohmann::json line = {{"id", id}, {"segment", segment}, {"index", index}, {"record", hex}};
    if (objectAt_ >= 0) {
      line["object_id"] = FormatId(objectId);
      line["object"] = name != nullptr ? nlohmann::json(*name) : nlohmann::json(nullptr);
    }
    if (db_.spec.dynamic) {
      line["database"] = db_.spec.name;
    } else {
      line["database"] = db_.spec.fixedIndex;
    }
    PrintLine(line.dump());
  }

 private:
  const OpenedDatabase& db_;
  bool json_;
  int64_t objectAt_;
  ObjectNames* names_;
};

int RunEvents(Session& session, const EventsOptions& o) {
  DatabaseSpec spec;
  if (int status = ParseDatabaseSpec(o.database, &spec); status != kExitOk) return status;
  Start start;
  if (int status = ParseFrom(o.from, &start); status != kExitOk) return status;
  uint64_t count = kDefaultCount;
  if (o.count == "all") {
    count = UINT64_MAX;
  } else if (!o.count.empty() && !ParseCount(o.count, &count)) {
    return ReportUsage("-n takes a number or all, got '" + o.count + "'");
  }
  const bool json = o.output == "json";
  int64_t objectAt = -1;
  if (!o.objectAt.empty()) {
    uint64_t offset = 0;
    if (!ParseCount(o.objectAt, &offset) || offset > 0xFFFFFFFFu) {
      return ReportUsage("--object-at takes a byte offset in the record, got '" + o.objectAt + "'");
    }
    objectAt = int64_t(offset);
  }
  if (start.kind == Start::kId) {
    uint32_t byte = logvane::IdDatabase(logvane::IdHigh(start.value));
    // Dynamic indexes belong to one run of a service; only the range is known.
    bool fits = spec.dynamic ? byte >= logvane::FIRST_DYNAMIC_DATABASE && byte < logvane::ALL_DATABASES
                             : byte == spec.fixedIndex;
    if (!fits) return ReportUsage(fmt::format("--from: {} is no event id of database {}", FormatId(start.value), spec.Label()));
  }

  if (!session.Open()) return kExitFailure;
  OpenedDatabase db;
  if (int status = OpenDatabase(session, spec, 0, &db); status != kExitOk) return status;
  if (objectAt >= 0 && uint64_t(objectAt) + 8 > db.recordSize) {
    return ReportUsage(fmt::format("--object-at {}: an 8-byte object id there ends beyond the {}-byte records of database {}",
                                   objectAt, db.recordSize, spec.Label()));
  }
  SegmentMap map(session.api(), db.index, db.recordSize, db.folder);
  logvane::tResult r = map.Load(db.headerFirstSegment);
  if (logvane::Failed(r)) return ReportFailure(fmt::format("listing the segments of database {}", spec.Label()), r);
  if (map.empty() || count == 0) return kExitOk;

  // Where to begin: a segment and an index in it.
  uint32_t segment = map.first();
  uint64_t index = 0;
  uint32_t segmentCount = 0;
  switch (start.kind) {
    case Start::kStart:
      break;
    case Start::kId: {
      segment = logvane::IdLocalHigh(logvane::IdHigh(start.value));
      index = logvane::IdLow(start.value);
      bool member = false;
      r = map.Contains(segment, &member);
      if (logvane::Failed(r)) return ReportFailure("GetEvents", r);
      if (!member) return ReportError(fmt::format("database {} holds no segment {}", spec.Label(), segment));
      if (logvane::Failed(r = map.Count(segment, &segmentCount))) return ReportFailure("GetEvents", r);
      if (index >= segmentCount) {
        return ReportFailure(fmt::format("GetEvents({}) : no such event", FormatId(start.value)),
                             logvane::LGV_E_INDEX_BEYOND_RECORDS);
      }
      break;
    }
    case Start::kOrdinal: {
      index = start.value;
      for (;;) {
        if (logvane::Failed(r = map.Count(segment, &segmentCount))) return ReportFailure("GetEvents", r);
        if (index < segmentCount || segment == map.last()) break;
        index -= segmentCount;
        segment = map.Next(segment);
      }
      break;
    }
    case Start::kEnd: {
      // Walk back from the last segment until COUNT records are covered.
      uint64_t need = count;
      segment = map.last();
      for (;;) {
        if (logvane::Failed(r = map.Count(segment, &segmentCount))) return ReportFailure("GetEvents", r);
        if (segmentCount >= need) {
          index = segmentCount - need;
          break;
        }
        need -= segmentCount;
        if (segment == map.first()) {
          index = 0;
          break;
        }
        segment = map.Previous(segment);
      }
      break;
    }
  }

  ObjectNames names(session.api());
  EventPrinter printer(db, json, objectAt, &names);
  const uint32_t batch = std::max<uint32_t>(1, std::min<uint32_t>(kBatch, kBatchBytes / db.recordSize));
  std::vector<uint8_t> buffer(size_t(db.recordSize) * batch);
  uint64_t remaining = count;
  for (;;) {
    if (logvane::Failed(r = map.Count(segment, &segmentCount))) return ReportFailure("GetEvents", r);
    while (index < segmentCount && remaining > 0) {
      // Never more than the segment holds: the read stays in this segment.
      uint32_t want = uint32_t(std::min<uint64_t>({segmentCount - index, remaining, batch}));
      uint32_t got = 0;
      r = session.api()->GetEvents(db.index, uint32_t(index), segment, buffer.data(), want * db.recordSize, want,
                                   &got, nullptr);
      got = std::min(got, want);
      for (uint32_t i = 0; i < got; ++i) {
        printer.Print(segment, uint32_t(index + i), buffer.data() + size_t(i) * db.recordSize);
      }
      if (logvane::Failed(r)) {
        return ReportFailure(fmt::format("GetEvents({})", FormatId(uint32_t(index + got), logvane::PackHigh(db.index, segment))), r);
      }
      if (got < want) {
        return ReportError(fmt::format("segment {} of database {} ended after {} of {} records", segment,
                                       spec.Label(), index + got, segmentCount));
      }
      index += got;
      remaining -= got;
    }
    if (remaining == 0 || segment == map.last()) break;
    segment = map.Next(segment);
    index = 0;
  }
  return names.failures() == 0 ? kExitOk : kExitFailure;
}

}  // namespace

void DefineEventsCommand(CLI::App& app, CommandRun* run) {
  auto o = std::make_shared<EventsOptions>();
  CLI::App* sub = app.add_subcommand("events", "print consecutive events with their ids");
  sub->add_option("database", o->database, "0..47, or the name of a dynamic database")->required();
  sub->add_option("--from", o->from, "start, end (the last COUNT), an event id, or an ordinal from the start")
      ->capture_default_str();
  sub->add_option("-n,--count", o->count, "how many events, or all (default 10)");
  sub->add_option("-o,--output", o->output, "hex: id and record per line; json: one object per line")
      ->check(CLI::IsMember({"hex", "json"}))
      ->capture_default_str();
  sub->add_option("--object-at", o->objectAt,
                  "byte offset of a little-endian object id in each record: print that object's full name beside it");
  sub->callback([o, run] { *run = [o](Session& s) { return RunEvents(s, *o); }; });
}

}  // namespace lgvcli
