#include "events/root_link.h"

#include "dictionary/little_endian.h"
#include "dictionary/object_record.h"
#include "dictionary/object_types.h"
#include "events/object_queries.h"

namespace lgv {

uint64_t FollowRootLink(cSegment* segment, uint64_t root, uint32_t flags) {
  uint8_t value[8] = {};
  if (Failed(GetObjectProperty(segment, root, value, sizeof value, nullptr, objrec::LINK_PROPERTY))) return root;
  const uint64_t link = le::Load64(value);
  // A link is resolved in the dictionary of the object that carries it.
  if (link == 0 || (link >> 32) != (root >> 32)) return root;
  uint8_t type = 0;
  if (Failed(GetObjectName(segment, link, nullptr, 0, nullptr, 0, &type))) return root;
  switch (type) {
    case objtype::HIVE_ROOT: return link;
    case objtype::VOLUME_ROOT: return (flags & objtype::FOLLOW_LINK_TO_VOLUME) ? link : root;
    case objtype::FOLDER:
    case objtype::REGISTRY_KEY: return (flags & objtype::FOLLOW_LINK_TO_FOLDER_OR_KEY) ? link : root;
    default: return root;
  }
}

}  // namespace lgv
