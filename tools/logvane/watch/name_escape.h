// Linux names are bytes; the dictionary holds UTF-16. Valid UTF-8 converts
// as it is; every byte that is not part of a valid UTF-8 sequence becomes
// the lone surrogate U+DC00 + byte (U+DC80..U+DCFF), which valid UTF-8
// never produces, so the conversion is reversible byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace lgvcli::watch {

std::u16string BytesToEscapedUtf16(std::string_view bytes);
// True when text holds an escaped byte (a lone U+DC80..U+DCFF).
bool HasEscapedBytes(std::u16string_view text);
// The inverse: the original bytes. Of any other name it gives the UTF-8
// the rest of the command line prints (a lone surrogate outside
// U+DC80..U+DCFF as U+FFFD), so it is what a name is printed with where the
// output may hold any bytes.
std::string EscapedUtf16ToBytes(std::u16string_view text);

}  // namespace lgvcli::watch
