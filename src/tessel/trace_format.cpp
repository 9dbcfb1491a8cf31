#include "tessel/trace_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "logvane/result.h"
#include "tessel/text_codec.h"

namespace tessel::host {
namespace {

enum class Length { kInt, kLong, kLongLong, kShort, kChar, kSize };

// What stands between '%' and the conversion character.
struct Spec {
  std::string flags;
  int width = -1;      // -1: none
  int precision = -1;  // -1: none
  Length len = Length::kInt;

  bool Left() const { return flags.find('-') != std::string::npos; }
  // '%', the flags, the width and the precision, for snprintf.
  std::string Printf() const {
    std::string spec(1, '%');
    spec += flags;
    if (width >= 0) spec += std::to_string(width);
    if (precision >= 0) {
      spec += '.';
      spec += std::to_string(precision);
    }
    return spec;
  }
};

// Pads with spaces and never cuts: "ab" at width 5 gains three spaces, while a longer body goes in
// whole. A width of -1, meaning none was given, counts as 0.
void Pad(std::string* out, const std::string& body, int width, bool left) {
  size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  if (!left && body.size() < w) out->append(w - body.size(), ' ');
  out->append(body);
  if (left && body.size() < w) out->append(w - body.size(), ' ');
}

// "%terr": the code in hexadecimal and the runtime's name of it.
void AppendResultCode(int32_t code, std::string* out) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "0x%08X (%s)", static_cast<unsigned>(code), logvane::ResultDescription(code));
  *out += buf;
}

// Reads the flags, the width and the precision (a '*' takes an int
// argument; a negative width means left-aligned) and the length prefix at
// *p, leaving *p on the conversion character.
Spec ReadSpec(const char** p, va_list* ap) {
  Spec spec;
  const char* q = *p;
  while (*q != 0 && std::strchr("-0+ #", *q) != nullptr) spec.flags.push_back(*q++);
  if (*q == '*') {
    spec.width = va_arg(*ap, int);
    if (spec.width < 0) {
      spec.flags.push_back('-');
      spec.width = -spec.width;
    }
    ++q;
  } else if (*q >= '0' && *q <= '9') {
    spec.width = 0;
    while (*q >= '0' && *q <= '9') spec.width = spec.width * 10 + (*q++ - '0');
  }
  if (*q == '.') {
    ++q;
    spec.precision = 0;
    if (*q == '*') {
      spec.precision = va_arg(*ap, int);
      ++q;
    } else {
      while (*q >= '0' && *q <= '9') spec.precision = spec.precision * 10 + (*q++ - '0');
    }
  }
  if (std::strncmp(q, "I64", 3) == 0) {
    spec.len = Length::kLongLong;
    q += 3;
  } else if (q[0] == 'l' && q[1] == 'l') {
    spec.len = Length::kLongLong;
    q += 2;
  } else if (*q == 'l') {
    spec.len = Length::kLong;
    ++q;
  } else if (q[0] == 'h' && q[1] == 'h') {
    spec.len = Length::kChar;
    q += 2;
  } else if (*q == 'h') {
    spec.len = Length::kShort;
    ++q;
  } else if (*q == 'z') {
    spec.len = Length::kSize;
    ++q;
  }
  *p = q;
  return spec;
}

// The argument of %d / %i in the width its length prefix gives.
long long SignedArg(Length len, va_list* ap) {
  switch (len) {
    case Length::kLongLong: return va_arg(*ap, long long);
    case Length::kLong: return va_arg(*ap, long);
    case Length::kSize: return static_cast<long long>(va_arg(*ap, size_t));
    case Length::kShort: return static_cast<short>(va_arg(*ap, int));
    case Length::kChar: return static_cast<signed char>(va_arg(*ap, int));
    default: return va_arg(*ap, int);
  }
}

// The argument of %u / %x / %X / %o in the width its length prefix gives.
unsigned long long UnsignedArg(Length len, va_list* ap) {
  switch (len) {
    case Length::kLongLong: return va_arg(*ap, unsigned long long);
    case Length::kLong: return va_arg(*ap, unsigned long);
    case Length::kSize: return va_arg(*ap, size_t);
    case Length::kShort: return static_cast<unsigned short>(va_arg(*ap, unsigned));
    case Length::kChar: return static_cast<unsigned char>(va_arg(*ap, unsigned));
    default: return va_arg(*ap, unsigned);
  }
}

// %S: zero-terminated UTF-16, at most precision units when one is given.
std::string Utf16Text(const char16_t* s, int precision) {
  if (s == nullptr) return "(null)";
  size_t n = 0;
  size_t limit = precision >= 0 ? static_cast<size_t>(precision) : SIZE_MAX;
  while (n < limit && s[n] != 0) ++n;
  std::string body;
  if (!text::Utf16ToUtf8(s, n, &body)) {
    // A lone surrogate still shows: every unit that is not plain ASCII
    // prints as '?'.
    body.clear();
    for (size_t i = 0; i < n; ++i) body.push_back(s[i] < 0x80 ? static_cast<char>(s[i]) : '?');
  }
  return body;
}

// Appends one conversion, taking its argument from ap; false for a
// conversion it does not know (which takes no argument).
bool AppendConversion(char conv, const Spec& spec, va_list* ap, std::string* out) {
  char buf[128];
  switch (conv) {
    case 'd':
    case 'i':
      std::snprintf(buf, sizeof buf, (spec.Printf() + "lld").c_str(), SignedArg(spec.len, ap));
      *out += buf;
      return true;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      std::snprintf(buf, sizeof buf, (spec.Printf() + "ll" + conv).c_str(), UnsignedArg(spec.len, ap));
      *out += buf;
      return true;
    case 'c': Pad(out, std::string(1, static_cast<char>(va_arg(*ap, int))), spec.width, spec.Left()); return true;
    case 'p':
      std::snprintf(buf, sizeof buf, "%p", va_arg(*ap, void*));
      Pad(out, buf, spec.width, spec.Left());
      return true;
    case 's': {
      const char* s = va_arg(*ap, const char*);
      if (s == nullptr) s = "(null)";
      size_t n = spec.precision >= 0 ? strnlen(s, static_cast<size_t>(spec.precision)) : std::strlen(s);
      Pad(out, std::string(s, n), spec.width, spec.Left());
      return true;
    }
    case 'S': Pad(out, Utf16Text(va_arg(*ap, const char16_t*), spec.precision), spec.width, spec.Left()); return true;
    default: return false;
  }
}

}  // namespace

std::string FormatTrace(const char* format, va_list args) {
  std::string out;
  if (format == nullptr) return out;
  va_list ap;
  va_copy(ap, args);
  const char* p = format;
  while (*p != 0) {
    if (*p != '%') {
      out.push_back(*p++);
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      out.push_back('%');
      ++p;
      continue;
    }
    if (std::strncmp(p, "terr", 4) == 0) {
      AppendResultCode(va_arg(ap, int32_t), &out);
      p += 4;
      continue;
    }
    const Spec spec = ReadSpec(&p, &ap);
    const char conv = *p;
    if (conv == 0) {
      out.append(start);  // a lone '%' at the end stands as written
      break;
    }
    ++p;
    if (!AppendConversion(conv, spec, &ap, &out)) {
      out.append(start, p);  // unknown conversion: printed as written, no argument taken
    }
  }
  va_end(ap);
  return out;
}

}  // namespace tessel::host
