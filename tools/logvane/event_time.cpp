// The times --since and --until take, read through the date library's
// time-zone support, and the times records print with.
#include "event_time.h"

// GCC 12 at -O2 reports a field of the date library's parser as maybe
// uninitialized inside from_stream; the library sets it before any use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cstdlib>
#include <iterator>
#include <sstream>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

namespace lgvcli {

const char kAcceptedTimes[] =
    "YYYY-MM-DD [HH:MM[:SS[.fff]]] in local time (T may stand for the space; append Z for UTC or an offset "
    "such as +02:00), @UNIXSECONDS, -30s, -30m, -1h, -2d, -1w, now, today, yesterday, tomorrow";

namespace {

// File times count 100-ns units; their epoch is 1601-01-01 UTC.
using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
constexpr int64_t kEpochDeltaSeconds = 11644473600;

date::sys_time<Ticks> FromFileTime(uint64_t fileTime) {
  return date::sys_time<Ticks>(Ticks(int64_t(fileTime)) - std::chrono::seconds(kEpochDeltaSeconds));
}

bool ToFileTime(date::sys_time<Ticks> t, uint64_t* fileTime) {
  const int64_t ticks = (t.time_since_epoch() + std::chrono::seconds(kEpochDeltaSeconds)).count();
  if (ticks < 0) return false;
  *fileTime = uint64_t(ticks);
  return true;
}

// $TZ when it names a zone, else the system's; null when neither can be
// had (then local time is UTC). Looked up again only when $TZ changes.
const date::time_zone* LocalZone() {
  static std::string lastTz = "\x01";  // no $TZ is ever this
  static const date::time_zone* zone = nullptr;
  // Looked at on every call ($TZ may change in a run); compared in place,
  // as short lines ask for every record.
  const char* tz = std::getenv("TZ");
  if (tz == nullptr ? lastTz.empty() : lastTz == tz) return zone;
  const std::string now = tz == nullptr ? std::string() : std::string(tz);
  lastTz = now;
  try {
    zone = now.empty() ? date::current_zone() : date::locate_zone(now[0] == ':' ? now.substr(1) : now);
  } catch (const std::exception&) {
    zone = nullptr;
  }
  return zone;
}

date::sys_time<Ticks> LocalToSys(date::local_time<Ticks> t) {
  const date::time_zone* zone = LocalZone();
  if (zone == nullptr) return date::sys_time<Ticks>(t.time_since_epoch());
  // A local time skipped by a change to summer time is taken as the change;
  // one that happens twice, as the first.
  return zone->to_sys(t, date::choose::earliest);
}

date::local_time<Ticks> SysToLocal(date::sys_time<Ticks> t) {
  const date::time_zone* zone = LocalZone();
  if (zone == nullptr) return date::local_time<Ticks>(t.time_since_epoch());
  return zone->to_local(t);
}

bool ParseCalendar(const std::string& text, date::sys_time<Ticks>* out) {
  static const char* const kDates[] = {"%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%dT%H:%M",
                                       "%Y-%m-%d"};
  static const char* const kZones[] = {"", "Z", "%Ez", "%z"};
  for (const char* zoneForm : kZones) {
    for (const char* dateForm : kDates) {
      std::istringstream in(text);
      date::local_time<Ticks> t;
      std::chrono::minutes offset{0};
      const std::string form = std::string(dateForm) + zoneForm;
      date::from_stream(in, form.c_str(), t, static_cast<std::string*>(nullptr), &offset);
      if (in.fail() || in.peek() != std::char_traits<char>::eof()) continue;
      *out = *zoneForm == '\0' ? LocalToSys(t) : date::sys_time<Ticks>(t.time_since_epoch()) - offset;
      return true;
    }
  }
  return false;
}

bool ParseRelative(const std::string& text, date::sys_time<Ticks> now, date::sys_time<Ticks>* out) {
  if (text == "now") {
    *out = now;
    return true;
  }
  const int days = text == "today" ? 0 : text == "yesterday" ? -1 : text == "tomorrow" ? 1 : 2;
  if (days != 2) {
    const auto midnight = date::floor<date::days>(SysToLocal(now)) + date::days(days);
    *out = LocalToSys(date::local_time<Ticks>(midnight));
    return true;
  }
  if (text.size() < 3 || text[0] != '-' || text.size() > 12) return false;
  int64_t count = 0;
  for (size_t k = 1; k + 1 < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
    count = count * 10 + (text[k] - '0');
  }
  static const struct {
    char unit;
    int64_t seconds;
  } kUnits[] = {{'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}, {'w', 7 * 86400}};
  for (const auto& u : kUnits) {
    if (text.back() == u.unit) {
      *out = now - std::chrono::seconds(count * u.seconds);
      return true;
    }
  }
  return false;
}

bool ParseUnixSeconds(const std::string& text, date::sys_time<Ticks>* out) {
  if (text.size() < 2 || text[0] != '@') return false;
  std::istringstream in(text.substr(1));
  long long seconds = 0;
  in >> seconds;
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) return false;
  if (seconds < -kEpochDeltaSeconds || seconds > int64_t(INT64_MAX / 10000000) - kEpochDeltaSeconds) return false;
  *out = date::sys_time<Ticks>(std::chrono::seconds(seconds));
  return true;
}

}  // namespace

uint64_t NowFileTime() {
  uint64_t now = 0;
  (void)ToFileTime(date::floor<Ticks>(std::chrono::system_clock::now()), &now);
  return now;
}

bool ParseTime(const std::string& text, uint64_t* fileTime, std::string* error) {
  return ParseTime(text, NowFileTime(), fileTime, error);
}

bool ParseTime(const std::string& text, uint64_t nowFileTime, uint64_t* fileTime, std::string* error) {
  date::sys_time<Ticks> t;
  bool parsed = false;
  try {
    parsed =
        ParseUnixSeconds(text, &t) || ParseRelative(text, FromFileTime(nowFileTime), &t) || ParseCalendar(text, &t);
  } catch (const std::exception& e) {
    *error = fmt::format("'{}': {}", text, e.what());
    return false;
  }
  if (!parsed) {
    *error = fmt::format("'{}' is no time (accepted: {})", text, kAcceptedTimes);
    return false;
  }
  if (!ToFileTime(t, fileTime)) {
    *error = fmt::format("'{}' is before 1601", text);
    return false;
  }
  return true;
}

std::string FormatShortTime(uint64_t fileTime, bool utc) {
  std::string out;
  AppendShortTime(&out, fileTime, utc);
  return out;
}

void AppendShortTime(std::string* out, uint64_t fileTime, bool utc) {
  if (fileTime == 0) return;
  using std::chrono::milliseconds;
  const auto t = date::floor<milliseconds>(FromFileTime(fileTime));
  // One zone lookup per span of one offset (records come in time order), and
  // the digits by fmt: a reader prints millions of these.
  static date::sys_seconds spanBegin{}, spanEnd{};
  static std::chrono::seconds offset{0};
  static const date::time_zone* spanZone = nullptr;
  std::chrono::seconds shift{0};
  if (!utc) {
    const date::time_zone* zone = LocalZone();
    const auto seconds = date::floor<std::chrono::seconds>(t);
    if (zone != nullptr && (zone != spanZone || seconds < spanBegin || seconds >= spanEnd)) {
      const date::sys_info info = zone->get_info(seconds);
      spanBegin = info.begin;
      spanEnd = info.end;
      offset = info.offset;
      spanZone = zone;
    }
    if (zone != nullptr) shift = offset;
  }
  const auto local = t.time_since_epoch() + shift;
  const auto days = date::floor<date::days>(local);
  const date::year_month_day ymd{date::sys_days(days)};
  const auto ms = (local - days).count();
  fmt::format_to(std::back_inserter(*out), "{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", int(ymd.year()),
                 unsigned(ymd.month()), unsigned(ymd.day()), ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

}  // namespace lgvcli
