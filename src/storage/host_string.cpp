/*
 * Growth, assignment and conversion for a UTF-16 string whose block comes from the host root.
 * Reserve is the one place that allocates; both Append and AssignAnsi call it before they write,
 * and an Assign from outside text empties the string and goes through Append. Whatever writes text
 * also sets length and puts a zero behind it, for which the block has one unit beyond capacity.
 */
#include "storage/host_string.h"

#include <cstring>

#include "host/host_facade.h"

namespace lgv {

tResult HostString::Reserve(uint32_t n) {
  if (n <= capacity && chars != nullptr) return LGV_OK;
  tessel::iObj* root = host::RootObj();
  if (root == nullptr) return LGV_E_NOT_INITIALIZED;
  // With a block present, Reserve(10) gives capacity 15 and 32 bytes; a first Reserve(10) gives
  // capacity 10 and 22 bytes.
  uint64_t grown = chars != nullptr ? uint64_t(n) + n / 2 : n;
  // Below this bound the byte count, terminator included, still fits 32 bits.
  if (grown >= 0x7FFFFFFFu) return LGV_E_OUT_OF_MEMORY;
  void* block = nullptr;
  tResult r = root->Realloc(chars, (grown + 1) * sizeof(char16_t), &block);
  if (r < 0) return r;
  if (block == nullptr) return LGV_E_OUT_OF_MEMORY;
  chars = static_cast<char16_t*>(block);
  capacity = static_cast<uint32_t>(grown);
  chars[length] = 0;
  return LGV_OK;
}

tResult HostString::Assign(const char16_t* text, uint32_t units) {
  if (text == nullptr && units != 0) return LGV_E_INVALID_ARG;
  if (units == 0) {
    Clear();
    return LGV_OK;
  }
  // text may point into this string: keep its offset across a reallocation.
  if (chars != nullptr && text >= chars && text < chars + capacity + 1) {
    std::memmove(chars, text, size_t(units) * sizeof(char16_t));
    length = units;
    chars[length] = 0;
    return LGV_OK;
  }
  // Append now writes from the start; if growing fails, the string stays empty and the old text is
  // gone.
  length = 0;
  if (chars != nullptr) chars[0] = 0;
  return Append(text, units);
}

tResult HostString::Assign(const char16_t* zeroTerminated) {
  if (zeroTerminated == nullptr) return LGV_E_INVALID_ARG;
  uint32_t n = 0;
  while (zeroTerminated[n] != 0) ++n;
  return Assign(zeroTerminated, n);
}

tResult HostString::Append(const char16_t* text, uint32_t units) {
  if (text == nullptr && units != 0) return LGV_E_INVALID_ARG;
  if (units == 0) return LGV_OK;
  uint64_t total = uint64_t(length) + units;
  if (total >= 0x7FFFFFFFu) return LGV_E_OUT_OF_MEMORY;
  // A source inside this string moves with the block.
  ptrdiff_t inside = -1;
  if (chars != nullptr && text >= chars && text < chars + capacity + 1) inside = text - chars;
  tResult r = Reserve(static_cast<uint32_t>(total));
  if (r < 0) return r;
  const char16_t* src = inside >= 0 ? chars + inside : text;
  // Text taken from this string may reach up to the write position, so memmove.
  std::memmove(chars + length, src, size_t(units) * sizeof(char16_t));
  length = static_cast<uint32_t>(total);
  chars[length] = 0;
  return LGV_OK;
}

tResult HostString::Append(char16_t c) { return Append(&c, 1) < 0 ? LGV_E_OUT_OF_MEMORY : LGV_OK; }

tResult HostString::AssignAnsi(const char* text) {
  if (text == nullptr) return LGV_E_INVALID_ARG;
  uint32_t bytes = static_cast<uint32_t>(std::strlen(text));
  if (bytes == 0) {
    Clear();
    return LGV_OK;
  }
  uint32_t needed = 0;
  // The first call only measures, so a too small buffer is the expected answer; needed counts
  // bytes, 10 of them making 5 units.
  tResult r = host::ConvertText(text, bytes, tessel::CP_ANSI, nullptr, 0, tessel::CP_UTF16, &needed);
  if (r < 0 && r != LGV_E_BUFFER_TOO_SMALL) return r;
  uint32_t units = needed / 2;
  r = Reserve(units);
  if (r < 0) return r;
  uint32_t produced = 0;
  r = host::ConvertText(text, bytes, tessel::CP_ANSI, chars, units * 2, tessel::CP_UTF16, &produced);
  if (r < 0) {
    Clear();
    return r;
  }
  // Capped at the reserved units, so the terminator stays inside the block.
  length = produced / 2 <= units ? produced / 2 : units;
  chars[length] = 0;
  return LGV_OK;
}

void HostString::Free() {
  if (chars != nullptr) {
    tessel::iObj* root = host::RootObj();
    // Without a root (after unload) the block cannot be returned; it went
    // with the host's heap.
    if (root != nullptr) (void)root->Free(chars);
  }
  chars = nullptr;
  length = 0;
  capacity = 0;
}

}  // namespace lgv
