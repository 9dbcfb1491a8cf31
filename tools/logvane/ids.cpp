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

// The value of each byte as a hexadecimal digit, 0xFF for none: a table,
// since ids are random digits and a branch per kind of digit would guess
// wrong at every other one.
constexpr auto kHexValues = [] {
  struct Table {
    uint8_t v[256];
  } t{};
  for (int c = 0; c < 256; ++c) {
    t.v[c] = c >= '0' && c <= '9'   ? uint8_t(c - '0')
             : c >= 'a' && c <= 'f' ? uint8_t(c - 'a' + 10)
             : c >= 'A' && c <= 'F' ? uint8_t(c - 'A' + 10)
                                    : uint8_t(0xFF);
  }
  return t;
}();

static bool HexDigit(char c, uint32_t* v) {
  const uint8_t d = kHexValues.v[static_cast<unsigned char>(c)];
  *v = d;
  return d != 0xFF;
}

static std::string_view StripPrefix(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return text.substr(2);
  return text;
}

bool ParseId(std::string_view text, uint64_t* id) {
  text = StripPrefix(text);
  // Sixteen digits fill the 64 bits exactly, so the shift below drops nothing; leading zeros count
  // towards the limit.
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
  // The prefix alone decides: 0xZZ passes here and fails in ParseId.
  if (StripPrefix(text).size() != text.size()) return true;
  if (text.size() != 16) return false;
  uint32_t d;
  for (char c : text) {
    if (!HexDigit(c, &d)) return false;
  }
  return true;
}

}  // namespace lgvcli
