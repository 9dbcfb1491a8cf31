#include "storage/upper_case.h"

#include <locale.h>
#include <wctype.h>

#include <initializer_list>

namespace lgv {
namespace {

// Made on first use (thread-safe static initialisation) and kept for the life
// of the process: a locale_t is only read after creation.
locale_t Utf8Locale() {
  static const locale_t loc = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "en_US.utf8"}) {
      locale_t l = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
      if (l != static_cast<locale_t>(0)) return l;
    }
    return static_cast<locale_t>(0);
  }();
  return loc;
}

}  // namespace

uint32_t UpperCaseUnits(char16_t* chars, uint32_t count) {
  if (chars == nullptr) return 0;
  locale_t loc = Utf8Locale();
  for (uint32_t i = 0; i < count; ++i) {
    char16_t u = chars[i];
    if (u < 0x80) {
      if (u >= u'a' && u <= u'z') chars[i] = char16_t(u - 0x20);
      continue;
    }
    if ((u >= 0xD800 && u <= 0xDFFF) || loc == static_cast<locale_t>(0)) continue;
    wint_t up = ::towupper_l(static_cast<wint_t>(u), loc);
    if (up <= 0xFFFF && !(up >= 0xD800 && up <= 0xDFFF)) chars[i] = static_cast<char16_t>(up);
  }
  return count;
}

}  // namespace lgv
