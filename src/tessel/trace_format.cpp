#include "tessel/trace_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "logvane/result.h"
#include "tessel/text_codec.h"

namespace tessel::host {
namespace {

enum class Length { kInt, kLong, kLongLong, kShort, kChar, kSize };

void Pad(std::string* out, const std::string& body, int width, bool left) {
  size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  if (!left && body.size() < w) out->append(w - body.size(), ' ');
  out->append(body);
  if (left && body.size() < w) out->append(w - body.size(), ' ');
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
      int32_t code = va_arg(ap, int32_t);
      char buf[96];
      std::snprintf(buf, sizeof buf, "0x%08X (%s)", static_cast<unsigned>(code), logvane::ResultDescription(code));
      out += buf;
      p += 4;
      continue;
    }
    std::string flags;
    while (*p != 0 && std::strchr("-0+ #", *p) != nullptr) flags.push_back(*p++);
    int width = -1;
    if (*p == '*') {
      width = va_arg(ap, int);
      if (width < 0) {
        flags.push_back('-');
        width = -width;
      }
      ++p;
    } else if (*p >= '0' && *p <= '9') {
      width = 0;
      while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    }
    int precision = -1;
    if (*p == '.') {
      ++p;
      precision = 0;
      if (*p == '*') {
        precision = va_arg(ap, int);
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
      }
    }
    Length len = Length::kInt;
    if (std::strncmp(p, "I64", 3) == 0) {
      len = Length::kLongLong;
      p += 3;
    } else if (p[0] == 'l' && p[1] == 'l') {
      len = Length::kLongLong;
      p += 2;
    } else if (*p == 'l') {
      len = Length::kLong;
      ++p;
    } else if (p[0] == 'h' && p[1] == 'h') {
      len = Length::kChar;
      p += 2;
    } else if (*p == 'h') {
      len = Length::kShort;
      ++p;
    } else if (*p == 'z') {
      len = Length::kSize;
      ++p;
    }
    char conv = *p;
    if (conv == 0) {
      out.append(start);  // a lone '%' at the end stands as written
      break;
    }
    ++p;
    bool left = flags.find('-') != std::string::npos;
    std::string spec(1, '%');
    spec += flags;
    if (width >= 0) spec += std::to_string(width);
    if (precision >= 0) {
      spec += '.';
      spec += std::to_string(precision);
    }
    char buf[128];
    switch (conv) {
      case 'd':
      case 'i': {
        long long v;
        switch (len) {
          case Length::kLongLong: v = va_arg(ap, long long); break;
          case Length::kLong: v = va_arg(ap, long); break;
          case Length::kSize: v = static_cast<long long>(va_arg(ap, size_t)); break;
          case Length::kShort: v = static_cast<short>(va_arg(ap, int)); break;
          case Length::kChar: v = static_cast<signed char>(va_arg(ap, int)); break;
          default: v = va_arg(ap, int); break;
        }
        std::snprintf(buf, sizeof buf, (spec + "lld").c_str(), v);
        out += buf;
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        unsigned long long v;
        switch (len) {
          case Length::kLongLong: v = va_arg(ap, unsigned long long); break;
          case Length::kLong: v = va_arg(ap, unsigned long); break;
          case Length::kSize: v = va_arg(ap, size_t); break;
          case Length::kShort: v = static_cast<unsigned short>(va_arg(ap, unsigned)); break;
          case Length::kChar: v = static_cast<unsigned char>(va_arg(ap, unsigned)); break;
          default: v = va_arg(ap, unsigned); break;
        }
        std::snprintf(buf, sizeof buf, (spec + "ll" + conv).c_str(), v);
        out += buf;
        break;
      }
      case 'c': {
        char c = static_cast<char>(va_arg(ap, int));
        Pad(&out, std::string(1, c), width, left);
        break;
      }
      case 'p': {
        std::snprintf(buf, sizeof buf, "%p", va_arg(ap, void*));
        Pad(&out, buf, width, left);
        break;
      }
      case 's': {
        const char* s = va_arg(ap, const char*);
        if (s == nullptr) s = "(null)";
        size_t n = precision >= 0 ? strnlen(s, static_cast<size_t>(precision)) : std::strlen(s);
        Pad(&out, std::string(s, n), width, left);
        break;
      }
      case 'S': {
        const char16_t* s = va_arg(ap, const char16_t*);
        std::string body;
        if (s == nullptr) {
          body = "(null)";
        } else {
          size_t n = 0;
          size_t limit = precision >= 0 ? static_cast<size_t>(precision) : SIZE_MAX;
          while (n < limit && s[n] != 0) ++n;
          if (!text::Utf16ToUtf8(s, n, &body)) {
            // A lone surrogate still shows: every unit that is not plain
            // ASCII prints as '?'.
            body.clear();
            for (size_t i = 0; i < n; ++i) body.push_back(s[i] < 0x80 ? static_cast<char>(s[i]) : '?');
          }
        }
        Pad(&out, body, width, left);
        break;
      }
      default:
        out.append(start, p);  // unknown conversion: printed as written, no argument taken
        break;
    }
  }
  va_end(ap);
  return out;
}

}  // namespace tessel::host
