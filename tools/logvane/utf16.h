// UTF-8 text of the command line to the UTF-16 the interface takes, and
// the names the interface gives back to UTF-8 for printing.
#pragma once

#include <string>
#include <string_view>

namespace lgvcli {

// Fails on malformed UTF-8 (overlong forms, surrogates, values past U+10FFFF).
[[nodiscard]] bool Utf8ToUtf16(std::string_view text, std::u16string* out);

// Never fails: an unpaired surrogate becomes U+FFFD, so the output is always
// valid UTF-8 (JSON output relies on that).
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace lgvcli
