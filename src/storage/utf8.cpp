/*
 * Converts between UTF-16 and UTF-8 one code point at a time. NextCodePoint and NextScalar decode
 * a step and report its span, which is at least 1, so the loops over them always move forward.
 * Each measuring function uses the same decoder as its writing counterpart, which is why the
 * measured size is the written size. The writers do not check the room in out, so the two must
 * stay in step.
 */
#include "storage/utf8.h"

namespace lgv::utf8 {
namespace {

constexpr bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// One step over UTF-16: the code point at text[i] and the units it spans.
// Unpaired surrogates read as U+FFFD spanning one unit.
inline uint32_t NextCodePoint(const char16_t* text, size_t units, size_t i, size_t* span) {
  char16_t u = text[i];
  *span = 1;
  if (IsHigh(u)) {
    if (i + 1 < units && IsLow(text[i + 1])) {
      *span = 2;
      // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      return 0x10000u + ((uint32_t(u) - 0xD800u) << 10) + (uint32_t(text[i + 1]) - 0xDC00u);
    }
    return REPLACEMENT;
  }
  if (IsLow(u)) return REPLACEMENT;
  return u;
}

// These limits must match the branches in FromUtf16, or the measured size no longer fits what is
// written.
constexpr size_t Utf8Length(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// One step over UTF-8 following the maximal-subpart rule: the code point at
// text[i] (U+FFFD for an ill-formed subpart) and the bytes it spans.
inline uint32_t NextScalar(const uint8_t* text, size_t bytes, size_t i, size_t* span) {
  uint8_t b = text[i];
  *span = 1;
  if (b < 0x80) return b;
  size_t need;
  uint32_t cp;
  uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
  // C0 and C1 could only start overlong forms of values below 0x80, so the range begins at C2.
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0Fu;
    // A smaller second byte would encode a value below 0x800, which has a two-byte form.
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07u;
    // Likewise, a second byte below 0x90 would give a value under 0x10000.
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return REPLACEMENT;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= bytes) return REPLACEMENT;  // truncated: the valid prefix is one subpart
    uint8_t c = text[i + k];
    uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    // The span covers only the bytes accepted so far, and the offending byte starts the next step:
    // E2 82 41 gives one U+FFFD spanning two bytes, then the letter A.
    if (c < l || c > h) return REPLACEMENT;
    cp = (cp << 6) | (c & 0x3Fu);
    *span = k + 1;
  }
  return cp;
}

}  // namespace

size_t MeasureFromUtf16(const char16_t* text, size_t units) {
  size_t n = 0;
  for (size_t i = 0, span = 0; i < units; i += span) n += Utf8Length(NextCodePoint(text, units, i, &span));
  return n;
}

size_t FromUtf16(const char16_t* text, size_t units, char* out) {
  uint8_t* o = reinterpret_cast<uint8_t*>(out);
  for (size_t i = 0, span = 0; i < units; i += span) {
    uint32_t cp = NextCodePoint(text, units, i, &span);
    if (cp < 0x80) {
      *o++ = uint8_t(cp);
    } else if (cp < 0x800) {
      *o++ = uint8_t(0xC0 | (cp >> 6));
      *o++ = uint8_t(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *o++ = uint8_t(0xE0 | (cp >> 12));
      *o++ = uint8_t(0x80 | ((cp >> 6) & 0x3F));
      *o++ = uint8_t(0x80 | (cp & 0x3F));
    } else {
      *o++ = uint8_t(0xF0 | (cp >> 18));
      *o++ = uint8_t(0x80 | ((cp >> 12) & 0x3F));
      *o++ = uint8_t(0x80 | ((cp >> 6) & 0x3F));
      *o++ = uint8_t(0x80 | (cp & 0x3F));
    }
  }
  return size_t(o - reinterpret_cast<uint8_t*>(out));
}

size_t MeasureToUtf16(const char* text, size_t bytes) {
  const uint8_t* t = reinterpret_cast<const uint8_t*>(text);
  size_t n = 0;
  for (size_t i = 0, span = 0; i < bytes; i += span) n += NextScalar(t, bytes, i, &span) >= 0x10000 ? 2 : 1;
  return n;
}

size_t ToUtf16(const char* text, size_t bytes, char16_t* out) {
  const uint8_t* t = reinterpret_cast<const uint8_t*>(text);
  char16_t* o = out;
  for (size_t i = 0, span = 0; i < bytes; i += span) {
    uint32_t cp = NextScalar(t, bytes, i, &span);
    if (cp >= 0x10000) {
      // What remains fits in 20 bits, ten for each surrogate: 0x1F600 becomes 0xF600, which splits
      // into 0x3D and 0x200 and gives D83D DE00.
      cp -= 0x10000;
      *o++ = char16_t(0xD800 + (cp >> 10));
      *o++ = char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      *o++ = char16_t(cp);
    }
  }
  return size_t(o - out);
}

}  // namespace lgv::utf8
