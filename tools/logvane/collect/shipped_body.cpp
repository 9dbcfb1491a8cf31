/*
 * Fills a ShippedBody from JSON text in one pass, driven by the scanner's events. ReadShippedBody
 * marks the old contents missing, then the scanner calls BodyHandler: key() remembers which member
 * comes next, and the value event after it stores there. Two counters of open containers tell
 * whether the handler stands at the top, among the entries of "fields" or inside one entry;
 * anything deeper moves only the counters. Old texts and entries stay in place, so a caller must
 * look at a value's kind before its text, and at fieldCount before fields.
 */
#include "collect/shipped_body.h"

#include <nlohmann/json.hpp>

#include "collect/json_scan.h"

namespace lgvcli::collect {
namespace {

using nlohmann::json;

enum class Top : uint8_t {
  kOther,
  kType,
  kHost,
  kDatabase,
  kCursor,
  kRecord,
  kFirstSegment,
  kLastSegment,
  kResumeSegment,
  kLost,
  kExact,
  kAfter,
  kLayout,
  kFields
};
enum class Sub : uint8_t { kOther, kId, kName, kType };

Top TopKey(const std::string& k) {
  static const std::pair<std::string_view, Top> kKeys[] = {
      {"type", Top::kType},
      {"host", Top::kHost},
      {"database", Top::kDatabase},
      {"cursor", Top::kCursor},
      {"record", Top::kRecord},
      {"first_segment", Top::kFirstSegment},
      {"last_segment", Top::kLastSegment},
      {"resume_segment", Top::kResumeSegment},
      {"lost", Top::kLost},
      {"exact", Top::kExact},
      {"after", Top::kAfter},
      {"layout", Top::kLayout},
      {"fields", Top::kFields},
  };
  for (const auto& [name, top] : kKeys) {
    if (k == name) return top;
  }
  return Top::kOther;
}

Sub SubKey(const std::string& k) {
  if (k == "id") return Sub::kId;
  if (k == "name") return Sub::kName;
  if (k == "type") return Sub::kType;
  return Sub::kOther;
}

// One value as the parser hands it over.
struct Value {
  BodyValue kind;
  std::string* text = nullptr;  // kString
  uint64_t number = 0;          // kUnsigned
  bool flag = false;            // kBool
};

// Stores a string value into its buffer (keeping the buffer's room).
void Keep(const Value& v, BodyValue* kind, std::string* text) {
  *kind = v.kind;
  // Any other kind leaves the old text standing, possibly from an earlier body: for "host": 5 the
  // kind becomes kUnsigned and hostText is unchanged.
  if (v.kind == BodyValue::kString) text->assign(*v.text);
}

void KeepNumber(const Value& v, BodyValue* kind, uint64_t* number) {
  *kind = v.kind;
  *number = v.number;
}

class BodyHandler : public json::json_sax_t {
 public:
  explicit BodyHandler(ShippedBody* out) : out_(out) {}
  bool objectAtTop() const { return objectAtTop_; }

