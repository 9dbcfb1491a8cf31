/*
 * Turns one binary record into one readable line of text, guided by the layout's fields. The
 * constructor looks up the watcher's fields once and decides between two forms; Format then
 * follows that decision for each record. The general form builds a string per field through
 * ValueText, while the watcher's form appends straight to the caller's string through
 * AppendInteger and ObjectText. The same decision picks the parts list, which describes the line's
 * values and fixed texts without a record, and PartText gives the text of one such value. A change
 * to either form has to be made in its parts function too.
 */
#include "short_line.h"

#include <charconv>
#include <string_view>

#include "event_time.h"
#include "ids.h"

namespace lgvcli {
namespace {

bool IsObject(const LayoutField* f) { return f != nullptr && f->type == LayoutField::Type::kObjectId; }
bool IsInteger(const LayoutField* f) { return f != nullptr && f->IsInteger(); }

// The tests follow the branches of ValueText, so a part's kind tells which of them makes its text.
ShortLine::Part::Kind KindOf(const LayoutField& f) {
  using Kind = ShortLine::Part::Kind;
  if (f.IsInteger()) return Kind::kInteger;
  if (f.type == LayoutField::Type::kObjectId) return Kind::kObject;
  if (f.type == LayoutField::Type::kFileTime || f.type == LayoutField::Type::kUnixTime) return Kind::kTime;
  return Kind::kOther;
}

// The text of a field for the short line; empty for what is left out.
std::string ValueText(const LayoutField& f, const uint8_t* record, const ObjectNameLookup& objectName, bool utc) {
  if (f.IsInteger()) {
    // Straight from the bytes: this runs for every field of every record.
    const uint64_t raw = f.RawValue(record);
    // Tested before the words, so a none value is left out even when the layout also gives it a
    // word.
    if (f.hasNone && raw == f.none) return std::string();
    if (const std::string* word = f.WordOf(raw)) return *word;
    return f.type == LayoutField::Type::kSigned ? std::to_string(int64_t(raw)) : std::to_string(raw);
  }
  if (f.type == LayoutField::Type::kObjectId) {
    uint64_t id = 0;
    // The id is stored lowest byte first, so the loop starts at the highest: bytes 01 02 and six
    // zeros give 0x0201. Reading by bytes also works at any offset, aligned or not.
    for (int k = 7; k >= 0; --k) id = id << 8 | record[f.offset + k];
    if (id == 0) return std::string();
    const std::string* name = objectName(id);
    return name != nullptr ? *name : FormatId(id);  // an object not held: its id
  }
  if (f.type == LayoutField::Type::kFileTime || f.type == LayoutField::Type::kUnixTime) {
    return FormatShortTime(FieldFileTime(f, record), utc);
  }
  return FieldText(f, record, objectName);
}

// An integer field's word or number appended; false, and nothing appended,
// for its none value.
bool AppendInteger(std::string* out, const LayoutField& f, const uint8_t* record) {
  const uint64_t raw = f.RawValue(record);
  if (f.hasNone && raw == f.none) return false;
  if (const std::string* word = f.WordOf(raw)) {
    *out += *word;
    return true;
  }
  // The longest 64-bit values, 18446744073709551615 and -9223372036854775808, take 20 characters,
  // so to_chars cannot run out of room and its error code is not looked at. It writes no
  // terminating zero; the length comes from the end pointer.
  char digits[24];
  const char* end = f.type == LayoutField::Type::kSigned
                        ? std::to_chars(digits, digits + sizeof digits, int64_t(raw)).ptr
                        : std::to_chars(digits, digits + sizeof digits, raw).ptr;
  out->append(digits, size_t(end - digits));
  return true;
}

// An object field's full name, or its id when it has none (in *scratch);
// empty for id 0. Valid until the next lookup.
std::string_view ObjectText(const LayoutField& f, const uint8_t* record, const ObjectNameLookup& objectName,
                            std::string* scratch) {
  uint64_t id = 0;
  for (int k = 7; k >= 0; --k) id = id << 8 | record[f.offset + k];
  if (id == 0) return {};
  if (const std::string* name = objectName(id)) return *name;
  *scratch = FormatId(id);
  // The view points into *scratch, so the next call with the same scratch can overwrite it.
  return *scratch;
}

}  // namespace

// The layout is held by reference and the field pointers are kept, so it must outlive this object
// and its fields must not move.
ShortLine::ShortLine(const RecordLayout& layout, bool utc) : layout_(layout), utc_(utc), time_(layout.TimeField()) {
  kind_ = layout.Field("kind");
  flags_ = layout.Field("flags");
  pid_ = layout.Field("pid");
  uid_ = layout.Field("uid");
  file_ = layout.Field("file");
  program_ = layout.Field("program");
  other_ = layout.Field("other");
  size_ = layout.Field("size");
  seconds_ = layout.Field("seconds");
  // An unsuitable "seconds" costs only that value; it does not rule out the watcher's form as the
  // fields below do.
  if (!IsInteger(seconds_)) seconds_ = nullptr;
  // Names alone are not enough: each field needs the right type too, since Watch uses them all
  // without a null check, and "kind" must have named values.
  const bool watch = time_ != nullptr && IsInteger(kind_) && !kind_->values.empty() && IsInteger(flags_) &&
                     IsInteger(pid_) && IsInteger(uid_) && IsObject(file_) && IsObject(program_) && IsObject(other_) &&
                     IsInteger(size_);
  // From here on a null kind_ alone means the general form; the other pointers may still be set.
  if (!watch) kind_ = nullptr;
  // Has to come after kind_ is settled, which chooses the function.
  parts_ = kind_ != nullptr ? WatchParts() : GenericParts();
}

// The parts as Generic and Watch put them together; the two must agree.
ShortLine::Parts ShortLine::GenericParts() const {
  Parts p;
  if (time_ != nullptr) {
    p.values.push_back({Part::Kind::kTime, time_, Part::Shape::kAsIs, "-"});
  } else {
    p.values.push_back({Part::Kind::kEventId, nullptr, Part::Shape::kAsIs, "-"});
  }
  for (const LayoutField& f : layout_.fields) {
    // Compared by address, so only the field that opens the line is skipped; a second time field
    // still appears as name=value.
    if (&f == time_) continue;
    p.values.push_back({KindOf(f), &f, Part::Shape::kAsIs, ""});
    p.fixed.push_back(" " + f.name + "=");
  }
  return p;
}

ShortLine::Parts ShortLine::WatchParts() const {
  Parts p;
  // The last string of each part must match what Watch writes for a missing value: "-" for the
  // time, "?" for the kind, nothing for the rest.
  p.values = {{Part::Kind::kTime, time_, Part::Shape::kAsIs, "-"},
              {Part::Kind::kInteger, kind_, Part::Shape::kAsIs, "?"},
              {Part::Kind::kObject, file_, Part::Shape::kAsFolder, ""},
              {Part::Kind::kObject, program_, Part::Shape::kLastComponent, ""},
              {Part::Kind::kInteger, pid_, Part::Shape::kAsIs, ""},
              {Part::Kind::kInteger, uid_, Part::Shape::kAsIs, ""},
              {Part::Kind::kObject, other_, Part::Shape::kAsIs, ""},
              {Part::Kind::kInteger, size_, Part::Shape::kAsIs, ""}};
  // The '/' after a folder is not listed here; the kAsFolder shape stands for it.
  p.fixed = {" ", "[", "]", " uid=", " from=", " size="};
  if (seconds_ != nullptr) {
    p.values.push_back({Part::Kind::kInteger, seconds_, Part::Shape::kAsIs, ""});
    p.fixed.push_back(" seconds=");
  }
  return p;
}

std::string ShortLine::PartText(const Part& part, uint64_t id, const uint8_t* record,
                                const ObjectNameLookup& objectName) const {
  std::string text;
  if (part.kind == Part::Kind::kEventId) {
    text = FormatId(id);
  } else if (part.kind == Part::Kind::kTime) {
    text = FormatShortTime(FieldFileTime(*part.field, record), utc_);
  } else {
    text = ValueText(*part.field, record, objectName, utc_);
  }
  if (part.shape == Part::Shape::kLastComponent) {
    // "/usr/bin/bash" has its last slash at 8, so nine characters go and "bash" stays. A text
    // without a slash, such as an id, stays whole.
    if (size_t slash = text.find_last_of('/'); slash != std::string::npos) text.erase(0, slash + 1);
  }
  return text.empty() ? part.whenEmpty : text;
}

void ShortLine::Format(uint64_t id, const uint8_t* record, const ObjectNameLookup& objectName,
                       std::string* line) const {
  if (kind_ != nullptr) {
    Watch(record, objectName, line);
  } else {
    *line = Generic(id, record, objectName);
  }
}

std::string ShortLine::Generic(uint64_t id, const uint8_t* record, const ObjectNameLookup& objectName) const {
  std::string line = time_ != nullptr ? FormatShortTime(FieldFileTime(*time_, record), utc_) : FormatId(id);
  if (line.empty()) line = "-";  // a record without a time
  for (const LayoutField& f : layout_.fields) {
    if (&f == time_) continue;
    const std::string value = ValueText(f, record, objectName, utc_);
    if (value.empty()) continue;
    line += ' ';
    line += f.name;
    line += '=';
    line += value;
  }
  return line;
}

void ShortLine::Watch(const uint8_t* record, const ObjectNameLookup& objectName, std::string* line) const {
  // Appended straight from the record: no value is copied on its way in,
  // and a name is used before the next one is looked up (the lookup's
  // pointer lasts until its next call).
  std::string scratch;
  // Needed for the test below as well, which takes an empty line to mean that no time was written.
  line->clear();
  AppendShortTime(line, FieldFileTime(*time_, record), utc_);
  if (line->empty()) *line += '-';
  *line += ' ';
  if (!AppendInteger(line, *kind_, record)) *line += '?';
  if (const std::string_view file = ObjectText(*file_, record, objectName, &scratch); !file.empty()) {
    *line += ' ';
    *line += file;
    // Bit 0 of the flags marks a folder: flags of 3 add the slash, flags of 2 do not. A name that
    // already ends in one, such as "/", is left as it is.
    if ((flags_->RawValue(record) & 1) != 0 && file.back() != '/') *line += '/';
  }
  std::string_view program = ObjectText(*program_, record, objectName, &scratch);
  if (size_t slash = program.find_last_of('/'); slash != std::string_view::npos) program.remove_prefix(slash + 1);
  // Gives "bash[4762]" with both known, "bash" or "[4762]" with one, and with neither not even the
  // space.
  const bool pid = !pid_->IsNone(record);
  if (!program.empty() || pid) {
    *line += ' ';
    *line += program;
    if (pid) {
      *line += '[';
      AppendInteger(line, *pid_, record);
      *line += ']';
    }
  }
  if (!uid_->IsNone(record)) {
    *line += " uid=";
    AppendInteger(line, *uid_, record);
  }
  // Looked up only now that the program's text is in the line, because this call may invalidate
  // that view.
  if (const std::string_view other = ObjectText(*other_, record, objectName, &scratch); !other.empty()) {
    *line += " from=";
    *line += other;
  }
  if (!size_->IsNone(record)) {
    *line += " size=";
    AppendInteger(line, *size_, record);
  }
  if (seconds_ != nullptr && !seconds_->IsNone(record)) {
    *line += " seconds=";
    AppendInteger(line, *seconds_, record);
  }
}

}  // namespace lgvcli
