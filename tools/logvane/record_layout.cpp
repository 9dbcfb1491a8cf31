/*
 * Turns the text that describes a fixed-size record into a list of typed fields, turns such a list
 * back into text, and reads field values out of raw record bytes. ParseLayout splits the text at
 * top-level commas, and each item passes through name, place and extras in that order, since the
 * extras are checked against the type and width found before them. Parsing also proves that each
 * field lies inside the record size it was given; the functions that decode a record check no
 * bounds and rely on that. Integer values travel as 64-bit raw numbers, with signed ones
 * sign-extended, so that parsed and stored values compare directly.
 */
#include "record_layout.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "hex.h"
#include "ids.h"
#include "logvane/record_layout_file.h"
#include "utf16.h"

namespace lgvcli {
namespace {

// Limits both field names and the words of named values.
constexpr size_t kMaxNameBytes = 64;
constexpr int64_t kEpochDelta = 11644473600;  // seconds from 1601-01-01 to 1970-01-01
constexpr uint64_t kUnitsPerSecond = 10000000;

// One row ties the word used in a layout to a field type and its default width. ParsePlace
// searches the rows by word, TypeWordOf by type and width.
struct TypeWord {
  const char* word;
  LayoutField::Type type;
  uint32_t length;  // 0: LENGTH is required
};
constexpr TypeWord kTypes[] = {
    {"u8", LayoutField::Type::kUnsigned, 1},       {"u16", LayoutField::Type::kUnsigned, 2},
    {"u32", LayoutField::Type::kUnsigned, 4},      {"u64", LayoutField::Type::kUnsigned, 8},
    {"i8", LayoutField::Type::kSigned, 1},         {"i16", LayoutField::Type::kSigned, 2},
    {"i32", LayoutField::Type::kSigned, 4},        {"i64", LayoutField::Type::kSigned, 8},
    {"filetime", LayoutField::Type::kFileTime, 8}, {"unixtime", LayoutField::Type::kUnixTime, 8},
    {"objid", LayoutField::Type::kObjectId, 8},    {"hex", LayoutField::Type::kHex, 0},
    {"utf16", LayoutField::Type::kUtf16, 0},
};

// The inverse of the type lookup in ParsePlace. Unsigned and signed types need the width to tell
// u8 from u16; unixtime matches at any width because its row says 8 while a field may have 4.
const char* TypeWordOf(const LayoutField& f) {
  for (const TypeWord& t : kTypes) {
    if (t.type == f.type && (t.length == f.length || t.length == 0 || f.type == LayoutField::Type::kUnixTime)) {
      return t.word;
    }
  }
  return "?";
}

// Accepts plain digits only: no sign, space or 0x. Ten digits are at most 9999999999, which cannot
// overflow the 64-bit sum, so a single range check at the end is enough; 4294967296 is refused
// there.
bool ParseDecimal(const std::string& text, uint32_t* out) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > 0xFFFFFFFFu) return false;
  *out = uint32_t(v);
  return true;
}

