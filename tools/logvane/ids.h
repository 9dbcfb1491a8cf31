// Event and object ids as the command line shows and reads them: 16
// upper-case hexadecimal digits, high word first; read with or without 0x.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lgvcli {

// FormatId's 16 characters written at out (no terminator).
inline constexpr size_t kIdChars = 16;
void FormatIdInto(char* out, uint64_t id);
std::string FormatId(uint64_t id);
std::string FormatId(uint32_t low, uint32_t high);

// 1..16 hexadecimal digits, optionally behind 0x or 0X.
[[nodiscard]] bool ParseId(std::string_view text, uint64_t* id);

// True when the text is written as an id rather than a decimal number: it
// starts with 0x or is exactly 16 hexadecimal digits.
bool LooksLikeId(std::string_view text);

}  // namespace lgvcli
