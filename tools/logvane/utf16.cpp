// The engine's own converter (logvane/text_conversion.h) behind the command
// line's two conversions: one converter, so that names print as the engine
// stores them.

#include "utf16.h"

#include "logvane/text_conversion.h"

namespace lgvcli {
namespace {

bool IsAscii(std::string_view text) {
  unsigned char any = 0;
  for (char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

bool IsAscii(std::u16string_view text) {
  char16_t any = 0;
  for (char16_t c : text) any |= c;
  return any < 0x80;
}

}  // namespace

bool Utf8ToUtf16(std::string_view text, std::u16string* out) {
  // ASCII is well-formed and each byte is its unit: nothing to check (a
  // lookup per line of a list pays for no round trip).
  if (IsAscii(text)) {
    out->assign(text.begin(), text.end());
    return true;
  }
  *out = logvane::ToUtf16(text);
  // The engine's conversion replaces what is ill-formed; the command line
  // refuses it instead: well-formed text converts back to the same bytes.
  if (logvane::ToUtf8(*out) != text) {
    out->clear();
    return false;
  }
  return true;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  if (IsAscii(text)) return std::string(text.begin(), text.end());
  return logvane::ToUtf8(text);
}

}  // namespace lgvcli
