// UTF-16 <-> UTF-8 conversion of the engine's own, independent of any locale.
//
// Ill-formed input never stops a conversion and is never read past its end:
// - UTF-16 to UTF-8: an unpaired surrogate (a high one not followed by a low
//   one, or a lone low one) becomes U+FFFD (EF BF BD).
// - UTF-8 to UTF-16: every maximal ill-formed subpart (a stray continuation
//   byte, a truncated sequence, an overlong form, an encoded surrogate, a
//   value above U+10FFFF, the bytes C0, C1, F5..FF) becomes one U+FFFD.
// A zero unit or byte is converted like any other character.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lgv::utf8 {

inline constexpr char16_t REPLACEMENT = 0xFFFD;

// Bytes the UTF-8 form of units UTF-16 units takes.
size_t MeasureFromUtf16(const char16_t* text, size_t units);
// Writes the UTF-8 form into out, which must hold MeasureFromUtf16 bytes;
// returns the bytes written.
size_t FromUtf16(const char16_t* text, size_t units, char* out);

// UTF-16 units the conversion of bytes UTF-8 bytes takes.
size_t MeasureToUtf16(const char* text, size_t bytes);
// Writes the UTF-16 form into out, which must hold MeasureToUtf16 units;
// returns the units written.
size_t ToUtf16(const char* text, size_t bytes, char16_t* out);

}  // namespace lgv::utf8
