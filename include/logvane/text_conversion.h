// UTF-8 <-> UTF-16 as the engine converts names: object names are stored in
// the form this conversion gives, so a tool that converts with it prints a
// name as the engine stores it and looks up the name the engine would.
//
// Ill-formed input never stops a conversion: an unpaired surrogate becomes
// U+FFFD in UTF-8, and every maximal ill-formed subpart of UTF-8 (a stray
// continuation byte, a truncated sequence, an overlong form, an encoded
// surrogate, a value above U+10FFFF) becomes one U+FFFD in UTF-16. Locale
// plays no part.
#pragma once

#include <string>
#include <string_view>

namespace logvane {

std::u16string ToUtf16(std::string_view utf8);
std::string ToUtf8(std::u16string_view utf16);

}  // namespace logvane
