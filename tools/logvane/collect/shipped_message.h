// A message of the stream read as `logvane ship` writes it (docs/ship.md):
// an event with its record, the names and types of its object fields and
// its layout, or a gap. Anything else is not ours, and says why.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/central_name.h"
#include "collect/shipped_body.h"
#include "collect/source_position.h"

#include "record_layout.h"

namespace lgvcli::collect {

// An object field of an event's record: the bytes at offset hold an id of
// the source's dictionaries; the record goes to the central database with
// the id of the same name and type there (0 when the source had no name).
struct ObjectField {
  uint32_t offset = 0;
  uint32_t type = 0;
  std::optional<std::string> name;  // null: the source could not name it
};

struct ShippedMessage {
  enum class Kind { kEvent, kGap };
  Kind kind = Kind::kEvent;
  std::string host;
  SourceDatabase database;
  SourcePosition position;  // an event's record; a gap's resume point
  std::string cursor;       // a gap: its message id
  // An event.
  std::vector<uint8_t> record;
  const std::string* layoutText = nullptr;  // null: the source has no layout (owned by the reader)
  const RecordLayout* layout = nullptr;     // parsed layoutText (owned by the reader)
  std::vector<ObjectField> objects;         // the object fields whose id is not 0
  // A gap.
  std::optional<SourcePosition> after;  // the last event before it; none: before every record
  uint32_t firstSegment = 0;
  uint32_t lastSegment = 0;
  uint64_t lost = 0;
  bool exact = false;
};

// The headers and body of one message, as they came. A message of the
// first form has the kind, cursor and layout headers; one of the second has
// only its message id, and all the rest in its body.
struct RawMessage {
  std::string_view subject;
  std::string_view kind;    // Logvane-Kind (empty: none)
  std::string_view cursor;  // Logvane-Cursor (empty: none)
  std::string_view msgId;   // Nats-Msg-Id
  std::string_view layout;  // Logvane-Layout (empty: none)
  std::string_view body;
};

// Reads messages; keeps every layout it parsed (few: one per source and
// layout), so that a record's fields are looked up rather than parsed again,
// and the body's buffers from one message to the next. A message read into
// the same ShippedMessage as the one before reuses its room too.
class MessageReader {
 public:
  // False with *why ("not JSON", "a 93-byte record", "layout ... does not
  // fit: ...") for a message that is not ours.
  [[nodiscard]] bool Read(const RawMessage& raw, ShippedMessage* out, std::string* why);

 private:
  using Layouts = std::map<std::pair<std::string, uint32_t>, RecordLayout>;  // (text, record size) -> parsed
  [[nodiscard]] bool ReadEvent(const RawMessage& raw, ShippedMessage* out, std::string* why);
  [[nodiscard]] bool ReadGap(const RawMessage& raw, ShippedMessage* out, std::string* why);
  [[nodiscard]] bool ReadObjects(ShippedMessage* out, std::string* why);

  ShippedBody body_;
  Layouts layouts_;
  const Layouts::value_type* lastLayout_ = nullptr;  // the entry the message before used
};

}  // namespace lgvcli::collect
