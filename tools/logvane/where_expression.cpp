#include "where_expression.h"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "event_time.h"
#include "hex.h"
#include "utf16.h"

namespace lgvcli {
namespace {

using logvane::survey::FieldTest;
using logvane::survey::ObjectTest;

struct Split {
  std::string field;
  FieldTest::Op op = FieldTest::Op::kEqual;
  std::string value;
};

bool SplitExpression(const std::string& text, Split* out) {
  const size_t at = text.find_first_of("!<>=");
  if (at == std::string::npos || at == 0) return false;
  static const struct {
    const char* word;
    FieldTest::Op op;
  } kOps[] = {
      {"!=", FieldTest::Op::kNotEqual}, {"<=", FieldTest::Op::kLessOrEqual}, {">=", FieldTest::Op::kGreaterOrEqual},
      {"=", FieldTest::Op::kEqual},     {"<", FieldTest::Op::kLess},         {">", FieldTest::Op::kGreater}};
  for (const auto& o : kOps) {
    if (text.compare(at, std::string(o.word).size(), o.word) == 0) {
      out->field = text.substr(0, at);
      out->op = o.op;
      out->value = text.substr(at + std::string(o.word).size());
      return true;
    }
  }
  return false;
}

std::string FieldNames(const RecordLayout& layout) {
  std::string names;
  for (const LayoutField& f : layout.fields) names += (names.empty() ? "" : ", ") + f.name;
  return names;
}

// A decimal number of the field's type as its raw value.
bool ParseNumber(const LayoutField& f, const std::string& text, uint64_t* raw) {
  if (text.empty()) return false;
  const bool negative = text[0] == '-';
  if (negative && f.type != LayoutField::Type::kSigned) return false;
  uint64_t v = 0;
  const std::string digits = negative ? text.substr(1) : text;
  if (digits.empty() || digits.size() > 20) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    if (v > (UINT64_MAX - uint64_t(c - '0')) / 10) return false;
    v = v * 10 + uint64_t(c - '0');
  }
  *raw = negative ? uint64_t(0) - v : v;
  return true;
}

bool AddInteger(const Split& s, const LayoutField& f, logvane::survey::RecordFilter* filter, std::string* error) {
  FieldTest t;
  t.offset = f.offset;
  t.width = f.length;
  t.isSigned = f.type == LayoutField::Type::kSigned;
  t.op = s.op;
  t.hasNone = f.hasNone;
  t.none = f.none;
  if (s.value == "none" && f.hasNone) {
    t.value = f.none;
  } else if (!f.ValueOfWord(s.value, &t.value) && !ParseNumber(f, s.value, &t.value)) {
    std::string words;
    for (const LayoutField::NamedValue& v : f.values) words += (words.empty() ? "" : ", ") + v.word;
    *error = fmt::format("--where {}: '{}' is no number{}{}", s.field, s.value,
                         words.empty() ? "" : " nor a word of it (" + words + ")", f.hasNone ? ", nor none" : "");
    return false;
  }
  filter->Add(t);
  return true;
}

// A Unix time field (whole seconds) against a time that may hold a part of
// a second: the test on the seconds that holds for the same records.
bool AddUnixTime(const Split& s, const LayoutField& f, logvane::survey::RecordFilter* filter, std::string* error) {
  uint64_t fileTime = 0;
  std::string timeError;
  if (!ParseTime(s.value, &fileTime, &timeError)) {
    *error = fmt::format("--where {}: {}", s.field, timeError);
    return false;
  }
  constexpr uint64_t kUnitsPerSecond = 10000000;
  constexpr int64_t kEpochDelta = 11644473600;                                // seconds from 1601 to 1970
  const int64_t seconds = int64_t(fileTime / kUnitsPerSecond) - kEpochDelta;  // rounded down
  const bool whole = fileTime % kUnitsPerSecond == 0;
  FieldTest t{f.offset, f.length, true, s.op, uint64_t(seconds)};
  if (!whole) {
    switch (s.op) {
      case FieldTest::Op::kEqual:  // no whole second is it
        t.op = FieldTest::Op::kLess;
        t.value = uint64_t(INT64_MIN);
        break;
      case FieldTest::Op::kNotEqual: return true;  // every whole second passes
      case FieldTest::Op::kLess: t.op = FieldTest::Op::kLessOrEqual; break;
      case FieldTest::Op::kGreaterOrEqual: t.op = FieldTest::Op::kGreater; break;
      case FieldTest::Op::kLessOrEqual:
      case FieldTest::Op::kGreater: break;
    }
  }
  filter->Add(t);
  return true;
}

// A hex field: its bytes in hexadecimal, all of them, or its leading bytes
// before a '*'.
bool AddHex(const Split& s, const LayoutField& f, logvane::survey::RecordFilter* filter, std::string* error) {
  if (s.op != FieldTest::Op::kEqual && s.op != FieldTest::Op::kNotEqual) {
    *error = fmt::format("--where {}: a hex field takes = or != and its bytes in hex", s.field);
    return false;
  }
  const bool leading = !s.value.empty() && s.value.back() == '*';
  const std::string digits = leading ? s.value.substr(0, s.value.size() - 1) : s.value;
  std::vector<uint8_t> bytes;
  const bool sized = leading ? digits.size() <= 2 * size_t(f.length) : digits.size() == 2 * size_t(f.length);
  if (digits.size() % 2 != 0 || !sized || !ParseHex(digits, &bytes)) {
    *error = fmt::format("--where {}: '{}' is not the field's {} bytes in hex ({} digits, or fewer and a *)", s.field,
                         s.value, f.length, 2 * f.length);
    return false;
  }
  filter->Add(logvane::survey::BytesTest{f.offset, std::move(bytes), s.op == FieldTest::Op::kNotEqual});
  return true;
}

// A text field: the text, or a glob over it.
bool AddText(const Split& s, const LayoutField& f, logvane::survey::RecordFilter* filter, std::string* error) {
  std::u16string pattern;
  if (s.op != FieldTest::Op::kEqual && s.op != FieldTest::Op::kNotEqual) {
    *error = fmt::format("--where {}: a text field takes = or != and a text or a glob", s.field);
    return false;
  }
  if (!Utf8ToUtf16(s.value, &pattern)) {
    *error = fmt::format("--where {}: '{}' is no UTF-8 text", s.field, s.value);
    return false;
  }
  filter->Add(logvane::survey::TextTest{f.offset, f.length / 2, std::move(pattern), s.op == FieldTest::Op::kNotEqual});
  return true;
}

}  // namespace

