#include "ship_message.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "hex.h"
#include "logvane/embed.h"
#include "record_object_id.h"
#include "utf16.h"

namespace lgvcli {
namespace {

void AppendDecimal(std::string* out, uint64_t value) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out->append(digits, end);
}

void AppendSigned(std::string* out, int64_t value) {
  char digits[21];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out->append(digits, end);
}

// A JSON string as nlohmann's dump writes it. Printable ASCII other than
// the quote and the backslash stands as it is; a string with anything else
// (control characters, UTF-8, bytes that are not UTF-8) is left to the
// library itself, so that its escapes and its checks stay the one rule.
void AppendString(std::string* out, std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
      *out += nlohmann::json(std::string(text)).dump();
      return;
    }
  }
  *out += '"';
  *out += text;
  *out += '"';
}

void AppendKey(std::string* out, const char* key) {
  *out += '"';
  *out += key;
  *out += "\":";
}

void AppendHexString(std::string* out, const uint8_t* bytes, size_t size) {
  *out += '"';
  AppendHex(out, bytes, size);
  *out += '"';
}

uint64_t Little64(const uint8_t* p) {
  uint64_t v = 0;
  for (uint32_t k = 8; k-- > 0;) v = v << 8 | p[k];
  return v;
}

}  // namespace

ShipMessageWriter::ShipMessageWriter(const ShipSource* source) : source_(source) {
  database_ = "\"database\":";
  if (source->db->spec.dynamic) {
    AppendString(&database_, source->db->spec.name);
  } else {
    AppendDecimal(&database_, source->db->spec.fixedIndex);
  }
  // The database part of a cursor, and the ':' after it.
  const std::string any = FormatCursor(Cursor{source->db->spec.Label(), 0, 0, 0});
  cursorHead_ = any.substr(0, any.size() - std::string_view("00000000:00000000:0000000000000000").size());
  host_ = "\"host\":";
  AppendString(&host_, source->host);
  if (source->layout != nullptr && !source->layout->empty()) {
    layout_ = ",\"layout\":";
    AppendString(&layout_, FormatLayout(*source->layout));
    for (const LayoutField& f : source->layout->fields) byName_.push_back(&f);
    // The order of a std::map of std::string keys, as the library keeps an
    // object.
    std::sort(byName_.begin(), byName_.end(),
              [](const LayoutField* a, const LayoutField* b) { return a->name < b->name; });
  }
}

// One field's value as FieldJson gives it (record_layout.h), with an object
// id's type beside its name.
void ShipMessageWriter::Field(const LayoutField& f, const uint8_t* record) {
  const uint8_t* p = record + f.offset;
  switch (f.type) {
    case LayoutField::Type::kUnsigned:
    case LayoutField::Type::kSigned: {
      const uint64_t raw = f.RawValue(record);
      if (f.hasNone && raw == f.none) {
        out_ += "null";
      } else if (const std::string* word = f.WordOf(raw)) {
        AppendString(&out_, *word);
      } else if (f.type == LayoutField::Type::kSigned) {
        AppendSigned(&out_, int64_t(raw));
      } else {
        AppendDecimal(&out_, raw);
      }
      return;
    }
    case LayoutField::Type::kFileTime:
    case LayoutField::Type::kUnixTime: {
      // 0 is "no time" in a file time; a Unix time of 0 is a real instant.
      const uint64_t ft = f.type == LayoutField::Type::kFileTime && Little64(p) == 0 ? 0 : FieldFileTime(f, record);
      if (ft == 0) {
        out_ += "null";
      } else {
        Time(ft);
      }
      return;
    }
    case LayoutField::Type::kObjectId: {
      const uint64_t id = Little64(p);
      if (id == 0) {
        out_ += "null";
        return;
      }
      const uint64_t own = RecordObjectId(id, source_->db->index);
      const std::string* name = source_->objectName(own);
      out_ += "{\"id\":\"";
      AppendHex64(&out_, id);
      out_ += "\",\"name\":";
      if (name != nullptr) {
        AppendString(&out_, *name);
      } else {
        out_ += "null";
      }
      if (source_->objectType) {
        out_ += ",\"type\":";
        AppendDecimal(&out_, source_->objectType(own));
      }
      out_ += '}';
      return;
    }
    case LayoutField::Type::kHex: AppendHexString(&out_, p, f.length); return;
    case LayoutField::Type::kUtf16: {
      std::u16string text;
      for (uint32_t k = 0; k + 1 < f.length; k += 2) {
        const char16_t c = char16_t(p[k] | p[k + 1] << 8);
        if (c == 0) break;
        text.push_back(c);
      }
      AppendString(&out_, Utf16ToUtf8(text));
      return;
    }
  }
  out_ += "null";
}

