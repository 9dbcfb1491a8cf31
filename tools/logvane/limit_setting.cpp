/*
 * Turns NAME=VALUE limits into typed settings and parses the counts, sizes and ages they hold. One
 * table ties each limit name to its type and unit; the unit picks the parser and the wording of
 * the error, and the name predicates search the same table. The parsers all rest on ParseCount,
 * which takes decimal digits alone and refuses overflow, and they write their result only on
 * success.
 */
#include "limit_setting.h"

#include <cstring>
#include <limits>

#include "logvane/constants.h"

namespace lgvcli {
namespace {

// The order matters: ParseLimit uses the value as an index into kUnitHelp.
enum class Unit { kCount, kSize, kAge };

struct LimitName {
  const char* name;
  uint32_t type;
  Unit unit;
};

constexpr LimitName kLimits[] = {
    {"segment-events", logvane::LIMIT_SEGMENT_EVENTS, Unit::kCount},
    {"segment-bytes", logvane::LIMIT_SEGMENT_BYTES, Unit::kSize},
    {"segment-age", logvane::LIMIT_SEGMENT_AGE, Unit::kAge},
    {"total-events", logvane::LIMIT_TOTAL_EVENTS, Unit::kCount},
    {"total-bytes", logvane::LIMIT_TOTAL_BYTES, Unit::kSize},
    {"oldest-age", logvane::LIMIT_OLDEST_AGE, Unit::kAge},
    {"service-bytes", logvane::LIMIT_SERVICE_BYTES, Unit::kSize},
};

// suffixes and factors run in parallel: the last character's place in suffixes picks its factor.
// With "smhd", 90m gives 90 * 60 = 5400, and a bare 90 keeps factor 1. A lone suffix leaves an
// empty text, which ParseCount refuses.
bool ParseScaled(std::string_view text, uint64_t* value, std::string_view suffixes, const uint64_t* factors) {
  if (text.empty()) return false;
  uint64_t factor = 1;
  size_t at = suffixes.find(text.back());
  if (at != std::string_view::npos) {
    factor = factors[at];
    text.remove_suffix(1);
  }
  uint64_t number;
  if (!ParseCount(text, &number)) return false;
  if (number > std::numeric_limits<uint64_t>::max() / factor) return false;
  *value = number * factor;
  return true;
}

const LimitName* FindLimit(std::string_view name) {
  for (const LimitName& l : kLimits) {
    if (name == l.name) return &l;
  }
  return nullptr;
}

}  // namespace

bool IsSizeLimitName(std::string_view name) {
  const LimitName* l = FindLimit(name);
  return l != nullptr && l->unit == Unit::kSize;
}

bool IsAgeLimitName(std::string_view name) {
  const LimitName* l = FindLimit(name);
  return l != nullptr && l->unit == Unit::kAge;
}

bool ParseCount(std::string_view text, uint64_t* value) {
  // The largest uint64_t, 18446744073709551615, has 20 digits; a longer text is refused even when
  // it only has leading zeros.
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t d = uint64_t(c - '0');
    // Tested before the multiplication, which would wrap: at v = 1844674407370955161 a further 5
    // still fits, a 6 does not.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  *value = v;
  return true;
}

bool ParseSize(std::string_view text, uint64_t* value) {
  // NUMBER[.DIGITS] then one of B K M G T P E (either case; powers of 1024),
  // or a bare count of bytes: what FormatSize prints reads back.
  static constexpr char kUnits[] = "BKMGTPE";
  if (text.empty()) return false;
  // With whole below 2^64 and factor at most 2^60 the product fits in 128 bits, so one range test
  // at the end is enough.
  unsigned __int128 factor = 1;
  const char last = char(text.back() >= 'a' && text.back() <= 'z' ? text.back() - 'a' + 'A' : text.back());
  // strchr also finds the terminating '\0' of kUnits, so a NUL as last character has to be ruled
  // out separately.
  if (const char* unit = std::strchr(kUnits, last); unit != nullptr && last != '\0') {
    for (const char* u = kUnits; u != unit; ++u) factor *= 1024;
    text.remove_suffix(1);
  }
  const size_t dot = text.find('.');
  uint64_t whole = 0;
  if (!ParseCount(text.substr(0, dot), &whole)) return false;
  unsigned __int128 fraction = 0, denominator = 1;
  if (dot != std::string_view::npos) {
    const std::string_view digits = text.substr(dot + 1);
    if (digits.empty() || digits.size() > 9 || factor == 1) return false;  // no tenths of a byte
    uint64_t f = 0;
    if (!ParseCount(digits, &f)) return false;
    fraction = f;
    for (size_t k = 0; k < digits.size(); ++k) denominator *= 10;
  }
  // Rounds the fraction to the nearest byte: 1.3K is 1024 + (3 * 1024 + 5) / 10 = 1024 + 307 =
  // 1331.
  const unsigned __int128 bytes = whole * factor + (fraction * factor + denominator / 2) / denominator;
  if (bytes > std::numeric_limits<uint64_t>::max()) return false;
  *value = uint64_t(bytes);
  return true;
}

bool ParseAge(std::string_view text, uint64_t* seconds) {
  static constexpr uint64_t kFactors[] = {1, 60, 3600, 86400};
  return ParseScaled(text, seconds, "smhd", kFactors);
}

bool ParseLimit(std::string_view text, LimitSetting* out, std::string* error) {
  size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    *error = "expected NAME=VALUE, got '" + std::string(text) + "'";
    return false;
  }
  std::string_view name = text.substr(0, eq);
  std::string_view value = text.substr(eq + 1);
  for (const LimitName& l : kLimits) {
    if (name != l.name) continue;
    bool ok = false;
    switch (l.unit) {
      case Unit::kCount: ok = ParseCount(value, &out->value); break;
      case Unit::kSize: ok = ParseSize(value, &out->value); break;
      case Unit::kAge: ok = ParseAge(value, &out->value); break;
    }
    if (!ok) {
      static constexpr const char* kUnitHelp[] = {"a number of events", "a size such as 4096, 64K, 10M, 2G or 1.5T",
                                                  "an age such as 90, 90s, 15m, 12h or 7d"};
      *error = "limit " + std::string(name) + " takes " + kUnitHelp[int(l.unit)] + ", got '" + std::string(value) + "'";
      return false;
    }
    // Reached only after the value parsed, so a failure leaves all of *out unchanged.
    out->name = std::string(name);
    out->type = l.type;
    out->serviceWide = l.type == logvane::LIMIT_SERVICE_BYTES;
    return true;
  }
  std::string known;
  for (const LimitName& l : kLimits) known += std::string(known.empty() ? "" : ", ") + l.name;
  *error = "unknown limit '" + std::string(name) + "' (known: " + known + ")";
  return false;
}

// On failure *out keeps the settings parsed before the bad one. A limit given twice yields two
// entries, in the order given.
bool ParseLimits(const std::vector<std::string>& texts, std::vector<LimitSetting>* out, std::string* error) {
  out->clear();
  for (const std::string& text : texts) {
    LimitSetting l;
    if (!ParseLimit(text, &l, error)) {
      *error = "--limit: " + *error;
      return false;
    }
    out->push_back(std::move(l));
  }
  return true;
}

}  // namespace lgvcli
