/*
 * Turns one record at a time into a line of the chosen format and either prints it or keeps it for
 * the grep test. Emit reads the optional object id, looks up its name and passes both to the
 * function for the format, which ends in Out, except that plain hex lines may be written straight
 * into the output buffer. SetGrep has to come before the first record, since grep_ decides where
 * each line goes. The database and layout are held by reference and the names by pointer, so they
 * must outlive the printer.
 */
#include "event_printer.h"

#include <charconv>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cursor.h"
#include "hex.h"
#include "ids.h"
#include "output.h"
#include "record_object_id.h"

namespace lgvcli {
namespace {

using logvane::survey::SegmentInfo;

// What a cursor ends with after its database: ":SEGMENT:INDEX:CREATED" in
// fixed-width hexadecimal.
constexpr size_t kCursorTail = 1 + 8 + 1 + 8 + 1 + 16;

void AppendHex32(std::string* out, uint32_t value) {
  // Most significant byte first, at full width: 0x12 gives 00000012.
  const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
  AppendHex(out, bytes, sizeof bytes);
}

void AppendDecimal(std::string* out, uint64_t value) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so the conversion always fits.
  char digits[20];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out->append(digits, end);
}

// A JSON string as nlohmann's dump writes it: printable ASCII other than
// the quote and the backslash stands as it is; anything else is left to it.
void AppendJsonString(std::string* out, std::string_view text) {
  for (char c : text) {
    // Bytes of multi-byte UTF-8 are caught whether char is signed (negative, below 0x20) or
    // unsigned (above 0x7E).
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
      *out += nlohmann::json(std::string(text)).dump();
      // The dump brings its own quotes, so the ones below must not be added.
      return;
    }
  }
  *out += '"';
  *out += text;
  *out += '"';
}

