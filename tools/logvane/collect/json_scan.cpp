/*
 * Turns a text into handler events with one forward pass, alternating between reading a value and
 * dealing with what may follow it. Scan drives this: it opens and closes containers itself and
 * leaves keys and plain values to the helpers, which all move the shared position p_ and stop at
 * end_. Strings, keys and number texts pass through the one buffer token_, so each overwrites the
 * last. A false from a helper or the handler ends the scan at once.
 */
#include "collect/json_scan.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace lgvcli::collect {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// cp must be at most 0x10FFFF and no surrogate, which Escape ensures. The lead byte carries the
// top bits and each later byte six more: 0x20AC becomes E2 82 AC.
void PutUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(char(cp));
  } else if (cp < 0x800) {
    out->push_back(char(0xC0 | (cp >> 6)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(char(0xE0 | (cp >> 12)));
    out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(char(0xF0 | (cp >> 18)));
    out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  }
}

// The length of the valid UTF-8 sequence (RFC 3629) of 2 to 4 bytes at p,
// 0 when there is none.
size_t Utf8Length(const unsigned char* p, const unsigned char* end) {
  // The bound is tested before the byte is read, so a sequence cut off by the end of the text
  // yields 0.
  auto cont = [&](size_t i, unsigned char lo, unsigned char hi) { return p + i < end && p[i] >= lo && p[i] <= hi; };
  const unsigned char c = p[0];
  // C0 and C1 are left out because they could only encode values below 0x80, which take one byte.
  if (c >= 0xC2 && c <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
  // After ED a second byte above 9F would encode a surrogate (D800 to DFFF). The narrowed ranges
  // after E0 and F0 refuse overlong forms, and the one after F4 refuses values past 10FFFF.
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

}  // namespace

void JsonScanner::SkipSpace() {
  while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
}

bool JsonScanner::Literal(std::string_view word) {
  // Only a prefix is matched: in "truex" the word is taken and the x is then refused by Scan.
  if (size_t(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
  p_ += word.size();
  return true;
}

// Four hex digits after "\u" (p_ at the first).
static bool ReadHex4(const char** p, const char* end, uint32_t* out) {
  if (end - *p < 4) return false;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = HexValue((*p)[i]);
    if (d < 0) return false;
    v = v << 4 | uint32_t(d);
  }
  *p += 4;
  *out = v;
  return true;
}

// p_ just after a backslash.
bool JsonScanner::Escape(std::string* out) {
  if (p_ == end_) return false;
  const char c = *p_++;
  switch (c) {
    case '"': out->push_back('"'); return true;
    case '\\': out->push_back('\\'); return true;
    case '/': out->push_back('/'); return true;
    case 'b': out->push_back('\b'); return true;
    case 'f': out->push_back('\f'); return true;
    case 'n': out->push_back('\n'); return true;
    case 'r': out->push_back('\r'); return true;
    case 't': out->push_back('\t'); return true;
    case 'u': break;
    default: return false;
  }
  uint32_t cp = 0;
  if (!ReadHex4(&p_, end_, &cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    uint32_t low = 0;
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
    p_ += 2;
    if (!ReadHex4(&p_, end_, &low) || low < 0xDC00 || low > 0xDFFF) return false;
    // Each half gives ten bits: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  PutUtf8(cp, out);
  return true;
}

// p_ at the opening quote.
bool JsonScanner::String(std::string* out) {
  ++p_;
  out->clear();
  for (;;) {
    // Plain bytes are only passed over here and appended together when a quote or backslash ends
    // the run; an escape adds its own character, then a new run starts.
    const char* run = p_;
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c < 0x80) {
        ++p_;
        continue;
      }
      const size_t n =
          Utf8Length(reinterpret_cast<const unsigned char*>(p_), reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) return false;
      p_ += n;
    }
    out->append(run, size_t(p_ - run));
    if (p_ == end_) return false;
    if (*p_ == '"') {
      ++p_;
      return true;
    }
    if (*p_ != '\\') return false;  // a control character
    ++p_;
    if (!Escape(out)) return false;
  }
}

bool JsonScanner::Number(Sax* sax) {
  const char* start = p_;
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  if (p_ == end_ || !IsDigit(*p_)) return false;
  // A leading zero stands alone: in "012" the number ends after the 0, and Scan refuses the 1 that
  // follows.
  if (*p_ == '0') {
    ++p_;
  } else {
    while (p_ != end_ && IsDigit(*p_)) ++p_;
  }
  bool integral = true;
  if (p_ != end_ && *p_ == '.') {
    integral = false;
    ++p_;
    if (p_ == end_ || !IsDigit(*p_)) return false;
    while (p_ != end_ && IsDigit(*p_)) ++p_;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    integral = false;
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || !IsDigit(*p_)) return false;
    while (p_ != end_ && IsDigit(*p_)) ++p_;
  }
  // The strto functions need a terminating zero, which the scanned text may not have, so they read
  // this copy.
  token_.assign(start, size_t(p_ - start));
  if (integral) {
    // These functions set errno on overflow but never clear it. 18446744073709551615 still goes
    // out as unsigned; one more sets errno and falls through to the float call.
    errno = 0;
    char* stop = nullptr;
    if (negative) {
      const long long v = std::strtoll(token_.c_str(), &stop, 10);
      if (errno == 0) return sax->number_integer(v);
    } else {
      const unsigned long long v = std::strtoull(token_.c_str(), &stop, 10);
      if (errno == 0) return sax->number_unsigned(v);
    }
  }
  // A fraction, an exponent, or too large for 64 bits.
  return sax->number_float(std::strtod(token_.c_str(), nullptr), token_);
}

// p_ at the first byte of a value that is not a container.
bool JsonScanner::Scalar(Sax* sax) {
  const char c = *p_;
  // The handler may move the contents out of token_, since String clears it before the next use.
  if (c == '"') return String(&token_) && sax->string(token_);
  if (Literal("true")) return sax->boolean(true);
  if (Literal("false")) return sax->boolean(false);
  if (Literal("null")) return sax->null();
  if (c == '-' || IsDigit(c)) return Number(sax);
  return false;
}

// A member's key and its colon.
bool JsonScanner::Key(Sax* sax) {
  SkipSpace();
  // Requiring a quote here also refuses a trailing comma, as in {"a":1,}.
  if (p_ == end_ || *p_ != '"' || !String(&token_)) return false;
  SkipSpace();
  if (p_ == end_ || *p_ != ':') return false;
  ++p_;
  return sax->key(token_);
}

bool JsonScanner::Scan(std::string_view text, Sax* sax) {
  p_ = text.data();
  end_ = p_ + text.size();
  open_.clear();
  for (;;) {
    // A value.
    SkipSpace();
    if (p_ == end_) return false;
    if (*p_ == '{' || *p_ == '[') {
      const bool object = *p_ == '{';
      ++p_;
      // The size -1 tells the handler that the number of elements is not known yet.
      if (!(object ? sax->start_object(std::size_t(-1)) : sax->start_array(std::size_t(-1)))) return false;
      SkipSpace();
      // An empty container is closed here and never enters open_; past this point a value or key
      // is required, so [1,] fails.
      if (p_ != end_ && *p_ == (object ? '}' : ']')) {
        ++p_;
        if (!(object ? sax->end_object() : sax->end_array())) return false;
      } else {
        open_.push_back(object ? '{' : '[');
        if (object && !Key(sax)) return false;
        continue;
      }
    } else if (!Scalar(sax)) {
      return false;
    }
    // What follows it: more members or elements, the ends of containers.
    for (;;) {
      SkipSpace();
      // With no container open the single top-level value is complete, and only white space may
      // have followed it.
      if (open_.empty()) return p_ == end_;
      if (p_ == end_) return false;
      const char c = *p_++;
      if (c == ',') {
        if (open_.back() == '{' && !Key(sax)) return false;
        break;
      }
      if (c != (open_.back() == '{' ? '}' : ']')) return false;
      // The closed container is itself a finished value of its parent, so the loop goes on: in
      // {"a":[1]} the ] pops '[', the } pops '{', and the end of the text is then accepted.
      open_.pop_back();
      if (!(c == '}' ? sax->end_object() : sax->end_array())) return false;
    }
  }
}

}  // namespace lgvcli::collect
