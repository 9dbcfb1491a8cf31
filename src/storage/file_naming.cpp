/*
 * Writes a path into the caller's UTF-16 buffer by appending each part at a moving pointer,
 * without checking the room, and counts text units.
 */
#include "storage/file_naming.h"

#include <cstring>

namespace lgv {

uint32_t BuildNamedPath(const char16_t* folder, uint32_t folderUnits, const char16_t* name, uint32_t nameUnits,
                        uint32_t id, char16_t* out) {
  char16_t* p = out;
  std::memcpy(p, folder, size_t(folderUnits) * sizeof(char16_t));
  p += folderUnits;
  *p++ = PATH_SEPARATOR;
  if (id != 0) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    // Top nibble first: id 26 gives six zeros, then 1 at shift 4 and A at shift 0.
    for (int shift = 28; shift >= 0; shift -= 4) *p++ = kHex[(id >> shift) & 0xF];
    *p++ = u'_';
  }
  std::memcpy(p, name, size_t(nameUnits) * sizeof(char16_t));
  p += nameUnits;
  *p = 0;
  return static_cast<uint32_t>(p - out);
}

uint32_t TextUnits(const char16_t* text) {
  uint32_t n = 0;
  if (text != nullptr)
    while (text[n] != 0) ++n;
  return n;
}

}  // namespace lgv
