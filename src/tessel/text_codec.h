// UTF-16 <-> UTF-8 conversion for the host layer. 8-bit text (code page -12)
// is UTF-8 on this host.
//
// Conversions are strict: malformed UTF-8 and unpaired surrogates are
// refused rather than replaced, because the texts are file paths and a
// replaced character would name another file.
#pragma once

#include <cstdint>
#include <string>

namespace tessel::host::text {

bool IsUtf8Page(int32_t codePage);  // -12 and 65001

// False on malformed input; out holds the conversion of what came before.
bool Utf8ToUtf16(const char* s, size_t n, std::u16string* out);
bool Utf16ToUtf8(const char16_t* s, size_t n, std::string* out);

// Length of a zero-terminated text.
size_t Length16(const char16_t* s);

}  // namespace tessel::host::text
