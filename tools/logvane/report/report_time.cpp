/*
 * Turns file times, 100 ns units since 1601, into the text a report shows. ZoneAt and ShownTime
 * share one calendar conversion, and RowLabel shortens what ShownTime returns.
 */
#include "report/report_time.h"

#include <ctime>

#include <fmt/format.h>

#include "record_layout.h"
#include "report/bucket_choice.h"

namespace lgvcli::report {
namespace {

constexpr int64_t kEpochDelta = 11644473600;  // seconds from 1601-01-01 to 1970-01-01

// The division drops the fraction of a second, so ShownTime takes the milliseconds from t itself.
bool Broken(uint64_t t, bool utc, struct tm* tm) {
  const time_t seconds = time_t(int64_t(t / kUnitsPerSecond) - kEpochDelta);
  return utc ? gmtime_r(&seconds, tm) != nullptr : localtime_r(&seconds, tm) != nullptr;
}

}  // namespace

ShownZone ZoneAt(uint64_t t, bool utc) {
  ShownZone zone{utc, "UTC", 0};
  struct tm tm {};
  // Without a usable time the zone stays "UTC" with offset 0, even if local was asked for.
  if (utc || t == 0 || !Broken(t, false, &tm)) return zone;
  zone.offset = tm.tm_gmtoff;
  zone.name = tm.tm_zone != nullptr ? tm.tm_zone : "local";
  return zone;
}

std::string ShownTime(uint64_t t, bool utc, bool millis) {
  struct tm tm {};
  if (t == 0 || !Broken(t, utc, &tm)) return "-";
  char buf[40];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  if (!millis) return buf;
  // A remainder of 3310000 units gives ".331".
  return fmt::format("{}.{:03}", buf, t % kUnitsPerSecond / 10000);
}

std::string IsoTime(uint64_t t) { return t == 0 ? std::string() : FormatFileTimeExact(t); }

// A row's start as precise as its width needs: a date for days, minutes
// for minutes and hours, seconds, milliseconds.
std::string RowLabel(uint64_t start, uint64_t width, bool utc) {
  if (width < kUnitsPerSecond) return ShownTime(start, utc, true);
  std::string text = ShownTime(start, utc);
  // Ten characters hold the date, sixteen reach the minutes; a "-" passes unchanged.
  if (width >= 24 * 3600 * kUnitsPerSecond) return text.substr(0, 10);
  if (width >= 60 * kUnitsPerSecond) return text.substr(0, 16);
  return text;
}

}  // namespace lgvcli::report
