#include "hex.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lgvcli {

static int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHex(std::string_view text, std::vector<uint8_t>* bytes) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.size() % 2 != 0) return false;
  bytes->clear();
  bytes->reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = Nibble(text[i]);
    int lo = Nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes->push_back(uint8_t(hi << 4 | lo));
  }
  return true;
}

namespace {
// The two digits of every byte: one store per byte for records printed by
// the million.
struct HexPairs {
  char pairs[256][2];
  constexpr HexPairs() : pairs{} {
    constexpr char kDigits[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
      pairs[b][0] = kDigits[b >> 4];
      pairs[b][1] = kDigits[b & 15];
    }
  }
};
constexpr HexPairs kHexPairs;
}  // namespace

char* WriteHex(char* out, const uint8_t* bytes, size_t size) {
#if defined(__SSE2__)
  // 16 or 8 bytes at a time (every x86-64 has SSE2): the two nibbles of
  // each byte side by side, high first, then '0' + n, plus 7 more for n > 9
  // ('A' - '0' - 10). Same digits as the table. A length that is not a
  // multiple ends with a block that overlaps the one before (it writes the
  // same digits again), so a 94-byte record takes 6 blocks and an 8-byte id
  // one. A dump of a million records spends a fifth of its time here
  // otherwise.
  const __m128i low4 = _mm_set1_epi8(0x0F);
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i seven = _mm_set1_epi8(7);
  auto digits = [&](__m128i n) {
    return _mm_add_epi8(_mm_add_epi8(n, zero), _mm_and_si128(_mm_cmpgt_epi8(n, nine), seven));
  };
  auto block16 = [&](size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low4);
    const __m128i lo = _mm_and_si128(v, low4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * at), digits(_mm_unpacklo_epi8(hi, lo)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * at + 16), digits(_mm_unpackhi_epi8(hi, lo)));
  };
  auto block8 = [&](size_t at) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + at));
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low4);
    const __m128i lo = _mm_and_si128(v, low4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * at), digits(_mm_unpacklo_epi8(hi, lo)));
  };
  if (size >= 16) {
    size_t i = 0;
    for (; i + 16 <= size; i += 16) block16(i);
    if (i < size) block16(size - 16);
    return out + 2 * size;
  }
  if (size >= 8) {
    block8(0);
    if (size > 8) block8(size - 8);
    return out + 2 * size;
  }
#endif
  for (size_t i = 0; i < size; ++i) std::memcpy(out + 2 * i, kHexPairs.pairs[bytes[i]], 2);
  return out + 2 * size;
}

void AppendHex(std::string* out, const uint8_t* bytes, size_t size) {
  const size_t at = out->size();
  out->resize(at + size * 2);
  WriteHex(out->data() + at, bytes, size);
}

void AppendHex64(std::string* out, uint64_t value) {
  uint8_t bytes[8];
  for (int i = 7; i >= 0; --i) {
    bytes[i] = uint8_t(value);
    value >>= 8;
  }
  AppendHex(out, bytes, sizeof bytes);
}

std::string FormatHex(const uint8_t* bytes, size_t size) {
  std::string out;
  AppendHex(&out, bytes, size);
  return out;
}

}  // namespace lgvcli
