// Records written and read as hexadecimal text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lgvcli {

// Pairs of hexadecimal digits in either case; an optional 0x prefix. An odd
// count or any other character fails.
[[nodiscard]] bool ParseHex(std::string_view text, std::vector<uint8_t>* bytes);

std::string FormatHex(const uint8_t* bytes, size_t size);

// Writes the bytes as upper-case hexadecimal at out (2 * size chars);
// returns the end.
char* WriteHex(char* out, const uint8_t* bytes, size_t size);

// Appends the bytes as upper-case hexadecimal, as FormatHex writes them.
void AppendHex(std::string* out, const uint8_t* bytes, size_t size);

// Appends a 64-bit value as 16 upper-case hexadecimal digits, as FormatId.
void AppendHex64(std::string* out, uint64_t value);

}  // namespace lgvcli
