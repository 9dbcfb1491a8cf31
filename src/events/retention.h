// The retention step of MaintainDatabase: dropping oldest segments.
#pragma once

#include "events/event_database.h"

namespace lgv {

// Drops oldest segments while a retention limit is exceeded (exactly one
// more, first, when force is set); the current segment is never dropped.
// The caller holds the database lock.
[[nodiscard]] tResult RetainSegments(cEventDatabase* db, bool force) LGV_REQUIRES(db->lock);

}  // namespace lgv
