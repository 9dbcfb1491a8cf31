// The link step of a path lookup: a root object (drive letter, volume, UNC
// server, hive) may carry the link property 0xCD000001 naming another
// object of the same dictionary that stands for it; the components of the
// path are then placed under that object.
//
// Followed for one hop only: the object the link names is taken as it is,
// whatever links it carries itself, so a drive root C: linked to a volume
// root V that links back to C: ends at V. The linked object's type comes
// from a type-only name query (which follows key links; object_name.h
// bounds that walk).
#pragma once

#include <cstdint>

#include "events/event_database.h"

namespace lgv {

// With root the id of a root object of an open segment and flags the
// effective flags of the lookup: the object that the path's components go
// under. The link target replaces the root when its type is 24 (a hive
// root), 22 (a volume root) with FollowLinkToVolume in flags, or 2 or 3 (a
// folder or a key) with FollowLinkToFolderOrKey; otherwise, and on any
// failure to read the link or the target, or for a link into another
// dictionary, the root itself. The caller holds the database lock.
uint64_t FollowRootLink(cSegment* segment, uint64_t root, uint32_t flags);

}  // namespace lgv
