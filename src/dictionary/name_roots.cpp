/*
 * Measures the root at the front of a UTF-16 path by its leading units alone. The recognisers keep
 * no state and don't call one another, so a caller may try them in any order. Each one tests for
 * null and checks the unit count before it indexes the name, which therefore needs no terminator.
 */
#include "dictionary/name_roots.h"

namespace lgv {

namespace {

// The bound is tested before name[i] is read, so a name shorter than text fails without an
// overread.
bool StartsWith(const char16_t* name, uint32_t units, const char* text) {
  uint32_t i = 0;
  for (; text[i] != 0; ++i)
    if (i >= units || name[i] != static_cast<char16_t>(text[i])) return false;
  return true;
}

constexpr const char* HKEY_NAMES[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",     "HKEY_LOCAL_MACHINE",
                                      "HKEY_USERS",        "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG",
                                      "HKEY_DYN_DATA"};

inline char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c; }

}  // namespace

uint32_t HiveRootLength(const char16_t* name, uint32_t units) {
  if (name == nullptr) return 0;
  if (units == 2) {
    // Low half first: units 0x0002, 0x8000 make 0x80000002, which is in range and gives 2.
    uint32_t handle = uint32_t(name[0]) | (uint32_t(name[1]) << 16);
    return handle >= 0x80000000u && handle <= 0x80000006u ? 2 : 0;
  }
  if (units < 4 || name[0] != u'H' || name[1] != u'K') return 0;
  if (StartsWith(name, units, "HKLM") || StartsWith(name, units, "HKCR") || StartsWith(name, units, "HKCU")) return 4;
  if (!StartsWith(name, units, "HKEY")) return 0;
  // No entry is a prefix of another, so the order of the table doesn't matter.
  for (const char* hive : HKEY_NAMES)
    if (StartsWith(name, units, hive)) {
      uint32_t n = 0;
      while (hive[n] != 0) ++n;
      return n;
    }
  return 0;
}

uint32_t VolumeRootLength(const char16_t* name, uint32_t units) {
  if (name == nullptr || units < 49) return 0;
  if (name[0] != u'\\' || (name[1] != u'\\' && name[1] != u'?') || name[2] != u'?' || name[3] != u'\\') return 0;
  const char16_t volume[] = u"VOLUME";
  for (uint32_t i = 0; i < 6; ++i)
    if (AsciiUpper(name[4 + i]) != volume[i]) return 0;
  // 4 prefix units, 6 of the word, a brace, 36 unchecked units, a brace and a backslash make 49.
  return name[10] == u'{' && name[47] == u'}' && name[48] == u'\\' ? 49 : 0;
}

uint32_t UncRootLength(const char16_t* name, uint32_t units) {
  if (name == nullptr || units < 3) return 0;
  uint32_t start = 0;
  if (name[0] == u'\\' && name[1] == u'\\') {
    start = 2;
  } else if (units >= 4 && name[0] == u'U' && name[1] == u'N' && name[2] == u'C' && name[3] == u'\\') {
    start = 4;
  } else {
    return 0;
  }
  // The count includes the leading part: \\srv\share stops at unit 5 and gives 5.
  uint32_t end = start;
  while (end < units && name[end] != 0 && name[end] != u'\\' && name[end] != u'/') ++end;
  return end;
}

bool HasLongPathPrefix(const char16_t* name, uint32_t units) {
  return name != nullptr && units >= 4 && (name[1] == u'\\' || name[1] == u'?') && name[2] == u'?' && name[3] == u'\\';
}

}  // namespace lgv
