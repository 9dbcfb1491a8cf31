// The engine's own converter (storage/utf8.h) behind the command line's two
// conversions: one converter, so that names print as the engine stores them.

#include "utf16.h"

#include "storage/utf8.h"

namespace lgvcli {

bool Utf8ToUtf16(std::string_view text, std::u16string* out) {
  out->assign(lgv::utf8::MeasureToUtf16(text.data(), text.size()), u'\0');
  out->resize(lgv::utf8::ToUtf16(text.data(), text.size(), out->data()));
  // The engine's conversion replaces what is ill-formed; the command line
  // refuses it instead: well-formed text converts back to the same bytes.
  std::string back(lgv::utf8::MeasureFromUtf16(out->data(), out->size()), '\0');
  back.resize(lgv::utf8::FromUtf16(out->data(), out->size(), back.data()));
  if (back != text) {
    out->clear();
    return false;
  }
  return true;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out(lgv::utf8::MeasureFromUtf16(text.data(), text.size()), '\0');
  out.resize(lgv::utf8::FromUtf16(text.data(), text.size(), out.data()));
  return out;
}

}  // namespace lgvcli
