// The public face of the engine's own converter (storage/utf8.h).

#include "logvane/text_conversion.h"

#include "storage/utf8.h"

namespace logvane {

std::u16string ToUtf16(std::string_view utf8) {
  std::u16string out(lgv::utf8::MeasureToUtf16(utf8.data(), utf8.size()), u'\0');
  out.resize(lgv::utf8::ToUtf16(utf8.data(), utf8.size(), out.data()));
  return out;
}

std::string ToUtf8(std::u16string_view utf16) {
  std::string out(lgv::utf8::MeasureFromUtf16(utf16.data(), utf16.size()), '\0');
  out.resize(lgv::utf8::FromUtf16(utf16.data(), utf16.size(), out.data()));
  return out;
}

}  // namespace logvane