// FormatFileTimeExact's text, its second's part (all but the seven digits
// and the Z) made once for each second: records come in runs of a second.
void ShipMessageWriter::Time(uint64_t fileTime) {
  constexpr uint64_t kUnitsPerSecond = 10000000;
  constexpr size_t kFraction = 8;  // "0000000Z"
  const uint64_t second = fileTime - fileTime % kUnitsPerSecond;
  if (!timeKnown_ || second != timeSecond_) {
    const std::string text = FormatFileTimeExact(second);
    timeHead_ = text.size() > kFraction ? text.substr(0, text.size() - kFraction) : std::string();
    timeSecond_ = second;
    timeKnown_ = true;
  }
  if (timeHead_.empty()) {
    out_ += "null";
    return;
  }
  char digits[8];
  uint64_t fraction = fileTime % kUnitsPerSecond;
  for (int k = 6; k >= 0; --k, fraction /= 10) digits[k] = char('0' + fraction % 10);
  digits[7] = 'Z';
  out_ += '"';
  out_ += timeHead_;
  out_.append(digits, sizeof digits);
  out_ += '"';
}

void ShipMessageWriter::Fields(const uint8_t* record) {
  AppendKey(&out_, "fields");
  out_ += '{';
  for (size_t k = 0; k < byName_.size(); ++k) {
    if (k != 0) out_ += ',';
    AppendString(&out_, byName_[k]->name);
    out_ += ':';
    Field(*byName_[k], record);
  }
  out_ += "},";
}

const std::string& ShipMessageWriter::Event(const ShipItem& e) {
  // DB:SSSSSSSS:IIIIIIII:CCCCCCCCCCCCCCCC, as FormatCursor writes it.
  cursor_ = cursorHead_;
  const uint8_t place[] = {
      uint8_t(e.segment.id >> 24), uint8_t(e.segment.id >> 16), uint8_t(e.segment.id >> 8), uint8_t(e.segment.id),
      uint8_t(e.index >> 24),      uint8_t(e.index >> 16),      uint8_t(e.index >> 8),      uint8_t(e.index)};
  AppendHex(&cursor_, place, 4);
  cursor_ += ':';
  AppendHex(&cursor_, place + 4, 4);
  cursor_ += ':';
  AppendHex64(&cursor_, e.cursor.created);
  out_.clear();
  out_ += '{';
  AppendKey(&out_, "cursor");
  AppendString(&out_, cursor_);
  out_ += ',';
  out_ += database_;
  out_ += ',';
  if (!byName_.empty()) Fields(e.record);
  out_ += host_;
  out_ += ",\"id\":\"";
  AppendHex64(&out_, (uint64_t(logvane::PackHigh(source_->db->index, e.segment.id)) << 32) | e.index);
  out_ += "\",\"index\":";
  AppendDecimal(&out_, e.index);
  // The layout travels with every event, so that a consumer that starts
  // anywhere in the stream knows which bytes of the record are object ids.
  out_ += layout_;
  // The bytes always travel, decoded or not: a consumer stores the record
  // itself, and reads the fields only for the names of its objects.
  out_ += ",\"record\":";
  AppendHexString(&out_, e.record, e.recordSize);
  out_ += ",\"segment\":";
  AppendDecimal(&out_, e.segment.id);
  out_ += ",\"type\":\"event\"}";
  return out_;
}

const std::string& ShipMessageWriter::Gap(const ShipItem& g) {
  out_.clear();
  out_ += '{';
  AppendKey(&out_, "after");
  if (g.after) {
    AppendString(&out_, FormatCursor(*g.after));
  } else {
    out_ += "null";
  }
  out_ += ',';
  out_ += database_;
  out_ += g.exact ? ",\"exact\":true" : ",\"exact\":false";
  out_ += ",\"first_segment\":";
  AppendDecimal(&out_, g.firstSegment);
  out_ += ',';
  out_ += host_;
  out_ += ",\"last_segment\":";
  AppendDecimal(&out_, g.lastSegment);
  out_ += ",\"lost\":";
  AppendDecimal(&out_, g.lost);
  out_ += ",\"resume_segment\":";
  AppendDecimal(&out_, g.resumeSegment);
  out_ += ",\"type\":\"gap\"}";
  return out_;
}

}  // namespace lgvcli
