#include "collect/shipped_message.h"

#include <fmt/format.h>

#include "cursor.h"
#include "hex.h"
#include "ids.h"
#include "logvane/constants.h"

namespace lgvcli::collect {
namespace {

using nlohmann::json;

bool ReadDatabase(const json& body, SourceDatabase* out) {
  const auto it = body.find("database");
  if (it == body.end()) return false;
  *out = SourceDatabase{};
  if (it->is_number_unsigned()) {
    const uint64_t index = it->get<uint64_t>();
    if (index >= logvane::FIXED_DATABASES) return false;
    out->fixedIndex = unsigned(index);
    return true;
  }
  if (!it->is_string() || it->get_ref<const std::string&>().empty()) return false;
  out->dynamic = true;
  out->name = it->get<std::string>();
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

const std::string* StringField(const json& body, const char* key) {
  const auto it = body.find(key);
  return it != body.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool U32Field(const json& body, const char* key, uint32_t* out) {
  const auto it = body.find(key);
  if (it == body.end() || !it->is_number_unsigned() || it->get<uint64_t>() > 0xFFFFFFFFu) return false;
  *out = uint32_t(it->get<uint64_t>());
  return true;
}

uint64_t IdAt(const std::vector<uint8_t>& record, uint32_t offset) {
  uint64_t id = 0;
  for (uint32_t k = 8; k-- > 0;) id = id << 8 | record[offset + k];
  return id;
}

}  // namespace

bool MessageReader::Read(const RawMessage& raw, ShippedMessage* out, std::string* why) {
  json body = json::parse(raw.body.begin(), raw.body.end(), nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    *why = "not JSON";
    return false;
  }
  const std::string* type = StringField(body, "type");
  const std::string* host = StringField(body, "host");
  *out = ShippedMessage{};
  if (type == nullptr || host == nullptr || !ReadDatabase(body, &out->database)) {
    *why = "no type, host or database";
    return false;
  }
  out->host = *host;
  // A message of the first form says its kind in a header as well; one of
  // the second carries no header but its message id.
  const bool kindSaid = !raw.kind.empty();
  if (*type == "event" && (!kindSaid || raw.kind == "event")) return ReadEvent(raw, body, out, why);
  if (*type == "gap" && (!kindSaid || raw.kind == "gap")) return ReadGap(raw, body, out, why);
  *why = fmt::format("a message of type '{}' with kind header '{}'", *type, raw.kind);
  return false;
}

bool MessageReader::ReadEvent(const RawMessage& raw, const json& body, ShippedMessage* out, std::string* why) {
  out->kind = ShippedMessage::Kind::kEvent;
  const std::string* cursor = StringField(body, "cursor");
  const bool cursorSaid = !raw.cursor.empty();  // the first form's header
  if (cursor == nullptr || (cursorSaid && *cursor != raw.cursor) ||
      !ReadCursor(*cursor, out->database, &out->position)) {
    *why = "no cursor of its database, or another one in its header";
    return false;
  }
  out->cursor = *cursor;
  const std::string* hex = StringField(body, "record");
  if (hex == nullptr || !ParseHex(*hex, &out->record) || out->record.empty() ||
      out->record.size() > logvane::MAX_RECORD_SIZE) {
    *why = "no record in hex";
    return false;
  }
  // The layout: in the body (second form), else in its header (first).
  const auto layout = body.find("layout");
  if (layout != body.end() && !layout->is_string()) {
    *why = "a layout that is not text";
    return false;
  }
  out->layoutText = layout != body.end() ? layout->get<std::string>() : std::string(raw.layout);
  if (out->layoutText.empty()) return true;
  const auto key = std::make_pair(out->layoutText, uint32_t(out->record.size()));
  auto it = layouts_.find(key);
  if (it == layouts_.end()) {
    RecordLayout layout;
    std::string error;
    if (!ParseLayout(out->layoutText, uint32_t(out->record.size()), &layout, &error)) {
      *why = fmt::format("layout '{}' does not fit its {}-byte record: {}", out->layoutText, out->record.size(), error);
      return false;
    }
    it = layouts_.emplace(key, std::move(layout)).first;
  }
  out->layout = &it->second;
  return ReadObjects(body, out, why);
}

// Every object field of the layout whose id is not 0 names its object in
// the body's fields: the id the record holds, the full name and the type.
bool MessageReader::ReadObjects(const json& body, ShippedMessage* out, std::string* why) {
  const auto fields = body.find("fields");
  if (fields == body.end() || !fields->is_object()) {
    *why = "a layout and no fields";
    return false;
  }
  for (const LayoutField& f : out->layout->fields) {
    if (f.type != LayoutField::Type::kObjectId) continue;
    const uint64_t id = IdAt(out->record, f.offset);
    if (id == 0) continue;
    const auto v = fields->find(f.name);
    const std::string* idText = v != fields->end() && v->is_object() ? StringField(*v, "id") : nullptr;
    ObjectField object;
    object.offset = f.offset;
    if (idText == nullptr || *idText != FormatId(id) || !U32Field(*v, "type", &object.type)) {
      *why = fmt::format("field {} does not name the object its record holds", f.name);
      return false;
    }
    const auto name = v->find("name");
    if (name != v->end() && name->is_string()) {
      object.name = name->get<std::string>();
    } else if (name == v->end() || !name->is_null()) {
      *why = fmt::format("field {} has no name", f.name);
      return false;
    }
    out->objects.push_back(std::move(object));
  }
  return true;
}

bool MessageReader::ReadGap(const RawMessage& raw, const json& body, ShippedMessage* out, std::string* why) {
  out->kind = ShippedMessage::Kind::kGap;
  // "gap:AFTER>SSSSSSSS:CCCCCCCCCCCCCCCC": where reading went on.
  const size_t mark = raw.msgId.rfind('>');
  uint32_t resume = 0;
  bool ok = raw.msgId.substr(0, 4) == "gap:" && mark != std::string_view::npos &&
            U32Field(body, "first_segment", &out->firstSegment) && U32Field(body, "last_segment", &out->lastSegment) &&
            U32Field(body, "resume_segment", &resume);
  SourcePosition at;
  ok = ok && ParsePosition(fmt::format("{}", raw.msgId.substr(mark + 1)).insert(8, ":-"), &at) && at.segment == resume;
  const auto lost = body.find("lost");
  const auto exact = body.find("exact");
  ok = ok && lost != body.end() && lost->is_number_unsigned() && exact != body.end() && exact->is_boolean();
  if (!ok) {
    *why = "a gap without its segments, count or message id";
    return false;
  }
  out->position = at;
  out->cursor = std::string(raw.msgId);
  out->lost = lost->get<uint64_t>();
  out->exact = exact->get<bool>();
  const auto after = body.find("after");
  if (after != body.end() && after->is_string()) {
    SourcePosition p;
    if (!ReadCursor(after->get<std::string>(), out->database, &p)) {
      *why = "a gap after a cursor of another database";
      return false;
    }
    out->after = p;
  } else if (after == body.end() || !after->is_null()) {
    *why = "a gap without 'after'";
    return false;
  }
  return true;
}

}  // namespace lgvcli::collect
