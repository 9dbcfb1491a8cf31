// UTF-8 text of the command line to the UTF-16 the interface takes.
#pragma once

#include <string>
#include <string_view>

namespace lgvcli {

// Fails on malformed UTF-8 (overlong forms, surrogates, values past U+10FFFF).
[[nodiscard]] bool Utf8ToUtf16(std::string_view text, std::u16string* out);

}  // namespace lgvcli