  bool null() override { return Scalar({BodyValue::kNull}); }
  bool boolean(bool b) override { return Scalar({BodyValue::kBool, nullptr, 0, b}); }
  // Only the unsigned event keeps its number; signed and floating-point ones become kOther, so a
  // segment given as -1 or 1.5 is present but of the wrong kind.
  bool number_integer(number_integer_t) override { return Scalar({BodyValue::kOther}); }
  bool number_unsigned(number_unsigned_t u) override { return Scalar({BodyValue::kUnsigned, nullptr, u}); }
  bool number_float(number_float_t, const string_t&) override { return Scalar({BodyValue::kOther}); }
  bool string(string_t& s) override { return Scalar({BodyValue::kString, &s}); }
  bool binary(binary_t&) override { return Scalar({BodyValue::kOther}); }
  bool start_object(std::size_t) override { return Open(true); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_array() override { return Close(); }
  bool key(string_t& k) override;
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Where the value about to come stands: the top object's member (depth
  // 1), an entry of the fields object (2), a member of an entry's object (3).
  bool AtTop() const { return depth_ == 1; }
  // top_ still holds the last key seen at depth 1, since key() sets it nowhere else; that is how
  // depth 2 is known to lie inside "fields" and not inside another member.
  bool AtEntry() const { return depth_ == 2 && top_ == Top::kFields && out_->fieldsObject && objects_ == 2; }
  bool AtMember() const { return depth_ == 3 && top_ == Top::kFields && entry_ != nullptr && objects_ == 3; }
  bool Scalar(const Value& v);
  void TopValue(const Value& v);
  bool Open(bool object);
  bool Close() {
    // objects_ equals depth_ only while every open container is an object, so only then is the
    // closing one counted in it. This must be tested before depth_ drops.
    if (objects_ == depth_) --objects_;
    --depth_;
    return true;
  }

  ShippedBody* out_;
  size_t depth_ = 0;    // open objects and arrays
  size_t objects_ = 0;  // how many of the outermost open ones are objects, all of them
  bool objectAtTop_ = false;
  Top top_ = Top::kOther;
  Sub sub_ = Sub::kOther;
  BodyObjectField* entry_ = nullptr;
};

bool BodyHandler::key(string_t& k) {
  if (AtTop()) {
    top_ = TopKey(k);
    entry_ = nullptr;
  } else if (AtEntry()) {
    // entry_ points into the vector, so it is taken after emplace_back, which may move the
    // entries. Slots left from earlier bodies are used first.
    if (out_->fieldCount == out_->fields.size()) out_->fields.emplace_back();
    entry_ = &out_->fields[out_->fieldCount++];
    entry_->field.assign(k);
    entry_->object = false;
    entry_->id = entry_->name = entry_->type = BodyValue::kMissing;
  } else if (AtMember()) {
    sub_ = SubKey(k);
  }
  return true;
}

void BodyHandler::TopValue(const Value& v) {
  ShippedBody& b = *out_;
  switch (top_) {
    case Top::kType: return Keep(v, &b.type, &b.typeText);
    case Top::kHost: return Keep(v, &b.host, &b.hostText);
    case Top::kCursor: return Keep(v, &b.cursor, &b.cursorText);
    case Top::kRecord: return Keep(v, &b.record, &b.recordText);
    case Top::kAfter: return Keep(v, &b.after, &b.afterText);
    case Top::kLayout: return Keep(v, &b.layout, &b.layoutText);
    case Top::kDatabase:
      Keep(v, &b.database, &b.databaseText);
      b.databaseIndex = v.number;
      return;
    case Top::kFirstSegment: return KeepNumber(v, &b.firstSegment, &b.firstSegmentValue);
    case Top::kLastSegment: return KeepNumber(v, &b.lastSegment, &b.lastSegmentValue);
    case Top::kResumeSegment: return KeepNumber(v, &b.resumeSegment, &b.resumeSegmentValue);
    case Top::kLost: return KeepNumber(v, &b.lost, &b.lostValue);
    case Top::kExact:
      b.exact = v.kind;
      b.exactValue = v.flag;
      return;
    case Top::kFields:
      b.fieldsObject = false;  // not an object (Open says when it is)
      // Also undoes an earlier "fields" in the same body: its entries no longer count and their
      // slots are written over.
      b.fieldCount = 0;
      return;
    case Top::kOther: return;
  }
}

bool BodyHandler::Scalar(const Value& v) {
  if (AtTop()) {
    TopValue(v);
  } else if (AtEntry()) {
    entry_ = nullptr;  // a value that is not an object names nothing
  } else if (AtMember()) {
    if (sub_ == Sub::kId) Keep(v, &entry_->id, &entry_->idText);
    if (sub_ == Sub::kName) Keep(v, &entry_->name, &entry_->nameText);
    if (sub_ == Sub::kType) KeepNumber(v, &entry_->type, &entry_->typeValue);
  }
  return true;
}

bool BodyHandler::Open(bool object) {
  if (depth_ == 0) {
    objectAtTop_ = object;
  } else if (AtTop()) {
    TopValue({BodyValue::kOther});
    // Set after TopValue, which clears fieldsObject; the other way round, an object would be taken
    // for something else.
    if (top_ == Top::kFields) out_->fieldsObject = object;
  } else if (AtEntry()) {
    if (object) {
      entry_->object = true;
    } else {
      entry_ = nullptr;
    }
  } else if (AtMember()) {
    Scalar({BodyValue::kOther});
  }
  // For {"fields":{"a":[{"id":1}]}} depth_ and objects_ run 1/1, 2/2, 3/2, 4/2: once an array is
  // open, objects inside it no longer count, and the innermost "id" is not stored.
  if (object && objects_ == depth_) ++objects_;
  ++depth_;
  return true;
}

}  // namespace

const BodyObjectField* ShippedBody::Field(std::string_view name) const {
  // Backwards, because key() appends a repeated name as a new entry: with "a" given twice, the
  // later one is met first.
  for (size_t i = fieldCount; i-- > 0;) {
    if (fields[i].field == name) return &fields[i];
  }
  return nullptr;
}

bool ReadShippedBody(std::string_view text, ShippedBody* out) {
  out->type = out->host = out->cursor = out->record = out->database = out->layout = BodyValue::kMissing;
  out->firstSegment = out->lastSegment = out->resumeSegment = out->lost = out->exact = out->after = BodyValue::kMissing;
  out->fieldsObject = false;
  out->fieldCount = 0;
  BodyHandler handler(out);
  thread_local JsonScanner scanner;  // its buffers kept from one body to the next
  // Well-formed text such as [1] or 5 is refused too, since objectAtTop() turns true only when the
  // outermost value opens as an object. On false, *out may hold whatever was read up to then.
  return scanner.Scan(text, &handler) && handler.objectAtTop();
}

}  // namespace lgvcli::collect
