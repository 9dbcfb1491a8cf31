#include "storage/upper_case.h"

#include <locale.h>
#include <wctype.h>

#include <initializer_list>

namespace lgv {
namespace {

// Made on first use (thread-safe static initialisation); a locale_t is only
// read after creation. It is freed when the plug-in is unloaded (dlclose
// runs static destructors), after the last call that could use it.
class cUtf8Locale {
 public:
  cUtf8Locale() {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "en_US.utf8"}) {
      loc_ = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
      if (loc_ != static_cast<locale_t>(0)) return;
    }
  }
  ~cUtf8Locale() {
    if (loc_ != static_cast<locale_t>(0)) ::freelocale(loc_);
  }
  cUtf8Locale(const cUtf8Locale&) = delete;
  cUtf8Locale& operator=(const cUtf8Locale&) = delete;
  locale_t get() const { return loc_; }

 private:
  locale_t loc_ = static_cast<locale_t>(0);
};

locale_t Utf8Locale() {
  static const cUtf8Locale loc;
  return loc.get();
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
