/*
 * Vets a proposed folder name in one pass over its UTF-16 units, adding up their UTF-8 length,
 * then tests the short reserved names by unit count.
 */
#include "service/database_name.h"

#include "logvane/constants.h"

namespace lgv {
namespace {

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

}  // namespace

bool IsValidDatabaseName(const char16_t* name) {
  if (name == nullptr || name[0] == 0) return false;
  uint32_t units = 0;
  uint32_t utf8 = 0;
  for (const char16_t* p = name; *p != 0; ++p, ++units) {
    char16_t c = *p;
    if (c == u'/' || c == u'\\') return false;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (c < 0x80) {
      utf8 += 1;
    } else if (c < 0x800) {
      utf8 += 2;
    } else if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      // A surrogate pair is two units but one 4-byte character; p[1] is at worst the terminating
      // 0, so looking ahead stays inside the string.
      utf8 += 4;
      ++p;
      ++units;
    } else {
      // An unpaired surrogate also lands here and counts as 3.
      utf8 += 3;
    }
    if (utf8 > MAX_DATABASE_NAME_UTF8) return false;
  }
  if (name[0] == u'.' && (units == 1 || (units == 2 && name[1] == u'.'))) return false;
  if (units == 3 && name[0] == u'a' && name[1] == u'l' && name[2] == u'l') return false;
  if (units == 2) {
    int high = HexValue(name[0]);
    int low = HexValue(name[1]);
    // "2f" gives 2 * 16 + 15 = 47 and is refused; "30" gives 48 and passes.
    if (high >= 0 && low >= 0 && uint32_t(high * 16 + low) < logvane::FIXED_DATABASES) return false;
  }
  return true;
}

}  // namespace lgv
