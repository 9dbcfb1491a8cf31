// Times the command line reads (--since, --until) and prints (the short
// form of events), in the local time zone unless told otherwise. The local
// zone is $TZ when set (a zone name such as "Europe/Berlin", with or without
// a leading ':'), else the system's (/etc/localtime). Calendar arithmetic and
// time zones come from the date library (the compiler's <chrono> has no
// current_zone yet). Not thread-safe: the command line reads and prints
// times on one thread.
//
// Accepted (kAcceptedTimes says the same to a user):
//   2024-05-01                          local midnight
//   2024-05-01 10:00[:00[.fff]]         local time; "T" may stand for the space
//   ... with "Z" or an offset appended  UTC, or "+02:00" / "-0500" from it
//   @1714557600                         seconds since 1970 UTC
//   -30s, -30m, -1h, -2d, -1w           so long before now
//   now, today, yesterday, tomorrow     today: local midnight
// Impossible dates and times (2024-02-31, 25:00) are refused.
#pragma once

#include <cstdint>
#include <string>

namespace lgvcli {

// The accepted forms, one line, for error messages.
extern const char kAcceptedTimes[];

// As a file time (100-ns units since 1601 UTC). nowFileTime is "now" for
// the relative forms. False with *error saying why (and the accepted forms).
[[nodiscard]] bool ParseTime(const std::string& text, uint64_t nowFileTime, uint64_t* fileTime, std::string* error);
// The same against the system clock.
[[nodiscard]] bool ParseTime(const std::string& text, uint64_t* fileTime, std::string* error);

// "2026-12-31 20:57:28.331" (milliseconds, truncated) in local time, or in
// UTC when utc is set. An empty string for 0 (no time).
std::string FormatShortTime(uint64_t fileTime, bool utc);
// The same appended to *out (nothing for 0).
void AppendShortTime(std::string* out, uint64_t fileTime, bool utc);

// The system clock as a file time.
uint64_t NowFileTime();

}  // namespace lgvcli
