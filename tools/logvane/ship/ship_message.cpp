#include "ship_message.h"

#include <nlohmann/json.hpp>

#include "hex.h"
#include "ids.h"
#include "logvane/embed.h"
#include "record_object_id.h"

namespace lgvcli {
namespace {

nlohmann::json Common(const ShipSource& source) {
  nlohmann::json m = nlohmann::json::object();
  m["host"] = source.host;
  if (source.db->spec.dynamic) {
    m["database"] = source.db->spec.name;
  } else {
    m["database"] = source.db->spec.fixedIndex;
  }
  return m;
}

uint64_t ObjectIdAt(const LayoutField& f, const uint8_t* record) {
  uint64_t id = 0;
  for (uint32_t k = 8; k-- > 0;) id = id << 8 | record[f.offset + k];
  return id;
}

}  // namespace

std::string EventMessage(const ShipSource& source, const ShipItem& e) {
  nlohmann::json m = Common(source);
  m["type"] = "event";
  m["cursor"] = FormatCursor(e.cursor);
  m["id"] = FormatId(e.index, logvane::PackHigh(source.db->index, e.segment.id));
  m["segment"] = e.segment.id;
  m["index"] = e.index;
  if (source.layout != nullptr && !source.layout->empty()) {
    nlohmann::json fields = nlohmann::json::object();
    const uint32_t index = source.db->index;
    const ObjectNameLookup name = [&source, index](uint64_t id) {
      return source.objectName(RecordObjectId(id, index));
    };
    for (const LayoutField& f : source.layout->fields) {
      nlohmann::json v = FieldJson(f, e.record.data(), name);
      if (v.is_object() && source.objectType) {
        v["type"] = source.objectType(RecordObjectId(ObjectIdAt(f, e.record.data()), index));
      }
      fields[f.name] = std::move(v);
    }
    m["fields"] = fields;
  }
  // The bytes always travel, decoded or not: a consumer stores the record
  // itself, and reads the fields only for the names of its objects.
  m["record"] = FormatHex(e.record.data(), uint32_t(e.record.size()));
  return m.dump();
}

std::string GapMessage(const ShipSource& source, const ShipItem& g) {
  nlohmann::json m = Common(source);
  m["type"] = "gap";
  m["after"] = g.after ? nlohmann::json(FormatCursor(*g.after)) : nlohmann::json(nullptr);
  m["first_segment"] = g.firstSegment;
  m["last_segment"] = g.lastSegment;
  m["lost"] = g.lost;
  m["exact"] = g.exact;
  m["resume_segment"] = g.resumeSegment;
  return m.dump();
}

}  // namespace lgvcli
