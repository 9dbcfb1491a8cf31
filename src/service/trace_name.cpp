/*
 * Either borrows the caller's terminated text or copies the name into the object, inline or on the
 * heap. A borrowed name must outlive the object.
 */
#include "service/trace_name.h"

#include <cstring>

namespace lgv {

cTraceName::cTraceName(const void* name, int32_t length, bool create) {
  if (name == nullptr) return;
  if (length == -2 || (length == 0 && !create)) {
    text_ = static_cast<const char16_t*>(name);
  } else if (length == -1) {
    const uint8_t* bytes = static_cast<const uint8_t*>(name);
    Copy(nullptr, bytes, static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(bytes))));
  } else if (length > 0) {
    // Length is in bytes: 7 bytes give 3 units, the odd byte being left out.
    Copy(static_cast<const char16_t*>(name), nullptr, static_cast<uint32_t>(length) / 2);
  }
}

void cTraceName::Copy(const char16_t* wide, const uint8_t* narrow, uint32_t units) {
  char16_t* out = inline_;
  if (units > kInline) {
    // A trace is no reason to fail the call: without memory the inline
    // part is printed.
    if (Succeeded(heap_.Reserve(units))) out = heap_.chars;
    else units = kInline;
  }
  // Bytes widen from unsigned: 0xE9 becomes 0x00E9, not 0xFFE9.
  for (uint32_t i = 0; i < units; ++i) out[i] = wide != nullptr ? wide[i] : char16_t(narrow[i]);
  out[units] = 0;
  text_ = out;
}

}  // namespace lgv
