/*
 * Converts object types between stored numbers and command-line words; parsing, labels and help
 * all read one table, so a new entry reaches all three.
 */
#include "object_type_name.h"

#include <fmt/format.h>

#include "ids.h"
#include "limit_setting.h"

namespace lgvcli {
namespace {

struct TypeWord {
  const char* word;
  uint32_t type;
};

// Lookups stop at the first match, so a repeated word or number would hide the later entry.
constexpr TypeWord kTypeWords[] = {
    {"file", 1}, {"folder", 2}, {"key", 3}, {"value", 4}, {"drive", 20}, {"volume", 22}, {"hive", 24}, {"unc", 27},
};

}  // namespace

bool ParseNumber32(std::string_view text, uint32_t* value) {
  uint64_t v = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    // Ten characters are 0x plus eight digits, which always fit 32 bits; 0x000000001 is refused
    // for its length alone.
    if (text.size() > 10 || !ParseId(text, &v)) return false;
  } else if (!ParseCount(text, &v)) {
    return false;
  }
  // Only decimal text can still be too large here, such as 4294967296.
  if (v > 0xFFFFFFFFu) return false;
  *value = uint32_t(v);
  return true;
}

bool ParseObjectType(std::string_view text, uint32_t* type) {
  for (const TypeWord& w : kTypeWords) {
    if (text == w.word) {
      *type = w.type;
      return true;
    }
  }
  uint32_t v = 0;
  // The dictionary keeps one byte of the type: a larger number would name
  // another type than the one written.
  if (!ParseNumber32(text, &v) || v > 0xFF) return false;
  *type = v;
  return true;
}

// The view points at a string literal, so it never dangles.
std::string_view ObjectTypeWord(uint32_t type) {
  for (const TypeWord& w : kTypeWords) {
    if (w.type == type) return w.word;
  }
  return {};
}

std::string ObjectTypeLabel(uint32_t type) {
  std::string_view word = ObjectTypeWord(type);
  return word.empty() ? std::to_string(type) : fmt::format("{} ({})", type, word);
}

std::string ObjectTypeHelp() {
  std::string help;
  for (const TypeWord& w : kTypeWords) {
    if (!help.empty()) help += ", ";
    help += fmt::format("{}={}", w.word, w.type);
  }
  return help;
}

}  // namespace lgvcli
