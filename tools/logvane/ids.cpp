#include "ids.h"

#include <fmt/format.h>

namespace lgvcli {

void FormatIdInto(char* out, uint64_t id) { fmt::format_to_n(out, kIdChars, "{:016X}", id); }

std::string FormatId(uint64_t id) {
  std::string text(kIdChars, '0');
  FormatIdInto(text.data(), id);
  return text;
}

std::string FormatId(uint32_t low, uint32_t high) { return FormatId((uint64_t(high) << 32) | low); }

static bool HexDigit(char c, uint32_t* v) {
  if (c >= '0' && c <= '9') {
    *v = uint32_t(c - '0');
    return true;
  }
  if (c >= 'a' && c <= 'f') {
    *v = uint32_t(c - 'a' + 10);
    return true;
  }
  if (c >= 'A' && c <= 'F') {
    *v = uint32_t(c - 'A' + 10);
    return true;
  }
  return false;
}

static std::string_view StripPrefix(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return text.substr(2);
  return text;
}

bool ParseId(std::string_view text, uint64_t* id) {
  text = StripPrefix(text);
  if (text.empty() || text.size() > 16) return false;
  uint64_t value = 0;
  for (char c : text) {
    uint32_t d;
    if (!HexDigit(c, &d)) return false;
    value = (value << 4) | d;
  }
  *id = value;
  return true;
}

bool LooksLikeId(std::string_view text) {
  if (StripPrefix(text).size() != text.size()) return true;
  if (text.size() != 16) return false;
  uint32_t d;
  for (char c : text) {
    if (!HexDigit(c, &d)) return false;
  }
  return true;
}

}  // namespace lgvcli
