// HostString: a growable UTF-16 string in host-allocated memory.
//
// Zero-terminated when non-empty; a null pointer reads as the empty string.
// Growth to n characters: capacity n + n/2 when memory was already
// allocated, else n; the block holds capacity + 1 characters and comes from
// the host root's reallocation.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace lgv {

struct HostString {
  char16_t* chars = nullptr;
  uint32_t length = 0;    // characters
  uint32_t capacity = 0;  // characters

  HostString() = default;
  HostString(const HostString&) = delete;
  HostString& operator=(const HostString&) = delete;
  ~HostString() { Free(); }

  const char16_t* c_str() const { return chars ? chars : u""; }
  bool empty() const { return length == 0; }

  // Room for n characters: the host's failure, or LGV_E_NOT_INITIALIZED without a root.
  [[nodiscard]] tResult Reserve(uint32_t n);
  [[nodiscard]] tResult Assign(const char16_t* text, uint32_t units);
  [[nodiscard]] tResult Assign(const char16_t* zeroTerminated);
  [[nodiscard]] tResult Append(const char16_t* text, uint32_t units);
  // LGV_E_OUT_OF_MEMORY whenever growing fails.
  [[nodiscard]] tResult Append(char16_t c);
  // Converts 8-bit text (code page -12) through the host.
  [[nodiscard]] tResult AssignAnsi(const char* text);
  void Clear() {
    length = 0;
    if (chars) chars[0] = 0;
  }
  // Returns the memory to the host; pointer cleared, length and capacity 0.
  void Free();
};

}  // namespace lgv
