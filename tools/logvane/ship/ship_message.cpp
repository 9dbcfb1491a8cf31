#include "ship_message.h"

#include <nlohmann/json.hpp>

#include "hex.h"
#include "ids.h"
#include "logvane/embed.h"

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
    for (const LayoutField& f : source.layout->fields) fields[f.name] = FieldJson(f, e.record.data(), source.objectName);
    m["fields"] = fields;
  }
  // The bytes always go: a field the layout cannot decode still arrives.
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
