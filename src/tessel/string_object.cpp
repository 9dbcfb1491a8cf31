/*
 * Holds one UTF-16 text and moves it in and out of caller buffers as UTF-16 or UTF-8. SetText
 * replaces text_, while GetLength and CopyText convert from it on each call, so no UTF-8 copy is
 * kept. Each of these three calls asks fault::Hit before it reads or changes text_. A code page
 * outside the two forms gives LGV_E_NOT_SUPPORTED.
 */
#include "tessel/string_object.h"

#include <cstring>

#include "logvane/result.h"
#include "tessel/fault_injection.h"
#include "tessel/text_codec.h"

namespace tessel::host {

using namespace logvane;

void* StringObj::QueryFace(uint32_t iid) { return iid == IID_STRING ? static_cast<iString*>(this) : nullptr; }

tResult StringObj::SetText(const void* buffer, uint32_t size, int32_t codePage, uint32_t) {
  if (fault::Hit(FaultPlan::OBJECTS)) return fault::Failure();
  // A null buffer passes only with size 0, which sets an empty text.
  if (buffer == nullptr && size != 0) return LGV_E_INVALID_ARG;
  if (codePage == CP_UTF16) {
    const auto* s = static_cast<const char16_t*>(buffer);
    size_t n = 0;
    if (size == 0xFFFFFFFFu) {
      n = text::Length16(s);
    } else {
      if (size % 2 != 0) return LGV_E_INVALID_ARG;
      size_t limit = size / 2;
      while (n < limit && s[n] != 0) ++n;
    }
    text_.assign(s != nullptr ? s : u"", n);
    return LGV_OK;
  }
  if (text::IsUtf8Page(codePage)) {
    const auto* s = static_cast<const char*>(buffer);
    size_t n = 0;
    if (size == 0xFFFFFFFFu) {
      n = s != nullptr ? std::strlen(s) : 0;
    } else {
      while (n < size && s[n] != 0) ++n;
    }
    // Conversion goes into a local first, so malformed UTF-8 leaves the old text_ in place.
    std::u16string converted;
    if (!text::Utf8ToUtf16(s, n, &converted)) return LGV_E_UTF8_CONVERSION;
    text_ = std::move(converted);
    return LGV_OK;
  }
  return LGV_E_NOT_SUPPORTED;
}

// The byte count leaves out a terminating zero, so a caller who wants one must add room for it.
tResult StringObj::GetLength(int32_t codePage, uint32_t* bytes) {
  if (bytes == nullptr) return LGV_E_INVALID_ARG;
  *bytes = 0;
  if (fault::Hit(FaultPlan::OBJECTS)) return fault::Failure();
  if (codePage == CP_UTF16) {
    *bytes = static_cast<uint32_t>(text_.size() * 2);
    return LGV_OK;
  }
  if (text::IsUtf8Page(codePage)) {
    std::string u8;
    if (!text::Utf16ToUtf8(text_.data(), text_.size(), &u8)) return LGV_E_UTF8_CONVERSION;
    *bytes = static_cast<uint32_t>(u8.size());
    return LGV_OK;
  }
  return LGV_E_NOT_SUPPORTED;
}

tResult StringObj::CopyText(void* buffer, uint32_t size, int32_t codePage, uint32_t first, uint32_t last,
                            uint32_t* moved) {
  if (moved != nullptr) *moved = 0;
  if (fault::Hit(FaultPlan::OBJECTS)) return fault::Failure();
  if (buffer == nullptr && size != 0) return LGV_E_INVALID_ARG;
  // first and last count UTF-16 units in both code pages, with last exclusive. Both are clamped to
  // the text and a reversed range becomes empty: with 5 units, 2 to 0xFFFFFFFF copies three.
  size_t begin = first < text_.size() ? first : text_.size();
  size_t end = last < text_.size() ? last : text_.size();
  if (end < begin) end = begin;
  auto* out = static_cast<uint8_t*>(buffer);
  if (codePage == CP_UTF16) {
    size_t units = end - begin;
    // For the units 0061 D83D DE00 and size 4, room is 2 and the cut would fall after D83D, so n
    // drops to 1.
    size_t room = size / 2;
    size_t n = units < room ? units : room;
    // Never split a surrogate pair at the cut.
    if (n < units && n > 0 && text_[begin + n - 1] >= 0xD800 && text_[begin + n - 1] <= 0xDBFF) --n;
    if (n != 0) std::memcpy(out, text_.data() + begin, n * 2);
    // The zero is written only if a unit is left over; an exact fit returns LGV_OK without one.
    if (n < room) std::memset(out + n * 2, 0, 2);
    if (moved != nullptr) *moved = static_cast<uint32_t>(n * 2);
    return n < units ? LGV_E_BUFFER_TOO_SMALL : LGV_OK;
  }
  if (text::IsUtf8Page(codePage)) {
    std::string u8;
    // A range that starts or ends inside a surrogate pair fails here, with moved still 0.
    if (!text::Utf16ToUtf8(text_.data() + begin, end - begin, &u8)) return LGV_E_UTF8_CONVERSION;
    size_t n = u8.size() < size ? u8.size() : size;
    // Cut before a continuation byte so that only whole characters go out.
    if (n < u8.size())
      while (n > 0 && (static_cast<uint8_t>(u8[n]) & 0xC0) == 0x80) --n;
    if (n != 0) std::memcpy(out, u8.data(), n);
    if (n < size) out[n] = 0;
    if (moved != nullptr) *moved = static_cast<uint32_t>(n);
    return n < u8.size() ? LGV_E_BUFFER_TOO_SMALL : LGV_OK;
  }
  return LGV_E_NOT_SUPPORTED;
}

}  // namespace tessel::host
