// The report as one JSON object (docs/cli-json.md, "report").
#include <nlohmann/json.hpp>

#include "report/bucket_choice.h"
#include "report/report_render.h"
#include "report/report_time.h"

namespace lgvcli::report {
namespace {

using nlohmann::json;

// In the figures a time of 0 means none or not known, so it becomes null instead of a date in
// 1601.
json Time(uint64_t t) { return t == 0 ? json(nullptr) : json(IsoTime(t)); }

// Whole seconds as an integer, milliseconds as a fraction; null: no timeline.
json BucketSeconds(uint64_t width) {
  // In units of 100 ns, a width of 600,000,000 gives the integer 60 and one of 5,000,000 gives
  // 0.5. The conversion to double comes before the division, which would otherwise cut 0.5 to 0.
  if (width == 0) return nullptr;
  if (width % kUnitsPerSecond == 0) return width / kUnitsPerSecond;
  return double(width) / double(kUnitsPerSecond);
}

json Tops(const ReportFigures& f) {
  json tops = json::object();
  for (const TopList& t : f.tops) {
    // Made an array from the start, so a field without values gives [] and not null.
    json values = json::array();
    for (const NamedCount& e : t.entries) {
      if (t.objects) {
        values.push_back({{"name", e.name}, {"events", e.records}});
      } else {
        // The form, not the look of the text, decides the type: "42" as kNumber becomes 42, as
        // kText it stays a string. json::parse throws on text that is not JSON, so kNumber must
        // come with a plain integer.
        const json value = e.form == NamedCount::Form::kNone     ? json(nullptr)
                           : e.form == NamedCount::Form::kNumber ? json::parse(e.name)
                                                                 : json(e.name);
        values.push_back({{"value", value}, {"events", e.records}});
      }
    }
    tops[t.key] = {{"events", t.counted}, {"undercount", t.undercount}, {"values", values}};
  }
  return tops;
}

json Timeline(const ReportFigures& f) {
  json rows = json::array();
  for (const TimelineRow& r : f.timeline) {
    json row = {{"start", IsoTime(r.start)}, {"events", r.records}};
    if (!r.byCategory.empty()) {
      json by = json::object();
      // Stops at the shorter of the two lists. Categories without records in this row are left
      // out, so an absent name means 0.
      for (size_t k = 0; k < r.byCategory.size() && k < f.categories.size(); ++k) {
        if (r.byCategory[k] > 0) by[f.categories[k].name] = r.byCategory[k];
      }
      row["categories"] = by;
    }
    rows.push_back(row);
  }
  return rows;
}

// Needed because MissingEntry::what holds a category name for kRecords. The switch has no default,
// so a compiler that warns of unhandled enumerators can point here when a kind is added.
const char* KindWord(MissingEntry::Kind kind) {
  switch (kind) {
    case MissingEntry::Kind::kRecords: return "records";
    case MissingEntry::Kind::kDamagedSegment: return "damaged";
    case MissingEntry::Kind::kSetAside: return "set-aside";
    case MissingEntry::Kind::kMissingSegment: return "missing";
    case MissingEntry::Kind::kDropped: return "dropped";
    case MissingEntry::Kind::kUnread: return "unread";
  }
  return "?";
}

json Missing(const ReportFigures& f) {
  json list = json::array();
  for (const MissingEntry& m : f.missing) {
    json entry = {{"what", KindWord(m.kind)}, {"from", Time(m.from)}, {"to", Time(m.to)}};
    // Entries of this kind come from records and have a name and a count; the others concern
    // segments and have a range and a detail.
    if (m.kind == MissingEntry::Kind::kRecords) {
      entry["name"] = m.what;
      entry["events"] = m.records;
    } else {
      entry["first_segment"] = m.firstSegment;
      entry["last_segment"] = m.lastSegment;
      entry["detail"] = m.detail;
      if (m.kind == MissingEntry::Kind::kSetAside || m.kind == MissingEntry::Kind::kUnread) entry["events"] = m.records;
    }
    list.push_back(entry);
  }
  return list;
}

}  // namespace

std::string RenderJson(const ReportFigures& f) {
  json categories = json::array();
  for (const NamedCount& c : f.categories) categories.push_back({{"name", c.name}, {"events", c.records}});
  // A fixed database's label must be digits: std::stoul turns "5" into 5 and throws on other text.
  // An open end is UINT64_MAX, not 0, so "until" needs its own test before Time. nlohmann::json
  // sorts keys, so the output does not keep the order written here.
  json out = {
      {"database", f.databaseDynamic ? json(f.database) : json(std::stoul(f.database))},
      {"since", Time(f.askedSince)},
      {"until", f.askedUntil == UINT64_MAX ? json(nullptr) : Time(f.askedUntil)},
      {"where", f.filters},
      {"first", Time(f.first)},
      {"last", Time(f.last)},
      {"events", f.records},
      {"by", f.categoryField.empty() ? json(nullptr) : json(f.categoryField)},
      {"categories", categories},
      {"top", Tops(f)},
      {"bucket_seconds", BucketSeconds(f.bucketWidth)},
      {"timeline", Timeline(f)},
      {"missing", Missing(f)},
  };
  // Indent -1 keeps the object on one line. The replace handler puts U+FFFD for invalid UTF-8,
  // where the default would throw and lose the report.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace lgvcli::report
