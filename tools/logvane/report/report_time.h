// Times as a report shows them: in the local zone (or UTC with --utc) for
// people, ISO 8601 UTC for JSON.
#pragma once

#include <cstdint>
#include <string>

namespace lgvcli::report {

struct ShownZone {
  bool utc = false;
  std::string name;    // "UTC" or the local zone's abbreviation at the span's start
  int64_t offset = 0;  // seconds east of UTC at the span's start
};

// The zone at file time t (local unless utc).
ShownZone ZoneAt(uint64_t t, bool utc);

// "2026-12-31 20:57:28" in the shown zone (local times in the zone in
// force at t); with millis, ".331" after the seconds. 0 is "-".
std::string ShownTime(uint64_t t, bool utc, bool millis = false);

// A timeline row's start as precise as its width (file-time units) needs: a
// date for rows of days, minutes for minutes and hours, then seconds, then
// milliseconds.
std::string RowLabel(uint64_t start, uint64_t width, bool utc);

// "2026-12-31T20:57:28.3310000Z"; 0 is empty.
std::string IsoTime(uint64_t t);

}  // namespace lgvcli::report