// Quotes a cell only when it holds a comma, quote or line break, and doubles inner quotes: a"b
// becomes "a""b".
std::string CsvCell(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// The columns must stay in step with EmitCsv, which writes its cells in this order under the same
// conditions.
void EventPrinter::Heading() const {
  if (format_ != EventFormat::kCsv) return;
  std::string line = "id,database,segment,index,cursor";
  if (layout_.empty()) line += ",record";
  for (const LayoutField& f : layout_.fields) {
    line += ',';
    line += CsvCell(f.name);
  }
  if (objectAt_ >= 0) line += ",object_id,object";
  PrintLine(line);
}
EventPrinter::~EventPrinter() = default;

void EventPrinter::SetGrep(std::string text) {
  grep_ = std::move(text);
  search_.reset();
  // The short line is searched by its values first; the other forms are
  // made whole for every record.
  if (!grep_.empty() && format_ == EventFormat::kShort) {
    search_ = std::make_unique<LineSearch>(grep_, short_, db_, objectAt_);
  }
}

// The returned function captures this printer, so it must not be kept longer than the printer
// lives.
ObjectNameLookup EventPrinter::Lookup() const {
  return [this](uint64_t o) { return names_->Name(RecordObjectId(o, db_.index)); };
}

void EventPrinter::Emit(const SegmentInfo& segment, uint32_t index, const uint8_t* record) const {
  Named object;
  if (objectAt_ >= 0) {
    // The id is stored least significant byte first: 01 02 followed by six zero bytes reads as
    // 0x0201. Going byte by byte, the offset needs no alignment, but objectAt_ + 8 must not exceed
    // the record size.
    for (int k = 7; k >= 0; --k) object.id = object.id << 8 | record[objectAt_ + k];
    // Id 0 names no object.
    if (object.id != 0) object.name = names_->Name(RecordObjectId(object.id, db_.index));
  }
  const uint64_t id = IdOf(segment, index);
  switch (format_) {
    case EventFormat::kShort: return EmitShort(id, record, object);
    case EventFormat::kHex: return EmitHex(id, record, object);
    case EventFormat::kCsv: return EmitCsv(segment, index, record, object);
    case EventFormat::kJson:
    case EventFormat::kRawJson: return EmitJson(segment, index, record, object);
  }
}

void EventPrinter::AppendObject(std::string* line, const Named& object) const {
  if (objectAt_ < 0) return;
  *line += ' ';
  *line += object.id == 0 ? std::string_view("-") : object.name != nullptr ? std::string_view(*object.name) : "?";
}

void EventPrinter::EmitShort(uint64_t id, const uint8_t* record, const Named& object) const {
  short_.Format(id, record, Lookup(), &line_);
  // Added before Out, so that --grep finds text in the object's name too.
  AppendObject(&line_, object);
  Out(line_);
}

void EventPrinter::EmitHex(uint64_t id, const uint8_t* record, const Named& object) const {
  uint8_t idBytes[8];
  for (int k = 0; k < 8; ++k) idBytes[k] = uint8_t(id >> (56 - 8 * k));
  // Sixteen digits of id, a space and two digits per byte: a 32-byte record takes 81 characters.
  const size_t width = 17 + size_t(db_.recordSize) * 2;
  // Only a line of known width that nobody searches can skip line_; an object name varies in
  // length, and --grep needs the line in captured_.
  if (objectAt_ < 0 && grep_.empty()) {
    // Written where the output collects: each character once.
    if (char* p = BeginLine(width)) {
      p = WriteHex(p, idBytes, sizeof idBytes);
      *p++ = ' ';
      WriteHex(p, record, db_.recordSize);
      EndLine();
    }
    return;
  }
  // Sized once: from the second record on the line has that size already
  // and each byte is written once.
  line_.resize(width);
  char* p = WriteHex(line_.data(), idBytes, sizeof idBytes);
  *p++ = ' ';
  WriteHex(p, record, db_.recordSize);
  // The name goes past the fixed width; the resize for the next record cuts it off again.
  AppendObject(&line_, object);
  Out(line_);
}

void EventPrinter::EmitCsv(const SegmentInfo& segment, uint32_t index, const uint8_t* record,
                           const Named& object) const {
  const ObjectNameLookup lookup = Lookup();
  const std::string cursor = FormatCursor(Cursor{db_.spec.Label(), segment.id, index, segment.created});
  line_ = fmt::format("{},{},{},{},{}", FormatId(IdOf(segment, index)), CsvCell(db_.spec.Label()), segment.id, index,
                      cursor);
  // Without a layout the whole record is one hex cell, under the heading's "record".
  if (layout_.empty()) {
    line_ += ',';
    line_ += FormatHex(record, db_.recordSize);
  }
  for (const LayoutField& f : layout_.fields) {
    line_ += ',';
    line_ += CsvCell(FieldText(f, record, lookup));
  }
  // Both cells are written even when empty, to keep the column count. Id 0 leaves both empty; an
  // id without a name leaves only the second empty.
  if (objectAt_ >= 0) {
    line_ += ',';
    if (object.id != 0) line_ += FormatId(object.id);
    line_ += ',';
    line_ += CsvCell(object.name != nullptr ? *object.name : std::string());
  }
  Out(line_);
}

void EventPrinter::EmitJson(const SegmentInfo& segment, uint32_t index, const uint8_t* record,
                            const Named& object) const {
  // Keys are put in by hand in sorted order, so a new key has to go in at its alphabetical place.
  // Raw JSON differs only in leaving out "cursor" and "fields".
  std::string& line = line_;
  line.clear();
  if (!jsonReady_) {
    // Once per run: what every line repeats. Made at the first record, so
    // that a label the dump refuses fails where it always did.
    std::string head = FormatCursor(Cursor{db_.spec.Label(), 0, 0, 0});
    // The tail is 35 characters and one is kept: for database 5 the 36-character cursor shrinks to
    // "5:".
    head.resize(head.size() - kCursorTail + 1);  // keeps the colon
    cursorHead_.clear();
    AppendJsonString(&cursorHead_, head);
    cursorHead_.pop_back();  // the closing quote comes after the numbers
    databaseJson_ = db_.spec.dynamic ? nlohmann::json(db_.spec.name).dump() : std::to_string(db_.spec.fixedIndex);
    // Set last, so if a dump throws, the next record builds these strings again.
    jsonReady_ = true;
  }
  line += '{';
  if (format_ == EventFormat::kJson) {
    line += "\"cursor\":";
    line += cursorHead_;
    AppendHex32(&line, segment.id);
    line += ':';
    AppendHex32(&line, index);
    line += ':';
    AppendHex64(&line, segment.created);
    line += "\",";
  }
  line += "\"database\":";
  line += databaseJson_;
  if (format_ == EventFormat::kJson && !layout_.empty()) {
    const ObjectNameLookup lookup = Lookup();
    // The default JSON object keeps its keys sorted, so fields print by name, not in layout order.
    nlohmann::json fields = nlohmann::json::object();
    for (const LayoutField& f : layout_.fields) fields[f.name] = FieldJson(f, record, lookup);
    line += ",\"fields\":";
    line += fields.dump();
  }
  line += ",\"id\":\"";
  AppendHex64(&line, IdOf(segment, index));
  line += "\",\"index\":";
  AppendDecimal(&line, index);
  // A null name covers both no object and an unnamed one; the id beside it tells them apart, being
  // zero only for no object.
  if (objectAt_ >= 0) {
    line += ",\"object\":";
    if (object.name != nullptr) {
      AppendJsonString(&line, *object.name);
    } else {
      line += "null";
    }
    line += ",\"object_id\":\"";
    AppendHex64(&line, object.id);
    line += '"';
  }
  line += ",\"record\":\"";
  AppendHex(&line, record, db_.recordSize);
  line += "\",\"segment\":";
  AppendDecimal(&line, segment.id);
  line += '}';
  Out(line);
}

// Prints directly instead of through Out, so --grep never holds the cursor back. In the JSON
// formats it is an object of its own, which keeps every line parseable.
void EventPrinter::PrintCursor(const std::string& cursor) const {
  if (format_ == EventFormat::kJson || format_ == EventFormat::kRawJson) {
    PrintLine(nlohmann::json({{"cursor", cursor}}).dump());
  } else {
    PrintLine("-- cursor: " + cursor);
  }
}
}  // namespace lgvcli
