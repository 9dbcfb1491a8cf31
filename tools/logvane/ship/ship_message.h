// The body of one shipped message (docs/ship.md): a JSON object per event
// or per gap, with the host, the database and the cursor.
#pragma once

#include <string>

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

std::string EventMessage(const ShipSource& source, const ShipItem& event);
std::string GapMessage(const ShipSource& source, const ShipItem& gap);

}  // namespace lgvcli
