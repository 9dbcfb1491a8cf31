#include "collect/shipped_message.h"

#include <fmt/format.h>

#include "cursor.h"
#include "hex.h"
#include "logvane/constants.h"

namespace lgvcli::collect {
namespace {

bool ReadDatabase(const ShippedBody& body, SourceDatabase* out) {
  out->dynamic = false;
  out->fixedIndex = 0;
  out->name.clear();
  if (body.database == BodyValue::kUnsigned) {
    if (body.databaseIndex >= logvane::FIXED_DATABASES) return false;
    out->fixedIndex = unsigned(body.databaseIndex);
    return true;
  }
  if (body.database != BodyValue::kString || body.databaseText.empty()) return false;
  out->dynamic = true;
  out->name = body.databaseText;
  return true;
}

// The cursor text of a source database: its place, checked to be of that
// database.
bool ReadCursor(const std::string& text, const SourceDatabase& database, SourcePosition* out) {
  Cursor c;
  if (!ParseCursor(text, &c) || c.database != database.Label()) return false;
  *out = SourcePosition{c.segment, int64_t(c.index), c.created};
  return true;
}

bool U32(BodyValue kind, uint64_t value, uint32_t* out) {
  if (kind != BodyValue::kUnsigned || value > 0xFFFFFFFFu) return false;
  *out = uint32_t(value);
  return true;
}

uint64_t IdAt(const std::vector<uint8_t>& record, uint32_t offset) {
  uint64_t id = 0;
  for (uint32_t k = 8; k-- > 0;) id = id << 8 | record[offset + k];
  return id;
}

// text is id as an id is written (16 upper-case hex digits).
bool IsIdText(const std::string& text, uint64_t id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  if (text.size() != 16) return false;
  for (size_t i = 0; i < 16; ++i) {
    if (text[i] != kDigits[(id >> (60 - 4 * i)) & 0xF]) return false;
  }
  return true;
}

}  // namespace

bool MessageReader::Read(const RawMessage& raw, ShippedMessage* out, std::string* why) {
  if (!ReadShippedBody(raw.body, &body_)) {
    *why = "not JSON";
    return false;
  }
  // Every member is set anew (the objects by ReadObjects, or cleared); the
  // buffers keep their room.
  out->layoutText = nullptr;
  out->layout = nullptr;
  out->after.reset();
  out->firstSegment = out->lastSegment = 0;
  out->lost = 0;
  out->exact = false;
  out->cursor.clear();
  if (body_.type != BodyValue::kString || body_.host != BodyValue::kString || !ReadDatabase(body_, &out->database)) {
    *why = "no type, host or database";
    return false;
  }
  out->host = body_.hostText;
  const std::string& type = body_.typeText;
  // A message of the first form says its kind in a header as well; one of
  // the second carries no header but its message id.
  const bool kindSaid = !raw.kind.empty();
  if (type == "event" && (!kindSaid || raw.kind == "event")) return ReadEvent(raw, out, why);
  if (type == "gap" && (!kindSaid || raw.kind == "gap")) return ReadGap(raw, out, why);
  *why = fmt::format("a message of type '{}' with kind header '{}'", type, raw.kind);
  return false;
}

bool MessageReader::ReadEvent(const RawMessage& raw, ShippedMessage* out, std::string* why) {
  out->kind = ShippedMessage::Kind::kEvent;
  const bool cursorSaid = !raw.cursor.empty();  // the first form's header
  if (body_.cursor != BodyValue::kString || (cursorSaid && body_.cursorText != raw.cursor) ||
      !ReadCursor(body_.cursorText, out->database, &out->position)) {
    *why = "no cursor of its database, or another one in its header";
    return false;
  }
  if (body_.record != BodyValue::kString || !ParseHex(body_.recordText, &out->record) || out->record.empty() ||
      out->record.size() > logvane::MAX_RECORD_SIZE) {
    *why = "no record in hex";
    return false;
  }
  // The layout: in the body (second form), else in its header (first).
  if (body_.layout != BodyValue::kMissing && body_.layout != BodyValue::kString) {
    *why = "a layout that is not text";
    return false;
  }
  const std::string_view layoutText =
      body_.layout == BodyValue::kString ? std::string_view(body_.layoutText) : raw.layout;
  if (layoutText.empty()) {
    out->objects.clear();
    return true;
  }
  // The layout of the message before, nearly always.
  const uint32_t size = uint32_t(out->record.size());
  if (lastLayout_ == nullptr || lastLayout_->first.first != layoutText || lastLayout_->first.second != size) {
    const auto key = std::make_pair(std::string(layoutText), size);
    auto it = layouts_.find(key);
    if (it == layouts_.end()) {
      RecordLayout layout;
      std::string error;
      if (!ParseLayout(key.first, size, &layout, &error)) {
        *why = fmt::format("layout '{}' does not fit its {}-byte record: {}", key.first, size, error);
        return false;
      }
      it = layouts_.emplace(key, std::move(layout)).first;
    }
    lastLayout_ = &*it;
  }
  out->layoutText = &lastLayout_->first.first;
  out->layout = &lastLayout_->second;
  return ReadObjects(out, why);
}

// Every object field of the layout whose id is not 0 names its object in
// the body's fields: the id the record holds, the full name and the type.
bool MessageReader::ReadObjects(ShippedMessage* out, std::string* why) {
  if (!body_.fieldsObject) {
    *why = "a layout and no fields";
    return false;
  }
  // The entries are written over in place, so that their names keep their
  // room from one message to the next.
  size_t n = 0;
  for (const LayoutField& f : out->layout->fields) {
    if (f.type != LayoutField::Type::kObjectId) continue;
    const uint64_t id = IdAt(out->record, f.offset);
    if (id == 0) continue;
    const BodyObjectField* v = body_.Field(f.name);
    if (n == out->objects.size()) out->objects.emplace_back();
    ObjectField& object = out->objects[n];
    object.offset = f.offset;
    if (v == nullptr || !v->object || v->id != BodyValue::kString || !IsIdText(v->idText, id) ||
        !U32(v->type, v->typeValue, &object.type)) {
      *why = fmt::format("field {} does not name the object its record holds", f.name);
      return false;
    }
    if (v->name == BodyValue::kString) {
      if (!object.name) object.name.emplace();
      object.name->assign(v->nameText);
    } else if (v->name == BodyValue::kNull) {
      object.name.reset();
    } else {
      *why = fmt::format("field {} has no name", f.name);
      return false;
    }
    ++n;
  }
  out->objects.resize(n);
  return true;
}

bool MessageReader::ReadGap(const RawMessage& raw, ShippedMessage* out, std::string* why) {
  out->kind = ShippedMessage::Kind::kGap;
  out->objects.clear();
  // "gap:AFTER>SSSSSSSS:CCCCCCCCCCCCCCCC": where reading went on.
  const size_t mark = raw.msgId.rfind('>');
  uint32_t resume = 0;
  bool ok = raw.msgId.substr(0, 4) == "gap:" && mark != std::string_view::npos &&
            U32(body_.firstSegment, body_.firstSegmentValue, &out->firstSegment) &&
            U32(body_.lastSegment, body_.lastSegmentValue, &out->lastSegment) &&
            U32(body_.resumeSegment, body_.resumeSegmentValue, &resume);
  SourcePosition at;
  ok = ok && ParsePosition(fmt::format("{}", raw.msgId.substr(mark + 1)).insert(8, ":-"), &at) && at.segment == resume;
  ok = ok && body_.lost == BodyValue::kUnsigned && body_.exact == BodyValue::kBool;
  if (!ok) {
    *why = "a gap without its segments, count or message id";
    return false;
  }
  out->position = at;
  out->cursor = std::string(raw.msgId);
  out->lost = body_.lostValue;
  out->exact = body_.exactValue;
  if (body_.after == BodyValue::kString) {
    SourcePosition p;
    if (!ReadCursor(body_.afterText, out->database, &p)) {
      *why = "a gap after a cursor of another database";
      return false;
    }
    out->after = p;
  } else if (body_.after != BodyValue::kNull) {
    *why = "a gap without 'after'";
    return false;
  }
  return true;
}

}  // namespace lgvcli::collect
