// What a report says about one database: the figures every renderer (text,
// JSON, HTML) shows, put together once by the tally and the segment survey.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lgvcli::report {

struct NamedCount {
  std::string name;  // an object's full name, a named value, "none", or an integer as text
  uint64_t records = 0;
  enum class Form { kText, kNumber, kNone } form = Form::kText;  // what name is, for JSON
};

// The most frequent values of one field (or of the folders of one).
struct TopList {
  std::string title;                // "file", "folder of file", "program", "uid"
  std::string key;                  // the JSON key: "file", "file_folder", "file_folder2", "program", "uid"
  bool objects = false;             // names of objects (else integers)
  std::vector<NamedCount> entries;  // largest first
  uint64_t counted = 0;             // records that had a value (object id 0 names none)
  uint64_t undercount = 0;          // each count may be low by this much; 0: exact
};

struct TimelineRow {
  uint64_t start = 0;  // file time (100 ns since 1601 UTC) of the row's start
  uint64_t records = 0;
  std::vector<uint64_t> byCategory;  // as ReportFigures::categories
};

// One thing that says data is missing.
struct MissingEntry {
  enum class Kind {
    kRecords,         // records that say events were not stored: overflow, lost, gap
    kDamagedSegment,  // events.dat is there but not a record file of the database's size
    kSetAside,        // own files of the segment kept as .damaged copies
    kMissingSegment,  // an id between kept segments without any of its files
    kDropped,         // segments below the oldest kept one: dropped by retention
    kUnread,          // records the pass could not read: dropped or purged while read, set aside
  };
  Kind kind = Kind::kRecords;
  std::string what;           // the category name for kRecords; "damaged", "set-aside", "missing", "dropped", "unread"
  uint32_t firstSegment = 0;  // segments concerned (0: none)
  uint32_t lastSegment = 0;
  uint64_t records = 0;  // kRecords: how many such records; kUnread: how many (at least) were lost;
                         // kSetAside: records of the segment that still read
  uint64_t from = 0;     // file times the entry covers (0: not known)
  uint64_t to = 0;
  std::string detail;  // a file, or what is known of the loss
};

struct ReportFigures {
  std::string database;  // label: "5" or the dynamic name
  bool databaseDynamic = false;
  uint64_t askedSince = 0;           // 0: none
  uint64_t askedUntil = UINT64_MAX;  // UINT64_MAX: none
  std::vector<std::string> filters;  // as given
  bool hasTimeField = false;
  uint64_t first = 0;  // times of the first and last record counted (0: none)
  uint64_t last = 0;
  uint64_t records = 0;
  std::string categoryField;           // the field records are counted by, empty for none
  std::vector<NamedCount> categories;  // by value
  std::vector<TopList> tops;
  uint64_t bucketWidth = 0;  // file-time units; 0: no timeline
  std::vector<TimelineRow> timeline;
  std::vector<MissingEntry> missing;
  std::string zone;        // the zone times are shown in: "UTC" or the local one
  int64_t zoneOffset = 0;  // its seconds east of UTC at the span's start
};

}  // namespace lgvcli::report
