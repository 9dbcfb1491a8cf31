// What a collector reads of a shipped message's JSON body (docs/ship.md):
// the top-level type, host, database, cursor, record and layout, a gap's counts,
// and of each entry of "fields" that is an object its id, name and type.
// Read as the JSON library's events (SAX; json_scan.h) into buffers kept
// from one message to the next, so that reading builds no document and, once
// warm, allocates nothing; everything else in the body is checked to be JSON
// and passed over.
//
// A key given twice counts as its last value, as a document would hold it.
// Not thread-safe: one reader per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lgvcli::collect {

// A value as the body had it: missing, or of one JSON kind.
enum class BodyValue : uint8_t { kMissing, kNull, kBool, kUnsigned, kOther, kString };

struct BodyObjectField {
  std::string field;    // its key in "fields"
  bool object = false;  // the value is an object (else the members below are kMissing)
  BodyValue id = BodyValue::kMissing;
  std::string idText;
  BodyValue name = BodyValue::kMissing;
  std::string nameText;
  BodyValue type = BodyValue::kMissing;
  uint64_t typeValue = 0;
};

struct ShippedBody {
  BodyValue type = BodyValue::kMissing, host = BodyValue::kMissing, cursor = BodyValue::kMissing,
            record = BodyValue::kMissing, database = BodyValue::kMissing, layout = BodyValue::kMissing;
  std::string typeText, hostText, cursorText, recordText, databaseText, layoutText;
  uint64_t databaseIndex = 0;
  // A gap's.
  BodyValue firstSegment = BodyValue::kMissing, lastSegment = BodyValue::kMissing, resumeSegment = BodyValue::kMissing,
            lost = BodyValue::kMissing, exact = BodyValue::kMissing, after = BodyValue::kMissing;
  uint64_t firstSegmentValue = 0, lastSegmentValue = 0, resumeSegmentValue = 0, lostValue = 0;
  bool exactValue = false;
  std::string afterText;
  // "fields": an object (fieldsObject) whose entries are fields[0..fieldCount).
  bool fieldsObject = false;
  size_t fieldCount = 0;
  std::vector<BodyObjectField> fields;  // grown, never shrunk: its strings keep their room

  // The entry of fields named name (the last one of that name); null when none.
  const BodyObjectField* Field(std::string_view name) const;
};

// Reads text into *out (its buffers reused). False when text is not one JSON
// object.
[[nodiscard]] bool ReadShippedBody(std::string_view text, ShippedBody* out);

}  // namespace lgvcli::collect
