/*
 * Turns a UTC date or an @ count of seconds into whole seconds since 1970 plus a fraction, then
 * shifts and scales both to a file time; the output is written only on success.
 */
#include "event_time.h"

#include <cstdio>
#include <ctime>

namespace lgvcli {

bool ParseTime(const std::string& text, uint64_t* fileTime) {
  constexpr int64_t kEpochDelta = 11644473600;
  constexpr uint64_t kUnits = 10000000;
  if (text.empty()) return false;
  int64_t seconds = 0;
  uint64_t fraction = 0;  // 100-ns units
  if (text[0] == '@') {
    long long v = 0;
    int used = 0;
    // %n gives the characters consumed, so trailing text as in "@12x" is refused.
    if (std::sscanf(text.c_str() + 1, "%lld%n", &v, &used) != 1 || size_t(used) + 1 != text.size()) return false;
    seconds = v;
  } else {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
    // Requiring ten characters refuses unpadded dates such as 2024-5-1.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3 || used != 10) return false;
    size_t at = 10;
    if (at < text.size()) {
      if (text[at] != 'T' && text[at] != ' ') return false;
      int more = 0;
      if (std::sscanf(text.c_str() + at + 1, "%2d:%2d:%2d%n", &h, &mi, &s, &more) != 3 || more != 8) return false;
      at += 9;
      if (at < text.size() && text[at] == '.') {
        uint64_t scale = kUnits / 10;
        ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
          // ".25" adds 2000000 and 500000; from the eighth digit on scale is 0, so further digits
          // are accepted but add nothing.
          fraction += uint64_t(text[at] - '0') * scale;
          scale /= 10;
          ++at;
        }
      }
      if (at < text.size() && text[at] == 'Z') ++at;
      if (at != text.size()) return false;
    }
    // Second 60 admits a leap second, which timegm carries into the next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    seconds = int64_t(timegm(&tm));
  }
  // An earlier time would make the sum negative and wrap when cast to unsigned.
  if (seconds < -kEpochDelta) return false;
  *fileTime = uint64_t(seconds + kEpochDelta) * kUnits + fraction;
  return true;
}

}  // namespace lgvcli
