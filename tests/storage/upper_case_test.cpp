// The compiled-in upper-case table: name hashes on disk were made with the
// C library's towupper_l (C.UTF-8) before the table existed, so the table
// must give exactly those results for every UTF-16 unit, and must not change.
#include <gtest/gtest.h>

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "storage/upper_case.h"

namespace {

bool IsSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

std::string Unit(uint32_t u) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", u);
  return buf;
}

// What the engine gave before the table: towupper_l per unit, surrogate
// units and results outside the BMP left as they were.
class cLibcUpper {
 public:
  cLibcUpper() {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "en_US.utf8"}) {
      loc_ = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
      if (loc_ != static_cast<locale_t>(0)) return;
    }
  }
  ~cLibcUpper() {
    if (loc_ != static_cast<locale_t>(0)) ::freelocale(loc_);
  }
  cLibcUpper(const cLibcUpper&) = delete;
  cLibcUpper& operator=(const cLibcUpper&) = delete;
  bool ok() const { return loc_ != static_cast<locale_t>(0); }
  uint32_t Upper(uint32_t u) const {
    if (IsSurrogate(u)) return u;
    wint_t up = ::towupper_l(static_cast<wint_t>(u), loc_);
    return up > 0xFFFF || IsSurrogate(up) ? u : uint32_t(up);
  }

 private:
  locale_t loc_ = static_cast<locale_t>(0);
};

TEST(UpperCaseTable, EqualsTowupperOfThisMachineOnEveryUnit) {
  cLibcUpper libc;
  if (!libc.ok()) GTEST_SKIP() << "no UTF-8 locale (C.UTF-8, en_US.UTF-8) on this machine: nothing to compare with";
  std::string differ;
  uint32_t count = 0;
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    uint32_t ours = lgv::UpperCaseUnit(char16_t(u));
    uint32_t theirs = libc.Upper(u);
    if (ours == theirs) continue;
    ++count;
    differ += Unit(u) + ": table " + Unit(ours) + ", towupper_l " + Unit(theirs) + "\n";
  }
  EXPECT_EQ(count, 0u) << count << " units differ (scripts/gen-upper-case-table --compare-libc lists them too):\n"
                       << differ;
}

// Independent of the C library: the whole mapping, as a fingerprint, and
// the cases that tell one Unicode version or one rule from another.
TEST(UpperCaseTable, IsTheTableHashesWereMadeWith) {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a over each result, low byte first
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    uint32_t up = lgv::UpperCaseUnit(char16_t(u));
    for (uint32_t b : {up & 0xFF, up >> 8}) {
      h ^= b;
      h *= 0x100000001b3ull;
    }
  }
  EXPECT_EQ(h, 0xdfdb2a663d7cd342ull) << "the upper-case table changed: every stored name hash depends on it";

  struct Case {
    char16_t unit, upper;
    const char* why;
  } cases[] = {
      {u'a', u'A', "ASCII"},
      {u'{', u'{', "ASCII punctuation"},
      {0x00FF, 0x0178, "Latin-1 letter with an upper case outside Latin-1"},
      {0x00B5, 0x039C, "micro sign"},
      {0x00DF, 0x00DF, "sharp s: its upper case is two units"},
      {0x0149, 0x0149, "no simple upper case"},
      {0x01C5, 0x01C4, "title case"},
      {0x017F, u'S', "long s"},
      {0x0131, u'I', "dotless i"},
      {u'i', u'I', "no Turkish rule"},
      {0x03C2, 0x03A3, "final sigma"},
      {0x1F80, 0x1F88, "Greek with ypogegrammeni: simple mapping only"},
      {0x10D0, 0x1C90, "Georgian Mkhedruli to Mtavruli"},
      {0x2C65, 0x023A, "upper case at a lower code point"},
      {0xFF41, 0xFF21, "fullwidth"},
      {0xD801, 0xD801, "high surrogate"},
      {0xDC28, 0xDC28, "low surrogate (of U+10428, whose upper case is not one unit)"},
      {0xFFFF, 0xFFFF, "last unit"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uint32_t(lgv::UpperCaseUnit(c.unit)), uint32_t(c.upper)) << Unit(c.unit) << ": " << c.why;
  }
}

// The in-place form agrees with the per-unit table on every unit, ASCII
// shortcut included, and changes no length.
TEST(UpperCaseTable, InPlaceFormMapsEachUnitAlone) {
  std::vector<char16_t> all(0x10000);
  for (uint32_t u = 0; u <= 0xFFFF; ++u) all[u] = char16_t(u);
  ASSERT_EQ(lgv::UpperCaseUnits(all.data(), uint32_t(all.size())), all.size());
  uint32_t wrong = 0;
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    if (all[u] != lgv::UpperCaseUnit(char16_t(u)) && ++wrong <= 10) ADD_FAILURE() << Unit(u);
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(lgv::UpperCaseUnits(nullptr, 3), 0u);
}

}  // namespace