// Digits are allowed after the first character only. Characters such as ':', '@' and ',' are
// refused, so a name cannot be confused with the punctuation of a layout.
bool ValidName(const std::string& n) {
  if (n.empty() || n.size() > kMaxNameBytes) return false;
  for (size_t i = 0; i < n.size(); ++i) {
    char c = n[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// Starts at the last byte, the most significant one: the bytes 34 12 give 0x1234. Assembling by
// hand needs no alignment of p and does not depend on the byte order of the machine. n is at most
// 8.
uint64_t Little(const uint8_t* p, uint32_t n) {
  uint64_t v = 0;
  for (uint32_t k = n; k-- > 0;) v = v << 8 | p[k];
  return v;
}

int64_t Signed(const uint8_t* p, uint32_t n) {
  uint64_t v = Little(p, n);
  // Copies the sign bit into the bytes above the field: the single byte 0xFE becomes
  // 0xFFFFFFFFFFFFFFFE, which is -2. The test for n < 8 comes first because a shift by 64 bits
  // would be undefined.
  if (n < 8 && (v >> (8 * n - 1)) != 0) v |= ~uint64_t(0) << (8 * n);
  return int64_t(v);
}

}  // namespace

// FieldJson calls its name lookup for object id fields only, so when this is false no lookup takes
// place for the layout.
bool RecordLayout::NamesObjects() const {
  for (const LayoutField& f : fields) {
    if (f.type == LayoutField::Type::kObjectId) return true;
  }
  return false;
}

// The first time field in the order of the layout, not by offset. The pointer leads into fields
// and holds only while that vector is unchanged; null when there is no time field.
const LayoutField* RecordLayout::TimeField() const {
  for (const LayoutField& f : fields) {
    if (f.type == LayoutField::Type::kFileTime || f.type == LayoutField::Type::kUnixTime) return &f;
  }
  return nullptr;
}

namespace {

// The items of a layout: split at the commas outside braces.
bool SplitFields(const std::string& text, std::vector<std::string>* items, std::string* error) {
  items->clear();
  std::string item;
  // Commas separate named values as well as fields, so only those at depth 0 split:
  // "a:u8@0{x=1,y=2},b:u8@1" gives two items.
  int depth = 0;
  for (char c : text) {
    if (c == '{') ++depth;
    if (c == '}' && --depth < 0) {
      *error = fmt::format("'{}}}' closes no '{{'", item);
      return false;
    }
    if (c == ',' && depth == 0) {
      items->push_back(std::move(item));
      // The string was moved from, which leaves its content unspecified, so it is cleared before
      // the next item is collected.
      item.clear();
      continue;
    }
    item += c;
  }
  if (depth != 0) {
    *error = fmt::format("'{}' opens a '{{' it does not close", item);
    return false;
  }
  // The last item has no comma after it. A trailing comma in the text leaves an empty item here,
  // which ParseField then refuses.
  items->push_back(std::move(item));
  return true;
}

// Like ValidName, but '-' is allowed after the first character. A word cannot start like a number.
bool ValidWord(const std::string& w) {
  if (w.empty() || w.size() > kMaxNameBytes) return false;
  for (size_t i = 0; i < w.size(); ++i) {
    char c = w[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && ((c >= '0' && c <= '9') || c == '-'))) return false;
  }
  return true;
}

// A NUMBER of the field's type and width as the field's raw value.
bool ParseFieldNumber(const LayoutField& f, const std::string& text, uint64_t* raw) {
  if (text.empty()) return false;
  const bool negative = text[0] == '-';
  if (negative && f.type != LayoutField::Type::kSigned) return false;
  const std::string digits = negative ? text.substr(1) : text;
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so longer input is refused even
  // if it is only padded with zeros.
  if (digits.empty() || digits.size() > 20) return false;
  uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = uint64_t(c - '0');
    // Tested before multiplying, since the product could wrap: v * 10 + d fits exactly when v is
    // at most (UINT64_MAX - d) / 10.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  const unsigned bits = 8 * f.length;
  if (f.type == LayoutField::Type::kUnsigned) {
    // A u8 refuses 256 because 256 >> 8 is 1. At 64 bits each parsed value fits, and the shift
    // would be undefined.
    if (bits < 64 && v >> bits != 0) return false;
    *raw = v;
    return true;
  }
  // For an i8 the limit is 128, so -128 passes and 128 does not. A negative number is stored in
  // two's complement over all 64 bits, the same form RawValue gives for a record.
  const uint64_t limit = uint64_t(1) << (bits - 1);  // |min|; max is limit - 1
  if (negative ? v > limit : v >= limit) return false;
  *raw = negative ? uint64_t(0) - v : v;
  return true;
}

// "{word=n,...}" of an integer field.
bool ParseValues(const std::string& text, LayoutField* f, std::string* error) {
  size_t at = 0;
  // The loop also runs when at equals the size, so empty braces or a comma before the closing
  // brace produce an empty pair and an error rather than being ignored.
  while (at <= text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(at, end - at);
    at = end + 1;
    const size_t eq = pair.find('=');
    LayoutField::NamedValue nv;
    // The word is stored as part of the test, which is reached only when there is a '='.
    if (eq == std::string::npos || !ValidWord(nv.word = pair.substr(0, eq))) {
      *error = fmt::format("{}: '{}' is not WORD=NUMBER (a word is a letter or _, then letters, digits, _ or -)",
                           f->name, pair);
      return false;
    }
    if (!ParseFieldNumber(*f, pair.substr(eq + 1), &nv.raw)) {
      *error = fmt::format("{}: '{}' is no {} value", f->name, pair.substr(eq + 1), TypeWordOf(*f));
      return false;
    }
    // Both directions must be unambiguous: WordOf looks up by number and ValueOfWord by word.
    // Numbers are compared as raw values, so 1 and 01 count as the same.
    for (const LayoutField::NamedValue& other : f->values) {
      if (other.word == nv.word || other.raw == nv.raw) {
        *error = fmt::format("{}: '{}' names a word or a number twice", f->name, pair);
        return false;
      }
    }
    f->values.push_back(std::move(nv));
    if (end == text.size()) break;
  }
  return true;
}

// What follows TYPE@OFFSET[+LENGTH] in a version 2 field: [{...}][!NONE].
bool ParseExtras(const std::string& extras, LayoutField* f, std::string* error) {
  // Needs the type and length that ParsePlace has set, as they decide which numbers are allowed.
  if (extras.empty()) return true;
  if (!f->IsInteger()) {
    *error = fmt::format("{}: named values and none are for integer fields (u8..u64, i8..i64)", f->name);
    return false;
  }
  std::string rest = extras;
  if (rest[0] == '{') {
    // A closing brace is sure to exist, because SplitFields refused items with unbalanced braces.
    const size_t close = rest.find('}');
    if (!ParseValues(rest.substr(1, close - 1), f, error)) return false;
    rest = rest.substr(close + 1);
  }
  if (rest.empty()) return true;
  if (rest[0] != '!' || !ParseFieldNumber(*f, rest.substr(1), &f->none)) {
    *error = fmt::format("{}: '{}' is not !NUMBER, a {} value that means none", f->name, rest, TypeWordOf(*f));
    return false;
  }
  f->hasNone = true;
  return true;
}

// TYPE@OFFSET[+LENGTH] of one field.
bool ParsePlace(const std::string& word, std::string where, uint32_t recordSize, LayoutField* f, std::string* error) {
  // Takes where by value because the length is cut off its end: "8+16" leaves "8" as the offset.
  std::string lengthText;
  if (size_t plus = where.find('+'); plus != std::string::npos) {
    lengthText = where.substr(plus + 1);
    where.resize(plus);
  }
  const TypeWord* type = nullptr;
  for (const TypeWord& t : kTypes) {
    if (word == t.word) type = &t;
  }
  if (type == nullptr) {
    *error =
        fmt::format("{}: unknown type '{}' (u8..u64, i8..i64, filetime, unixtime, objid, hex, utf16)", f->name, word);
    return false;
  }
  f->type = type->type;
  if (!ParseDecimal(where, &f->offset)) {
    *error = fmt::format("{}: the offset '{}' is no byte count", f->name, where);
    return false;
  }
  if (!lengthText.empty()) {
    uint32_t length = 0;
    // Only hex, utf16 and unixtime take a length from the text; the other types have a fixed
    // width, and a '+' with a length is an error even if it matches.
    bool allowed = type->length == 0 || (f->type == LayoutField::Type::kUnixTime);
    if (!allowed || !ParseDecimal(lengthText, &length) || length == 0 ||
        (f->type == LayoutField::Type::kUnixTime && length != 4 && length != 8) ||
        (f->type == LayoutField::Type::kUtf16 && length % 2 != 0)) {
      *error = fmt::format("{}: '+{}' is no length for {}", f->name, lengthText, word);
      return false;
    }
    f->length = length;
  } else {
    if (type->length == 0) {
      *error = fmt::format("{}: {} needs a length: {}:{}@OFFSET+LENGTH", f->name, word, f->name, word);
      return false;
    }
    f->length = type->length;
  }
  // Added in 64 bits, so an offset near 4294967295 cannot wrap around and seem to fit. In 24-byte
  // records, offset 8 with length 16 just fits, while offset 9 does not.
  if (uint64_t(f->offset) + f->length > recordSize) {
    *error = fmt::format("{}: bytes {}..{} end beyond the {}-byte records", f->name, f->offset,
                         uint64_t(f->offset) + f->length - 1, recordSize);
    return false;
  }
  return true;
}

// Cuts an item such as "level:u8@4{low=1}!255" into the name "level", the type "u8", the place "4"
// and the extras "{low=1}!255".
bool ParseField(const std::string& item, uint32_t recordSize, int grammarVersion, LayoutField* f, std::string* error) {
  const size_t colon = item.find(':');
  const size_t sign = item.find('@');
  if (colon == std::string::npos || sign == std::string::npos || sign < colon) {
    *error = fmt::format("'{}' is not NAME:TYPE@OFFSET", item);
    return false;
  }
  f->name = item.substr(0, colon);
  if (!ValidName(f->name)) {
    *error =
        fmt::format("'{}': a name is a letter or _ then letters, digits or _ (at most {})", f->name, kMaxNameBytes);
    return false;
  }
  // The search starts at the '@', so a brace or '!' before it stays in the type word and is
  // refused there as unknown.
  const size_t extrasAt = item.find_first_of("{!", sign);
  const std::string place =
      item.substr(sign + 1, extrasAt == std::string::npos ? std::string::npos : extrasAt - sign - 1);
  const std::string extras = extrasAt == std::string::npos ? std::string() : item.substr(extrasAt);
  if (!ParsePlace(item.substr(colon + 1, sign - colon - 1), place, recordSize, f, error)) return false;
  // Text declared as grammar 1 may not use the extras, even where they would parse.
  if (!extras.empty() && grammarVersion < 2) {
    *error = fmt::format("{}: '{}' needs layout grammar 2", f->name, extras);
    return false;
  }
  return ParseExtras(extras, f, error);
}

}  // namespace

// Meant for integer fields. The sign extension makes the result comparable with the numbers kept
// in values and none, whatever the width of the field.
uint64_t LayoutField::RawValue(const uint8_t* record) const {
  return type == Type::kSigned ? uint64_t(Signed(record + offset, length)) : Little(record + offset, length);
}

// Null when the number has no word. The pointer leads into values and lasts only as long as that
// list is unchanged.
const std::string* LayoutField::WordOf(uint64_t raw) const {
  for (const NamedValue& v : values) {
    if (v.raw == raw) return &v.word;
  }
  return nullptr;
}

// Leaves *raw untouched when the word is unknown, so the result must be checked first.
bool LayoutField::ValueOfWord(const std::string& word, uint64_t* raw) const {
  for (const NamedValue& v : values) {
    if (v.word == word) {
      *raw = v.raw;
      return true;
    }
  }
  return false;
}

// Names are compared exactly, including case. ParseLayout uses this to refuse a second field of
// the same name.
const LayoutField* RecordLayout::Field(const std::string& name) const {
  for (const LayoutField& f : fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// The lowest grammar that can express the layout: without named values or a none value it is 1,
// and ParseLayout reads the text back under that number.
int RecordLayout::GrammarVersion() const {
  for (const LayoutField& f : fields) {
    if (!f.values.empty() || f.hasNone) return 2;
  }
  return 1;
}

std::string TypeWord(const LayoutField& f) { return TypeWordOf(f); }

// On failure out may still hold the fields that came before the bad one, so it is usable only when
// this returns true.
bool ParseLayout(const std::string& text, uint32_t recordSize, RecordLayout* out, std::string* error,
                 int grammarVersion) {
  out->fields.clear();
  std::vector<std::string> items;
  if (!SplitFields(text, &items, error)) return false;
  for (const std::string& item : items) {
    LayoutField f;
    if (!ParseField(item, recordSize, grammarVersion, &f, error)) return false;
    if (out->Field(f.name) != nullptr) {
      *error = fmt::format("'{}' is named twice", f.name);
      return false;
    }
    out->fields.push_back(std::move(f));
  }
  if (out->fields.empty()) {
    *error = "a layout needs at least one field";
    return false;
  }
  return true;
}

namespace {

// A raw value holds a negative number as a large unsigned one; the cast brings back the sign, so
// the text can be parsed again for the same field.
std::string FormatNumber(const LayoutField& f, uint64_t raw) {
  return f.type == LayoutField::Type::kSigned ? std::to_string(int64_t(raw)) : std::to_string(raw);
}

}  // namespace

// Writes the grammar that ParseLayout reads, with fields and named values in their stored order.
std::string FormatLayout(const RecordLayout& layout) {
  std::string out;
  for (const LayoutField& f : layout.fields) {
    if (!out.empty()) out += ',';
    out += fmt::format("{}:{}@{}", f.name, TypeWordOf(f), f.offset);
    // True when the length has to be written: hex and utf16 have no default, and a unixtime of 4
    // bytes would otherwise be read back as 8.
    bool implicit = f.type == LayoutField::Type::kHex || f.type == LayoutField::Type::kUtf16 ||
                    (f.type == LayoutField::Type::kUnixTime && f.length != 8);
    if (implicit) out += fmt::format("+{}", f.length);
    if (!f.values.empty()) {
      out += '{';
      for (size_t k = 0; k < f.values.size(); ++k) {
        out += fmt::format("{}{}={}", k == 0 ? "" : ",", f.values[k].word, FormatNumber(f, f.values[k].raw));
      }
      out += '}';
    }
    if (f.hasNone) {
      out += '!';
      out += FormatNumber(f, f.none);
    }
  }
  return out;
}

// Three outcomes: false with an error for a failed read or a bad layout; true with *exists false
// when there is no layout; true with *exists true when out is filled.
bool ReadLayoutFile(const std::string& databaseFolder, uint32_t recordSize, RecordLayout* out, bool* exists,
                    std::string* error) {
  *exists = false;
  out->fields.clear();
  std::string line;
  int version = 0;
  bool there = false;
  if (logvane::Failed(logvane::ReadRecordLayout(databaseFolder, &line, &version, &there, error))) return false;
  if (!there) return true;
  // The version that came with the text decides whether extras are allowed in it.
  if (!ParseLayout(line, recordSize, out, error, version)) {
    *error = fmt::format("{}: damaged layout ({})", logvane::RecordLayoutPath(databaseFolder), *error);
    return false;
  }
  *exists = true;
  return true;
}

// The grammar version is worked out from the layout itself, so the number written agrees with the
// text beside it.
bool WriteLayoutFile(const std::string& reportFolder, const std::string& databaseFolderName, const RecordLayout& layout,
                     std::string* error) {
  return logvane::Succeeded(logvane::WriteRecordLayout(reportFolder, databaseFolderName, FormatLayout(layout),
                                                       layout.GrammarVersion(), error));
}

// Brings both time types to 100-nanosecond units since 1601. The result 0 stands for no usable
// time, including fields that are not times.
uint64_t FieldFileTime(const LayoutField& f, const uint8_t* record) {
  const uint8_t* p = record + f.offset;
  if (f.type == LayoutField::Type::kFileTime) return Little(p, 8);
  if (f.type == LayoutField::Type::kUnixTime) {
    int64_t seconds = Signed(p, f.length);
    // Checked before the arithmetic below: times before 1601 would turn negative, and very late
    // ones would overflow 64 bits when multiplied.
    if (seconds < -kEpochDelta || seconds > int64_t(UINT64_MAX / kUnitsPerSecond) - kEpochDelta) return 0;
    // A Unix time of 0 becomes 11644473600 * 10000000 = 116444736000000000.
    return uint64_t(seconds + kEpochDelta) * kUnitsPerSecond;
  }
  return 0;
}

// Keeps the full precision: the remainder below one second is printed as seven digits, so 5 units
// past a second end in ".0000005Z".
std::string FormatFileTimeExact(uint64_t fileTime) {
  time_t t = time_t(int64_t(fileTime / kUnitsPerSecond) - kEpochDelta);
  struct tm tm {};
  if (gmtime_r(&t, &tm) == nullptr) return std::string();
  char buf[40];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return fmt::format("{}.{:07}Z", buf, fileTime % kUnitsPerSecond);
}

nlohmann::json FieldJson(const LayoutField& f, const uint8_t* record, const ObjectNameLookup& objectName) {
  const uint8_t* p = record + f.offset;
  switch (f.type) {
    case LayoutField::Type::kUnsigned:
    case LayoutField::Type::kSigned: {
      const uint64_t raw = f.RawValue(record);
      // The none value is tested before the words, so it gives null even if the same number also
      // has a word.
      if (f.hasNone && raw == f.none) return nullptr;
      if (const std::string* word = f.WordOf(raw)) return *word;
      // The cast makes JSON carry a negative number instead of the large unsigned raw value.
      if (f.type == LayoutField::Type::kSigned) return int64_t(raw);
      return raw;
    }
    case LayoutField::Type::kFileTime:
    case LayoutField::Type::kUnixTime: {
      // 0 is "no time" in a file time; a Unix time of 0 is a real instant.
      if (f.type == LayoutField::Type::kFileTime && Little(p, 8) == 0) return nullptr;
      // A result of 0 here is a Unix time that cannot be expressed as a file time; it becomes
      // null, as does a time that cannot be formatted.
      uint64_t ft = FieldFileTime(f, record);
      std::string text = ft == 0 ? std::string() : FormatFileTimeExact(ft);
      return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
    }
    case LayoutField::Type::kObjectId: {
      uint64_t id = Little(p, 8);
      if (id == 0) return nullptr;
      // The lookup may return null for an object without a known name; the id is still given, with
      // a null name beside it.
      const std::string* name = objectName(id);
      return {{"id", FormatId(id)}, {"name", name != nullptr ? nlohmann::json(*name) : nlohmann::json(nullptr)}};
    }
    case LayoutField::Type::kHex: return FormatHex(p, f.length);
    case LayoutField::Type::kUtf16: {
      std::u16string text;
      // Reads two bytes at a time, low byte first, and stops at the first zero unit, so padding
      // after a shorter text is not shown: 41 00 42 00 00 00 gives "AB".
      for (uint32_t k = 0; k + 1 < f.length; k += 2) {
        char16_t c = char16_t(p[k] | p[k + 1] << 8);
        if (c == 0) break;
        text.push_back(c);
      }
      return Utf16ToUtf8(text);
    }
  }
  return nullptr;
}

// Built on FieldJson so that both forms agree on none, words and times. Null becomes empty text,
// an object shows its name or else its id, and strings come without JSON quotes.
std::string FieldText(const LayoutField& f, const uint8_t* record, const ObjectNameLookup& objectName) {
  nlohmann::json v = FieldJson(f, record, objectName);
  if (v.is_null()) return std::string();
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object()) return v["name"].is_string() ? v["name"].get<std::string>() : v["id"].get<std::string>();
  return v.dump();
}

}  // namespace lgvcli
