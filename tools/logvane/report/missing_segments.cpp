/*
 * Turns a database's segment list into entries for what is dropped, missing, damaged or set aside
 * within a time span. FindMissingSegments looks before the oldest segment first, then walks the
 * list, skips segments outside the span and hands the others to SegmentProblems. The list has to
 * be in ascending id order, because gaps and end times both come from comparing neighbours.
 */
#include "report/missing_segments.h"

#include <string>

#include <fmt/format.h>

#include "report/bucket_choice.h"

namespace lgvcli::report {
namespace {

using logvane::survey::SegmentEntry;

constexpr int64_t kEpochDelta = 11644473600;  // seconds from 1601-01-01 to 1970-01-01

// Both ends are inclusive. A 0 leaves that side open, which is how the last segment, having no
// successor, reaches to the end of time.
bool Overlaps(uint64_t from, uint64_t to, uint64_t since, uint64_t until) {
  return (from == 0 || from <= until) && (to == 0 || to >= since);
}

std::string SetAsideNames(const SegmentEntry& s) {
  std::string names;
  for (const auto& f : s.files) {
    if (!f.setAside) continue;
    if (!names.empty()) names += ", ";
    names += f.name;
  }
  return names;
}

// The entries of one segment: its events.dat damaged or set aside, or
// other files of it set aside (its names are lost, its records still read).
void SegmentProblems(const SegmentEntry& s, uint32_t recordSize, uint64_t from, uint64_t to,
                     std::vector<MissingEntry>* out) {
  const std::string setAside = SetAsideNames(s);
  if (s.hasEvents && s.recordSize != recordSize) {
    out->push_back(
        MissingEntry{MissingEntry::Kind::kDamagedSegment, "damaged", s.id, s.id, 0, from, to,
                     fmt::format("{:08X}_events.dat is not a record file of {}-byte records", s.id, recordSize)});
  }
  // Independent of the check above: an events.dat of another record size plus a file set aside
  // gives two entries, the second with 0 records. A missing events.dat gets its own entry only
  // when no file was set aside.
  if (!setAside.empty()) {
    out->push_back(MissingEntry{MissingEntry::Kind::kSetAside, "set-aside", s.id, s.id,
                                s.hasEvents && s.recordSize == recordSize ? s.records : 0, from, to,
                                "kept aside as damaged: " + setAside});
  } else if (!s.hasEvents) {
    out->push_back(MissingEntry{MissingEntry::Kind::kDamagedSegment, "damaged", s.id, s.id, 0, from, to,
                                fmt::format("{:08X}_events.dat is missing", s.id)});
  }
}

}  // namespace

uint64_t UnixToFileTime(int64_t seconds) {
  if (seconds <= -kEpochDelta) return 0;
  return uint64_t(seconds + kEpochDelta) * kUnitsPerSecond;
}

void FindMissingSegments(const logvane::survey::DatabaseEntry& db, uint32_t recordSize, uint64_t since, uint64_t until,
                         std::vector<MissingEntry>* out) {
  const auto& list = db.segments;
  if (list.empty()) return;
  const uint64_t oldest = UnixToFileTime(list.front().created);
  // Ids start at 1 (again after a purge) and retention drops from the front.
  if (list.front().id > 1 && (since == 0 || oldest == 0 || since < oldest)) {
    // With 5 as the oldest id kept, this reports ids 1 to 4. A span that starts at or after that
    // segment's creation gets no such entry.
    out->push_back(MissingEntry{MissingEntry::Kind::kDropped, "dropped", 1, list.front().id - 1, 0, 0, oldest,
                                "dropped by retention: every record before the oldest segment kept is gone"});
  }
  for (size_t k = 0; k < list.size(); ++k) {
    const uint64_t from = UnixToFileTime(list[k].created);
    const uint64_t to = k + 1 < list.size() ? UnixToFileTime(list[k + 1].created) : 0;
    if (!Overlaps(from, to, since, until)) continue;
    SegmentProblems(list[k], recordSize, from, to, out);
    // Kept ids 3 and 7 report 4 to 6 as missing. The entry carries the times of segment 3, whose
    // stretch runs up to the creation of 7 and so takes in the gap.
    if (k + 1 < list.size() && list[k + 1].id > list[k].id + 1) {
      out->push_back(MissingEntry{MissingEntry::Kind::kMissingSegment, "missing", list[k].id + 1, list[k + 1].id - 1, 0,
                                  from, to, "no file of these segments is left"});
    }
  }
}

}  // namespace lgvcli::report
