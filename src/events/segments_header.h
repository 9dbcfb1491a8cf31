// Writing the in-memory header of a database to segments.dat.
#pragma once

#include "events/event_database.h"

namespace lgv {

// Writes all 12 bytes of db->header at offset 0 of segments.dat; true only
// when the write succeeded and moved all of them. The caller holds the
// database lock.
[[nodiscard]] bool WriteSegmentsHeader(cEventDatabase* db) LGV_REQUIRES(db->lock);

}  // namespace lgv