bool AddWhere(const std::string& text, const RecordLayout& layout, logvane::survey::RecordFilter* filter,
              std::string* error) {
  Split s;
  if (!SplitExpression(text, &s)) {
    *error = fmt::format("--where: '{}' is not FIELD=VALUE (or !=, <, <=, >, >=)", text);
    return false;
  }
  if (layout.empty()) {
    *error = "--where: the database has no record layout (logvane layout set DB ...)";
    return false;
  }
  const LayoutField* f = layout.Field(s.field);
  if (f == nullptr) {
    *error = fmt::format("--where: no field '{}' (the fields: {})", s.field, FieldNames(layout));
    return false;
  }
  switch (f->type) {
    case LayoutField::Type::kUnsigned:
    case LayoutField::Type::kSigned: return AddInteger(s, *f, filter, error);
    case LayoutField::Type::kObjectId: {
      if (s.op != FieldTest::Op::kEqual && s.op != FieldTest::Op::kNotEqual) {
        *error = fmt::format("--where {}: an object field takes = or != and a name or a glob", s.field);
        return false;
      }
      filter->Add(ObjectTest{f->offset, s.value, s.op == FieldTest::Op::kNotEqual});
      return true;
    }
    case LayoutField::Type::kFileTime: {
      FieldTest t{f->offset, 8, false, s.op, 0};
      std::string timeError;
      if (!ParseTime(s.value, &t.value, &timeError)) {
        *error = fmt::format("--where {}: {}", s.field, timeError);
        return false;
      }
      filter->Add(t);
      return true;
    }
    case LayoutField::Type::kUnixTime: return AddUnixTime(s, *f, filter, error);
    case LayoutField::Type::kHex: return AddHex(s, *f, filter, error);
    case LayoutField::Type::kUtf16: return AddText(s, *f, filter, error);
  }
  return false;
}

}  // namespace lgvcli
