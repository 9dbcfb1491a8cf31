#include "storage/wildcard_match.h"

#include <cstring>

namespace lgv {
namespace {

// Iterative glob over [m, mEnd) against a zero-terminated name: on a mismatch
// after a star, the star absorbs one more byte. Linear backtracking only, so
// no mask can make it run long.
bool Match(const char* m, const char* mEnd, const char* n) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n != 0) {
    if (m < mEnd && *m == '*') {
      star = ++m;
      resume = n;
    } else if (m < mEnd && *m == *n) {
      ++m;
      ++n;
    } else if (star != nullptr) {
      m = star;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < mEnd && *m == '*') ++m;
  return m == mEnd;
}

}  // namespace

bool HasWildcard(const char* mask) { return mask != nullptr && std::strchr(mask, '*') != nullptr; }

bool MatchMask(const char* mask, const char* name) {
  if (mask == nullptr || name == nullptr) return false;
  size_t len = std::strlen(mask);
  const char* end = mask + len;
  if (Match(mask, end, name)) return true;
  if (len >= 2 && end[-2] == '.' && end[-1] == '*' && std::strchr(name, '.') == nullptr)
    return Match(mask, end - 2, name);
  return false;
}

}  // namespace lgv
