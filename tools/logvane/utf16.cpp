// The engine's own converter (logvane/text_conversion.h) behind the command
// line's two conversions: one converter, so that names print as the engine
// stores them.

#include "utf16.h"

#include "logvane/text_conversion.h"

namespace lgvcli {

bool Utf8ToUtf16(std::string_view text, std::u16string* out) {
  *out = logvane::ToUtf16(text);
  // The engine's conversion replaces what is ill-formed; the command line
  // refuses it instead: well-formed text converts back to the same bytes.
  if (logvane::ToUtf8(*out) != text) {
    out->clear();
    return false;
  }
  return true;
}

std::string Utf16ToUtf8(std::u16string_view text) { return logvane::ToUtf8(text); }

}  // namespace lgvcli
