// The body of one shipped message (docs/ship.md): a JSON object per event
// or per gap, with the host, the database and the cursor.
//
// The text is written straight into one buffer that is kept from message to
// message: keys in the order nlohmann's dump puts them (sorted bytewise),
// no spaces, strings escaped as its dump escapes them, so that a body is
// byte for byte what `nlohmann::json(...).dump()` of the same object gives.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "database.h"
#include "record_layout.h"
#include "ship_reader.h"

namespace lgvcli {

struct ShipSource {
  std::string host;
  const OpenedDatabase* db = nullptr;
  const RecordLayout* layout = nullptr;  // empty: records go as hex
  ObjectNameLookup objectName;
  // The type of an object (0 when it cannot be had), sent beside its name so
  // that a consumer can find or make the same object.
  std::function<uint32_t(uint64_t id)> objectType;
};

// Writes the bodies of one source's messages. Not thread-safe; the source
// (and what it points to) outlives the writer.
class ShipMessageWriter {
 public:
  explicit ShipMessageWriter(const ShipSource* source);

  // The body of an event; valid until the next call. cursor() is then its
  // cursor text (as FormatCursor writes it: its message id).
  const std::string& Event(const ShipItem& event);
  const std::string& cursor() const { return cursor_; }
  // The body of a gap; valid until the next call.
  const std::string& Gap(const ShipItem& gap);

 private:
  void Fields(const uint8_t* record);
  void Field(const LayoutField& f, const uint8_t* record);
  void Time(uint64_t fileTime);

  const ShipSource* source_;
  std::string database_;                    // `"database":VALUE` as written
  std::string host_;                        // `"host":"..."` as written
  std::string layout_;                      // `,"layout":"..."` as written; empty without a layout
  std::vector<const LayoutField*> byName_;  // the layout's fields in key order
  std::string cursorHead_;                  // a cursor's text up to its segment: the database as FormatCursor writes it
  std::string cursor_;
  std::string out_;
  // The last second a time was written for, and its text up to the fraction.
  bool timeKnown_ = false;
  uint64_t timeSecond_ = 0;
  std::string timeHead_;
};

}  // namespace lgvcli
